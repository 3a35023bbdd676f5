// How the endpoint hands bursts over: a receiver that keeps the batches it was given (as a
// busy UI thread does until it gets round to them) still gets every datagram, in batches that
// each hold every datagram once.

#include "Lab.h"
#include "discovery/UdpEndpoint.h"
#include "protocol/Datagram.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>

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

} // namespace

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
