// The engine's watch: sweeps at the user's interval, each judged once its answers are in, and
// the events that follow from them.

#include "discovery/Engine.h"

#include "netutil/Reach.h"

#include <algorithm>

namespace netvia {

using namespace std::chrono_literals;

namespace {

// How long the listener gathers replies before handing them over while watching.
constexpr std::chrono::milliseconds WatchGather = 20ms;

} // namespace

void DiscoveryEngine::Watch(WatchOptions options)
{
    options.interval = std::max(options.interval, std::chrono::milliseconds(100));
    const bool restart = !m_watch || options.goneAfter != m_watchOptions.goneAfter;
    m_watchOptions = options;
    if (!restart) {
        m_nextWatchSweep = std::min(m_nextWatchSweep, Clock::now() + options.interval);
        Schedule();
        return;
    }
    m_watch = std::make_unique<WatchList>(options.goneAfter);
    m_judgeAt.reset();
    // Replies to a watch's sweeps are judged a sweep at a time: handing them over a few at a
    // time would only wake this thread thousands of times a sweep.
    m_endpoint->SetGather(WatchGather);
    for (std::size_t i = 0; i < m_table.size(); ++i)
        m_watch->Seed(Settings(i), m_images[i] == RowImage::OnNetwork, m_lastRead[i]);
    WatchSweep(Clock::now());
    Schedule();
}

void DiscoveryEngine::StopWatching()
{
    m_endpoint->SetGather(0ms);
    m_watch.reset();
    m_judgeAt.reset();
    Schedule();
}

std::optional<DiscoveryEngine::Clock::time_point>
DiscoveryEngine::SilentSince(std::size_t index) const
{
    if (!m_watch || index >= m_table.size())
        return std::nullopt;
    const WatchList::Module *module = m_watch->Find(Settings(index).mac);
    if (!module || !module->gone)
        return std::nullopt;
    return module->lastHeard;
}

void DiscoveryEngine::WatchSweep(Clock::time_point now)
{
    // The sweep before the last one is judged no later than this one starts.
    if (m_judgeAt)
        JudgePendingSweep(now);
    const Clock::time_point start = Clock::now();
    const std::int64_t sweep = m_watch->BeginSweep(start);
    if (sweep >= 2) {
        m_judgeSweep = sweep - 1;
        m_judgedStart = m_sweepStart;
        m_judgeAt = start + std::min<Clock::duration>(m_watchOptions.quiet,
                                                      m_watchOptions.interval / 2);
    }
    m_sweepStart = start;
    m_nextWatchSweep += m_watchOptions.interval;
    if (m_nextWatchSweep <= now)
        m_nextWatchSweep = start + m_watchOptions.interval; // late: go on from here
    OperationSweep(false);
}

void DiscoveryEngine::JudgePendingSweep(Clock::time_point now)
{
    m_judgeAt.reset();
    // A MAC that answered from one address only through a whole sweep is no longer cloned: the
    // count of duplicated MACs follows the modules that answer now.
    for (std::size_t i = 0; i < m_table.size() && i < m_lastMoved.size(); ++i) {
        if (m_table.OtherAddress(i) && m_lastMoved[i] < m_judgedStart)
            m_table.ForgetOtherAddress(i);
    }
    m_watch->JudgeSweep(m_judgeSweep, now, m_events);
    if (m_events.empty())
        return;
    TellWatchEvents(m_events);
}

void DiscoveryEngine::TellWatchEvents(std::vector<WatchEvent> &events)
{
    for (WatchEvent &event : events) {
        if (const auto index = Find(event.module.mac))
            event.interface = InterfaceName(*index);
        else if (const auto *card = CardHolding(Interfaces().entries(), event.module.ip, event.module.mask))
            event.interface = card->name;
    }
    if (m_observer.watchEvents)
        m_observer.watchEvents(events);
    events.clear();
}

} // namespace netvia
