// Costs on the UI thread: the replies of a sweep handed to the real main window's list in
// batches of various sizes, with the event loop running between batches as it does in the
// program, so the view's own work (layout, sorting proxy, painting) is counted. Runs on the
// offscreen platform inside a private network namespace; the window's endpoint takes a free port
// and its sweeps go nowhere.

#include "BenchReplies.h"
#include "DeviceListModel.h"
#include "MessageBox.h"
#include "NetnsGuard.h"
#include "UNetvia.h"
#include "discovery/UdpEndpoint.h"
#include "protocol/Datagram.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace netvia;

using netvia::bench::ReplyOf;

namespace {

std::unique_ptr<ui::TfrmNetvia> g_window;

// N modules answering twice (directed and limited broadcast), cut into batches of a given size.
std::vector<DatagramBatch> Batches(std::uint32_t modules, std::size_t perBatch)
{
    std::vector<DatagramBatch> batches;
    for (int round = 0; round < 2; ++round) {
        for (std::uint32_t i = 0; i < modules; ++i) {
            if (batches.empty() || batches.back().size() == perBatch)
                batches.emplace_back();
            batches.back().append(ReplyOf(i));
        }
    }
    return batches;
}

void BM_WindowSweep(benchmark::State &state)
{
    const auto modules = static_cast<std::uint32_t>(state.range(0));
    const auto perBatch = static_cast<std::size_t>(state.range(1));
    const auto batches = Batches(modules, perBatch);
    for (auto _ : state) {
        g_window->Engine().Clear();
        for (const auto &batch : batches) {
            // What the window does per batch: one reading of the networks, the table, the rows.
            g_window->Engine().Handle(batch);
            QCoreApplication::processEvents();
        }
    }
    state.SetItemsProcessed(state.iterations() * modules * 2);
}
BENCHMARK(BM_WindowSweep)
    ->ArgNames({"modules", "batch"})
    ->Args({1000, 1})
    ->Args({1000, 16})
    ->Args({1000, 256})
    ->Args({10000, 16})
    ->Args({10000, 256})
    ->Args({10000, 20000})
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    netvia::test::RequirePrivateNetworkNamespace();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ui::SetMessageHook([](ui::MessageIcon, const QString &) {});

    ui::TfrmNetvia::Options options;
    options.endpoint.port = 0;
    g_window = std::make_unique<ui::TfrmNetvia>(options);
    g_window->show();
    QCoreApplication::processEvents();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_window.reset();
    return 0;
}
