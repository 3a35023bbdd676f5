// The About box: texts set at creation, the file date of the executable, the link's look and
// target.

#include "NetnsGuard.h"
#include "UAbout.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTest>

using netvia::ui::TfrmAbout;

// Builds the About box directly with a version string and reads its labels back by object name.
// One test compares the texts set at creation and checks that they fit. A data-driven pair gives a
// temporary file the modification time of each row and asks FileDateText for the date in that
// row's locale. The last one shows the box, moves and clicks the mouse, and catches the link's URL
// in a callback, so no browser is started. Each test makes its own box or file, so none depends on
// another having run; main creates the QApplication that the widgets need.
class TestAbout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void textsAtCreation();
    void dateIsTheFilesModificationDate_data();
    void dateIsTheFilesModificationDate();
    void linkLooksAndOpens();
};

void TestAbout::textsAtCreation()
{
    TfrmAbout about(QStringLiteral("1.19"));
    QCOMPARE(about.objectName(), QStringLiteral("frmAbout"));
    QCOMPARE(about.windowTitle(), QStringLiteral("Sobre - Quobit Netvia"));
    QCOMPARE(about.size(), QSize(416, 187));

    // A label that cannot be found gives a marker with its name, so the comparison fails with a
    // readable text instead of going through a null pointer.
    const auto text = [&](const char *name) {
        auto *label = about.findChild<QLabel *>(QLatin1String(name));
        return label != nullptr ? label->text() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
    };
    QCOMPARE(text("lblPrjName"), QStringLiteral("Quobit - Netvia"));
    QCOMPARE(text("lblVersion"), QStringLiteral("Versão: v1.19"));
    QCOMPARE(text("Label1"),
             QStringLiteral("Software de configuração dos conversores TCP/IP - Serial"));
    QCOMPARE(text("Label5"), QStringLiteral("Visite:"));
    QVERIFY(text("lblLink").endsWith(QStringLiteral(".example")));
    QVERIFY(text("Label7").startsWith(QStringLiteral("Suporte Técnico: ")));

    // The running program's file, in dd/mm/yyyy.
    const QString date = text("lblDateCompile");
    QVERIFY2(QRegularExpression(QStringLiteral("^Data de Compilação: \\d\\d/\\d\\d/\\d{4}$"))
                 .match(date)
                 .hasMatch(),
             qPrintable(date));
    QCOMPARE(date, QStringLiteral("Data de Compilação: ")
                       + netvia::ui::FileDateText(QCoreApplication::applicationFilePath()));

    // Every text fits inside the box.
    for (const QLabel *label : about.findChildren<QLabel *>()) {
        const QRect inBox(label->mapTo(&about, QPoint(0, 0)), label->size());
        QVERIFY2(QRect(0, 0, 416, 187).contains(inBox), qPrintable(label->objectName()));
        // Word-wrapped labels are passed over: their text may take several lines, so its width on
        // a single line says nothing about whether it fits.
        if (!label->text().isEmpty() && !label->wordWrap()) {
            QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(),
                     qPrintable(label->objectName()));
        }
    }
}

void TestAbout::dateIsTheFilesModificationDate_data()
{
    QTest::addColumn<QDateTime>("modified");
    QTest::addColumn<QLocale>("language");
    QTest::addColumn<QString>("shown");
    const QLocale portuguese(QLocale::Portuguese, QLocale::Brazil);
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // Day 9 and month 7 must come out as 09 and 07 in the Brazilian form, while the English row
    // for the same date expects 7/9/2003 without padding.
    QTest::newRow("single-digit day and month") << QDateTime(QDate(2003, 7, 9), QTime(12, 0))
                                                << portuguese << QStringLiteral("09/07/2003");
    QTest::newRow("end of year") << QDateTime(QDate(2019, 12, 31), QTime(12, 0))
                                 << portuguese << QStringLiteral("31/12/2019");
    // English writes the month first.
    QTest::newRow("English, end of year") << QDateTime(QDate(2026, 12, 17), QTime(12, 0))
                                          << english << QStringLiteral("12/17/2026");
    QTest::newRow("English, single digits") << QDateTime(QDate(2003, 7, 9), QTime(12, 0))
                                            << english << QStringLiteral("7/9/2003");
}

void TestAbout::dateIsTheFilesModificationDate()
{
    QFETCH(QDateTime, modified);
    QFETCH(QLocale, language);
    QFETCH(QString, shown);
    QTemporaryFile file;
    QVERIFY(file.open());
    // Qt sets a file time only on an open file, so this comes before close(). The closed file
    // stays on disk until the object goes out of scope, so FileDateText can still find it by name.
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    file.close();
    QCOMPARE(netvia::ui::FileDateText(file.fileName(), language), shown);
}

void TestAbout::linkLooksAndOpens()
{
    QList<QUrl> opened;
    TfrmAbout about(QStringLiteral("1.19"), [&](const QUrl &url) {
        opened.append(url);
        return true;
    });
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    auto *link = about.findChild<QLabel *>(QStringLiteral("lblLink"));
    QVERIFY(link != nullptr);

    QTest::mouseMove(link, link->rect().center());
    QTRY_COMPARE(link->palette().color(QPalette::WindowText), QColor(Qt::blue));
    QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);

    // The leave event is sent by hand and handled before sendEvent returns, so the two comparisons
    // after it need no waiting, unlike the colour after the mouse move.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(link, &leave);
    QCOMPARE(link->palette().color(QPalette::WindowText), QColor(Qt::black));
    QCOMPARE(link->cursor().shape(), Qt::ArrowCursor);

    QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());
    QCOMPARE(opened, QList<QUrl>{QUrl(QStringLiteral("http://") + link->text())});

    QTest::mouseClick(about.findChild<QPushButton *>(QStringLiteral("btnOk")), Qt::LeftButton);
    QTRY_VERIFY(!about.isVisible());
}

int main(int argc, char *argv[])
{
    netvia::test::RequirePrivateNetworkNamespace();
    QApplication app(argc, argv);
    TestAbout test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_about.moc"
