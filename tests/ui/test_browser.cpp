// "Abrir no navegador" end to end: the window opens the module's page through xdg-open and
// $BROWSER, as on a PC without a desktop environment, and a real browser (Debian's chromium,
// headless) reads the simulated module's page inside the lab. A browser that dies at start is
// told in an error box.

#include "NetnsGuard.h"
#include "OpenBrowser.h"
#include "WindowTest.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

using netvia::ui::MessageIcon;

namespace {

QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestBrowser : public netvia::test::WindowTest
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        WindowTest::init();
        // No display and no desktop: xdg-open goes to $BROWSER, as on a server or a bare desktop.
        qunsetenv("DISPLAY");
        qunsetenv("WAYLAND_DISPLAY");
        qunsetenv("XDG_CURRENT_DESKTOP");
    }
    void cleanup()
    {
        WindowTest::cleanup();
        qunsetenv("BROWSER");
    }

    void ChromiumReadsTheModulesPage();
    void BrowserThatDiesAtStartIsTold();

private:
    void StartWithRealBrowser()
    {
        MakeLab({"192.168.10.1/24"});
        m_lab->StartSim(0, {"--ip", "192.168.10.50", "--name", "Balanca 7", "--port", "4001"});
        netvia::ui::TfrmNetvia::Options options;
        options.openUrl = netvia::ui::OpenInDefaultBrowser;
        Start(options);
        QTRY_COMPARE(Rows()->rowCount(), 1);
        Select(0);
        auto *button = Control<QToolButton>(QStringLiteral("btnToolOpenWeb"));
        QTRY_VERIFY(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
    }
};

void TestBrowser::ChromiumReadsTheModulesPage()
{
    const QString dir = QString::fromStdString(m_lab ? m_lab->Directory() : std::string("/tmp"));
    const QString dom = QStringLiteral("%1/netvia-browser-%2.html").arg(dir).arg(QCoreApplication::applicationPid());
    const QString script = dom + QStringLiteral(".sh");
    {
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("#!/bin/sh\nexec chromium --headless --no-sandbox --disable-gpu "
                                  "--user-data-dir=%1.profile --dump-dom \"$1\" > %1 2> %1.err\n")
                       .arg(dom)
                       .toUtf8());
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    qputenv("BROWSER", script.toUtf8());
    StartWithRealBrowser();
    QTRY_VERIFY_WITH_TIMEOUT(ReadAll(dom).contains("</html>"), 90000);
    const QByteArray page = ReadAll(dom);
    QVERIFY2(page.contains("<h1 id=\"name\">Balanca 7"), page.constData());
    QVERIFY(page.contains("<td id=\"mac\">00.1A.2B.00.00.01</td>"));
    QVERIFY(page.contains("<td id=\"ip\">192.168.10.50</td>"));
    QVERIFY(page.contains("<td id=\"port\">4001</td>"));
    // The browser's end is heard, and says nothing: it did its job. (Waited for here, so that
    // no end of this browser reaches the next test.)
    QTRY_VERIFY_WITH_TIMEOUT(QCoreApplication::instance()->findChildren<QProcess *>().isEmpty(),
                             60000);
    QVERIFY(m_boxes.isEmpty());
    QFile::remove(script);
    QFile::remove(dom);
    QFile::remove(dom + QStringLiteral(".err"));
    QDir(dom + QStringLiteral(".profile")).removeRecursively();
}

void TestBrowser::BrowserThatDiesAtStartIsTold()
{
    // Chromium as root without --no-sandbox ends at once with an error: what a user whose
    // browser cannot start meets. The script notes that it ran: the box must come from the
    // browser's end, not from no browser being tried at all.
    const QString marker = QStringLiteral("/tmp/netvia-browser-%1.ran").arg(QCoreApplication::applicationPid());
    const QString script = marker + QStringLiteral(".sh");
    {
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("#!/bin/sh\necho \"$1\" > %1\nexec chromium --headless \"$1\"\n")
                       .arg(marker)
                       .toUtf8());
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    qputenv("BROWSER", script.toUtf8());
    StartWithRealBrowser();
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes.size(), 1, netvia::ui::BrowserStartGrace);
    QCOMPARE(m_boxes.front(),
             (Box{MessageIcon::Error,
                  QStringLiteral("Não foi possível abrir o navegador para http://192.168.10.50")}));
    QCOMPARE(ReadAll(marker), QByteArray("http://192.168.10.50\n"));
    QFile::remove(marker);
    QFile::remove(script);
}

int main(int argc, char *argv[])
{
    netvia::test::RequirePrivateNetworkNamespace();
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("NetviaTest"));
    QCoreApplication::setApplicationName(QStringLiteral("ui_browser"));
    QApplication app(argc, argv);
    TestBrowser test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_browser.moc"
