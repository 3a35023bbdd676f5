#include "discovery/Engine.h"

#include "netutil/Addresses.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace netvia {

namespace {

using namespace std::chrono_literals;

// How long after the "CHANGE" or "RESET" the k-th sweep goes out: a real module may restart to
// apply a change, so the sweeps go on, further apart, until the deadline.
std::chrono::milliseconds SweepOffset(int k)
{
    constexpr std::chrono::milliseconds first[] = {0ms, 250ms, 500ms, 1000ms};
    if (k < 4)
        return first[k];
    return 1000ms + 500ms * (k - 3);
}

// How long after a "CHANGE" or "RESET" a module's replies still answer earlier requests: its
// delay, counted from the sweep that listed it (an upper bound when it missed that one). The
// first answer to a PC takes a little longer than the next (address resolution, a cold start),
// so a few milliseconds are left out: a module that quick has nothing on its way by the time
// anything is sent to it. Past a second a late answer is likelier than such a slow module.
std::chrono::milliseconds DelayGuard(std::chrono::milliseconds delay)
{
    constexpr std::chrono::milliseconds FirstAnswerExtra = 10ms;
    constexpr std::chrono::milliseconds Longest = 1000ms;
    return std::clamp(delay - FirstAnswerExtra, 0ms, Longest);
}

// The PC's card whose network holds the module (same mask, same network), if any.
const QuobitUtils::InterfaceEntry *CardHolding(const InterfaceSnapshot &interfaces,
                                               const ModuleSettings &module)
{
    for (const auto &entry : interfaces.entries()) {
        const auto ip = ParseDotted(entry.ip);
        const auto mask = ParseDotted(entry.mask);
        if (!ip || !mask || *mask != module.mask)
            continue;
        if ((ToNumber(*ip) & ToNumber(*mask)) == (ToNumber(module.ip) & ToNumber(*mask)))
            return &entry;
    }
    return nullptr;
}

// Whether the module lies on a network of the card its reply came in on: a module heard on one
// card but set up for another card's network is reached by nothing the PC sends. Where the system
// did not say which card, or names one this reading does not hold, any card's network counts.
bool OnAnsweringCard(const InterfaceSnapshot &interfaces, unsigned card,
                     const ModuleSettings &module)
{
    if (card == 0)
        return true;
    bool known = false;
    for (const auto &entry : interfaces.entries()) {
        if (entry.index != card)
            continue;
        known = true;
        const auto ip = ParseDotted(entry.ip);
        const auto mask = ParseDotted(entry.mask);
        if (ip && mask && *mask == module.mask &&
            (ToNumber(*ip) & ToNumber(*mask)) == (ToNumber(module.ip) & ToNumber(*mask)))
            return true;
    }
    return !known;
}

// How long the listener gathers replies before handing them over while watching.
constexpr std::chrono::milliseconds WatchGather = 20ms;

std::string MacKeyOf(const std::array<std::uint8_t, 6> &mac)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string key;
    for (const std::uint8_t b : mac) {
        key += Digits[b >> 4];
        key += Digits[b & 15];
    }
    return key;
}

} // namespace

std::string_view FieldName(SettingField field)
{
    switch (field) {
    case SettingField::Mac:
        return "mac";
    case SettingField::Ip:
        return "ip";
    case SettingField::Mask:
        return "mask";
    case SettingField::Gateway:
        return "gateway";
    case SettingField::BaudRate:
        return "baudRate";
    case SettingField::ServerPort:
        return "serverPort";
    case SettingField::Protocol:
        return "protocol";
    case SettingField::Name:
        return "name";
    }
    return "?";
}

std::vector<SettingField> DifferingFields(const ModuleSettings &a, const ModuleSettings &b)
{
    std::vector<SettingField> fields;
    if (a.mac != b.mac)
        fields.push_back(SettingField::Mac);
    if (a.ip != b.ip)
        fields.push_back(SettingField::Ip);
    if (a.mask != b.mask)
        fields.push_back(SettingField::Mask);
    if (a.gateway != b.gateway)
        fields.push_back(SettingField::Gateway);
    if (a.baudRate != b.baudRate)
        fields.push_back(SettingField::BaudRate);
    if (a.serverPort != b.serverPort)
        fields.push_back(SettingField::ServerPort);
    if (a.protocol != b.protocol)
        fields.push_back(SettingField::Protocol);
    if (a.name != b.name)
        fields.push_back(SettingField::Name);
    return fields;
}

// A pending "CHANGE" or "RESET".
struct DiscoveryEngine::Operation
{
    enum class Kind { Change, Reset };
    Kind kind = Kind::Change;
    ChangeCommand request;               // Change
    std::array<std::uint8_t, 4> address; // Reset
    Clock::time_point sentAt;
    Clock::time_point countFrom; // replies read from here on may answer it
    Clock::time_point deadline;
    Clock::time_point nextSweep;
    int sweeps = 0; // made so far
    std::optional<ModuleSettings> lastSeen;
    bool confirmed = false;
    ChangeDone changeDone;
    ResetDone resetDone;
};

// A thread that waits for the next due time and then rings once; the engine posts its timer work
// to the owner from there, so the owner needs no timer of its own.
class DiscoveryEngine::Alarm
{
public:
    explicit Alarm(std::function<void()> ring)
        : m_ring(std::move(ring))
        , m_thread([this] { Run(); })
    {
    }
    ~Alarm()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_one();
        m_thread.join();
    }

    void Set(std::optional<Clock::time_point> due)
    {
        {
            std::lock_guard lock(m_mutex);
            m_due = due;
        }
        m_changed.notify_one();
    }

private:
    void Run()
    {
        std::unique_lock lock(m_mutex);
        while (!m_stop) {
            if (!m_due) {
                m_changed.wait(lock);
                continue;
            }
            const Clock::time_point due = *m_due;
            if (Clock::now() < due) {
                m_changed.wait_until(lock, due); // and look again: it may have moved
                continue;
            }
            m_due.reset();
            lock.unlock();
            m_ring();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<Clock::time_point> m_due;
    bool m_stop = false;
    std::function<void()> m_ring;
    std::thread m_thread;
};

DiscoveryEngine::DiscoveryEngine(PostFunction post, Options options)
    : m_post(std::move(post))
    , m_options(std::move(options))
{
    if (!m_options.interfaces)
        m_options.interfaces = [] { return QuobitUtils::ReadInterfaceList(); };

    m_endpoint = std::make_unique<UdpEndpoint>(m_options.endpoint);

    const std::weak_ptr<int> alive = m_alive;
    m_alarm = std::make_unique<Alarm>([this, alive] {
        m_post([this, alive] {
            if (alive.lock())
                OnTimer();
        });
    });

    m_endpoint->Start([this, alive](DatagramBatch &&batch) {
        auto shared = std::make_shared<const DatagramBatch>(std::move(batch));
        m_post([this, alive, shared] {
            if (alive.lock())
                HandleBatch(*shared);
        });
    });
}

DiscoveryEngine::~DiscoveryEngine()
{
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
    if (index >= m_receivedOn.size() || !m_interfaces)
        return {};
    if (m_receivedOn[index] != 0) {
        for (const auto &entry : m_interfaces->entries()) {
            if (entry.index == m_receivedOn[index])
                return entry.name;
        }
    }
    const auto *card = CardHolding(*m_interfaces, Settings(index));
    return card ? card->name : std::string();
}

void DiscoveryEngine::ClearTable()
{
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
    for (std::size_t i = 0; i < batch.size(); ++i) {
        ReplyResult result;
        try {
            result = m_table.HandleReply(batch[i], interfaces);
        } catch (const std::exception &) {
            continue; // a datagram that cannot be handled is dropped
        }
        ++m_repliesHandled;
        if (result.image == RowImage::OnNetwork &&
            !OnAnsweringCard(interfaces, batch.interfaceIndex(i), Settings(result.index)))
            result.image = RowImage::OffNetwork;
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
        if (m_watch)
            m_watch->Heard(DecodeSettings(batch[i]), result.image == RowImage::OnNetwork,
                           batch.receivedAt(i), m_events);
    }
    if (m_observer.batchHandled)
        m_observer.batchHandled(BatchReport{m_results, before});
    if (!m_events.empty())
        TellWatchEvents(m_events);

    if (m_operations.empty())
        return;
    std::vector<std::unique_ptr<Operation>> finished;
    for (auto it = m_operations.begin(); it != m_operations.end();) {
        Operation &op = **it;
        for (std::size_t i = 0; i < batch.size() && !op.confirmed; ++i) {
            if (batch.receivedAt(i) < op.countFrom)
                continue; // on its way before the request
            const ModuleSettings seen = DecodeSettings(batch[i]);
            if (op.kind == Operation::Kind::Change) {
                if (seen.mac != op.request.settings.mac && seen.mac != op.request.currentMac)
                    continue;
                op.lastSeen = seen;
                op.confirmed = DifferingFields(seen, op.request.settings).empty();
            } else if (seen.ip == op.address) {
                op.lastSeen = seen;
                op.confirmed = true;
            }
        }
        if (op.confirmed) {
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
    if (record >= m_firstRead.size() || !m_listingSweep || m_firstRead[record] < *m_listingSweep)
        return 0ms;
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_firstRead[record] -
                                                                 *m_listingSweep);
}

void DiscoveryEngine::Change(const ChangeCommand &request, ChangeDone done,
                             std::chrono::milliseconds deadline)
{
    std::chrono::milliseconds guard = 0ms;
    if (const auto record = Find(request.currentMac))
        guard = DelayGuard(AnswerDelay(*record));

    const ChangeDatagram datagram = EncodeChange(request);
    SendToEveryModule(datagram);

    auto op = std::make_unique<Operation>();
    op->kind = Operation::Kind::Change;
    op->request = request;
    op->changeDone = std::move(done);
    op->sentAt = Clock::now();
    op->countFrom = op->sentAt + guard;
    op->deadline = op->sentAt + deadline;
    op->sweeps = 1;
    op->nextSweep = op->sentAt + SweepOffset(1);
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
                            std::chrono::milliseconds deadline)
{
    const auto octets = ParseDotted(address);
    if (!octets)
        throw SocketError(22, "'" + std::string(address) + "' is not a valid IPv4 address");
    std::chrono::milliseconds guard = 0ms;
    for (std::size_t i = 0; i < m_table.size(); ++i) {
        if (Settings(i).ip == *octets) {
            guard = DelayGuard(AnswerDelay(i));
            break;
        }
    }

    SendTo(address, AsBytes(wire::Reset));
    if (!done)
        return;

    auto op = std::make_unique<Operation>();
    op->kind = Operation::Kind::Reset;
    op->address = *octets;
    op->resetDone = std::move(done);
    op->sentAt = Clock::now();
    op->countFrom = op->sentAt + guard;
    op->deadline = op->sentAt + deadline;
    op->sweeps = 1;
    op->nextSweep = op->sentAt + SweepOffset(1);
    m_operations.push_back(std::move(op));
    // A watched list keeps its rows: the silent ones stay grey until they answer again.
    OperationSweep(!m_watch);
    Schedule();
}

void DiscoveryEngine::OperationSweep(bool clear)
{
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
        if (m_judgeAt && now >= *m_judgeAt)
            JudgePendingSweep(now);
        if (now >= m_nextWatchSweep)
            WatchSweep(now);
    }
    bool sweepDue = false;
    std::vector<std::unique_ptr<Operation>> finished;
    for (auto it = m_operations.begin(); it != m_operations.end();) {
        Operation &op = **it;
        if (now >= op.deadline) {
            finished.push_back(std::move(*it));
            it = m_operations.erase(it);
            continue;
        }
        if (now >= op.nextSweep) {
            sweepDue = true;
            while (op.nextSweep <= now)
                op.nextSweep = op.sentAt + SweepOffset(++op.sweeps);
        }
        ++it;
    }
    if (sweepDue)
        OperationSweep(false);
    Schedule();
    Finish(finished);
}

void DiscoveryEngine::Schedule()
{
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
        const auto elapsed = std::chrono::ceil<std::chrono::milliseconds>(now - op->sentAt);
        if (op->kind == Operation::Kind::Change) {
            ChangeReport report;
            report.lastSeen = op->lastSeen;
            report.elapsed = elapsed;
            if (op->confirmed) {
                report.outcome = ChangeOutcome::Confirmed;
            } else if (op->lastSeen) {
                report.outcome = ChangeOutcome::Different;
                report.differing = DifferingFields(*op->lastSeen, op->request.settings);
            } else {
                report.outcome = ChangeOutcome::Silent;
            }
            if (op->changeDone)
                op->changeDone(report);
        } else {
            ResetReport report;
            report.lastSeen = op->lastSeen;
            report.elapsed = elapsed;
            report.outcome = op->confirmed ? ResetOutcome::Back : ResetOutcome::Silent;
            if (op->resetDone)
                op->resetDone(report);
        }
    }
}

// --- Watching ------------------------------------------------------------------------------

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
        else if (const auto *card = CardHolding(Interfaces(), event.module))
            event.interface = card->name;
    }
    if (m_observer.watchEvents)
        m_observer.watchEvents(events);
    events.clear();
}

// --- Sending -------------------------------------------------------------------------------

void DiscoveryEngine::SendSetupRequests(const std::vector<QuobitUtils::InterfaceEntry> &interfaces)
{
    const auto covered = Covered(interfaces);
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
