// The main window under hostile traffic: a flood of random datagrams from the LAN while the window
// is shown, then real modules. The program must stay up and responsive, list the modules right,
// show nothing that breaks a row, and hold memory only for the rows it made.

#include "HostileFlood.h"
#include "NetnsGuard.h"
#include "UNetvia.h"
#include "WindowTest.h"
#include "protocol/Datagram.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NETVIA_SANITIZED_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NETVIA_SANITIZED_HEAP 1
#endif
#ifdef NETVIA_SANITIZED_HEAP
#include <sanitizer/allocator_interface.h>
#endif

using namespace netvia;
using namespace netvia::ui;
using netvia::test::HostileFlood;

namespace {

constexpr int FloodCount = 100'000;
constexpr int ModuleCount = 20;

// Bytes the heap holds for the program right now.
std::size_t HeapInUse()
{
#ifdef NETVIA_SANITIZED_HEAP
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2(); // one arena: see main()
    return info.uordblks + info.hblkhd;
#endif
}

// How long this thread has waited, runnable, for a CPU (the scheduler's own account).
long RunQueueWaitMs()
{
    std::ifstream in("/proc/thread-self/schedstat");
    long long running = 0, waiting = 0;
    in >> running >> waiting;
    return static_cast<long>(waiting / 1000000);
}

// A text a row or the details may show: no control character of Latin-1 (C0, DEL, C1) and no
// line or paragraph separator.
bool Printable(const QString &text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029)
            return false;
    }
    return true;
}

QString Module(int n, int column)
{
    switch (column) {
    case 0:
        return QStringLiteral("192.168.10.%1").arg(100 + n - 1);
    case 1:
        return QStringLiteral("00.1A.2B.00.00.%1").arg(n, 2, 16, QLatin1Char('0')).toUpper();
    case 2:
        return QStringLiteral("1.05");
    default:
        return QStringLiteral("Modulo %1").arg(n).leftJustified(10, QLatin1Char(' '));
    }
}

} // namespace

class TestHostile : public netvia::test::WindowTest
{
    Q_OBJECT

private Q_SLOTS:
    void floodThenRealModules();

private:
    QString Detail(const char *name) const { return Control<QLabel>(QLatin1String(name))->text(); }
    // Every cell of every row, and the details, hold only printable text of a sane length.
    void CheckShownTexts();
    // The twenty simulated modules are listed with their texts.
    void CheckModulesListed();
};

void TestHostile::CheckShownTexts()
{
    const QAbstractItemModel *rows = Rows();
    for (int row = 0; row < rows->rowCount(); ++row) {
        for (int column = 0; column < rows->columnCount(); ++column) {
            const QString text = rows->index(row, column).data().toString();
            QVERIFY2(Printable(text),
                     qPrintable(QStringLiteral("row %1 column %2: %3")
                                    .arg(row)
                                    .arg(column)
                                    .arg(QString::fromLatin1(text.toLatin1().toHex(' ')))));
            QVERIFY2(text.size() <= 17, qPrintable(text)); // the MAC text is the longest
        }
    }
    for (const char *name : {"lblIp", "lblMask", "lblGateway"})
        QVERIFY2(Printable(Detail(name)) && Detail(name).size() <= 15, qPrintable(Detail(name)));
}

void TestHostile::CheckModulesListed()
{
    const QAbstractItemModel *rows = Rows();
    QVERIFY(rows->rowCount() >= ModuleCount);
    for (int n = 1; n <= ModuleCount; ++n) {
        int found = -1;
        for (int row = 0; row < rows->rowCount() && found < 0; ++row) {
            if (rows->index(row, 1).data().toString() == Module(n, 1))
                found = row;
        }
        QVERIFY2(found >= 0, qPrintable(Module(n, 1)));
        for (int column : {0, 2, 3})
            QCOMPARE(rows->index(found, column).data().toString(), Module(n, column));
    }
}

void TestHostile::floodThenRealModules()
{
    MakeLab({"192.168.10.1/24"});
    const int sim = m_lab->StartSim(0, {"--count", std::to_string(ModuleCount), "--ip",
                                        "192.168.10.100", "--mac", "00:1A:2B:00:00:01", "--name",
                                        "Modulo %n", "--firmware", "105"});
    Start();
    // Every reply to the start-up sweep's two requests (the directed and the limited broadcast)
    // is handled before the flood starts.
    QVERIFY(SweepRepliesHandled(sim, 0, 2));
    QCOMPARE(Rows()->rowCount(), ModuleCount);

    // The first module stays selected all along; the details must keep showing it.
    List()->selectRow(0);
    const QString selectedIp = Rows()->index(0, 0).data().toString();
    QTRY_COMPARE(Detail("lblIp"), selectedIp);

    const std::size_t heapBefore = HeapInUse();
    auto *timer = Main().findChild<QTimer *>(QStringLiteral("tmrUpdateInterface"));
    QVERIFY(timer);
    int ticksDuringFlood = 0;
    qint64 lastTick = 0;
    qint64 longestGap = 0;
    QElapsedTimer floodClock;
    HostileFlood *running = nullptr;
    const auto tick = connect(timer, &QTimer::timeout, this, [&] {
        if (running && !running->Done()) {
            ++ticksDuringFlood;
            const qint64 now = floodClock.elapsed();
            longestGap = std::max(longestGap, now - lastTick);
            lastTick = now;
        }
    });

    timespec cpu0{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
    const long waited0 = RunQueueWaitMs();
    floodClock.start();
    {
        HostileFlood flood(m_lab->SegmentNamespace(0), "192.168.10.1", FloodCount);
        running = &flood;
        // The flood runs under the application's own kind of event loop (exec), as in the
        // program, not under the test's polling waits.
        QEventLoop loop;
        QTimer poll;
        connect(&poll, &QTimer::timeout, &loop, [&] {
            if (flood.Done())
                loop.quit();
        });
        poll.start(5);
        loop.exec();
        flood.Join();
        running = nullptr;
        QVERIFY2(flood.Error().empty(), flood.Error().c_str());
        QCOMPARE(flood.Sent(), FloodCount);
    }
    const qint64 floodMs = floodClock.elapsed();
    longestGap = std::max(longestGap, floodMs - lastTick);
    timespec cpu1{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
    const long uiMs = (cpu1.tv_sec - cpu0.tv_sec) * 1000 + (cpu1.tv_nsec - cpu0.tv_nsec) / 1000000;
    const long uiWaitMs = RunQueueWaitMs() - waited0;
    disconnect(tick);

    // The timer went on while datagrams poured in: it ticked during the flood, not only after
    // it. How often depends on how long the scheduler keeps this thread off a CPU (the sender
    // and the listener compete with it), so the pace is reported below, not asserted.
    QVERIFY2(ticksDuringFlood >= 1,
             qPrintable(QStringLiteral("no tick in %1 ms, %2 ms of them waiting for a CPU")
                            .arg(floodMs)
                            .arg(uiWaitMs)));

    // Whatever of the flood reached the window is handled once a later reply is.
    QVERIFY(ReplyFence(0, "192.168.10.90"));
    const int rowsAfterFlood = Rows()->rowCount() - 1; // the fence's own row aside
    QVERIFY(rowsAfterFlood > ModuleCount);
    QVERIFY(rowsAfterFlood <= ModuleCount + FloodCount);
    QTRY_COMPARE(Detail("lblIp"), selectedIp);
    CheckShownTexts();
    CheckModulesListed();
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(m_boxes.isEmpty(), qPrintable(Messages().join(QLatin1Char('\n'))));

    // Memory follows the rows: a few kilobytes each (the record's texts, its key and the row's
    // bookkeeping), nothing for the datagrams themselves once handled.
    const std::size_t heapAfterFlood = HeapInUse();
    const std::size_t grown = heapAfterFlood > heapBefore ? heapAfterFlood - heapBefore : 0;
    const std::size_t newRows = static_cast<std::size_t>(rowsAfterFlood - ModuleCount);
    qInfo("flood: %d datagrams in %lld ms (UI thread busy %ld ms, waiting for a CPU %ld ms), "
          "%d rows, heap +%zu bytes (%zu per row), %d timer ticks, longest gap %lld ms",
          FloodCount, floodMs, uiMs, uiWaitMs, rowsAfterFlood, grown, grown / newRows,
          ticksDuringFlood, longestGap);
    QVERIFY2(grown <= newRows * 4096 + (8u << 20),
             qPrintable(QStringLiteral("heap grew %1 bytes for %2 rows").arg(grown).arg(newRows)));

    // A refresh brings the list back to the real modules, and the memory of the flood's rows
    // goes with them.
    const std::size_t answered = SentCounts(sim).size();
    QTest::mouseClick(Control<QPushButton>(QStringLiteral("btnUpdateList")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(Rows()->rowCount(), ModuleCount, 10000);
    QVERIFY(SweepRepliesHandled(sim, answered, 2));
    QCOMPARE(Rows()->rowCount(), ModuleCount);
    CheckModulesListed();
    CheckShownTexts();
    if (QTest::currentTestFailed())
        return;
    const std::size_t heapAfterRefresh = HeapInUse();
    QVERIFY2(heapAfterRefresh <= heapBefore + (24u << 20),
             qPrintable(QStringLiteral("heap %1 bytes above the start after the refresh")
                            .arg(qint64(heapAfterRefresh) - qint64(heapBefore))));
}

int main(int argc, char *argv[])
{
    netvia::test::RequirePrivateNetworkNamespace();
#ifndef NETVIA_SANITIZED_HEAP
    mallopt(M_ARENA_MAX, 1); // every thread in one arena, so mallinfo2() sees all of the heap
#endif
    QApplication app(argc, argv);
    TestHostile test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_hostile.moc"
