// The simulator hears what a module's IP stack would take, no more: "SETUP" and "RESET" to the
// module's own address, its network's broadcast or 255.255.255.255; "CHANGE" to the last two
// only. A simulator that answers more hides faults of the sweep. Also its options for slow and
// partly obedient modules.

#include "Lab.h"
#include "discovery/UdpEndpoint.h"
#include "netutil/QuobitUtils.h"
#include "protocol/Datagram.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using namespace netvia;
using netvia::test::Lab;
using namespace std::chrono_literals;

namespace {

// Replies that reach the PC's port 2106, by MAC key, with the name they carry and when they
// were read.
class Replies
{
public:
    struct Reply
    {
        std::string mac;
        std::string name;
        TDevideInfo device;
        DatagramBatch::Clock::time_point readAt;
    };

    explicit Replies(Lab &lab)
    {
        lab.EnterPc();
        endpoint = std::make_unique<UdpEndpoint>();
        endpoint->Start([this](DatagramBatch &&batch) {
            std::lock_guard lock(m_mutex);
            for (std::size_t i = 0; i < batch.size(); ++i) {
                const TDevideInfo device = DecodeStatusReply(batch[i]);
                m_replies.push_back(
                    {MacKey(device), DisplayName(device), device, batch.receivedAt(i)});
            }
            m_arrived.notify_all();
        });
    }
    ~Replies() { endpoint.reset(); }

    // Waits for count replies and takes them; fewer when they do not come within 5 s.
    std::vector<Reply> Take(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        m_arrived.wait_for(lock, 5s, [&] { return m_replies.size() >= count; });
        return std::exchange(m_replies, {});
    }

    std::unique_ptr<UdpEndpoint> endpoint;

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<Reply> m_replies;
};

// The replies counts of a simulator's sent log, one per "SETUP" it received.
std::vector<std::size_t> SentCounts(const std::string &path)
{
    std::vector<std::size_t> counts;
    std::ifstream in(path);
    for (std::size_t count; in >> count;) {
        counts.push_back(count);
        in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return counts;
}

ChangeDatagram RenameTo(const std::string &macKey, const std::string &ip, const std::string &name)
{
    ChangeFields fields;
    for (std::size_t i = 0; i < 6; ++i)
        fields.currentMac[i] = fields.newMac[i] = macKey.substr(2 * i, 2);
    const auto pieces = QuobitUtils::SplitString(ip, '.');
    for (std::size_t i = 0; i < 4; ++i)
        fields.ip[i] = pieces.at(i);
    fields.mask = {"255", "255", "255", "0"};
    fields.gateway = {"0", "0", "0", "0"};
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

// Three modules on one segment, each its own simulator. The PC sits on 192.168.10.0/24 and
// 10.30.0.0/16; the third module took 10.30.5.5 with a /24 mask, so the PC's 10.30.255.255 is
// another network's broadcast to it (the classic wrong mask), and nobody's own to the others.
struct Fleet
{
    struct Member
    {
        const char *ip;
        const char *mac;
        int sim = -1;
    };
    Lab lab{{"192.168.10.1/24"}};
    Member members[3] = {{"192.168.10.50", "001A2B3C4D01"},
                         {"192.168.10.51", "001A2B3C4D02"},
                         {"10.30.5.5", "001A2B3C4D03"}};
    std::unique_ptr<Replies> replies;

    Fleet()
    {
        // Both sides take the PC's second network, so its broadcast is one on the segment.
        EXPECT_EQ(lab.RunInPc("ip addr add 10.30.0.1/16 dev pc0"), 0);
        lab.AddAddress(0, "10.30.255.254/16");
        for (Member &m : members)
            m.sim = lab.StartSim(0, {"--ip", m.ip, "--mac", m.mac, "--name", "ORIGINAL"});
        replies = std::make_unique<Replies>(lab);
    }

    // The simulators a datagram to destination reaches: the owner of a module's address, or
    // every one for a broadcast.
    std::vector<int> Receivers(const std::string &destination) const
    {
        for (const Member &m : members) {
            if (destination == m.ip)
                return {m.sim};
        }
        return {members[0].sim, members[1].sim, members[2].sim};
    }

    // Sends "SETUP" to destination and returns the MACs of the modules that answered: every
    // simulator that received it reports how many replies it sent, and that many are awaited.
    std::multiset<std::string> Setup(const std::string &destination)
    {
        std::map<int, std::size_t> before;
        for (const int sim : Receivers(destination))
            before[sim] = SentCounts(lab.SentLogPath(sim)).size();
        replies->endpoint->SendUdpBroadcast(destination, AsBytes(wire::Setup));
        std::size_t expected = 0;
        for (const auto &[sim, lines] : before) {
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            auto counts = SentCounts(lab.SentLogPath(sim));
            while (counts.size() <= lines && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(5ms);
                counts = SentCounts(lab.SentLogPath(sim));
            }
            EXPECT_EQ(counts.size(), lines + 1) << "simulator " << sim << " did not hear it";
            for (std::size_t i = lines; i < counts.size(); ++i)
                expected += counts[i];
        }
        std::multiset<std::string> macs;
        for (const auto &reply : replies->Take(expected))
            macs.insert(reply.mac);
        EXPECT_EQ(macs.size(), expected);
        return macs;
    }

    // Sends a datagram and waits until every simulator it reaches has logged it.
    void Send(const std::string &destination, std::span<const std::uint8_t> payload)
    {
        replies->endpoint->SendUdpBroadcast(destination, payload);
        for (const int sim : Receivers(destination))
            EXPECT_TRUE(lab.WaitForLog(sim, Hex(payload)));
    }

    // The names the modules report to a "SETUP" to 255.255.255.255, by MAC.
    std::map<std::string, std::string> Names()
    {
        replies->endpoint->SendUdpBroadcast("255.255.255.255", AsBytes(wire::Setup));
        std::map<std::string, std::string> names;
        for (const auto &reply : replies->Take(3))
            names[reply.mac] = reply.name;
        return names;
    }
};

std::multiset<std::string> Macs(std::initializer_list<const char *> macs)
{
    return {macs.begin(), macs.end()};
}

} // namespace

TEST(SimulatorAcceptance, AnswersWhatAModuleHearsAndIgnoresTheRest)
{
    Fleet fleet;
    const char *m1 = "001A2B3C4D01", *m2 = "001A2B3C4D02", *m3 = "001A2B3C4D03";

    // "SETUP": who answers which destination.
    const struct
    {
        const char *label;
        const char *destination;
        std::multiset<std::string> answer;
    } setups[] = {
        {"own address", "192.168.10.50", Macs({m1})},
        {"own address, other network", "10.30.5.5", Macs({m3})},
        {"own network's broadcast", "192.168.10.255", Macs({m1, m2})},
        {"another network's broadcast", "10.30.255.255", {}},
        {"limited broadcast", "255.255.255.255", Macs({m1, m2, m3})},
    };
    for (const auto &c : setups) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(fleet.Setup(c.destination), c.answer);
    }

    // "CHANGE": only the broadcasts a module takes as its own. Each one renames its module.
    const struct
    {
        const char *label;
        const char *destination;
        const char *mac;
        const char *ip;
        bool applied;
    } changes[] = {
        {"to its own address", "192.168.10.50", m1, "192.168.10.50", false},
        {"to another network's broadcast", "10.30.255.255", m3, "10.30.5.5", false},
        {"to its network's broadcast", "192.168.10.255", m2, "192.168.10.51", true},
        {"to the limited broadcast", "255.255.255.255", m3, "10.30.5.5", true},
    };
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        const auto &c = changes[i];
        SCOPED_TRACE(c.label);
        const std::string name = "NOVO " + std::to_string(i);
        fleet.Send(c.destination, RenameTo(c.mac, c.ip, name));
        const std::string expected = c.applied ? name : "ORIGINAL";
        EXPECT_EQ(fleet.Names()[c.mac].substr(0, expected.size()), expected);
    }

    // "RESET": a module keeps silent after one it hears, and only then.
    fleet.Send("10.30.255.255", AsBytes(wire::Reset));
    EXPECT_EQ(fleet.Setup("255.255.255.255"), Macs({m1, m2, m3}));
    fleet.Send("192.168.10.51", AsBytes(wire::Reset));
    EXPECT_EQ(fleet.Setup("255.255.255.255"), Macs({m1, m3}));
}

TEST(SimulatorOptions, IgnoredChangeFieldsStayAndRepliesComeLate)
{
    Lab lab({"192.168.10.1/24"});
    constexpr int DelayMs = 300;
    const int sim = lab.StartSim(0, {"--ip", "192.168.10.50", "--mac", "00:1A:2B:3C:4D:01",
                                     "--name", "ORIGINAL", "--ignore-change", "name,port",
                                     "--reply-delay", std::to_string(DelayMs)});
    Replies replies(lab);

    // The address, gateway and baud rate are taken, the name and the server port are not.
    ChangeFields fields;
    fields.currentMac = fields.newMac = {"00", "1A", "2B", "3C", "4D", "01"};
    fields.ip = {"192", "168", "10", "77"};
    fields.mask = {"255", "255", "255", "0"};
    fields.gateway = {"192", "168", "10", "1"};
    fields.baudRate = "19200";
    fields.serverPort = "4000";
    fields.name = "NOVO";
    const ChangeDatagram change = BuildChange(fields);
    replies.endpoint->SendUdpBroadcast("255.255.255.255", change);
    ASSERT_TRUE(lab.WaitForLog(sim, Hex(change)));

    const auto sent = DatagramBatch::Clock::now();
    replies.endpoint->SendUdpBroadcast("255.255.255.255", AsBytes(wire::Setup));
    const auto reply = replies.Take(1);
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_GE(reply[0].readAt - sent, std::chrono::milliseconds(DelayMs));
    const TDevideInfo &device = reply[0].device;
    EXPECT_EQ(IpText(device), "192.168.10.77");
    EXPECT_EQ(GatewayText(device), "192.168.10.1");
    EXPECT_EQ(device.BaudRate, "19200");
    EXPECT_EQ(device.ServerPort, "2101");
    EXPECT_EQ(DisplayName(device), "ORIGINAL  ");
}
