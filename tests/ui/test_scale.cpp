// The main window against thousands of simulated modules: with the UI thread held up while the
// whole burst of replies arrives, every module is listed once the thread is free again, once
// each, and no reply is lost on the way.

#include "NetnsGuard.h"
#include "UNetvia.h"
#include "WindowTest.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QSet>
#include <QTableView>
#include <QTest>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

using namespace netvia;
using namespace netvia::ui;

namespace {

// Blocks the calling thread, without running its event loop, until ready() holds or the
// deadline passes, waking whenever a file in directory is written.
template <typename Ready>
bool BlockUntil(const std::string &directory, std::chrono::steady_clock::time_point deadline,
                Ready ready)
{
    const int watcher = inotify_init1(IN_CLOEXEC);
    if (watcher < 0)
        qFatal("inotify_init1: %s", std::strerror(errno));
    if (inotify_add_watch(watcher, directory.c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE) < 0)
        qFatal("inotify_add_watch %s: %s", directory.c_str(), std::strerror(errno));
    bool done = ready();
    while (!done) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd event{watcher, POLLIN, 0};
        if (::poll(&event, 1, static_cast<int>(left.count())) > 0) {
            char buffer[4096];
            [[maybe_unused]] const ssize_t read = ::read(watcher, buffer, sizeof buffer);
        }
        done = ready();
    }
    ::close(watcher);
    return done;
}

} // namespace

class TestScale : public netvia::test::WindowTest
{
    Q_OBJECT

private Q_SLOTS:
    void everyModuleListedAfterTheUiThreadWasHeldUp_data();
    void everyModuleListedAfterTheUiThreadWasHeldUp();
};

void TestScale::everyModuleListedAfterTheUiThreadWasHeldUp_data()
{
    QTest::addColumn<int>("modules");
    QTest::newRow("5000 modules") << 5000;
    QTest::newRow("10000 modules") << 10000;
}

void TestScale::everyModuleListedAfterTheUiThreadWasHeldUp()
{
    QFETCH(int, modules);
    MakeLab({"10.1.255.254/16"});
    Start();
    TfrmNetvia &window = Main();
    const QAbstractItemModel *rows = Rows();

    // The modules come up after the first sweep, so the refresh below is the one they answer.
    const int sim =
        m_lab->StartSim(0, {"--count", std::to_string(modules), "--burst", "--ip", "10.1.0.1",
                            "--mask", "255.255.0.0", "--mac", "00:1A:2B:00:00:01"});
    const std::string sentDirectory =
        std::filesystem::path(m_lab->SentLogPath(sim)).parent_path().string();

    // Refresh, then keep the UI thread from running until the simulator reports that it has
    // answered both requests that reach it (the directed and the limited broadcast).
    window.btnUpdateListClick();
    BlockUntil(sentDirectory, std::chrono::steady_clock::now() + std::chrono::seconds(30),
               [&] { return SentCounts(sim).size() >= 2; });
    const auto sent = SentCounts(sim);
    QCOMPARE(sent.size(), std::size_t(2));
    QCOMPARE(sent[0] + sent[1], std::size_t(2 * modules));
    QCOMPARE(rows->rowCount(), 0);

    // Free again: every reply is handled and every module has its one row.
    QTRY_COMPARE_WITH_TIMEOUT(window.Devices().RepliesHandled(), std::size_t(2 * modules), 20000);
    QTRY_COMPARE(rows->rowCount(), modules);
    QSet<QString> macs;
    for (int row = 0; row < rows->rowCount(); ++row)
        macs.insert(rows->index(row, 1).data().toString());
    QCOMPARE(macs.size(), modules);
    QVERIFY(macs.contains(QStringLiteral("00.1A.2B.00.00.01")));
    const int last = modules; // module i has MAC 00:1A:2B:00:00:01 + i
    QVERIFY(macs.contains(QStringLiteral("00.1A.2B.00.%1.%2")
                              .arg(last >> 8, 2, 16, QLatin1Char('0'))
                              .arg(last & 0xFF, 2, 16, QLatin1Char('0'))
                              .toUpper()));
    QVERIFY2(m_boxes.isEmpty(), qPrintable(Messages().join(QLatin1Char('\n'))));
}

int main(int argc, char *argv[])
{
    netvia::test::RequirePrivateNetworkNamespace();
    QApplication app(argc, argv);
    TestScale test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_scale.moc"
