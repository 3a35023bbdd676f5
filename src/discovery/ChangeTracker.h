#pragma once
// Following a "CHANGE" or a "RESET" from the moment it went out to its outcome, by the answers
// the listener read after it. The window, every command and a whole provisioning run judge a
// module the same way here; they only word the outcome.
//
// Plain rules without sockets or clocks of their own: the engine and `apply` feed them the
// answers they read and the sweeps they send.

#include "protocol/Datagram.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace netvia {

enum class ChangeOutcome {
    Confirmed, // the module answered with the new MAC and every new value
    Different, // it answered, but its last answer differs from the request
    Silent,    // no answer came before the deadline
};

std::string_view OutcomeName(ChangeOutcome outcome); // "confirmed", "different", "silent"

struct ChangeReport
{
    ChangeOutcome outcome = ChangeOutcome::Silent;
    std::vector<SettingField> differing;    // Different: where the last answer differs
    std::optional<ModuleSettings> lastSeen; // the last answer counted, if any
    std::chrono::milliseconds elapsed{0};   // from sending the "CHANGE" to the outcome
};

enum class ResetOutcome {
    Back,         // the module went silent after the "RESET", then answered again
    NotRestarted, // it answered every sweep until the deadline: it never went silent
    Silent,       // it went silent and had not answered again by the deadline
};

std::string_view OutcomeName(ResetOutcome outcome); // "back", "not-restarted", "silent"

struct ResetReport
{
    ResetOutcome outcome = ResetOutcome::Silent;
    std::optional<ModuleSettings> lastSeen;
    std::chrono::milliseconds elapsed{0}; // from sending the "RESET" to the outcome
};

namespace tracking {

using Clock = std::chrono::steady_clock;

// How long after the "CHANGE" or "RESET" the k-th sweep that asks the module again goes out
// (k = 0 at once): a module may restart to apply a change, so the sweeps go on, further apart.
std::chrono::milliseconds SweepOffset(int k);

// How long after a request a module's replies may still answer earlier ones, from how long it
// took to answer the sweep that listed it (see DiscoveryEngine::AnswerDelay).
std::chrono::milliseconds DelayGuard(std::chrono::milliseconds answerDelay);

} // namespace tracking

// One "CHANGE": which answers count for it and what they say.
class ChangeTracker
{
public:
    using Clock = tracking::Clock;

    // guard: DelayGuard of the module's answer delay. An answer read sooner than sentAt + guard
    // answered an older request and never counts.
    ChangeTracker(const ChangeCommand &request, Clock::time_point sentAt,
                  std::chrono::milliseconds guard);

    const ChangeCommand &Request() const { return m_request; }
    Clock::time_point SentAt() const { return m_sentAt; }

    // A status reply the listener read no earlier than readAfter. Returns true when it is an
    // answer of this module that counts (its old or its new MAC, read late enough).
    bool Answer(const ModuleSettings &seen, Clock::time_point readAfter);
    // The module answered with every new value.
    bool Confirmed() const { return m_confirmed; }
    // Its latest counted answer differs from the request and came differentAfter or more after
    // the "CHANGE": a module that restarts to apply a change is silent meanwhile, not different,
    // so such an answer settles it.
    bool DifferentFor(std::chrono::milliseconds differentAfter) const;
    const std::optional<ModuleSettings> &LastSeen() const { return m_lastSeen; }

    // The outcome as it stands at now (Silent or Different once the deadline has passed).
    ChangeReport Report(Clock::time_point now) const;

private:
    ChangeCommand m_request;
    Clock::time_point m_sentAt;
    Clock::time_point m_countFrom;
    std::optional<ModuleSettings> m_lastSeen;
    std::optional<Clock::time_point> m_lastSeenAt;
    bool m_confirmed = false;
};

// One "RESET": the target (its MAC, or whichever module answers at the address when that is
// unknown) must go silent and then answer again. An answer of another module that shares the
// address says nothing about the target.
class ResetTracker
{
public:
    using Clock = tracking::Clock;

    ResetTracker(const std::array<std::uint8_t, 4> &address,
                 std::optional<std::array<std::uint8_t, 6>> target, Clock::time_point sentAt,
                 std::chrono::milliseconds guard);

    // A sweep that asks the target again went out at this time (in order).
    void SweepSent(Clock::time_point at);
    // A status reply read no earlier than readAfter. Returns true when the target, silent for a
    // whole sweep since the "RESET", answers again: the restart is over.
    bool Answer(const ModuleSettings &seen, Clock::time_point readAfter);
    bool Back() const { return m_back; }

    ResetReport Report(Clock::time_point now) const;

private:
    // Whether a whole sweep's span lies between the two times: the target missed that sweep.
    bool MissedSweepBetween(Clock::time_point after, Clock::time_point before) const;

    std::array<std::uint8_t, 4> m_address;
    std::optional<std::array<std::uint8_t, 6>> m_target;
    Clock::time_point m_sentAt;
    std::chrono::milliseconds m_guard;
    std::vector<Clock::time_point> m_sweeps;
    std::optional<Clock::time_point> m_lastAnswer;
    std::optional<ModuleSettings> m_lastSeen;
    bool m_wentSilent = false;
    bool m_back = false;
};

} // namespace netvia
