// Port 2106 shared between endpoints of one user: the second goes through the first, sends from
// port 2106 and hears every datagram with the times the holder read it; a send's failure is the
// holder's own; when the holder ends, the next endpoint holds the port; a program that stops
// reading loses datagrams (counted) without stalling the holder or the others. Also run under
// ThreadSanitizer.

#include "Lab.h"
#include "discovery/UdpEndpoint.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

using namespace netvia;
using netvia::test::Lab;
using namespace std::chrono_literals;
using Clock = DatagramBatch::Clock;

namespace {

// A private runtime folder for the test's local sockets.
class RuntimeFolder
{
public:
    RuntimeFolder()
    {
        char name[] = "/tmp/netvia-share-XXXXXX";
        m_path = ::mkdtemp(name);
        ::setenv("XDG_RUNTIME_DIR", m_path.c_str(), 1);
    }
    ~RuntimeFolder()
    {
        ::unsetenv("XDG_RUNTIME_DIR");
        std::filesystem::remove_all(m_path);
    }
    const std::string &Path() const { return m_path; }

private:
    std::string m_path;
};

struct Heard
{
    std::string text;
    Clock::time_point readAfter;
    Clock::time_point receivedAt;
    unsigned interfaceIndex = 0;
};

// Every datagram an endpoint handed over, in order.
struct Collected
{
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Heard> heard;
    // While set, the handler waits: the listener stops reading, as a stuck program's would.
    bool stuck = false;

    UdpEndpoint::BatchHandler Handler()
    {
        return [this](DatagramBatch &&batch) {
            std::unique_lock lock(mutex);
            for (std::size_t i = 0; i < batch.size(); ++i)
                heard.push_back({std::string(batch[i].begin(), batch[i].end()), batch.readAfter(i),
                                 batch.receivedAt(i), batch.interfaceIndex(i)});
            arrived.notify_all();
            arrived.wait(lock, [this] { return !stuck; });
        };
    }
    bool WaitFor(std::size_t count, std::chrono::milliseconds timeout = 10s)
    {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, timeout, [&] { return heard.size() >= count; });
    }
    std::size_t Size()
    {
        std::lock_guard lock(mutex);
        return heard.size();
    }
    void Release()
    {
        std::lock_guard lock(mutex);
        stuck = false;
        arrived.notify_all();
    }
};

UdpEndpoint::Options Shared()
{
    UdpEndpoint::Options options;
    options.share = true;
    return options;
}

// A socket of the test's own: sends to 127.0.0.1:2106, and listens on 127.0.0.1:2102.
class Peer
{
public:
    Peer()
    {
        m_out = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        m_in = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(2102);
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_in, reinterpret_cast<sockaddr *>(&local), sizeof local);
    }
    ~Peer()
    {
        ::close(m_out);
        ::close(m_in);
    }
    void Send(const std::string &text)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(2106);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::sendto(m_out, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&to),
                           sizeof to),
                  ssize_t(text.size()));
    }
    // The next datagram that reached 2102 and the port it came from.
    std::pair<std::string, int> Receive()
    {
        pollfd wait{m_in, POLLIN, 0};
        if (::poll(&wait, 1, 5000) != 1)
            return {};
        char buffer[512];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t got =
            ::recvfrom(m_in, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &length);
        return {std::string(buffer, std::size_t(std::max<ssize_t>(got, 0))), ntohs(from.sin_port)};
    }

private:
    int m_out = -1;
    int m_in = -1;
};

std::span<const std::uint8_t> Bytes(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t *>(text.data()), text.size()};
}

bool WaitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout = 10s)
{
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

} // namespace

TEST(EndpointShare, TheSecondSendsFromThePortAndHearsEveryDatagramAsTheHolderReadIt)
{
    Lab lab({"192.168.10.1/24"});
    lab.EnterPc();
    RuntimeFolder folder;
    Peer peer;

    Collected byHolder, bySecond; // outlive the endpoints, whose listeners fill them
    UdpEndpoint holder(Shared());
    UdpEndpoint second(Shared());
    EXPECT_FALSE(holder.Relayed());
    EXPECT_TRUE(second.Relayed());
    EXPECT_EQ(second.LocalPort(), 2106);
    EXPECT_EQ(second.ReceiveBufferSize(), holder.ReceiveBufferSize());
    // Unshared, a second endpoint still finds the port taken.
    EXPECT_THROW(UdpEndpoint(UdpEndpoint::Options{}), PortBusyError);

    holder.Start(byHolder.Handler());
    second.Start(bySecond.Handler());

    second.SendUdpBroadcast("127.0.0.1", Bytes("SETUP"));
    EXPECT_EQ(peer.Receive(), std::make_pair(std::string("SETUP"), 2106));
    second.SendTo("127.0.0.1", Bytes("RESET"), 1); // out of loopback by its index
    EXPECT_EQ(peer.Receive(), std::make_pair(std::string("RESET"), 2106));

    // A send that fails fails as the holder's own: the same code and message.
    std::string holderError, secondError;
    try {
        holder.SendUdpBroadcast("10.9.9.9", Bytes("SETUP"));
    } catch (const SocketError &error) {
        holderError = error.what();
    }
    try {
        second.SendUdpBroadcast("10.9.9.9", Bytes("SETUP"));
    } catch (const SocketError &error) {
        secondError = error.what();
    }
    EXPECT_FALSE(holderError.empty());
    EXPECT_EQ(secondError, holderError);

    constexpr std::size_t Count = 300;
    for (std::size_t i = 0; i < Count; ++i)
        peer.Send("reply " + std::to_string(i));
    ASSERT_TRUE(byHolder.WaitFor(Count));
    ASSERT_TRUE(bySecond.WaitFor(Count));
    std::lock_guard a(byHolder.mutex), b(bySecond.mutex);
    ASSERT_EQ(bySecond.heard.size(), Count);
    for (std::size_t i = 0; i < Count; ++i) {
        const Heard &own = byHolder.heard[i], &relayed = bySecond.heard[i];
        EXPECT_EQ(relayed.text, "reply " + std::to_string(i));
        EXPECT_EQ(relayed.text, own.text);
        // Read when the holder read it: a reply read before a request went out still counts as
        // read before, however late it reached the second program.
        EXPECT_EQ(relayed.readAfter, own.readAfter);
        EXPECT_EQ(relayed.receivedAt, own.receivedAt);
        EXPECT_EQ(relayed.interfaceIndex, own.interfaceIndex);
        EXPECT_NE(relayed.interfaceIndex, 0u);
    }
}

TEST(EndpointShare, WhenTheHolderEndsTheNextHoldsThePortAndServesTheRest)
{
    Lab lab({"192.168.10.1/24"});
    lab.EnterPc();
    RuntimeFolder folder;
    Peer peer;

    Collected bySecond, byThird;
    auto holder = std::make_unique<UdpEndpoint>(Shared());
    UdpEndpoint second(Shared());
    UdpEndpoint third(Shared());
    holder->Start({});
    second.Start(bySecond.Handler());
    third.Start(byThird.Handler());
    peer.Send("before");
    ASSERT_TRUE(bySecond.WaitFor(1));
    ASSERT_TRUE(byThird.WaitFor(1));

    holder.reset();
    // One of the two takes the port over and the other goes through it; both hear what comes
    // (what came meanwhile may be lost, as by a program starting: the engine asks again).
    ASSERT_TRUE(WaitUntil([&] {
        peer.Send("after");
        return bySecond.Size() > 1 && byThird.Size() > 1;
    }));
    EXPECT_EQ(bySecond.heard[1].text, "after");
    EXPECT_EQ(byThird.heard[1].text, "after");
    EXPECT_NE(second.Relayed(), third.Relayed());
    // Sends go out from the port, whichever of them holds it.
    second.SendUdpBroadcast("127.0.0.1", Bytes("from second"));
    EXPECT_EQ(peer.Receive(), std::make_pair(std::string("from second"), 2106));
    third.SendUdpBroadcast("127.0.0.1", Bytes("from third"));
    EXPECT_EQ(peer.Receive(), std::make_pair(std::string("from third"), 2106));
    second.Stop();
    third.Stop();
}

TEST(EndpointShare, AProgramThatStopsReadingLosesDatagramsCountedAndStallsNobody)
{
    Lab lab({"192.168.10.1/24"});
    lab.EnterPc();
    RuntimeFolder folder;
    Peer peer;

    Collected byHolder, byReading, byStuck;
    UdpEndpoint holder(Shared());
    UdpEndpoint reading(Shared());
    UdpEndpoint stuck(Shared());
    byStuck.stuck = true;
    holder.Start(byHolder.Handler());
    reading.Start(byReading.Handler());
    stuck.Start(byStuck.Handler());
    peer.Send("first");
    ASSERT_TRUE(byStuck.WaitFor(1)); // and now its listener waits in the handler

    // Far more than the holder's queue to one program takes; sent in steps that the holder's
    // own socket queue, and its queue to a program that reads, take whole.
    constexpr std::size_t Count = 40000, Step = 500;
    for (std::size_t sent = 0; sent < Count; sent += Step) {
        for (std::size_t i = 0; i < Step; ++i)
            peer.Send("reply " + std::to_string(sent + i));
        ASSERT_TRUE(byHolder.WaitFor(1 + sent + Step)) << byHolder.Size();
        ASSERT_TRUE(byReading.WaitFor(1 + sent + Step)) << byReading.Size();
    }
    EXPECT_EQ(byHolder.Size(), 1 + Count);
    EXPECT_EQ(byReading.Size(), 1 + Count);

    // Once it reads again it gets what was kept for it, and the holder's count of what was not,
    // at the latest with the next batch relayed.
    byStuck.Release();
    std::this_thread::sleep_for(200ms);
    peer.Send("last");
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(byStuck.mutex);
        return !byStuck.heard.empty() && byStuck.heard.back().text == "last";
    }));
    EXPECT_GT(stuck.RelayDropped(), 0u);
    EXPECT_EQ(byStuck.Size() + stuck.RelayDropped(), 1 + Count + 1);
    EXPECT_EQ(reading.RelayDropped(), 0u);
}
