// The main window against thousands of simulated modules: with the UI thread held up while the
// whole burst of replies arrives, every module is listed once the thread is free again, once
// each, and no reply is lost on the way.

#include "Lab.h"
#include "MessageBox.h"
#include "NetnsGuard.h"
#include "UNetvia.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QSet>
#include <QTableView>
#include <QTest>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

using namespace netvia;
using namespace netvia::ui;
using netvia::test::Lab;

namespace {

// The simulator's report: one line per answered "SETUP", its first field the replies sent.
std::vector<std::size_t> SentCounts(const std::string &path)
{
    std::vector<std::size_t> counts;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::size_t count = 0;
        if (fields >> count)
            counts.push_back(count);
    }
    return counts;
}

} // namespace

class TestScale : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void everyModuleListedAfterTheUiThreadWasHeldUp_data();
    void everyModuleListedAfterTheUiThreadWasHeldUp();

private:
    std::unique_ptr<Lab> m_lab;
    std::optional<NetviaWindows> m_windows;
    QStringList m_messages;
};

void TestScale::init()
{
    m_messages.clear();
    SetMessageHook([this](MessageIcon, const QString &text) { m_messages << text; });
}

void TestScale::cleanup()
{
    m_windows.reset();
    m_lab.reset();
    SetMessageHook({});
}

void TestScale::everyModuleListedAfterTheUiThreadWasHeldUp_data()
{
    QTest::addColumn<int>("modules");
    QTest::newRow("5000 modules") << 5000;
    QTest::newRow("10000 modules") << 10000;
}

void TestScale::everyModuleListedAfterTheUiThreadWasHeldUp()
{
    QFETCH(int, modules);
    m_lab = std::make_unique<Lab>(std::vector<std::string>{"10.1.255.254/16"});
    m_lab->EnterPc();
    m_windows = CreateNetviaWindows();
    QVERIFY2(m_windows.has_value(), qPrintable(m_messages.join(QLatin1Char('\n'))));
    TfrmNetvia &window = *m_windows->frmNetvia;
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto *list = window.findChild<QTableView *>(QStringLiteral("lvDevices"));
    QVERIFY(list);
    const QAbstractItemModel *rows = list->model();

    // The modules come up after the first sweep, so the refresh below is the one they answer.
    const int sim = m_lab->StartSim(0, {"--count", std::to_string(modules), "--burst", "--ip",
                                        "10.1.0.1", "--mask", "255.255.0.0", "--mac",
                                        "00:1A:2B:00:00:01"});
    const std::string sentLog = m_lab->SentLogPath(sim);

    // Refresh, then keep the UI thread from running until the simulator reports that it has
    // answered both requests that reach it (the directed and the limited broadcast).
    window.btnUpdateListClick();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (SentCounts(sentLog).size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto sent = SentCounts(sentLog);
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
    QVERIFY(m_messages.isEmpty());
}

int main(int argc, char *argv[])
{
    netvia::test::RequirePrivateNetworkNamespace();
    QApplication app(argc, argv);
    TestScale test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_scale.moc"
