// The core on Winsock over real sockets: this program is built for Windows and run under Wine by
// scripts/wine-stage.sh, inside the PC namespace of a lab the script built, against netvia-sim
// running natively on the lab's two segments. The script passes the lab's layout as arguments
// (see Usage below); the program refuses to run without them, or when the interfaces Winsock
// reports are anything but loopback and the lab's own addresses.
//
// Wine runs these sockets on Linux sockets, so a few things differ from Windows; the tests assert
// only what holds on both:
// - After an ICMP port-unreachable, Windows fails the next recvfrom with WSAECONNRESET (10054)
//   unless SIO_UDP_CONNRESET is turned off, as the endpoint does. Wine never reports it: the
//   test that the listener carries on after one passes under Wine either way, and proves the
//   switch only on Windows.
// - A rival socket asking for address reuse is refused the port (WSAEACCES) under Wine whether
//   or not the endpoint holds it for exclusive use, as Linux never lets a reuse bind join a
//   socket bound without reuse. On Windows only SO_EXCLUSIVEADDRUSE refuses it, so the check
//   catches its loss there, not under Wine.
// - FormatMessage has no text for WSAEADDRINUSE (10048), WSAENETUNREACH (10051) or
//   WSAEHOSTUNREACH (10065) under Wine ("Unknown error"), and Windows words its texts in the
//   system's language: the tests check error codes and the program's own words, never the
//   system's text.

#include "discovery/DeviceTable.h"
#include "discovery/Sweep.h"
#include "discovery/UdpEndpoint.h"
#include "netutil/QuobitUtils.h"
#include "protocol/Datagram.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>
// after the ones above
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace netvia;
using namespace std::chrono_literals;

namespace {

constexpr const char *Usage = R"(Usage: windows_lab [GoogleTest options] LAB OPTIONS
Run by scripts/wine-stage.sh inside its lab, never by hand. The lab options describe it:
  --modules-pc=IP/MASK      the PC's address on the segment of the few modules
  --modules-first=IP        their first address (the rest count up)
  --modules-count=N         how many
  --modules-log=PATH        their simulator's --log
  --burst-pc=IP/MASK        the PC's address on the segment of the burst
  --burst-count=N           how many modules answer there at once
  --burst-log=PATH          that simulator's --log
  --burst-sent-log=PATH     that simulator's --sent-log
  --quiet-pc=IP/MASK        the PC's address on a segment where nothing answers while this
                            program runs (the serial tunnel's, later); may be repeated
)";

// One segment of the lab and its simulator, as the runner describes them.
struct Segment
{
    std::string pcAddress; // the PC's address on the segment
    std::string pcMask;
    std::string firstModule;
    std::size_t modules = 0;
    std::string log;
    std::string sentLog;
};

Segment Few;   // a handful of modules, answering each request once per module
Segment Burst; // thousands of modules, answering back to back

// Where no lab network lies; the lab's namespace has no default route, so nothing reaches it.
constexpr const char *Unroutable = "10.200.0.1";

std::vector<std::string> ReadLines(const std::string &path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

// What a simulator received: "<time> <source ip>:<port> <destination ip> <payload hex>".
struct Heard
{
    std::string source;
    std::string destination;
    std::string hex;
};

// Waits until the simulator logged a request to destination after its first skip lines, then
// returns what it logged after them.
std::vector<Heard> HeardAfter(const Segment &segment, std::size_t skip,
                              const std::string &destination)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        const auto lines = ReadLines(segment.log);
        std::vector<Heard> heard;
        for (std::size_t i = skip; i < lines.size(); ++i) {
            std::istringstream in(lines[i]);
            std::string time;
            Heard h;
            in >> time >> h.source >> h.destination >> h.hex;
            heard.push_back(h);
        }
        const bool found = std::any_of(heard.begin(), heard.end(), [&](const Heard &h) {
            return h.destination == destination;
        });
        if (found || std::chrono::steady_clock::now() > deadline)
            return heard;
        std::this_thread::sleep_for(10ms);
    }
}

// The replies the burst simulator reports having sent, summed over its sent log (one line per
// answered request, "<replies sent> <first send> <last send>").
std::size_t RepliesSent(const Segment &segment)
{
    std::size_t sent = 0;
    for (const auto &line : ReadLines(segment.sentLog))
        sent += std::strtoul(line.c_str(), nullptr, 10);
    return sent;
}

// Waits until the simulator's sent log has more than lines lines; returns the replies sent.
std::size_t WaitForSentLog(const Segment &segment, std::size_t lines)
{
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (ReadLines(segment.sentLog).size() <= lines &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    return RepliesSent(segment);
}

const std::string SetupHex = "5345545550";

// An endpoint whose listener keeps every batch it is handed until the test ends, as a busy UI
// thread keeps a queued batch: the listener has to gather what arrives meanwhile.
class Receiver
{
public:
    explicit Receiver(const UdpEndpoint::Options &options = {})
        : endpoint(options)
    {
        endpoint.Start([this](DatagramBatch &&batch) {
            std::lock_guard lock(m_mutex);
            m_datagrams += batch.size();
            m_batches.push_back(std::move(batch));
            m_arrived.notify_all();
        });
    }
    ~Receiver() { endpoint.Stop(); } // the listener writes the members below

    // Waits until count datagrams arrived in all; returns how many did.
    std::size_t WaitFor(std::size_t count, std::chrono::milliseconds timeout = 20s)
    {
        std::unique_lock lock(m_mutex);
        m_arrived.wait_for(lock, timeout, [&] { return m_datagrams >= count; });
        return m_datagrams;
    }

    std::vector<std::vector<std::uint8_t>> Datagrams()
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::vector<std::uint8_t>> out;
        for (const DatagramBatch &batch : m_batches) {
            for (std::size_t i = 0; i < batch.size(); ++i)
                out.emplace_back(batch[i].begin(), batch[i].end());
        }
        return out;
    }

    UdpEndpoint endpoint;

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<DatagramBatch> m_batches;
    std::size_t m_datagrams = 0;
};

std::string Dotted(std::uint32_t address)
{
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
           std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

std::uint32_t FromDotted(const std::string &text)
{
    in_addr a{};
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1)
        return 0;
    return ntohl(a.s_addr);
}

std::string DirectedBroadcast(const Segment &segment)
{
    return QuobitUtils::GetBroadcastAddress(segment.pcAddress, segment.pcMask);
}

// A plain Winsock UDP socket of the test's own, for rivals to the endpoint's port.
class RawSocket
{
public:
    RawSocket()
        : m_socket(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP))
    {
    }
    ~RawSocket()
    {
        if (m_socket != INVALID_SOCKET)
            ::closesocket(m_socket);
    }
    RawSocket(const RawSocket &) = delete;
    RawSocket &operator=(const RawSocket &) = delete;

    // Binds address:port, with SO_REUSEADDR when asked; 0 on success, else the Winsock error.
    int Bind(const std::string &address, std::uint16_t port, bool reuse)
    {
        if (m_socket == INVALID_SOCKET)
            return ::WSAGetLastError();
        const BOOL on = TRUE;
        if (reuse)
            ::setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&on),
                         sizeof on);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
        if (::bind(m_socket, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0)
            return ::WSAGetLastError();
        return 0;
    }

private:
    SOCKET m_socket;
};

} // namespace

// The port is the program's alone while an endpoint holds it: a second copy of Netvia gets the
// message the window shows, and no other program can share the port through address reuse.
TEST(WineLabPort, TheEndpointHoldsPort2106ForItselfAndGivesItBack)
{
    {
        UdpEndpoint first;
        EXPECT_EQ(first.LocalPort(), 2106);

        try {
            UdpEndpoint second;
            ADD_FAILURE() << "a second endpoint bound port 2106";
        } catch (const SocketError &error) {
            EXPECT_EQ(std::string(error.what()), BindErrorMessage);
            EXPECT_TRUE(error.code() == WSAEADDRINUSE || error.code() == WSAEACCES) << error.code();
        }

        // Exclusive use: a rival asking for address reuse is refused access, on the whole port
        // and on one of its addresses alike; one without reuse finds the port in use.
        for (const std::string &address : {std::string("0.0.0.0"), Few.pcAddress}) {
            for (const bool reuse : {false, true}) {
                RawSocket rival;
                EXPECT_EQ(rival.Bind(address, 2106, reuse), reuse ? WSAEACCES : WSAEADDRINUSE)
                    << "a rival on " << address << ":2106" << (reuse ? " with SO_REUSEADDR" : "");
            }
        }
    }

    // Given back once the endpoint is gone; and taken by another program first, the endpoint
    // reports it with the same message.
    {
        UdpEndpoint again;
        EXPECT_EQ(again.LocalPort(), 2106);
    }
    RawSocket holder;
    ASSERT_EQ(holder.Bind("0.0.0.0", 2106, false), 0);
    try {
        UdpEndpoint late;
        ADD_FAILURE() << "the endpoint bound a port another socket holds";
    } catch (const SocketError &error) {
        EXPECT_EQ(std::string(error.what()), BindErrorMessage);
    }
}

// A sweep over the interfaces Winsock reports reaches both segments from port 2106, and every
// module's replies become one record each, on the PC's networks.
TEST(WineLabSweep, ReachesEveryNetworkFromPort2106AndListsEveryModule)
{
    const auto interfaces = QuobitUtils::ReadInterfaceList();
    const auto targets = SweepTargets(interfaces);
    ASSERT_FALSE(targets.empty());
    EXPECT_EQ(targets.back(), wire::LimitedBroadcast);
    for (const Segment *segment : {&Few, &Burst})
        EXPECT_NE(std::find(targets.begin(), targets.end(), DirectedBroadcast(*segment)),
                  targets.end())
            << DirectedBroadcast(*segment);

    const std::size_t fewSkip = ReadLines(Few.log).size();
    const std::size_t burstSkip = ReadLines(Burst.log).size();
    const std::size_t sentLines = ReadLines(Burst.sentLog).size();
    const std::size_t sentBefore = RepliesSent(Burst);

    Receiver receiver;
    ASSERT_NO_THROW(SendSweep(receiver.endpoint, interfaces));

    // Each segment hears its directed broadcast, then the limited one out of its own card (a
    // module there that is set up for another network hears only that one). All from the PC's
    // port 2106.
    for (const auto &[segment, skip] : {std::pair{&Few, fewSkip}, std::pair{&Burst, burstSkip}}) {
        const auto heard = HeardAfter(*segment, skip, std::string(wire::LimitedBroadcast));
        std::string seen;
        for (const auto &h : heard)
            seen += h.destination + " ";
        ASSERT_EQ(heard.size(), 2u) << seen;
        EXPECT_EQ(heard[0].destination, DirectedBroadcast(*segment)) << seen;
        EXPECT_EQ(heard[1].destination, wire::LimitedBroadcast) << seen;
        for (const auto &h : heard) {
            EXPECT_EQ(h.source, segment->pcAddress + ":2106");
            EXPECT_EQ(h.hex, SetupHex);
        }
    }

    // Every module answers both requests it heard.
    const std::size_t burstSent = WaitForSentLog(Burst, sentLines + 1) - sentBefore;
    EXPECT_EQ(burstSent, 2 * Burst.modules);
    const std::size_t expected = 2 * Few.modules + burstSent;
    EXPECT_EQ(receiver.WaitFor(expected), expected);

    // Every module lies on one of the PC's networks as Winsock reports them (address and mask).
    DeviceTable table;
    const InterfaceSnapshot snapshot = InterfaceSnapshot::Read();
    std::size_t offNetwork = 0;
    for (const auto &reply : receiver.Datagrams())
        offNetwork += table.HandleReply(reply, snapshot).image != RowImage::OnNetwork;
    EXPECT_EQ(offNetwork, 0u);
    ASSERT_EQ(table.size(), Few.modules + Burst.modules);
    std::set<std::string> listed;
    for (const TDevideInfo &device : table.Devices())
        listed.insert(IpText(device));
    for (std::size_t k = 0; k < Few.modules; ++k) {
        const std::string ip = Dotted(FromDotted(Few.firstModule) + std::uint32_t(k));
        EXPECT_EQ(listed.count(ip), 1u) << ip;
    }
}

// The listener hands over a burst of thousands of replies whole while its receiver still keeps
// an earlier batch, as a busy UI thread keeps a queued one: what arrives meanwhile is gathered
// and handed over later, nothing is lost.
TEST(WineLabBurst, AReceiverKeepingItsBatchesStillGetsEveryReply)
{
    Receiver receiver;
    // The few modules' replies make the batch the receiver keeps from now on.
    receiver.endpoint.SendUdpBroadcast(DirectedBroadcast(Few), AsBytes(wire::Setup));
    ASSERT_EQ(receiver.WaitFor(Few.modules), Few.modules);

    const std::size_t sentLines = ReadLines(Burst.sentLog).size();
    const std::size_t sentBefore = RepliesSent(Burst);
    receiver.endpoint.SendUdpBroadcast(DirectedBroadcast(Burst), AsBytes(wire::Setup));
    const std::size_t sent = WaitForSentLog(Burst, sentLines) - sentBefore;
    ASSERT_EQ(sent, Burst.modules);
    EXPECT_EQ(receiver.WaitFor(Few.modules + sent), Few.modules + sent);

    std::set<std::vector<std::uint8_t>> macs;
    for (const auto &datagram : receiver.Datagrams()) {
        ASSERT_EQ(datagram.size(), wire::reply::Size);
        macs.emplace(datagram.begin() + wire::reply::Mac, datagram.begin() + wire::reply::Mac + 6);
    }
    EXPECT_EQ(macs.size(), Few.modules + Burst.modules);
}

// A request that cannot leave the PC fails with the system's code; in a sweep, the other
// requests still go out and the failure names its target.
TEST(WineLabErrors, AnUnroutableTargetFailsAndTheSweepGoesOn)
{
    Receiver receiver;
    try {
        receiver.endpoint.SendUdpBroadcast(Unroutable, AsBytes(wire::Setup));
        ADD_FAILURE() << "a send to " << Unroutable << " succeeded without a route";
    } catch (const SocketError &error) {
        EXPECT_TRUE(error.code() == WSAENETUNREACH || error.code() == WSAEHOSTUNREACH)
            << error.code();
        EXPECT_TRUE(
            std::string(error.what()).starts_with("Socket Error # " + std::to_string(error.code())))
            << error.what();
    }

    const std::size_t skip = ReadLines(Few.log).size();
    const std::vector<QuobitUtils::InterfaceEntry> interfaces{{Unroutable, "255.255.0.0"},
                                                              {Few.pcAddress, Few.pcMask}};
    const std::string unroutableBroadcast =
        QuobitUtils::GetBroadcastAddress(Unroutable, "255.255.0.0");
    try {
        SendSweep(receiver.endpoint, interfaces);
        ADD_FAILURE() << "the sweep reported no failure";
    } catch (const SweepError &error) {
        EXPECT_EQ(error.failedTargets(), std::vector<std::string>{unroutableBroadcast});
        EXPECT_TRUE(
            std::string(error.what()).starts_with(unroutableBroadcast + ": Socket Error # "))
            << error.what();
    }
    const auto heard = HeardAfter(Few, skip, std::string(wire::LimitedBroadcast));
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].destination, DirectedBroadcast(Few));
    EXPECT_EQ(heard[1].destination, wire::LimitedBroadcast);
    // Both requests answered by every module: the listener is not disturbed by the failure.
    EXPECT_EQ(receiver.WaitFor(2 * Few.modules), 2 * Few.modules);
}

// A request to a port where nothing listens brings back an ICMP port-unreachable; the listener
// still receives the replies to the next request. (On Windows this depends on SIO_UDP_CONNRESET
// being off; Wine never reports the ICMP, see the top of this file.)
TEST(WineLabErrors, AnswersStillArriveAfterAPortUnreachable)
{
    Receiver receiver;
    ASSERT_NO_THROW(receiver.endpoint.SendUdpBroadcast("127.0.0.1", AsBytes(wire::Setup)));
    receiver.endpoint.SendUdpBroadcast(DirectedBroadcast(Few), AsBytes(wire::Setup));
    EXPECT_EQ(receiver.WaitFor(Few.modules), Few.modules);
}

// --- Port 2106 shared between one user's programs, through the holder's named pipe ----------

namespace {

UdpEndpoint::Options Shared()
{
    UdpEndpoint::Options options;
    options.share = true;
    return options;
}

std::wstring PipeName()
{
    DWORD session = 0;
    ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
    return L"\\\\.\\pipe\\netvia-2106-" + std::to_wstring(session);
}

bool UnderWine()
{
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string SidText(PSID sid)
{
    wchar_t *text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &text))
        return "?";
    std::string out;
    for (const wchar_t *c = text; *c != 0; ++c)
        out += char(*c);
    ::LocalFree(text);
    return out;
}

} // namespace

// A second endpoint goes through the one that holds the port: its requests leave from port 2106,
// it hears every reply the holder hears (a burst of thousands too), and when the holder ends it
// holds the port itself and goes on.
TEST(WineLabShare, TheSecondGoesThroughTheHolderAndTakesThePortOverWhenItEnds)
{
    auto holder = std::make_unique<Receiver>(Shared());
    ASSERT_FALSE(holder->endpoint.Relayed());
    Receiver second(Shared());
    ASSERT_TRUE(second.endpoint.Relayed());
    EXPECT_EQ(second.endpoint.LocalPort(), 2106);

    std::size_t skip = ReadLines(Few.log).size();
    second.endpoint.SendUdpBroadcast(DirectedBroadcast(Few), AsBytes(wire::Setup));
    auto heard = HeardAfter(Few, skip, DirectedBroadcast(Few));
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].source, Few.pcAddress + ":2106");
    EXPECT_EQ(second.WaitFor(Few.modules), Few.modules);
    EXPECT_EQ(holder->WaitFor(Few.modules), Few.modules);

    // A send's failure is the holder's, with the system's code.
    try {
        second.endpoint.SendUdpBroadcast(Unroutable, AsBytes(wire::Setup));
        ADD_FAILURE() << "a send to " << Unroutable << " succeeded without a route";
    } catch (const SocketError &error) {
        EXPECT_TRUE(error.code() == WSAENETUNREACH || error.code() == WSAEHOSTUNREACH)
            << error.code() << " " << error.what();
    }

    const std::size_t sentLines = ReadLines(Burst.sentLog).size();
    const std::size_t sentBefore = RepliesSent(Burst);
    second.endpoint.SendUdpBroadcast(DirectedBroadcast(Burst), AsBytes(wire::Setup));
    const std::size_t sent = WaitForSentLog(Burst, sentLines) - sentBefore;
    ASSERT_EQ(sent, Burst.modules);
    EXPECT_EQ(holder->WaitFor(Few.modules + sent), Few.modules + sent);
    EXPECT_EQ(second.WaitFor(Few.modules + sent), Few.modules + sent);
    EXPECT_EQ(second.endpoint.RelayDropped(), 0u);

    // The holder ends: the second holds the port now, and the modules answer it directly.
    holder.reset();
    skip = ReadLines(Few.log).size();
    ASSERT_NO_THROW(second.endpoint.SendUdpBroadcast(DirectedBroadcast(Few), AsBytes(wire::Setup)));
    heard = HeardAfter(Few, skip, DirectedBroadcast(Few));
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].source, Few.pcAddress + ":2106");
    EXPECT_EQ(second.WaitFor(2 * Few.modules + sent), 2 * Few.modules + sent);
    EXPECT_FALSE(second.endpoint.Relayed());

    // And serves the next one.
    Receiver third(Shared());
    EXPECT_TRUE(third.endpoint.Relayed());
    third.endpoint.SendUdpBroadcast(DirectedBroadcast(Few), AsBytes(wire::Setup));
    EXPECT_EQ(third.WaitFor(Few.modules), Few.modules);
}

// A program that stops reading loses what the holder relays beyond its queue to it (whole
// batches, counted), and stalls neither the holder nor a program that reads; once it reads again
// it gets what was kept for it and the count of what was not.
TEST(WineLabShare, AProgramThatStopsReadingLosesDatagramsCountedAndStallsNobody)
{
    Receiver holder(Shared());
    Receiver reading(Shared());
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    std::size_t stuckCount = 0;
    std::string stuckLast;
    UdpEndpoint stuck(Shared());
    ASSERT_TRUE(stuck.Relayed());
    stuck.Start([&](DatagramBatch &&batch) {
        std::unique_lock lock(mutex);
        stuckCount += batch.size();
        if (batch.size() > 0)
            stuckLast.assign(batch[batch.size() - 1].begin(), batch[batch.size() - 1].end());
        changed.notify_all();
        changed.wait(lock, [&] { return open; }); // its listener waits here from the first on
    });

    const SOCKET peer = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_NE(peer, INVALID_SOCKET);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(2106);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto send = [&](const std::string &text) {
        ::sendto(peer, text.data(), int(text.size()), 0, reinterpret_cast<const sockaddr *>(&to),
                 sizeof to);
    };
    send("first");
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return stuckCount >= 1; }));
    }

    // Far more than the holder queues for one program (200-byte datagrams, some 2 MB), in steps
    // that the holder's socket and its queue to a program that reads take whole.
    constexpr std::size_t Count = 10000, Step = 250;
    const std::string filler(190, '.');
    for (std::size_t sent = 0; sent < Count; sent += Step) {
        for (std::size_t i = 0; i < Step; ++i)
            send(filler + std::to_string(sent + i));
        ASSERT_EQ(holder.WaitFor(1 + sent + Step), 1 + sent + Step);
        ASSERT_EQ(reading.WaitFor(1 + sent + Step), 1 + sent + Step);
    }

    {
        std::lock_guard lock(mutex);
        open = true;
    }
    changed.notify_all();
    std::this_thread::sleep_for(200ms);
    send("last");
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, 20s, [&] { return stuckLast == "last"; }));
    }
    EXPECT_GT(stuck.RelayDropped(), 0u);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(stuckCount + stuck.RelayDropped(), 1 + Count + 1);
    }
    EXPECT_EQ(reading.endpoint.RelayDropped(), 0u);
    stuck.Stop();
    ::closesocket(peer);
}

// The holder's pipe: message mode, and a security descriptor that lets this user alone in and
// nobody through a network logon. Read back from the pipe itself.
TEST(WineLabShare, ThePipeIsThisUsersAloneAndDeniesNetworkLogons)
{
    UdpEndpoint holder(Shared());
    const HANDLE pipe = ::CreateFileW(PipeName().c_str(), GENERIC_READ | READ_CONTROL, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << ::GetLastError();
    DWORD flags = 0;
    ASSERT_TRUE(::GetNamedPipeInfo(pipe, &flags, nullptr, nullptr, nullptr));
    EXPECT_TRUE(flags & PIPE_TYPE_MESSAGE);
    EXPECT_FALSE(flags & PIPE_SERVER_END);
    ULONG server = 0;
    ASSERT_TRUE(::GetNamedPipeServerProcessId(pipe, &server));
    EXPECT_EQ(server, ::GetCurrentProcessId());

    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(::GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, &dacl, nullptr, &descriptor),
              DWORD(ERROR_SUCCESS));
    ::CloseHandle(pipe);
    ASSERT_NE(dacl, nullptr);

    HANDLE token = nullptr;
    ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
    alignas(8) unsigned char userBuffer[256];
    DWORD size = 0;
    ASSERT_TRUE(::GetTokenInformation(token, TokenUser, userBuffer, sizeof userBuffer, &size));
    ::CloseHandle(token);
    const std::string user = SidText(reinterpret_cast<TOKEN_USER *>(userBuffer)->User.Sid);

    std::vector<std::string> aces;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void *ace = nullptr;
        ASSERT_TRUE(::GetAce(dacl, i, &ace));
        const auto *header = static_cast<ACE_HEADER *>(ace);
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            const auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(ace);
            aces.push_back("allow " + SidText(PSID(&allowed->SidStart)));
        } else if (header->AceType == ACCESS_DENIED_ACE_TYPE) {
            const auto *denied = static_cast<ACCESS_DENIED_ACE *>(ace);
            aces.push_back("deny " + SidText(PSID(&denied->SidStart)));
        } else {
            aces.push_back("type " + std::to_string(header->AceType));
        }
    }
    ::LocalFree(descriptor);
    // S-1-5-2: NETWORK, the logons made over the network.
    EXPECT_EQ(aces, (std::vector<std::string>{"deny S-1-5-2", "allow " + user}));
}

// What keeps another user's programs out of the pipe is the system's check of its DACL when a
// program opens it: a pipe that lets another user alone in refuses this one. Windows checks it;
// Wine (8.0) does not, and lets the program in: the test says so and is skipped there. (Under
// Wine every program of a prefix is one user anyway, so no other user's program can be tried.)
TEST(WineLabShare, APipeThatLetsAnotherUserAloneInRefusesThisOne)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:P(A;;GA;;;S-1-5-21-1-2-3-4242)", SDDL_REVISION_1, &descriptor, nullptr));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const wchar_t *name = L"\\\\.\\pipe\\netvia-test-another-user";
    const HANDLE server = ::CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1, 4096,
                                             4096, 0, &attributes);
    ::LocalFree(descriptor);
    ASSERT_NE(server, INVALID_HANDLE_VALUE) << ::GetLastError();
    const HANDLE client = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
    const DWORD error = ::GetLastError();
    if (client != INVALID_HANDLE_VALUE)
        ::CloseHandle(client);
    ::CloseHandle(server);
    if (client != INVALID_HANDLE_VALUE && UnderWine())
        GTEST_SKIP() << "Wine does not check a named pipe's DACL: the program was let in";
    EXPECT_EQ(client, INVALID_HANDLE_VALUE);
    EXPECT_EQ(error, DWORD(ERROR_ACCESS_DENIED));
}

namespace {

bool SplitCidr(const std::string &text, std::string &address, std::string &mask)
{
    const auto slash = text.find('/');
    if (slash == std::string::npos)
        return false;
    const int prefix = std::atoi(text.c_str() + slash + 1);
    if (prefix < 1 || prefix > 32)
        return false;
    address = text.substr(0, slash);
    mask = Dotted(prefix == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix));
    return FromDotted(address) != 0;
}

// The PC's other addresses in the lab, as address and mask.
std::vector<std::pair<std::string, std::string>> QuietPcs;

// Reads the lab options the runner passes; false when one is missing or malformed.
bool ParseLab(int argc, char **argv)
{
    std::string fewPc, burstPc;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto eq = arg.find('=');
        if (eq == std::string::npos)
            return false;
        const std::string key = arg.substr(0, eq), value = arg.substr(eq + 1);
        if (key == "--modules-pc")
            fewPc = value;
        else if (key == "--modules-first")
            Few.firstModule = value;
        else if (key == "--modules-count")
            Few.modules = std::strtoul(value.c_str(), nullptr, 10);
        else if (key == "--modules-log")
            Few.log = value;
        else if (key == "--burst-pc")
            burstPc = value;
        else if (key == "--burst-count")
            Burst.modules = std::strtoul(value.c_str(), nullptr, 10);
        else if (key == "--burst-log")
            Burst.log = value;
        else if (key == "--burst-sent-log")
            Burst.sentLog = value;
        else if (key == "--quiet-pc") {
            std::string address, mask;
            if (!SplitCidr(value, address, mask))
                return false;
            QuietPcs.emplace_back(address, mask);
        } else
            return false;
    }
    return SplitCidr(fewPc, Few.pcAddress, Few.pcMask) &&
           SplitCidr(burstPc, Burst.pcAddress, Burst.pcMask) && FromDotted(Few.firstModule) != 0 &&
           Few.modules > 0 && Burst.modules > 0 && !Few.log.empty() && !Burst.log.empty() &&
           !Burst.sentLog.empty();
}

// The Windows side of the namespace guard: the runner checked the namespace and the
// wineserver's before starting this program; here the interfaces Winsock reports must be
// loopback and exactly the lab's addresses, or nothing is sent.
void RequireLabInterfaces()
{
    const auto interfaces = QuobitUtils::ReadInterfaceList();
    std::set<std::string> lab;
    bool onlyLab = !interfaces.empty();
    std::string seen;
    for (const auto &entry : interfaces) {
        seen += " " + entry.ip + "/" + entry.mask;
        if (entry.ip.starts_with("127."))
            continue;
        if ((entry.ip == Few.pcAddress && entry.mask == Few.pcMask) ||
            (entry.ip == Burst.pcAddress && entry.mask == Burst.pcMask) ||
            std::find(QuietPcs.begin(), QuietPcs.end(), std::pair{entry.ip, entry.mask}) !=
                QuietPcs.end())
            lab.insert(entry.ip);
        else
            onlyLab = false;
    }
    if (onlyLab && lab.size() == 2 + QuietPcs.size())
        return;
    std::fprintf(stderr,
                 "refusing to run: Winsock reports interfaces other than the lab's (%s ), so this "
                 "program is not inside the lab that scripts/wine-stage.sh builds.\n",
                 seen.c_str());
    std::exit(77);
}

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (!ParseLab(argc, argv)) {
        std::fputs(Usage, stderr);
        return 2;
    }
    RequireLabInterfaces();
    return RUN_ALL_TESTS();
}
