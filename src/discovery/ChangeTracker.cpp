#include "discovery/ChangeTracker.h"

#include <algorithm>

namespace netvia {

using namespace std::chrono_literals;

std::string_view OutcomeName(ChangeOutcome outcome)
{
    switch (outcome) {
    case ChangeOutcome::Confirmed:
        return "confirmed";
    case ChangeOutcome::Different:
        return "different";
    case ChangeOutcome::Silent:
        return "silent";
    }
    return "?";
}

std::string_view OutcomeName(ResetOutcome outcome)
{
    switch (outcome) {
    case ResetOutcome::Back:
        return "back";
    case ResetOutcome::NotRestarted:
        return "not-restarted";
    case ResetOutcome::Silent:
        return "silent";
    }
    return "?";
}

namespace tracking {

std::chrono::milliseconds SweepOffset(int k)
{
    constexpr std::chrono::milliseconds first[] = {0ms, 250ms, 500ms, 1000ms};
    if (k < 4)
        return first[k];
    return 1000ms + 500ms * (k - 3);
}

// The module's delay is counted from the sweep that listed it (an upper bound when it missed
// that one). The first answer to a PC takes a little longer than the next (address resolution,
// a cold start), so a few milliseconds are left out: a module that quick has nothing on its way
// by the time anything is sent to it. Past a second a late answer is likelier than such a slow
// module.
std::chrono::milliseconds DelayGuard(std::chrono::milliseconds answerDelay)
{
    constexpr std::chrono::milliseconds FirstAnswerExtra = 10ms;
    constexpr std::chrono::milliseconds Longest = 1000ms;
    return std::clamp(answerDelay - FirstAnswerExtra, 0ms, Longest);
}

} // namespace tracking

namespace {

std::chrono::milliseconds Since(tracking::Clock::time_point from, tracking::Clock::time_point to)
{
    return std::chrono::ceil<std::chrono::milliseconds>(to - from);
}

} // namespace

ChangeTracker::ChangeTracker(const ChangeCommand &request, Clock::time_point sentAt,
                             std::chrono::milliseconds guard)
    : m_request(request)
    , m_sentAt(sentAt)
    , m_countFrom(sentAt + guard)
{
}

bool ChangeTracker::Answer(const ModuleSettings &seen, Clock::time_point readAfter)
{
    if (readAfter < m_countFrom)
        return false; // on its way before the request
    if (seen.mac != m_request.settings.mac && seen.mac != m_request.currentMac)
        return false;
    m_lastSeen = seen;
    m_lastSeenAt = readAfter;
    m_confirmed = DifferingFields(seen, m_request.settings).empty();
    return true;
}

bool ChangeTracker::DifferentFor(std::chrono::milliseconds differentAfter) const
{
    return !m_confirmed && m_lastSeenAt && *m_lastSeenAt >= m_sentAt + differentAfter;
}

ChangeReport ChangeTracker::Report(Clock::time_point now) const
{
    ChangeReport report;
    report.lastSeen = m_lastSeen;
    report.elapsed = Since(m_sentAt, now);
    if (m_confirmed) {
        report.outcome = ChangeOutcome::Confirmed;
    } else if (m_lastSeen) {
        report.outcome = ChangeOutcome::Different;
        report.differing = DifferingFields(*m_lastSeen, m_request.settings);
    } else {
        report.outcome = ChangeOutcome::Silent;
    }
    return report;
}

ResetTracker::ResetTracker(const std::array<std::uint8_t, 4> &address,
                           std::optional<std::array<std::uint8_t, 6>> target,
                           Clock::time_point sentAt, std::chrono::milliseconds guard)
    : m_address(address)
    , m_target(target)
    , m_sentAt(sentAt)
    , m_guard(guard)
{
}

void ResetTracker::SweepSent(Clock::time_point at)
{
    m_sweeps.push_back(at);
}

bool ResetTracker::MissedSweepBetween(Clock::time_point after, Clock::time_point before) const
{
    // A sweep's answers are read from its start (plus the module's delay) to the next one's.
    for (std::size_t k = 0; k + 1 < m_sweeps.size(); ++k) {
        if (m_sweeps[k] + m_guard >= after && m_sweeps[k + 1] + m_guard <= before)
            return true;
    }
    return false;
}

bool ResetTracker::Answer(const ModuleSettings &seen, Clock::time_point readAfter)
{
    if (m_back || readAfter < m_sentAt + m_guard)
        return false;
    if (m_target) {
        if (seen.mac != *m_target)
            return false;
    } else {
        // Nothing was listed at the address before: the first module heard there is the one.
        if (seen.ip != m_address)
            return false;
        m_target = seen.mac;
    }
    if (!m_wentSilent && MissedSweepBetween(m_lastAnswer.value_or(m_sentAt), readAfter))
        m_wentSilent = true;
    m_lastAnswer = std::max(m_lastAnswer.value_or(readAfter), readAfter);
    m_lastSeen = seen;
    m_back = m_wentSilent;
    return m_back;
}

ResetReport ResetTracker::Report(Clock::time_point now) const
{
    ResetReport report;
    report.lastSeen = m_lastSeen;
    report.elapsed = Since(m_sentAt, m_back ? *m_lastAnswer : now);
    if (m_back)
        report.outcome = ResetOutcome::Back;
    else if (!m_lastAnswer || m_wentSilent || MissedSweepBetween(*m_lastAnswer, now))
        report.outcome = ResetOutcome::Silent;
    else
        report.outcome = ResetOutcome::NotRestarted;
    return report;
}

} // namespace netvia
