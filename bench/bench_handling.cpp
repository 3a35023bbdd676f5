// Pure costs of discovery, without sockets or windows: decoding one status reply, handling one
// reply into tables of various sizes (a module seen for the first time, and one already listed),
// and a batch of replies handled against one reading of the PC's networks compared with a
// reading per reply.

#include "BenchReplies.h"
#include "discovery/DeviceTable.h"
#include "discovery/UdpEndpoint.h"
#include "protocol/Datagram.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

using namespace netvia;

using netvia::bench::ReplyOf;

namespace {

std::vector<StatusReply> Replies(std::uint32_t first, std::uint32_t count)
{
    std::vector<StatusReply> replies;
    replies.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i)
        replies.push_back(ReplyOf(first + i));
    return replies;
}

// A PC with loopback and one adapter on the modules' network, as the lab sets it up.
InterfaceSnapshot LabInterfaces()
{
    return InterfaceSnapshot({{"127.0.0.1", "255.0.0.0"}, {"10.1.255.254", "255.255.0.0"}});
}

void Fill(DeviceTable &table, const std::vector<StatusReply> &replies,
          const InterfaceSnapshot &interfaces)
{
    for (const auto &reply : replies)
        benchmark::DoNotOptimize(table.HandleReply(reply, interfaces));
}

void BM_DecodeReply(benchmark::State &state)
{
    const StatusReply reply = ReplyOf(42);
    for (auto _ : state)
        benchmark::DoNotOptimize(DecodeStatusReply(reply));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeReply);

// A module not yet listed, into a table that already holds N records: each round starts from N
// records (refilled outside the timing) and adds N/10 new ones.
void BM_HandleReplyNewMac(benchmark::State &state)
{
    const auto size = static_cast<std::uint32_t>(state.range(0));
    const auto added = std::max<std::uint32_t>(size / 10, 10);
    const auto initial = Replies(0, size);
    const auto fresh = Replies(size, added);
    const InterfaceSnapshot interfaces = LabInterfaces();
    DeviceTable table;
    for (auto _ : state) {
        state.PauseTiming();
        table.Clear();
        Fill(table, initial, interfaces);
        state.ResumeTiming();
        Fill(table, fresh, interfaces);
    }
    state.SetItemsProcessed(state.iterations() * added);
}
BENCHMARK(BM_HandleReplyNewMac)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// A module already listed, in a table of N records. The replies come in a shuffled order of
// MACs, so lookups do not walk the table in step with memory, but lie one after the other in
// memory as in a received batch.
void BM_HandleReplyExistingMac(benchmark::State &state)
{
    const auto size = static_cast<std::uint32_t>(state.range(0));
    const InterfaceSnapshot interfaces = LabInterfaces();
    DeviceTable table;
    Fill(table, Replies(0, size), interfaces);
    std::vector<std::uint32_t> order(size);
    std::iota(order.begin(), order.end(), 0u);
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    std::vector<StatusReply> replies;
    replies.reserve(size);
    for (const std::uint32_t i : order)
        replies.push_back(ReplyOf(i));
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(table.HandleReply(replies[next], interfaces));
        if (++next == size)
            next = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandleReplyExistingMac)->Arg(100)->Arg(1000)->Arg(10000);

// A whole sweep: N replies of N modules into an empty table, per reply.
void BM_SweepIntoEmptyTable(benchmark::State &state)
{
    const auto size = static_cast<std::uint32_t>(state.range(0));
    const auto replies = Replies(0, size);
    const InterfaceSnapshot interfaces = LabInterfaces();
    DeviceTable table;
    for (auto _ : state) {
        table.Clear();
        Fill(table, replies, interfaces);
    }
    state.SetItemsProcessed(state.iterations() * size);
}
BENCHMARK(BM_SweepIntoEmptyTable)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// A batch as the listener hands it over, handled against one reading of the PC's networks
// (arg 1) or with the list read anew for every reply (arg 0), into an empty table.
void BM_HandleBatch(benchmark::State &state)
{
    const auto size = static_cast<std::uint32_t>(state.range(0));
    const bool oneReading = state.range(1) != 0;
    DatagramBatch batch;
    for (const auto &reply : Replies(0, size))
        batch.append(reply);
    DeviceTable table;
    for (auto _ : state) {
        table.Clear();
        if (oneReading) {
            const InterfaceSnapshot interfaces = InterfaceSnapshot::Read();
            for (std::size_t i = 0; i < batch.size(); ++i)
                benchmark::DoNotOptimize(table.HandleReply(batch[i], interfaces));
        } else {
            for (std::size_t i = 0; i < batch.size(); ++i)
                benchmark::DoNotOptimize(table.HandleReply(batch[i], InterfaceSnapshot::Read()));
        }
    }
    state.SetItemsProcessed(state.iterations() * size);
}
BENCHMARK(BM_HandleBatch)
    ->ArgNames({"replies", "one_reading"})
    ->Args({64, 1})
    ->Args({64, 0})
    ->Args({1024, 1})
    ->Args({1024, 0})
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
