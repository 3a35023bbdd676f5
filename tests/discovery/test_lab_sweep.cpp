// The endpoint, the sweep and reply handling over real sockets: a PC namespace, LAN segments
// and simulated modules.

#include "Lab.h"
#include "discovery/DeviceTable.h"
#include "discovery/Sweep.h"
#include "discovery/UdpEndpoint.h"
#include "protocol/Datagram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <cstdio>
#include <mutex>
#include <sstream>

using namespace netvia;
using netvia::test::Lab;
using namespace std::chrono_literals;

namespace {

// One line of a simulator's log.
struct Received
{
    std::string source;      // ip:port
    std::string destination; // ip
    std::string hex;
};

std::vector<Received> Parse(const std::vector<std::string> &lines)
{
    std::vector<Received> out;
    for (const auto &line : lines) {
        std::istringstream in(line);
        std::string time;
        Received r;
        in >> time >> r.source >> r.destination >> r.hex;
        out.push_back(r);
    }
    return out;
}

const std::string SetupHex = "5345545550";

// An endpoint in the lab's PC namespace whose replies are kept until the test takes them.
class Listener
{
public:
    explicit Listener(Lab &lab)
    {
        lab.EnterPc();
        endpoint = std::make_unique<UdpEndpoint>();
        endpoint->Start([this](DatagramBatch &&batch) {
            std::lock_guard lock(m_mutex);
            for (std::size_t i = 0; i < batch.size(); ++i)
                m_replies.emplace_back(batch[i].begin(), batch[i].end());
            m_arrived.notify_all();
        });
    }
    // The listener thread writes the members below: it stops before they go.
    ~Listener() { endpoint.reset(); }

    // Waits until at least count replies arrived, then a little longer for stragglers.
    std::vector<std::vector<std::uint8_t>> Take(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        m_arrived.wait_for(lock, 5s, [&] { return m_replies.size() >= count; });
        lock.unlock();
        std::this_thread::sleep_for(100ms);
        lock.lock();
        return std::exchange(m_replies, {});
    }

    std::unique_ptr<UdpEndpoint> endpoint;

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<std::vector<std::uint8_t>> m_replies;
};

void HandleAll(DeviceTable &table, const std::vector<std::vector<std::uint8_t>> &replies)
{
    const InterfaceSnapshot interfaces = InterfaceSnapshot::Read();
    for (const auto &reply : replies)
        table.HandleReply(reply, interfaces);
}

std::vector<std::string> Module(const std::string &ip, const std::string &mask,
                                const std::string &mac, const std::string &name)
{
    return {"--ip", ip, "--mask", mask, "--mac", mac, "--name", name};
}

// The "CHANGE" the configuration dialog sends for these texts; the MAC stays.
ChangeDatagram Change(const std::string &macKey, const std::string &ip, const std::string &mask,
                      const std::string &gateway, const std::string &name)
{
    const auto octets = [](const std::string &dotted) {
        const auto pieces = QuobitUtils::SplitString(dotted, '.');
        return std::array<std::string, 4>{pieces.at(0), pieces.at(1), pieces.at(2), pieces.at(3)};
    };
    ChangeFields fields;
    for (std::size_t i = 0; i < 6; ++i)
        fields.currentMac[i] = fields.newMac[i] = macKey.substr(2 * i, 2);
    fields.ip = octets(ip);
    fields.mask = octets(mask);
    fields.gateway = octets(gateway);
    fields.baudRate = "9600";
    fields.serverPort = "2101";
    fields.name = name;
    return BuildChange(fields);
}

std::string Hex(std::span<const std::uint8_t> bytes)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string hex;
    for (const std::uint8_t b : bytes) {
        hex += Digits[b >> 4];
        hex += Digits[b & 15];
    }
    return hex;
}

} // namespace

TEST(LabSweep, SendsEachNetworkInInterfaceOrderThenTheLimitedBroadcastFromPort2106)
{
    Lab lab({"192.168.10.1/24"});
    const int onPc = lab.StartSimOnPc({"--ip", "172.31.0.9"});
    const int onLan = lab.StartSim(0, {"--ip", "192.168.10.50"});
    Listener listener(lab);

    const auto interfaces = QuobitUtils::ReadInterfaceList();
    ASSERT_EQ(interfaces.size(), 2u); // loopback and the adapter
    SendSweep(*listener.endpoint, interfaces);

    // The PC hears all its own requests: one per interface in the order they are listed, then
    // the limited broadcast.
    std::vector<std::string> expected;
    for (const auto &entry : interfaces)
        expected.push_back(QuobitUtils::GetBroadcastAddress(entry.ip, entry.mask));
    expected.push_back("255.255.255.255");
    ASSERT_TRUE(lab.WaitForLog(onPc, "255.255.255.255"));
    std::vector<std::string> heard;
    for (const auto &r : Parse(lab.LogLines(onPc))) {
        EXPECT_EQ(r.hex, SetupHex);
        EXPECT_TRUE(r.source.ends_with(":2106")) << r.source;
        heard.push_back(r.destination);
    }
    EXPECT_EQ(heard, expected);
    EXPECT_NE(std::find(heard.begin(), heard.end(), "127.255.255.255"), heard.end());

    // The LAN sees the directed broadcast, then the limited one, from the PC's port 2106.
    ASSERT_TRUE(lab.WaitForLog(onLan, "255.255.255.255"));
    const auto lan = Parse(lab.LogLines(onLan));
    ASSERT_EQ(lan.size(), 2u);
    EXPECT_EQ(lan[0].destination, "192.168.10.255");
    EXPECT_EQ(lan[1].destination, "255.255.255.255");
    for (const auto &r : lan) {
        EXPECT_EQ(r.source, "192.168.10.1:2106");
        EXPECT_EQ(r.hex, SetupHex);
    }
}

TEST(LabSweep, TwentyModulesBecomeTwentyRecordsInAnswerOrder)
{
    Lab lab({"192.168.10.1/24"});
    lab.StartSim(0, {"--ip", "192.168.10.100", "--count", "20", "--mac", "00:1A:2B:3C:00:01"});
    Listener listener(lab);
    SendSweep(*listener.endpoint, QuobitUtils::ReadInterfaceList());

    // Every module hears the directed and the limited broadcast and answers both.
    DeviceTable table;
    HandleAll(table, listener.Take(40));
    ASSERT_EQ(table.size(), 20u);
    for (std::size_t i = 0; i < 20; ++i) {
        const TDevideInfo &d = table[i];
        EXPECT_EQ(IpText(d), "192.168.10." + std::to_string(100 + i));
        char key[13];
        std::snprintf(key, sizeof key, "001A2B3C00%02X", static_cast<unsigned>(i + 1));
        EXPECT_EQ(MacKey(d), key);
        std::string name = "Modulo " + std::to_string(i + 1);
        name.resize(10, ' ');
        EXPECT_EQ(d.Name, name);
        EXPECT_EQ(FirmwareText(d), "1.05");
        EXPECT_TRUE(table.VerifyNetwork(i));
    }
}

TEST(LabSweep, SameMacKeepsOneRecordWithTheLaterValues)
{
    Lab lab({"192.168.10.1/24"});
    const int first = lab.StartSim(0, Module("192.168.10.50", "255.255.255.0", "00:1A:2B:3C:4D:01", "OLD"));
    lab.StartSim(0, Module("192.168.10.60", "255.255.255.0", "00:1A:2B:3C:4D:02", "OTHER"));
    Listener listener(lab);
    SendSweep(*listener.endpoint, QuobitUtils::ReadInterfaceList());
    DeviceTable table;
    HandleAll(table, listener.Take(4));
    ASSERT_EQ(table.size(), 2u);
    const int row = table.macExists("001A2B3C4D01");
    ASSERT_GE(row, 0);
    const auto index = static_cast<std::size_t>(row);

    // The module comes back with another address and name; no sweep empties the table.
    lab.StopSim(first);
    lab.StartSim(0, Module("192.168.10.77", "255.255.255.0", "00:1A:2B:3C:4D:01", "NEW"));
    listener.endpoint->SendUdpBroadcast("255.255.255.255", AsBytes(wire::Setup));
    HandleAll(table, listener.Take(2));
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table.macExists("001A2B3C4D01"), row);
    EXPECT_EQ(IpText(table[index]), "192.168.10.77");
    EXPECT_EQ(table[index].Name, "NEW       ");
    EXPECT_EQ(IpText(table[1 - index]), "192.168.10.60");
}

struct ReachabilityCase
{
    const char *label;
    std::vector<std::string> pc; // the PC's addresses, one segment each
    int segment;                 // where the module sits
    const char *ip;
    const char *mask;
    RowImage expected;
};

class LabReachability : public testing::TestWithParam<ReachabilityCase>
{
};

TEST_P(LabReachability, ImageFollowsThePcNetworks)
{
    const ReachabilityCase &c = GetParam();
    Lab lab(c.pc);
    lab.StartSim(c.segment, Module(c.ip, c.mask, "00:1A:2B:3C:4D:01", "M"));
    Listener listener(lab);
    SendSweep(*listener.endpoint, QuobitUtils::ReadInterfaceList());
    const auto replies = listener.Take(1);
    ASSERT_FALSE(replies.empty());

    DeviceTable table;
    const InterfaceSnapshot interfaces = InterfaceSnapshot::Read();
    ReplyResult result;
    for (const auto &reply : replies)
        result = table.HandleReply(reply, interfaces);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(IpText(table[0]), c.ip);
    EXPECT_EQ(result.image, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LabReachability,
    testing::Values(
        ReachabilityCase{"SameWideMask", {"10.1.2.3/8"}, 0, "10.0.0.5", "255.0.0.0", RowImage::OnNetwork},
        ReachabilityCase{"InRangeOtherMask", {"10.1.2.3/16"}, 0, "10.0.0.5", "255.0.0.0", RowImage::OffNetwork},
        ReachabilityCase{"SameNetwork", {"192.168.1.5/24"}, 0, "192.168.1.50", "255.255.255.0", RowImage::OnNetwork},
        ReachabilityCase{"OtherNetwork", {"192.168.2.5/24"}, 0, "192.168.1.50", "255.255.255.0", RowImage::OffNetwork},
        ReachabilityCase{"SecondSegment", {"192.168.2.5/24", "192.168.1.5/24"}, 1, "192.168.1.50", "255.255.255.0", RowImage::OnNetwork}),
    [](const testing::TestParamInfo<ReachabilityCase> &param) { return std::string(param.param.label); });

TEST(LabEndpoint, SecondEndpointFailsWithTheBindMessage)
{
    Lab lab({"192.168.10.1/24"});
    lab.EnterPc();
    UdpEndpoint first;
    try {
        UdpEndpoint second;
        FAIL() << "a second endpoint bound port 2106";
    } catch (const SocketError &error) {
        EXPECT_STREQ(error.what(), "Could not bind socket. Address and port are already in use.");
    }
}

TEST(LabSweep, UnreachableTargetIsReportedWhileTheOthersAreSent)
{
    Lab lab({"192.168.10.1/24"});
    const int onLan = lab.StartSim(0, {"--ip", "192.168.10.50"});
    Listener listener(lab);
    // A network the PC has no route to comes first; the rest must still go out.
    auto interfaces = QuobitUtils::ReadInterfaceList();
    interfaces.insert(interfaces.begin(), {"172.16.0.1", "255.255.0.0"});
    try {
        SendSweep(*listener.endpoint, interfaces);
        FAIL() << "the failed send was not reported";
    } catch (const SweepError &error) {
        EXPECT_EQ(error.failedTargets(), std::vector<std::string>{"172.16.255.255"});
        EXPECT_NE(std::string(error.what()).find("172.16.255.255"), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("Socket Error # "), std::string::npos) << error.what();
    }
    ASSERT_TRUE(lab.WaitForLog(onLan, "255.255.255.255"));
    const auto lan = Parse(lab.LogLines(onLan));
    ASSERT_EQ(lan.size(), 2u);
    EXPECT_EQ(lan[0].destination, "192.168.10.255");
    EXPECT_EQ(lan[1].destination, "255.255.255.255");
}

// A PC with two cards whose route for 255.255.255.255 names the first only (as a PC with one
// default interface has it), and behind each card a module set up for some other network (the
// red cross). The system alone would send the limited broadcast out of the first card, and the
// directed broadcasts do not reach a module of another network.
TEST(LabSweep, EveryCardReachesTheForeignModuleBehindItForSweepAndChange)
{
    Lab lab({"192.168.10.1/24", "10.20.0.1/16"});
    const int first = lab.StartSim(0, Module("172.16.1.5", "255.255.255.0", "00:1A:2B:3C:4D:01", "PRIMEIRO"));
    const int second = lab.StartSim(1, Module("172.16.2.5", "255.255.255.0", "00:1A:2B:3C:4D:02", "SEGUNDO"));
    Listener listener(lab);
    const auto interfaces = QuobitUtils::ReadInterfaceList();

    // One sweep finds both: each hears the limited broadcast out of its own card, from that
    // card's address and port 2106, once.
    SendSweep(*listener.endpoint, interfaces);
    DeviceTable table;
    HandleAll(table, listener.Take(2));
    ASSERT_EQ(table.size(), 2u);
    for (const auto &[sim, source] : {std::pair{first, "192.168.10.1:2106"}, {second, "10.20.0.1:2106"}}) {
        ASSERT_TRUE(lab.WaitForLog(sim, "255.255.255.255"));
        int limited = 0;
        for (const auto &r : Parse(lab.LogLines(sim))) {
            if (r.destination == "255.255.255.255") {
                ++limited;
                EXPECT_EQ(r.source, source);
            }
        }
        EXPECT_EQ(limited, 1) << source;
    }

    // One "CHANGE" each moves them onto their card's network; the next sweep confirms it.
    const ChangeDatagram changes[] = {
        Change("001A2B3C4D01", "192.168.10.60", "255.255.255.0", "192.168.10.1", "SALA 1"),
        Change("001A2B3C4D02", "10.20.0.60", "255.255.0.0", "10.20.0.1", "SALA 2"),
    };
    for (const auto &change : changes)
        SendLimitedBroadcast(*listener.endpoint, interfaces, change);
    ASSERT_TRUE(lab.WaitForLog(first, Hex(changes[0])));
    ASSERT_TRUE(lab.WaitForLog(second, Hex(changes[1])));

    table.Clear();
    SendSweep(*listener.endpoint, interfaces);
    const InterfaceSnapshot snapshot = InterfaceSnapshot::Read();
    std::map<std::string, ReplyResult> results;
    for (const auto &reply : listener.Take(4)) // now the directed broadcasts reach them too
        results[MacKey(DecodeStatusReply(reply))] = table.HandleReply(reply, snapshot);
    ASSERT_EQ(table.size(), 2u);
    const auto check = [&](const char *mac, const char *ip, const char *name) {
        const int row = table.macExists(mac);
        ASSERT_GE(row, 0) << mac;
        EXPECT_EQ(IpText(table[std::size_t(row)]), ip);
        EXPECT_EQ(DisplayName(table[std::size_t(row)]).substr(0, 6), name);
        EXPECT_EQ(results[mac].image, RowImage::OnNetwork) << mac;
    };
    check("001A2B3C4D01", "192.168.10.60", "SALA 1");
    check("001A2B3C4D02", "10.20.0.60", "SALA 2");
}

TEST(LabSweep, LimitedBroadcastFailureNamesTheCardAndTheOtherCardsStillSend)
{
    Lab lab({"192.168.10.1/24", "10.20.0.1/16"});
    const int first = lab.StartSim(0, {"--ip", "192.168.10.50"});
    const int second = lab.StartSim(1, {"--ip", "10.20.0.50", "--mask", "255.255.0.0"});
    Listener listener(lab);
    // A card that went away after the list was read comes first.
    auto interfaces = QuobitUtils::ReadInterfaceList();
    interfaces.insert(interfaces.begin(), {"10.99.0.1", "255.255.0.0", 9999, "fantasma"});
    try {
        SendLimitedBroadcast(*listener.endpoint, interfaces, AsBytes(wire::Setup));
        FAIL() << "the failed send was not reported";
    } catch (const SweepError &error) {
        EXPECT_EQ(error.failedTargets(), std::vector<std::string>{"255.255.255.255 via fantasma"});
        EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("No such device"), std::string::npos) << error.what();
    }
    for (const int sim : {first, second}) {
        ASSERT_TRUE(lab.WaitForLog(sim, "255.255.255.255"));
        EXPECT_EQ(lab.LogLines(sim).size(), 1u);
    }
}
