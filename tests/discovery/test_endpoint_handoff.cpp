// How the endpoint hands bursts over: a receiver that keeps the batches it was given (as a
// busy UI thread does until it gets round to them) still gets every datagram, in batches that
// each hold every datagram once; a kept batch holds the next one back for MaxHoldMs at most; a
// handler that throws or is missing loses only what it was given; each datagram carries the
// time it was read. Also run under ThreadSanitizer.

#include "Lab.h"
#include "discovery/UdpEndpoint.h"
#include "protocol/Datagram.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

using namespace netvia;
using netvia::test::Lab;
using namespace std::chrono_literals;

namespace {

struct Kept
{
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<DatagramBatch> batches; // alive until the test ends
    std::size_t datagrams = 0;
};

// Sends datagrams to 127.0.0.1:2106 from a socket of its own, in the namespace of the thread
// that made it.
class Sender
{
public:
    Sender() { m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }
    ~Sender() { ::close(m_fd); }
    void Send(const std::string &text)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(2106);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::sendto(m_fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&to),
                           sizeof to),
                  ssize_t(text.size()));
    }

private:
    int m_fd = -1;
};

// The batches a handler was given, as texts, with the time each came and the times their
// datagrams were read. The batches themselves are kept only on request.
struct Arrivals
{
    struct Batch
    {
        std::vector<std::string> texts;
        std::vector<DatagramBatch::Clock::time_point> readAt;
        std::vector<DatagramBatch::Clock::time_point> readAfter;
        DatagramBatch::Clock::time_point handedOver;
    };
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Batch> batches;
    std::vector<DatagramBatch> kept;
    bool keep = false;

    void Take(DatagramBatch &&batch)
    {
        Batch seen;
        seen.handedOver = DatagramBatch::Clock::now();
        for (std::size_t i = 0; i < batch.size(); ++i) {
            seen.texts.emplace_back(batch[i].begin(), batch[i].end());
            seen.readAt.push_back(batch.receivedAt(i));
            seen.readAfter.push_back(batch.readAfter(i));
        }
        std::lock_guard lock(mutex);
        batches.push_back(std::move(seen));
        if (keep)
            kept.push_back(std::move(batch));
        arrived.notify_all();
    }
    // Waits for the n-th batch (counted from 1) and returns a copy of it.
    Batch WaitFor(std::size_t n)
    {
        std::unique_lock lock(mutex);
        if (!arrived.wait_for(lock, 10s, [&] { return batches.size() >= n; }))
            return {};
        return batches[n - 1];
    }
};

// Datagrams that sockets of this thread's namespace have read so far (the kernel counts a UDP
// datagram in InDatagrams when a program takes it from its socket's queue).
long DatagramsRead()
{
    std::ifstream snmp("/proc/thread-self/net/snmp");
    std::string names, values;
    while (std::getline(snmp, names) && std::getline(snmp, values)) {
        if (!names.starts_with("Udp:"))
            continue;
        std::istringstream n(names), v(values);
        for (std::string name, value; n >> name && v >> value;) {
            if (name == "InDatagrams")
                return std::stol(value);
        }
    }
    return -1;
}

} // namespace

TEST(EndpointHandoff, KeptBatchHoldsTheNextBackForMaxHoldAtMostAndTimesEachRead)
{
    Lab lab({"192.168.10.1/24"});
    lab.EnterPc();
    Arrivals arrivals;
    arrivals.keep = true;
    UdpEndpoint endpoint;
    endpoint.Start([&](DatagramBatch &&batch) { arrivals.Take(std::move(batch)); });
    Sender sender;

    auto before = DatagramBatch::Clock::now();
    sender.Send("one");
    const auto first = arrivals.WaitFor(1);
    ASSERT_EQ(first.texts, std::vector<std::string>{"one"});
    EXPECT_GE(first.readAt[0], before);
    EXPECT_LE(first.readAt[0], first.handedOver);
    // The read call began after the datagram was sent (it was waiting for it) and before it
    // returned.
    EXPECT_GE(first.readAfter[0], before);
    EXPECT_LE(first.readAfter[0], first.readAt[0]);

    // The first batch is still alive: what comes next is held MaxHoldMs from its reading, then
    // handed over all the same.
    before = DatagramBatch::Clock::now();
    sender.Send("two");
    const auto second = arrivals.WaitFor(2);
    ASSERT_EQ(second.texts, std::vector<std::string>{"two"});
    EXPECT_GE(second.readAt[0], before);
    EXPECT_GE(second.handedOver - second.readAt[0],
              std::chrono::milliseconds(UdpEndpoint::MaxHoldMs));

    // Once every batch is released the listener goes on handing over.
    {
        std::lock_guard lock(arrivals.mutex);
        arrivals.keep = false;
        arrivals.kept.clear();
    }
    sender.Send("three");
    EXPECT_EQ(arrivals.WaitFor(3).texts, std::vector<std::string>{"three"});
    endpoint.Stop();
}

TEST(EndpointHandoff, ThrowingOrMissingHandlerLosesOnlyWhatItWasGiven)
{
    Lab lab({"192.168.10.1/24"});
    lab.EnterPc();
    Sender sender;
    UdpEndpoint endpoint;

    // No handler: what arrives is read and dropped, not left for a later handler.
    endpoint.Start({});
    const long read = DatagramsRead();
    sender.Send("dropped");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (DatagramsRead() == read && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(DatagramsRead(), read + 1);
    endpoint.Stop();

    // A handler that throws on its first batch keeps getting the later ones.
    Arrivals arrivals;
    std::atomic<bool> thrown = false;
    endpoint.Start([&](DatagramBatch &&batch) {
        if (!thrown.exchange(true))
            throw std::runtime_error("handler failed");
        arrivals.Take(std::move(batch));
    });
    sender.Send("lost");
    while (!thrown && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    sender.Send("kept");
    const auto batch = arrivals.WaitFor(1);
    EXPECT_EQ(batch.texts, std::vector<std::string>{"kept"});
    endpoint.Stop();
}

TEST(EndpointHandoff, ReceiverKeepingItsBatchesStillGetsEveryDatagram)
{
    constexpr std::size_t Modules = 3000;
    Lab lab({"10.1.255.254/16"});
    lab.StartSim(0, {"--count", std::to_string(Modules), "--burst", "--ip", "10.1.0.1", "--mask",
                     "255.255.0.0", "--mac", "00:1A:2B:00:00:01"});
    lab.EnterPc();

    Kept kept;
    UdpEndpoint endpoint;
    endpoint.Start([&](DatagramBatch &&batch) {
        std::lock_guard lock(kept.mutex);
        kept.datagrams += batch.size();
        kept.batches.push_back(std::move(batch));
        kept.arrived.notify_all();
    });
    endpoint.SendUdpBroadcast("10.1.255.255", AsBytes(wire::Setup));

    std::unique_lock lock(kept.mutex);
    ASSERT_TRUE(kept.arrived.wait_for(lock, 20s, [&] { return kept.datagrams >= Modules; }))
        << kept.datagrams << " of " << Modules;
    std::set<std::vector<std::uint8_t>> macs;
    for (const DatagramBatch &batch : kept.batches) {
        for (std::size_t i = 0; i < batch.size(); ++i) {
            ASSERT_EQ(batch[i].size(), wire::reply::Size);
            const auto mac = batch[i].subspan(wire::reply::Mac, 6);
            macs.emplace(mac.begin(), mac.end());
        }
    }
    EXPECT_EQ(kept.datagrams, Modules);
    EXPECT_EQ(macs.size(), Modules);
    lock.unlock();
    endpoint.Stop();
}
