// The endpoint's handoff under hostile traffic: random datagrams pour in from the LAN while a
// second thread, standing in for the UI thread, takes each batch and handles it into the table;
// then real modules answer a sweep. Also run under ThreadSanitizer.

#include "HostileFlood.h"
#include "Lab.h"
#include "discovery/DeviceTable.h"
#include "discovery/Sweep.h"
#include "discovery/UdpEndpoint.h"
#include "protocol/Datagram.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <thread>

using namespace netvia;
using netvia::test::Lab;
using namespace std::chrono_literals;

namespace {

constexpr int FloodCount = 30'000;
constexpr int ModuleCount = 20;

// The table's owner: takes the batches the listener hands over and handles them on its own
// thread, as the window does on the UI thread. The batch is released there too.
class Owner
{
public:
    explicit Owner(UdpEndpoint &endpoint)
    {
        m_thread = std::thread([this] { Run(); });
        endpoint.Start([this](DatagramBatch &&batch) {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(batch));
            m_wake.notify_one();
        });
    }
    ~Owner()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
            m_wake.notify_one();
        }
        m_thread.join();
    }

    // Runs work on the owner's thread, between two batches, and waits for it.
    template<typename F> auto Call(F work)
    {
        std::promise<decltype(work(m_table))> done;
        {
            std::lock_guard lock(m_mutex);
            m_calls.push_back([&] {
                if constexpr (std::is_void_v<decltype(work(m_table))>) {
                    work(m_table);
                    done.set_value();
                } else {
                    done.set_value(work(m_table));
                }
            });
            m_wake.notify_one();
        }
        return done.get_future().get();
    }

    // Datagrams handled so far, once what was handed over before this call is done.
    std::size_t Handled()
    {
        return Call([this](DeviceTable &) { return m_handled.load(); });
    }

private:
    void Run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_stop || !m_queue.empty() || !m_calls.empty(); });
            if (m_stop)
                return;
            auto batches = std::exchange(m_queue, {});
            auto calls = std::exchange(m_calls, {});
            lock.unlock();
            for (auto &batch : batches) {
                const InterfaceSnapshot interfaces = InterfaceSnapshot::Read();
                for (std::size_t i = 0; i < batch.size(); ++i)
                    m_table.HandleReply(batch[i], interfaces);
                m_handled += batch.size();
            }
            batches.clear(); // handed back to the listener from this thread
            for (auto &call : calls)
                call();
            lock.lock();
        }
    }

    DeviceTable m_table;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<DatagramBatch> m_queue;
    std::vector<std::function<void()>> m_calls;
    std::atomic<std::size_t> m_handled = 0;
    bool m_stop = false;
};

// Waits until nothing more arrives: the owner has handled all it was given, twice in a row with
// a pause between.
void Settle(Owner &owner)
{
    std::size_t handled = owner.Handled();
    for (int quiet = 0; quiet < 2;) {
        std::this_thread::sleep_for(300ms);
        const std::size_t now = owner.Handled();
        quiet = now == handled ? quiet + 1 : 0;
        handled = now;
    }
}

bool Printable(const std::string &shown)
{
    for (const unsigned char c : shown) {
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
            return false;
    }
    return true;
}

} // namespace

TEST(Hostile, FloodThroughTheHandoffThenRealModules)
{
    Lab lab({"192.168.10.1/24"});
    lab.StartSim(0, {"--count", std::to_string(ModuleCount), "--ip", "192.168.10.100", "--mac",
                     "00:1A:2B:00:00:01", "--name", "Modulo %n", "--firmware", "105"});
    lab.EnterPc();
    UdpEndpoint endpoint;
    auto owner = std::make_unique<Owner>(endpoint);

    netvia::test::HostileFlood flood(lab.SegmentNamespace(0), "192.168.10.1", FloodCount);
    flood.Join();
    ASSERT_EQ(flood.Error(), "");
    ASSERT_EQ(flood.Sent(), FloodCount);
    Settle(*owner);

    // Every datagram that arrived was handled (some may be lost on the way at this rate); each
    // record is found again by its MAC and shows nothing that breaks a row.
    const std::size_t handled = owner->Handled();
    EXPECT_GT(handled, 0u);
    EXPECT_LE(handled, std::size_t(FloodCount));
    owner->Call([&](DeviceTable &table) {
        EXPECT_LE(table.size(), handled);
        EXPECT_GT(table.size(), handled / 2); // random MACs: nearly every datagram is a module
        for (std::size_t i = 0; i < table.size(); ++i) {
            ASSERT_EQ(table.macExists(MacKey(table[i])), int(i));
            ASSERT_TRUE(Printable(DisplayName(table[i]))) << i;
            ASSERT_TRUE(Printable(DisplayFirmware(table[i]))) << i;
        }
    });

    // A sweep empties the table first; the real modules then answer with their texts.
    owner->Call([](DeviceTable &table) { table.Clear(); });
    SendSweep(endpoint, QuobitUtils::ReadInterfaceList());
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (owner->Call([](DeviceTable &table) { return table.size(); }) < std::size_t(ModuleCount)
           && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    Settle(*owner);
    owner->Call([](DeviceTable &table) {
        ASSERT_EQ(table.size(), std::size_t(ModuleCount));
        for (int n = 1; n <= ModuleCount; ++n) {
            char mac[16];
            std::snprintf(mac, sizeof mac, "001A2B0000%02X", n);
            const int i = table.macExists(mac);
            ASSERT_GE(i, 0) << mac;
            EXPECT_EQ(IpText(table[i]), "192.168.10." + std::to_string(99 + n));
            EXPECT_EQ(FirmwareText(table[i]), "1.05");
            EXPECT_EQ(DisplayName(table[i]), ("Modulo " + std::to_string(n) + "   ").substr(0, 10));
        }
    });
    endpoint.Stop(); // nothing more is handed to the owner
    owner.reset();
}
