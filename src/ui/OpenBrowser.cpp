#include "OpenBrowser.h"

#include "UAbout.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

namespace netvia::ui {

bool OpenInDefaultBrowser(const QUrl &url)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // Qt's own opener starts xdg-open detached and calls that success, so a browser that died at
    // once went untold. The opener is run here and its end is heard.
    QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    QStringList arguments{url.toString(QUrl::FullyEncoded)};
    if (program.isEmpty()) {
        // $BROWSER is a list of commands separated by ':'; the first is taken.
        const QString browsers = qEnvironmentVariable("BROWSER");
        const QString first = browsers.section(QLatin1Char(':'), 0, 0).trimmed();
        if (first.isEmpty())
            return QDesktopServices::openUrl(url);
        QStringList words = QProcess::splitCommand(first);
        program = words.takeFirst();
        // "%s" in a $BROWSER command stands for the address.
        if (words.contains(QStringLiteral("%s")))
            words.replaceInStrings(QStringLiteral("%s"), arguments.front());
        else
            words << arguments.front();
        arguments = words;
    }
    auto *opener = new QProcess(QCoreApplication::instance());
    opener->setProcessChannelMode(QProcess::ForwardedChannels);
    opener->setInputChannelMode(QProcess::ForwardedInputChannel);
    opener->start(program, arguments);
    if (!opener->waitForStarted(BrowserStartGrace)) {
        delete opener;
        return false;
    }
    QElapsedTimer running;
    running.start();
    QObject::connect(opener, &QProcess::finished, opener,
                     [opener, running, url](int code, QProcess::ExitStatus status) {
                         opener->deleteLater();
                         if ((status == QProcess::NormalExit && code == 0) ||
                             running.elapsed() > BrowserStartGrace)
                             return;
                         QWidget *parent = QApplication::activeModalWidget();
                         if (parent == nullptr)
                             parent = QApplication::activeWindow();
                         OpenInBrowser(parent, [](const QUrl &) { return false; }, url);
                     });
    return true;
#else
    return QDesktopServices::openUrl(url);
#endif
}

} // namespace netvia::ui
