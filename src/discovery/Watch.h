#pragma once
// Watching a network: what the sweeps made on an interval say about each module over time.
//
// The list remembers every MAC it heard, its values, when it was last heard and how many sweeps
// in a row it missed, and turns replies and sweep boundaries into events. A reply counts for the
// sweep during which it was read: from that sweep's start to the next one's, however late in
// that span it came. A sweep is judged a little after the next one started (see
// DiscoveryEngine::Watch), once what the listener read before that start has been handled.
//
// Plain rules without sockets or clocks of its own: the engine feeds it and tests drive it.

#include "protocol/Datagram.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace netvia {

struct WatchEvent
{
    using Clock = std::chrono::steady_clock;
    // Resolved: a conflict told before has cleared (conflict says which, other who was in it).
    enum class Kind { Appeared, Changed, Gone, Returned, Conflict, Resolved };
    enum class ConflictKind {
        None,
        SameMac,     // one MAC answers from two addresses (a cloned MAC)
        SameAddress, // two MACs report one address
    };

    Kind kind = Kind::Appeared;
    Clock::time_point at;        // when the reply was read, or when the sweep was judged
    ModuleSettings module;       // the module as last heard
    bool onPcNetwork = false;    // its last reply lay on one of the PC's networks
    Clock::time_point lastHeard; // Gone: when it last answered
    // Changed, Returned: the module's values before; the printers name what differs.
    ModuleSettings previous;
    ConflictKind conflict = ConflictKind::None;
    ModuleSettings other; // Conflict: the module's values from its other address, or the other MAC
    // The name of the PC's card the module answered on (as the engine found it), empty if none.
    std::string interface;
};

std::string_view EventName(WatchEvent::Kind kind);            // "appeared", "changed", ...
std::string_view ConflictName(WatchEvent::ConflictKind kind); // "mac", "ip", ""


// A steady time on the wall clock, for showing and printing.
std::chrono::system_clock::time_point WallTime(std::chrono::steady_clock::time_point when);

class WatchList
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int DefaultGoneAfter = 3;

    struct Module
    {
        ModuleSettings settings;
        bool onPcNetwork = false;
        Clock::time_point lastHeard;
        int missed = 0; // sweeps missed in a row, counted when each is judged
        bool gone = false;
        // The two latest sweeps that heard it (sweep 0: before the first, as when seeded).
        std::int64_t heardIn = -1;
        std::int64_t heardBefore = -1;
        // Cloned MAC: the address it moved away from last, and in which sweep.
        std::array<std::uint8_t, 4> leftIp{};
        std::int64_t leftIn = -1;
        std::int64_t movedIn = -1; // the latest sweep in which its address changed
        bool macConflict = false;
        // A change that moved it to another address, told once its sweep is judged: until
        // then an answer from the address it left makes it a clone's, not a change.
        std::optional<WatchEvent> heldChange;
        ModuleSettings otherClone; // while macConflict: the values from the other address
    };

    explicit WatchList(int goneAfter = DefaultGoneAfter)
        : m_goneAfter(goneAfter < 1 ? 1 : goneAfter)
    {
    }

    int GoneAfter() const { return m_goneAfter; }

    // A sweep starts at this time; replies read from now on count for it. Returns its number.
    std::int64_t BeginSweep(Clock::time_point start);
    // Judges a sweep that has ended: a module not heard during it missed it; one that missed
    // GoneAfter in a row is gone (unless it answered the next sweep already). Sweeps are judged in
    // order, each once; the one running now is never judged.
    void JudgeSweep(std::int64_t sweep, Clock::time_point now, std::vector<WatchEvent> &events);
    std::int64_t CurrentSweep() const { return m_sweep; }

    // A reply read at readAt, in the order replies were read.
    void Heard(const ModuleSettings &settings, bool onPcNetwork, Clock::time_point readAt,
               std::vector<WatchEvent> &events);
    // Takes a module in as heard at readAt without any event: what was listed before watching.
    void Seed(const ModuleSettings &settings, bool onPcNetwork, Clock::time_point readAt);

    const Module *Find(const std::array<std::uint8_t, 6> &mac) const;
    std::size_t size() const { return m_modules.size(); }
    std::size_t GoneCount() const { return m_gone; }

private:
    static std::uint32_t Address(const std::array<std::uint8_t, 4> &ip);
    std::int64_t SweepOf(Clock::time_point readAt) const;
    void Hold(std::uint64_t mac, std::uint32_t ip);
    void Release(std::uint64_t mac, std::uint32_t ip);
    void CheckSharedAddress(std::uint64_t mac, const Module &module, Clock::time_point at,
                            std::vector<WatchEvent> &events);
    // Tells a held change, and the address it moved to if another MAC reports it.
    void ReleaseChange(std::uint64_t mac, Module &module, std::vector<WatchEvent> &events);

    int m_goneAfter;
    std::int64_t m_sweep = 0;
    // Start of the current sweep and of the one before: a reply is placed by its read time.
    std::optional<Clock::time_point> m_start;
    std::optional<Clock::time_point> m_previousStart;
    std::unordered_map<std::uint64_t, Module> m_modules;
    std::size_t m_gone = 0;
    // Address -> the MACs of modules present (not gone) that report it.
    std::unordered_map<std::uint32_t, std::vector<std::uint64_t>> m_holders;
    // Pairs of MACs already reported for sharing an address, until they no longer do, each
    // with the MAC the conflict was told about.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> m_sharing;
};

} // namespace netvia
