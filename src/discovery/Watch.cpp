/*
 * Keeps one record per MAC and compares each reply with it, appending events to the caller's
 * vector. BeginSweep sets the time marks that place a reply in a sweep, Heard updates the record
 * and tells what is certain at once, and JudgeSweep later settles what needs a whole sweep: moves,
 * absences and cleared conflicts. The address table must mirror the records of modules not gone,
 * so changes of address, departures and returns go through Hold and Release. Records are never
 * erased, which lets the pair table look up its MACs without a check. Nothing here locks, so calls
 * must not overlap.
 */
#include "discovery/Watch.h"
#include "netutil/Addresses.h"

#include <algorithm>

namespace netvia {

std::string_view EventName(WatchEvent::Kind kind)
{
    switch (kind) {
    case WatchEvent::Kind::Appeared:
        return "appeared";
    case WatchEvent::Kind::Changed:
        return "changed";
    case WatchEvent::Kind::Gone:
        return "gone";
    case WatchEvent::Kind::Returned:
        return "returned";
    case WatchEvent::Kind::Conflict:
        return "conflict";
    case WatchEvent::Kind::Resolved:
        return "resolved";
    }
    return "?";
}

std::string_view ConflictName(WatchEvent::ConflictKind kind)
{
    switch (kind) {
    case WatchEvent::ConflictKind::SameMac:
        return "mac";
    case WatchEvent::ConflictKind::SameAddress:
        return "ip";
    case WatchEvent::ConflictKind::None:
        break;
    }
    return "";
}

// Both clocks are sampled now and the steady distance is applied to the wall time: a reading 5 s
// old gives the wall time less 5 s. The result depends on the wall clock at the call, so
// converting the same time again after a clock adjustment gives another answer.
std::chrono::system_clock::time_point WallTime(std::chrono::steady_clock::time_point when)
{
    const auto wallNow = std::chrono::system_clock::now();
    const auto steadyNow = std::chrono::steady_clock::now();
    return wallNow +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(when - steadyNow);
}

std::uint32_t WatchList::Address(const std::array<std::uint8_t, 4> &ip)
{
    return std::uint32_t(ip[0]) << 24 | std::uint32_t(ip[1]) << 16 | std::uint32_t(ip[2]) << 8 |
           ip[3];
}

std::int64_t WatchList::BeginSweep(Clock::time_point start)
{
    // The old start must be saved before it is overwritten. Numbering begins at 1, leaving 0 for
    // replies read before the first sweep.
    m_previousStart = m_start;
    m_start = start;
    return ++m_sweep;
}

std::int64_t WatchList::SweepOf(Clock::time_point readAt) const
{
    // With sweep 7 running, a reply read after its start gives 7, one read between the two starts
    // gives 6, and anything older gives 5.
    if (m_start && readAt >= *m_start)
        return m_sweep;
    if (m_previousStart && readAt >= *m_previousStart)
        return m_sweep - 1;
    // Older still: that sweep was judged already, so the reply only says the module is there.
    return std::max<std::int64_t>(m_sweep - 2, 0);
}

const WatchList::Module *WatchList::Find(const std::array<std::uint8_t, 6> &mac) const
{
    const auto it = m_modules.find(MacNumber(mac));
    // The pointer stays valid as the table grows, since map nodes do not move and none is erased,
    // but later replies change what it points to.
    return it == m_modules.end() ? nullptr : &it->second;
}

void WatchList::Hold(std::uint64_t mac, std::uint32_t ip)
{
    // Duplicates are not checked: callers hold a MAC once when it is new, has moved or has
    // returned, after any earlier hold was released.
    m_holders[ip].push_back(mac);
}

void WatchList::Release(std::uint64_t mac, std::uint32_t ip)
{
    const auto it = m_holders.find(ip);
    if (it == m_holders.end())
        return;
    auto &macs = it->second;
    macs.erase(std::remove(macs.begin(), macs.end(), mac), macs.end());
    // Dropping an empty entry keeps the table to addresses in use.
    if (macs.empty())
        m_holders.erase(it);
}

void WatchList::CheckSharedAddress(std::uint64_t mac, const Module &module, Clock::time_point at,
                                   std::vector<WatchEvent> &events)
{
    // The module must already be held at its address, so a single holder is the module itself and
    // means no conflict.
    const auto it = m_holders.find(Address(module.settings.ip));
    if (it == m_holders.end() || it->second.size() < 2)
        return;
    for (const std::uint64_t other : it->second) {
        if (other == mac)
            continue;
        // Ordering the two MACs gives one key for the pair, whichever of them is being checked. A
        // third MAC joining two others yields two events, one for each pair.
        const auto pair = std::minmax(mac, other);
        if (!m_sharing.emplace(pair, mac).second)
            continue; // told already, and it has not cleared since
        WatchEvent event;
        event.kind = WatchEvent::Kind::Conflict;
        event.conflict = WatchEvent::ConflictKind::SameAddress;
        event.at = at;
        event.module = module.settings;
        event.onPcNetwork = module.onPcNetwork;
        event.lastHeard = module.lastHeard;
        event.other = m_modules.at(other).settings;
        events.push_back(std::move(event));
    }
}

void WatchList::ReleaseChange(std::uint64_t mac, Module &module, std::vector<WatchEvent> &events)
{
    // The change is taken out and the field cleared first, so it is told once. It keeps the time
    // of the reply that began the move.
    WatchEvent change = std::move(*module.heldChange);
    module.heldChange.reset();
    const Clock::time_point at = change.at;
    events.push_back(std::move(change));
    CheckSharedAddress(mac, module, at, events);
}

void WatchList::Seed(const ModuleSettings &settings, bool onPcNetwork, Clock::time_point readAt)
{
    const std::uint64_t key = MacNumber(settings.mac);
    // A module already listed keeps its record untouched.
    const auto [it, inserted] = m_modules.try_emplace(key);
    if (!inserted)
        return;
    Module &m = it->second;
    m.settings = settings;
    m.onPcNetwork = onPcNetwork;
    m.lastHeard = readAt;
    m.heardIn = SweepOf(readAt);
    Hold(key, Address(settings.ip));
}

void WatchList::Heard(const ModuleSettings &settings, bool onPcNetwork, Clock::time_point readAt,
                      std::vector<WatchEvent> &events)
{
    const std::uint64_t key = MacNumber(settings.mac);
    const std::int64_t sweep = SweepOf(readAt);
    const auto [it, inserted] = m_modules.try_emplace(key);
    Module &m = it->second;

    auto event = [&](WatchEvent::Kind kind) {
        WatchEvent e;
        e.kind = kind;
        e.at = readAt;
        e.module = settings;
        e.onPcNetwork = onPcNetwork;
        e.lastHeard = readAt;
        return e;
    };

    if (inserted) {
        m.settings = settings;
        m.onPcNetwork = onPcNetwork;
        m.lastHeard = readAt;
        m.heardIn = sweep;
        Hold(key, Address(settings.ip));
        events.push_back(event(WatchEvent::Kind::Appeared));
        CheckSharedAddress(key, m, readAt, events);
        return;
    }

    // Two sweeps are kept because the next one may be answered before the last is judged. With 5
    // and 3 stored, a late reply from sweep 4 replaces the 3, so judging 4 still finds it heard.
    if (sweep > m.heardIn) {
        m.heardBefore = m.heardIn;
        m.heardIn = sweep;
    } else if (sweep < m.heardIn && sweep > m.heardBefore) {
        m.heardBefore = sweep;
    }
    m.lastHeard = std::max(m.lastHeard, readAt);

    // Copied, not referenced: the record is overwritten below while the events still need the old
    // values.
    const ModuleSettings before = m.settings;
    const bool wasGone = m.gone;
    const bool moved = before.ip != settings.ip;
    if (moved) {
        // A gone module gave up its address when it was judged gone.
        if (!wasGone)
            Release(key, Address(before.ip));
        // Back at an address it left a sweep ago or less: two modules answer with this MAC.
        // A module whose address was changed does not go back.
        if (!wasGone && m.leftIn >= sweep - 1 && m.leftIn >= 0 && settings.ip == m.leftIp &&
            !m.macConflict) {
            // Say the MAC moves from .10 to .20 in sweep 5, then answers from .10 in sweep 5 or 6:
            // leftIp is .10 and leftIn is 5, so this is a conflict. The test for leftIn >= 0 keeps
            // a module that never moved from matching in sweep 0, where sweep - 1 equals the
            // initial -1.
            m.macConflict = true;
            // The move was the clone answering: no change to tell, only the conflict.
            m.heldChange.reset();
            WatchEvent e = event(WatchEvent::Kind::Conflict);
            e.conflict = WatchEvent::ConflictKind::SameMac;
            e.other = before;
            m.otherClone = before;
            events.push_back(std::move(e));
        }
        m.leftIp = before.ip;
        m.leftIn = sweep;
        m.movedIn = sweep;
    }

    if (wasGone) {
        m.gone = false;
        m.missed = 0;
        --m_gone;
        WatchEvent e = event(WatchEvent::Kind::Returned);
        e.previous = before;
        events.push_back(std::move(e));
    } else if (m.macConflict) {
        // While the conflict lasts, the two addresses take turns in the record. Only the opposite
        // side's values are refreshed, and no change is told.
        if (moved)
            m.otherClone = before;
    } else if (m.heldChange) {
        // Changed again before the move was told: one change, from the values before it.
        m.heldChange->module = settings;
        // For moves .10 to .20 to .30 in one sweep, previous still holds .10 and the event tells
        // .10 to .30.
        m.heldChange->onPcNetwork = onPcNetwork;
        m.heldChange->lastHeard = readAt;
    } else {
        if (settings != before) {
            WatchEvent e = event(WatchEvent::Kind::Changed);
            e.previous = before;
            if (moved) {
                m.heldChange = std::move(e);
            } else {
                events.push_back(std::move(e));
            }
        }
    }
    m.settings = settings;
    m.onPcNetwork = onPcNetwork;
    // This follows the store of the new settings, because the shared-address check reads the
    // address from the record.
    if (moved || wasGone)
        Hold(key, Address(settings.ip));
    // A held move is checked when it is told.
    if ((moved || wasGone) && !m.heldChange)
        CheckSharedAddress(key, m, readAt, events);
}

void WatchList::JudgeSweep(std::int64_t sweep, Clock::time_point now,
                           std::vector<WatchEvent> &events)
{
    // The vector may already hold the caller's events; the sort at the end starts here and leaves
    // those in place.
    const std::size_t first = events.size();
    for (auto &[key, m] : m_modules) {
        // A move not undone by the end of its sweep was a change.
        if (m.heldChange && m.movedIn <= sweep)
            ReleaseChange(key, m, events);
        const bool heard = m.heardIn == sweep || m.heardBefore == sweep;
        if (heard || m.heardIn > sweep) {
            // Answered this sweep, or the next one already.
            m.missed = 0;
            // If the address last changed in sweep 6, judging 6 keeps the conflict and judging 7
            // clears it, provided the module was heard in 7. Silence alone does not clear it.
            if (m.macConflict && heard && m.movedIn < sweep) {
                // One address for a whole sweep: the clone has gone.
                m.macConflict = false;
                WatchEvent e;
                e.kind = WatchEvent::Kind::Resolved;
                e.conflict = WatchEvent::ConflictKind::SameMac;
                e.at = now;
                e.module = m.settings;
                e.onPcNetwork = m.onPcNetwork;
                e.lastHeard = m.lastHeard;
                e.other = m.otherClone;
                events.push_back(std::move(e));
            }
            continue;
        }
        if (m.gone)
            continue;
        // With a limit of 3, the first two misses only count and the third falls through to gone.
        if (++m.missed < m_goneAfter)
            continue;
        m.gone = true;
        ++m_gone;
        // Releasing the address stops the absent module from raising conflicts with whoever uses
        // it next.
        Release(key, Address(m.settings.ip));
        WatchEvent e;
        e.kind = WatchEvent::Kind::Gone;
        e.at = now;
        e.module = m.settings;
        e.onPcNetwork = m.onPcNetwork;
        e.lastHeard = m.lastHeard;
        events.push_back(std::move(e));
    }
    // A pair that no longer shares an address is told resolved, and told again when it does
    // once more.
    for (auto it = m_sharing.begin(); it != m_sharing.end();) {
        // This runs after all modules are judged, so one that has just gone clears its pairs in
        // the same call.
        const Module &a = m_modules.at(it->first.first);
        const Module &b = m_modules.at(it->first.second);
        if (a.gone || b.gone || a.settings.ip != b.settings.ip) {
            const std::uint64_t told = it->second;
            // The event is about the MAC the conflict was told for, not the lower one in the key,
            // so both events name the same module.
            const Module &module = told == it->first.first ? a : b;
            const Module &other = told == it->first.first ? b : a;
            WatchEvent e;
            e.kind = WatchEvent::Kind::Resolved;
            e.conflict = WatchEvent::ConflictKind::SameAddress;
            e.at = now;
            e.module = module.settings;
            e.onPcNetwork = module.onPcNetwork;
            e.lastHeard = module.lastHeard;
            e.other = other.settings;
            events.push_back(std::move(e));
            it = m_sharing.erase(it);
        } else {
            ++it;
        }
    }
    // In MAC order, whatever order the table keeps; a module's own events in the order told.
    std::stable_sort(
        events.begin() + static_cast<std::ptrdiff_t>(first), events.end(),
        [](const WatchEvent &a, const WatchEvent &b) { return a.module.mac < b.module.mac; });
}

} // namespace netvia
