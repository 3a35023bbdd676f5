/*
 * Finds modules by sending setup requests, keeps their replies in the device table, and follows
 * "CHANGE" and "RESET" commands until an answer settles them or their deadline passes. The
 * endpoint and the alarm hand their work to m_post, which leads to HandleBatch and OnTimer; those
 * two share the table and the pending operations with the public calls and take no lock, so all of
 * them must run one at a time. Several vectors run parallel to the table's records. A single
 * alarm, set by Schedule, covers the watch and the operations.
 */
#include "discovery/Engine.h"

#include "discovery/Alarm.h"
#include "discovery/Socket.h"
#include "netutil/Addresses.h"
#include "netutil/Reach.h"

#include <algorithm>

namespace netvia {

namespace {

using namespace std::chrono_literals;

using tracking::DelayGuard;
using tracking::SweepOffset;

std::string MacKeyOf(const std::array<std::uint8_t, 6> &mac)
{
    // Has to spell the key as macExists reads it, high digit first and in uppercase: byte 0x0A
    // becomes "0A". Lowercase digits would match no record.
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string key;
    for (const std::uint8_t b : mac) {
        key += Digits[b >> 4];
        key += Digits[b & 15];
    }
    return key;
}

} // namespace

// A pending "CHANGE" or "RESET": its tracker judges the answers, the engine keeps its sweeps.
struct DiscoveryEngine::Operation
{
    // One of change and reset is set and the other stays empty; Settled reads reset without a test
    // when change is empty.
    std::optional<ChangeTracker> change;
    std::optional<ResetTracker> reset;
    Clock::time_point sentAt;
    Clock::time_point deadline;
    Clock::time_point nextSweep;
    int sweeps = 0; // made so far
    ChangeDone changeDone;
    ResetDone resetDone;

    bool Settled() const { return change ? change->Confirmed() : reset->Back(); }
};

DiscoveryEngine::DiscoveryEngine(PostFunction post, Options options)
    : m_post(std::move(post))
    , m_options(std::move(options))
{
    if (!m_options.interfaces)
        m_options.interfaces = [] { return QuobitUtils::ReadInterfaceList(); };

    m_endpoint = std::make_unique<UdpEndpoint>(m_options.endpoint);

    // A posted call may still be waiting when the engine is destroyed. It holds a weak pointer to
    // m_alive, so it finds that expired and returns before it touches the engine.
    const std::weak_ptr<int> alive = m_alive;
    m_alarm = std::make_unique<Alarm>([this, alive] {
        m_post([this, alive] {
            if (alive.lock())
                OnTimer();
        });
    });

    m_endpoint->Start(
        [this, alive](DatagramBatch &&batch) {
            auto shared = std::make_shared<const DatagramBatch>(std::move(batch));
            m_post([this, alive, shared] {
                if (alive.lock())
                    HandleBatch(*shared);
            });
        },
        [this, alive](int code) {
            m_post([this, alive, code] {
                if (!alive.lock())
                    return;
                m_listenerError = detail::SystemError(code);
                if (m_observer.listenerFailed)
                    m_observer.listenerFailed(*m_listenerError);
            });
        });
}

DiscoveryEngine::~DiscoveryEngine()
{
    // Both sources run callbacks that use this and m_post, so they end before the other members
    // are destroyed.
    m_endpoint->Stop();
    m_alarm.reset();
}

void DiscoveryEngine::SetObserver(Observer observer)
{
    m_observer = std::move(observer);
}

std::vector<QuobitUtils::InterfaceEntry> DiscoveryEngine::ReadInterfaces()
{
    // A list that cannot be read counts as empty: the limited broadcast still goes out, and
    // every module counts as off the PC's networks.
    std::vector<QuobitUtils::InterfaceEntry> entries;
    try {
        entries = m_options.interfaces();
    } catch (const std::exception &) {
    }
    // The snapshot is replaced along with returning the list, so replies to a sweep are tested
    // against the same reading the sweep was sent by.
    m_interfaces = InterfaceSnapshot(entries);
    return entries;
}

const InterfaceSnapshot &DiscoveryEngine::Interfaces()
{
    if (!m_interfaces)
        ReadInterfaces();
    return *m_interfaces;
}

std::string DiscoveryEngine::InterfaceName(std::size_t index) const
{
    const auto card = Card(index);
    return card ? card->name : std::string();
}

std::optional<QuobitUtils::InterfaceEntry> DiscoveryEngine::Card(std::size_t index) const
{
    if (index >= m_receivedOn.size() || !m_interfaces)
        return std::nullopt;
    // An index of 0, or one the list does not contain, leads to the fallback below, which looks
    // for a card by the module's address and mask.
    if (m_receivedOn[index] != 0) {
        for (const auto &entry : m_interfaces->entries()) {
            if (entry.index == m_receivedOn[index])
                return entry;
        }
    }
    if (const auto *card = CardHolding(m_interfaces->entries(), Settings(index).ip, Settings(index).mask))
        return *card;
    return std::nullopt;
}

void DiscoveryEngine::ClearTable()
{
    // The observer is called while the rows are still readable, and again once they are gone. The
    // vectors below are indexed like m_table, so an entry left behind would pass to the next
    // list's record of the same number.
    if (m_observer.aboutToClear)
        m_observer.aboutToClear();
    m_table.Clear();
    m_images.clear();
    m_firstRead.clear();
    m_lastRead.clear();
    m_lastReadAfter.clear();
    m_receivedOn.clear();
    m_lastMoved.clear();
    m_listingSweep.reset();
    if (m_observer.cleared)
        m_observer.cleared();
}

void DiscoveryEngine::Sweep()
{
    ClearTable();
    SendSetupRequests(ReadInterfaces());
}

void DiscoveryEngine::SweepAgain()
{
    SendSetupRequests(ReadInterfaces());
}

ModuleSettings DiscoveryEngine::Settings(std::size_t index) const
{
    return DecodeSettings(m_table.LastReply(index));
}

std::optional<std::size_t> DiscoveryEngine::Find(const std::array<std::uint8_t, 6> &mac) const
{
    const int index = m_table.macExists(MacKeyOf(mac));
    if (index < 0)
        return std::nullopt;
    return static_cast<std::size_t>(index);
}

void DiscoveryEngine::HandleBatch(const DatagramBatch &batch)
{
    // The reading of the PC's networks made for the last sweep serves its replies.
    const InterfaceSnapshot &interfaces = Interfaces();
    const std::size_t before = m_table.size();
    m_results.clear();
    m_answers.clear();
    for (std::size_t i = 0; i < batch.size(); ++i) {
        ReplyResult result;
        try {
            result = m_table.HandleReply(batch[i], interfaces);
        } catch (const std::exception &) {
            continue; // a datagram that cannot be handled is dropped
        }
        ++m_repliesHandled;
        // Contains accepts any of the PC's networks; a reply that passes it must also satisfy
        // OnAnsweringCard for the interface it came in on, or its row shows OffNetwork.
        if (result.image == RowImage::OnNetwork &&
            !OnAnsweringCard(interfaces.entries(), batch.interfaceIndex(i), Settings(result.index).ip,
                             Settings(result.index).mask))
            result.image = RowImage::OffNetwork;
        // A new record's first read is set here and later replies leave it alone, since
        // AnswerDelay measures from it, while m_lastRead below follows each reply.
        if (result.index >= m_images.size()) {
            m_images.resize(result.index + 1, RowImage::Handling);
            m_firstRead.resize(result.index + 1, batch.receivedAt(i));
            m_lastRead.resize(result.index + 1);
            m_lastReadAfter.resize(result.index + 1);
            m_receivedOn.resize(result.index + 1);
            m_lastMoved.resize(result.index + 1);
        }
        if (result.moved)
            m_lastMoved[result.index] = batch.receivedAt(i);
        m_receivedOn[result.index] = batch.interfaceIndex(i);
        m_lastRead[result.index] = batch.receivedAt(i);
        m_lastReadAfter[result.index] = batch.readAfter(i);
        m_images[result.index] = result.image;
        m_results.push_back(result);
        // Decoded from the datagram and not from the table, because a later reply in the same
        // batch may overwrite the record.
        m_answers.push_back(DecodeSettings(batch[i]));
        if (m_watch)
            m_watch->Heard(m_answers.back(), result.image == RowImage::OnNetwork,
                           batch.receivedAt(i), m_events);
    }
    if (m_observer.batchHandled)
        m_observer.batchHandled(BatchReport{m_results, before, m_answers});
    if (!m_events.empty())
        TellWatchEvents(m_events);

    if (m_operations.empty())
        return;
    // Finished operations leave m_operations before their callbacks run, because a callback may
    // start another Change or Reset and that push_back would invalidate the iterator. Schedule
    // comes before Finish, so the alarm no longer counts the finished ones.
    std::vector<std::unique_ptr<Operation>> finished;
    for (auto it = m_operations.begin(); it != m_operations.end();) {
        Operation &op = **it;
        for (std::size_t i = 0; i < batch.size() && !op.Settled(); ++i) {
            const ModuleSettings seen = DecodeSettings(batch[i]);
            if (op.change)
                op.change->Answer(seen, batch.receivedAt(i));
            else
                op.reset->Answer(seen, batch.receivedAt(i));
        }
        if (op.Settled()) {
            finished.push_back(std::move(*it));
            it = m_operations.erase(it);
        } else {
            ++it;
        }
    }
    if (!finished.empty()) {
        Schedule();
        Finish(finished);
    }
}

std::chrono::milliseconds DiscoveryEngine::AnswerDelay(std::size_t record) const
{
    // Zero stands for a delay that cannot be measured. Otherwise a listing sweep at 2.000 s and a
    // first answer at 2.180 s give 180 ms.
    if (record >= m_firstRead.size() || !m_listingSweep || m_firstRead[record] < *m_listingSweep)
        return 0ms;
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_firstRead[record] -
                                                                 *m_listingSweep);
}

void DiscoveryEngine::Change(const ChangeCommand &request, ChangeDone done,
                             std::chrono::milliseconds deadline)
{
    std::chrono::milliseconds guard = 0ms;
    // The guard has to be worked out now, as OperationSweep may clear the records it depends on. A
    // module that is not listed gets a guard of zero.
    if (const auto record = Find(request.currentMac))
        guard = DelayGuard(AnswerDelay(*record));

    const ChangeDatagram datagram = EncodeChange(request);
    // If sending throws, no operation has been queued yet and done is not called.
    SendToEveryModule(datagram);

    auto op = std::make_unique<Operation>();
    op->sentAt = Clock::now();
    op->change.emplace(request, op->sentAt, guard);
    op->changeDone = std::move(done);
    op->deadline = op->sentAt + deadline;
    m_operations.push_back(std::move(op));
    // A watched list keeps its rows: the silent ones stay grey until they answer again.
    OperationSweep(!m_watch);
    Schedule();
}

DiscoveryEngine::Clock::time_point DiscoveryEngine::SendChange(const ChangeCommand &request)
{
    SendToEveryModule(EncodeChange(request));
    return Clock::now();
}

void DiscoveryEngine::Reset(std::string_view address, ResetDone done,
                            std::chrono::milliseconds deadline,
                            std::optional<std::array<std::uint8_t, 6>> target)
{
    const auto octets = ParseDotted(address);
    if (!octets)
        throw SocketError(detail::InvalidArgumentCode,
                          "'" + std::string(address) + "' is not a valid IPv4 address");
    std::chrono::milliseconds guard = 0ms;
    std::size_t holders = 0;
    std::optional<std::array<std::uint8_t, 6>> holder;
    for (std::size_t i = 0; i < m_table.size(); ++i) {
        const ModuleSettings listed = Settings(i);
        if (target ? listed.mac == *target : listed.ip == *octets) {
            guard = std::max(guard, DelayGuard(AnswerDelay(i)));
            holder = listed.mac;
            ++holders;
        }
    }
    if (!target && holders == 1)
        target = holder;

    SendTo(address, AsBytes(wire::Reset));
    if (!done)
        return;

    auto op = std::make_unique<Operation>();
    op->sentAt = Clock::now();
    op->reset.emplace(*octets, target, op->sentAt, guard);
    op->resetDone = std::move(done);
    op->deadline = op->sentAt + deadline;
    m_operations.push_back(std::move(op));
    // A watched list keeps its rows: the silent ones stay grey until they answer again.
    OperationSweep(!m_watch);
    Schedule();
}

void DiscoveryEngine::OperationSweep(bool clear)
{
    const Clock::time_point now = Clock::now();
    for (const auto &op : m_operations) {
        // The sweep that goes out now is the operation's next one, however it came about.
        if (op->sweeps == 0 || now >= op->nextSweep) {
            if (op->reset)
                op->reset->SweepSent(now);
            // Offsets count from sentAt, so a late sweep does not push back the ones after it. If
            // two offsets have passed by now, the loop steps over both and one sweep stands for
            // them. Sending comes afterwards, so a failed sweep still leaves nextSweep in the
            // future.
            while (op->nextSweep <= now)
                op->nextSweep = op->sentAt + SweepOffset(++op->sweeps);
        }
    }
    try {
        if (clear)
            ClearTable();
        SendSetupRequests(ReadInterfaces());
    } catch (const SweepError &error) {
        if (m_observer.sweepFailed)
            m_observer.sweepFailed(error);
    }
}

void DiscoveryEngine::OnTimer()
{
    const Clock::time_point now = Clock::now();
    if (m_watch) {
        // When both are due, the judging comes before the next watch sweep goes out.
        if (m_judgeAt && now >= *m_judgeAt)
            JudgePendingSweep(now);
        if (now >= m_nextWatchSweep)
            WatchSweep(now);
    }
    bool sweepDue = false;
    std::vector<std::unique_ptr<Operation>> finished;
    for (auto it = m_operations.begin(); it != m_operations.end();) {
        Operation &op = **it;
        // Expired operations are taken out before the sweep, so a deadline that coincides with a
        // sweep time causes no further sweep. The others share one, which keeps the rows.
        if (now >= op.deadline) {
            finished.push_back(std::move(*it));
            it = m_operations.erase(it);
            continue;
        }
        sweepDue |= now >= op.nextSweep;
        ++it;
    }
    if (sweepDue)
        OperationSweep(false);
    Schedule();
    Finish(finished);
}

void DiscoveryEngine::Schedule()
{
    // The alarm takes the earliest time: with a watch sweep in 5 s, an operation's sweep in 2 s
    // and its deadline in 8 s, it is set for 2 s. With nothing pending, due stays empty.
    std::optional<Clock::time_point> due;
    if (m_watch) {
        due = m_nextWatchSweep;
        if (m_judgeAt && *m_judgeAt < *due)
            due = m_judgeAt;
    }
    for (const auto &op : m_operations) {
        const Clock::time_point next = std::min(op->nextSweep, op->deadline);
        if (!due || next < *due)
            due = next;
    }
    m_alarm->Set(due);
}

void DiscoveryEngine::Finish(std::vector<std::unique_ptr<Operation>> &finished)
{
    const Clock::time_point now = Clock::now();
    for (const auto &op : finished) {
        if (op->change && op->changeDone)
            op->changeDone(op->change->Report(now));
        else if (op->reset && op->resetDone)
            op->resetDone(op->reset->Report(now));
    }
}

// --- Sending -------------------------------------------------------------------------------

void DiscoveryEngine::SendSetupRequests(const std::vector<QuobitUtils::InterfaceEntry> &interfaces)
{
    const auto covered = Covered(interfaces);
    // Read before sending, so that no answer to this sweep is older than the time AnswerDelay
    // subtracts. m_listingSweep keeps the first sweep since the table was cleared; SweepAgain does
    // not move it.
    const Clock::time_point now = Clock::now();
    if (!m_firstSetup)
        m_firstSetup = now;
    if (!m_listingSweep)
        m_listingSweep = now;

    std::string message;
    std::vector<std::string> failed;
    try {
        SendSweep(*m_endpoint, covered);
    } catch (const SweepError &error) {
        message = error.what();
        failed = error.failedTargets();
    }
    // Extra targets are tried even after a failed sweep. Each failure adds one line to the
    // message, which is why newlines inside an error become spaces.
    for (const auto &target : m_options.extraTargets) {
        try {
            SendTo(target, AsBytes(wire::Setup));
        } catch (const std::exception &error) {
            std::string line = target + ": " + error.what();
            std::replace(line.begin(), line.end(), '\n', ' ');
            message += (message.empty() ? "" : "\n") + line;
            failed.push_back(target);
        }
    }
    if (m_observer.setupSent)
        m_observer.setupSent();
    if (!message.empty())
        throw SweepError(message, std::move(failed));
}

std::vector<QuobitUtils::InterfaceEntry>
DiscoveryEngine::Covered(const std::vector<QuobitUtils::InterfaceEntry> &interfaces) const
{
    std::vector<QuobitUtils::InterfaceEntry> covered;
    for (const auto &entry : interfaces) {
        if (!m_options.sweepFilter || m_options.sweepFilter(entry))
            covered.push_back(entry);
    }
    return covered;
}

void DiscoveryEngine::SendToEveryModule(std::span<const std::uint8_t> payload)
{
    // Out of every card the sweeps cover, so a module behind any of them hears it. Sent out of
    // some cards is sent: the others are reported and the operation goes on.
    const auto covered = Covered(ReadInterfaces());
    try {
        SendLimitedBroadcast(*m_endpoint, covered, payload);
    } catch (const SweepError &error) {
        // With three cards tried, one or two failures go to the observer and three are thrown on.
        // An empty list counts as one attempt.
        const std::size_t tried =
            std::max<std::size_t>(LimitedBroadcastInterfaces(covered).size(), 1);
        if (error.failedTargets().size() >= tried)
            throw;
        if (m_observer.sweepFailed)
            m_observer.sweepFailed(error);
    }
}

void DiscoveryEngine::SendUdpBroadcast(std::string_view address,
                                       std::span<const std::uint8_t> payload)
{
    // The limited broadcast uses the whole list from ReadInterfaces, without the sweepFilter that
    // Covered applies, and a SweepError goes straight to the caller.
    if (address == wire::LimitedBroadcast)
        SendLimitedBroadcast(*m_endpoint, ReadInterfaces(), payload);
    else
        m_endpoint->SendUdpBroadcast(address, payload);
}

void DiscoveryEngine::SendTo(std::string_view address, std::span<const std::uint8_t> payload)
{
    m_endpoint->SendUdpBroadcast(address, payload);
}

} // namespace netvia
