// Failures the user sees, each in a lab: the port already taken (the real program), a send out
// of a card that is gone, an interface list that cannot be read, and modules vanishing in the
// middle of a sweep.

#include "NetnsGuard.h"
#include "UNetvia.h"
#include "WindowTest.h"
#include "discovery/UdpEndpoint.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

using namespace netvia;
using namespace netvia::ui;
using netvia::test::Lab;

namespace {

const std::string SetupHex = "5345545550";

std::vector<std::string> Module(const std::string &ip, const std::string &mac,
                                const std::string &name)
{
    return {"--ip", ip, "--mac", mac, "--name", name, "--firmware", "105"};
}

// Destinations of the "SETUP" requests a simulator heard.
std::vector<std::string> SetupDestinations(const Lab &lab, int sim)
{
    std::vector<std::string> destinations;
    for (const auto &line : lab.LogLines(sim)) {
        std::istringstream in(line);
        std::string time, source, destination, hex;
        in >> time >> source >> destination >> hex;
        if (hex == SetupHex)
            destinations.push_back(destination);
    }
    return destinations;
}

bool Contains(const std::vector<std::string> &list, const std::string &item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

class TestHostileFailures : public netvia::test::WindowTest
{
    Q_OBJECT

private Q_SLOTS:
    void takenPortEndsTheProgramWithTheBindMessage();
    void limitedBroadcastNeedsNoRouteAndAMissingCardIsReportedAfterTheOthers();
    void unreadableInterfaceListStillSendsTheLimitedBroadcast();
    void modulesVanishingMidSweepChangeNothing();

private:
    void Refresh()
    {
        QTest::mouseClick(Control<QPushButton>(QStringLiteral("btnUpdateList")), Qt::LeftButton);
    }
};

void TestHostileFailures::takenPortEndsTheProgramWithTheBindMessage()
{
    // The real program on a virtual X display (its error box is modal and needs an answer, which
    // xdotool gives as the Return key), while this process holds port 2106 in the same network.
    MakeLab({"192.168.10.1/24"});
    m_lab->EnterPc();
    UdpEndpoint holder;

    const std::string dir = m_lab->Directory();
    const std::string script = R"(
        dir=$1 app=$2
        Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$dir/display" 2>/dev/null &
        xvfb=$!
        for i in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.1; done
        export DISPLAY=:$(cat "$dir/display")
        QT_QPA_PLATFORM=xcb "$app" >"$dir/app.out" 2>&1 &
        app=$!
        box=$(timeout 30 xdotool search --sync --name '^Netvia$' | head -n 1)
        if [ -n "$box" ]; then
            echo box >>"$dir/result"
            xdotool search --name '^Quobit' >/dev/null && echo main-window >>"$dir/result"
            xdotool windowfocus --sync "$box" key Return
        fi
        for i in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
        if kill -0 "$app" 2>/dev/null; then echo hang >>"$dir/result"; kill -9 "$app"; fi
        wait "$app"
        echo "exit $?" >>"$dir/result"
        kill "$xvfb"
        wait "$xvfb" 2>/dev/null
        exit 0
    )";
    std::ofstream(dir + "/bind.sh") << script;
    QCOMPARE(m_lab->RunInPc("sh " + dir + "/bind.sh " + dir + " " + NETVIA_APP_PATH), 0);

    // The box came up without the main window, and answering it ended the program with a failure
    // status. (The box's exact text is the bind message of the main window's own tests.)
    const std::string result = ReadFile(dir + "/result");
    QVERIFY2(result.starts_with("box\nexit "), result.c_str());
    QVERIFY2(result.find("main-window") == std::string::npos, result.c_str());
    QVERIFY2(result.find("hang") == std::string::npos, result.c_str());
    QVERIFY2(result != "box\nexit 0\n", result.c_str());
}

void TestHostileFailures::limitedBroadcastNeedsNoRouteAndAMissingCardIsReportedAfterTheOthers()
{
    MakeLab({"192.168.10.1/24", "10.20.0.1/16"});
    const int first = m_lab->StartSim(0, Module("192.168.10.50", "00:1A:2B:3C:4D:01", "Primeiro"));
    const int second = m_lab->StartSim(1, Module("10.20.0.50", "00:1A:2B:3C:4D:02", "Segundo"));
    // The limited broadcast goes out of each card by itself, so no route is needed for it.
    QCOMPARE(m_lab->RunInPc("ip route del 255.255.255.255/32"), 0);
    // A card that went away after the list was read.
    TfrmNetvia::Options options;
    options.interfaces = [] {
        auto list = QuobitUtils::ReadInterfaceList();
        list.push_back({"192.168.10.1", "255.255.255.255", 9999, "fantasma"});
        return list;
    };
    Start(options);

    QTRY_COMPARE(m_boxes.size(), 1);
    const QString message = m_boxes.first().text;
    QVERIFY2(message.contains(QStringLiteral("255.255.255.255 via fantasma: ")),
             qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("No such device")), qPrintable(message));
    QVERIFY2(!message.contains(QStringLiteral("192.168.10.255")) &&
                 !message.contains(QStringLiteral("10.20.255.255")) &&
                 !message.contains(QStringLiteral("via pc")),
             qPrintable(message));

    // Both networks' own requests and the limited broadcast out of each card went out, and
    // their modules answered.
    QTRY_COMPARE(Rows()->rowCount(), 2);
    QVERIFY(Contains(SetupDestinations(*m_lab, first), "192.168.10.255"));
    QVERIFY(Contains(SetupDestinations(*m_lab, second), "10.20.255.255"));
    QVERIFY(Contains(SetupDestinations(*m_lab, first), "255.255.255.255"));
    QVERIFY(Contains(SetupDestinations(*m_lab, second), "255.255.255.255"));
    QVERIFY(Main().isVisible());
}

void TestHostileFailures::unreadableInterfaceListStillSendsTheLimitedBroadcast()
{
    MakeLab({"192.168.10.1/24"});
    const int sim = m_lab->StartSim(0, Module("192.168.10.50", "00:1A:2B:3C:4D:01", "Unico"));
    TfrmNetvia::Options options;
    options.interfaces = []() -> std::vector<QuobitUtils::InterfaceEntry> {
        throw std::runtime_error("interface list unavailable");
    };
    Start(options);

    // Only the limited broadcast goes out; the module answers it and is listed. Not knowing the
    // PC's networks is no error the user hears of.
    QTRY_COMPARE(Rows()->rowCount(), 1);
    QCOMPARE(SetupDestinations(*m_lab, sim), std::vector<std::string>{"255.255.255.255"});
    QCOMPARE(Rows()->index(0, 0).data().toString(), QStringLiteral("192.168.10.50"));
    QVERIFY2(m_boxes.isEmpty(), qPrintable(Messages().join(QLatin1Char('\n'))));
}

void TestHostileFailures::modulesVanishingMidSweepChangeNothing()
{
    MakeLab({"192.168.10.1/24"});
    const int many = m_lab->StartSim(0, {"--count", "200", "--ip", "192.168.10.20", "--mac",
                                         "00:1A:2B:00:01:01", "--name", "Some %n"});
    Start();
    // Gone while its replies are still going out; whatever of them reached the window is
    // handled once a later module's reply is.
    QTRY_VERIFY(Rows()->rowCount() > 0);
    m_lab->StopSim(many);
    QVERIFY(ReplyFence(0, "192.168.10.90"));
    const int rows = Rows()->rowCount() - 1; // the fence's own row aside
    QVERIFY(rows > 0 && rows <= 200);

    // A reset to a module that is gone comes back as an ICMP error, which must not disturb the
    // endpoint either; the sweep after it finds nobody, and a later reply still gets in.
    Select(0);
    auto *reset = Control<QPushButton>(QStringLiteral("btnReset"));
    QTRY_VERIFY(reset->isEnabled());
    QTest::mouseClick(reset, Qt::LeftButton);
    QVERIFY(ReplyFence(0, "192.168.10.91"));
    QCOMPARE(Rows()->rowCount(), 1);
    QCOMPARE(Cell(0, 0), QStringLiteral("192.168.10.91"));

    // Listening went on: a module that comes up later is found by the next refresh.
    m_lab->StartSim(0, Module("192.168.10.60", "00:1A:2B:3C:4D:60", "Novo"));
    Refresh();
    QTRY_COMPARE(Rows()->rowCount(), 1);
    QCOMPARE(Rows()->index(0, 0).data().toString(), QStringLiteral("192.168.10.60"));
    QVERIFY2(m_boxes.isEmpty(), qPrintable(Messages().join(QLatin1Char('\n'))));
}

int main(int argc, char *argv[])
{
    netvia::test::RequirePrivateNetworkNamespace();
    QApplication app(argc, argv);
    TestHostileFailures test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_hostile_failures.moc"
