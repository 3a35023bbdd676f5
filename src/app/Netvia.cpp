// The program's entry: the three windows, then the message loop until the main window closes.

#include "Appearance.h"
#include "Language.h"
#include "NetviaVersion.h"
#include "Settings.h"
#include "Trace.h"
#include "UNetvia.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <memory>
#include <string_view>
#include <utility>

namespace {

constexpr const char *Usage = R"(Usage: netvia [options]
Finds and configures TCP/IP-to-serial converter modules on the local networks.

As soon as its window opens, Netvia sends the discovery request "SETUP" to UDP port 2102 on the
directed broadcast address of every local IPv4 network and on 255.255.255.255, and lists every
module that answers; the answers arrive on UDP port 2106. The first Netvia or netvia-cli of a user
to start holds the port and serves that user's others, so they run side by side. From the list a module's network and serial settings can be changed,
the module restarted and its web page opened.

  -h, --help       show this text and exit
  -v, --version    show the version and exit
  --trace FILE     write to FILE when the program started, when its window was first drawn,
                   when each sweep went out and how the list grew (NETVIA_TRACE=FILE does the
                   same); one line each: ms since the epoch, ms since start, the event, a count

Qt's own options apply as well, for example -platform NAME, -style NAME and -reverse.

)"
#ifdef _WIN32
                            R"(Settings are kept in the registry, under HKEY_CURRENT_USER\Software\Quobit\netvia.
)";
#else
                            R"(Settings are read from ~/.config/Quobit/netvia.conf.
)";
#endif

} // namespace

int main(int argc, char *argv[])
{
    // The trace counts from here. Its option is taken out of the arguments Qt sees.
    QString tracePath = qEnvironmentVariable("NETVIA_TRACE");
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        int taken = 0;
        if (option == "--trace" && i + 1 < argc) {
            tracePath = QString::fromLocal8Bit(argv[i + 1]);
            taken = 2;
        } else if (option.starts_with("--trace=")) {
            tracePath = QString::fromLocal8Bit(argv[i] + 8);
            taken = 1;
        }
        if (taken > 0) {
            for (int j = i; j + taken <= argc; ++j)
                argv[j] = argv[j + taken];
            argc -= taken;
            --i;
        }
    }
    std::unique_ptr<netvia::app::StartupTrace> trace;
    if (!tracePath.isEmpty()) {
        trace = std::make_unique<netvia::app::StartupTrace>(tracePath);
        if (!trace->isOpen())
            std::fprintf(stderr, "netvia: cannot write the trace %s\n", qPrintable(tracePath));
    }

    // Answered before QApplication exists: no display is needed, no window opens and no socket
    // is bound.
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--version" || option == "-v") {
            std::printf("Netvia %s\n", NETVIA_VERSION);
            return 0;
        }
        if (option == "--help" || option == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        }
    }

    QApplication app(argc, argv);
    // The layouts are drawn for Tahoma: Wine's, where the system has none.
    netvia::ui::LoadDesignFont();
    QApplication::setFont(netvia::ui::NetviaFont());
    // The desktop entry's name, so a desktop matches the windows to the entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.quobit.Netvia"));
    QApplication::setWindowIcon(netvia::ui::NetviaIcon());
    // The language is chosen once, before any window exists: every text is set at creation.
    netvia::ui::InstallTranslations();

    // A watch, a command or another window of this user holding the port serves this one.
    netvia::ui::TfrmNetvia::Options options;
    options.endpoint.share = true;
    if (trace)
        options.trace = [&trace](const char *event, int value) { trace->Record(event, value); };
    auto windows = netvia::ui::CreateNetviaWindows(std::move(options));
    if (!windows)
        return 1;
    // Where the user left the window last time (the registry on Windows).
    netvia::ui::RestoreWindowState(*windows->frmNetvia);
    if (trace)
        trace->WatchFirstPaint(windows->frmNetvia.get());
    windows->frmNetvia->show();
    const int status = app.exec();
    netvia::ui::SaveWindowState(*windows->frmNetvia);
    return status;
}
