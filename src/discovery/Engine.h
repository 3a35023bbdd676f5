#pragma once
// The discovery engine: the program's one endpoint and its device table, for the window and the
// command line alike.
//
// Data flows one way: socket -> listener thread -> one posted batch -> device table -> owner.
// The owner hands the engine a post function that runs a closure on the owner's thread (the
// window a queued QMetaObject::invokeMethod, the command line an OwnerLoop). Every batch, every
// timer of a pending change or reset and every callback runs there; nothing else touches the
// table, so the owner reads it without locks. Every public member is called on that thread.

#include "discovery/ChangeTracker.h"
#include "discovery/DeviceTable.h"
#include "discovery/OwnerLoop.h"
#include "discovery/Sweep.h"
#include "discovery/UdpEndpoint.h"
#include "discovery/Watch.h"
#include "protocol/Datagram.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace netvia {

class Alarm;

// What handling one batch did to the table: one result per datagram handled, in the order they
// arrived. Records [recordsBefore, Devices().size()) are new; any other index was refreshed.
struct BatchReport
{
    std::span<const ReplyResult> results;
    std::size_t recordsBefore = 0;
    // What each datagram of results said: a record holds only a MAC's latest answer, and a
    // cloned MAC answers from two addresses in one batch.
    std::span<const ModuleSettings> answers{};
};

class DiscoveryEngine
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds DefaultDeadline{3000};

    struct Options
    {
        UdpEndpoint::Options endpoint; // 0.0.0.0:2106
        // The PC's interfaces, read for every sweep (the batches that follow judge replies by
        // that reading); the real list when empty.
        InterfaceProvider interfaces;
        // Which of them sweeps (and a "CHANGE") cover: their directed broadcasts, and the limited
        // broadcast out of their cards; all when empty.
        std::function<bool(const QuobitUtils::InterfaceEntry &)> sweepFilter;
        // More "SETUP" targets (unicast or broadcast addresses), sent after the sweep's own.
        std::vector<std::string> extraTargets;
    };

    // Tells the owner what changed; every member is optional and runs on the owner's thread.
    struct Observer
    {
        std::function<void()> aboutToClear; // the table is about to be emptied
        std::function<void()> cleared;      // it has been
        std::function<void(const BatchReport &)> batchHandled;
        // A sweep the engine made on its own (after a "CHANGE" or "RESET"), or the "CHANGE"
        // itself, failed for some targets; the others were sent and the operation goes on.
        std::function<void(const SweepError &)> sweepFailed;
        // While watching: what a batch or the end of a sweep told about the modules, in order.
        std::function<void(const std::vector<WatchEvent> &)> watchEvents;
        // The listener stopped on a failure of the system's (its wait failed): nothing more will
        // be heard. Told once; the error carries the system's own code and text.
        std::function<void(const SocketError &)> listenerFailed;
        // A sweep's "SETUP"s were sent; a target that failed is told apart (SweepError).
        std::function<void()> setupSent;
    };

    struct WatchOptions
    {
        std::chrono::milliseconds interval{5000}; // from one sweep's start to the next
        int goneAfter = WatchList::DefaultGoneAfter; // sweeps missed in a row
        // How long after the next sweep starts a sweep's late replies still count for it (at
        // most half the interval).
        std::chrono::milliseconds quiet{250};
    };

    // Binds the endpoint and starts its listener; throws SocketError (BindErrorMessage when the
    // port is taken). post must be callable from any thread.
    explicit DiscoveryEngine(PostFunction post, Options options = {});
    // Stops the listener and the timer; pending operations end without a callback, and batches
    // already posted are dropped when they run.
    ~DiscoveryEngine();
    DiscoveryEngine(const DiscoveryEngine &) = delete;
    DiscoveryEngine &operator=(const DiscoveryEngine &) = delete;

    void SetObserver(Observer observer);

    // Sends one datagram to address:2102 from the endpoint, as the window's own commands go: the
    // limited broadcast out of every interface (SweepError listing every failure once all were
    // tried), any other address once (SocketError).
    void SendUdpBroadcast(std::string_view address, std::span<const std::uint8_t> payload);

    // Empties the table without sending anything.
    void Clear() { ClearTable(); }
    // Handles a batch as if the listener had handed it over (a benchmark's own replies, say).
    void Handle(const DatagramBatch &batch) { HandleBatch(batch); }

    // Empties the table, then sends "SETUP" to each covered network's directed broadcast, to
    // 255.255.255.255 out of each covered interface, and to the extra targets, in that order.
    // Throws SweepError once every target was tried if some failed.
    void Sweep();
    // Sends the same "SETUP" requests again, keeping the table: for a module that may have been
    // restarting during the last sweep. Throws SweepError as Sweep does.
    void SweepAgain();

    // Sends the "CHANGE" to 255.255.255.255 out of every interface sweeps cover, then sweeps at
    // once (emptying the table, as a refresh after a change always did) and again 250, 500 and 1000
    // ms later and every 500 ms after that, until the module answers with the request's MAC (or its
    // old one) and every new value, or the deadline passes. done runs once, on the owner's thread,
    // never from within this call. Throws SweepError when the "CHANGE" could not be sent out of any
    // interface (done never runs); failures on some of them go to the observer.
    //
    // An answer counts only when the listener read it after the "CHANGE" went out: a reply
    // already on its way (read before, or handed over in a batch posted before) answered an
    // older request. Where the module is slow to answer (AnswerDelay over 10 ms), a reply read
    // sooner after the "CHANGE" than that delay, less 10 ms and at most 1 s, does not count
    // either: an answer to a request sent after the "CHANGE" cannot come sooner, one sent
    // before can.
    using ChangeDone = std::function<void(const ChangeReport &)>;
    void Change(const ChangeCommand &request, ChangeDone done,
                std::chrono::milliseconds deadline = DefaultDeadline);

    // Sends "RESET" to the address (the module's IP), then sweeps as Change does until the
    // target goes silent for a whole sweep and answers again, or the deadline passes. The target
    // is the module with that MAC; without one, the only record listed at the address, else the
    // first module heard there after the "RESET". An answer of another module that shares the
    // address never counts. Without done it only sends. Throws SocketError when the address is
    // not dotted IPv4 text or the "RESET" cannot be sent.
    using ResetDone = std::function<void(const ResetReport &)>;
    void Reset(std::string_view address, ResetDone done,
               std::chrono::milliseconds deadline = DefaultDeadline,
               std::optional<std::array<std::uint8_t, 6>> target = std::nullopt);

    // Sends the "CHANGE" as Change does and returns the time it went out (the clock right after
    // the send), without a pending operation, a sweep or a callback: for a caller that changes
    // many modules and confirms them all with its own sweeps (SweepAgain). An answer read before
    // the returned time never confirms it (compare LastReadAfter). Throws as Change does.
    Clock::time_point SendChange(const ChangeCommand &request);

    bool Busy() const { return !m_operations.empty(); }
    // The listener's failure, once the observer was told of it.
    const std::optional<SocketError> &ListenerError() const { return m_listenerError; }

    // Watching: sweeps now and then every interval without emptying the table, and tells the
    // observer's watchEvents what each reply and each ended sweep changed. What the table lists
    // already is taken in as heard, without events. Called again while watching, it takes the
    // new interval (and starts over when goneAfter differs). Sweeps, operations and Clear go on
    // as before meanwhile: what the watch knows is kept by MAC, not by row. A sweep is judged
    // shortly after the next one started (WatchOptions::quiet, or half the interval if shorter),
    // so that a reply read before that start is handled and counted for it however busy the
    // owner.
    void Watch(WatchOptions options);
    void StopWatching();
    bool Watching() const { return m_watch != nullptr; }
    const WatchList *Watched() const { return m_watch.get(); }
    // While watching, when the record's module last answered, if it is gone (missed the sweeps).
    std::optional<Clock::time_point> SilentSince(std::size_t index) const;

    const DeviceTable &Devices() const { return m_table; }
    // What the record's last reply said about the PC's networks.
    RowImage Image(std::size_t index) const { return m_images[index]; }
    // The record's values as numbers.
    ModuleSettings Settings(std::size_t index) const;
    // The name of the PC's card the record's latest reply arrived on ("eth0", "Ethernet 2");
    // where the system did not say, the card whose network holds the module; empty when none.
    std::string InterfaceName(std::size_t index) const;
    // That card itself, as the last reading of the PC's interfaces has it.
    std::optional<QuobitUtils::InterfaceEntry> Card(std::size_t index) const;
    // How long the module took to answer the sweep that listed it: from the first "SETUP" sent
    // after the table was last emptied to the listener reading the module's first reply (more
    // than its delay when it missed that request and answered a later one).
    std::chrono::milliseconds AnswerDelay(std::size_t index) const;
    // When the listener read the record's first reply, and its latest one.
    Clock::time_point FirstHeard(std::size_t index) const { return m_firstRead[index]; }
    Clock::time_point LastHeard(std::size_t index) const { return m_lastRead[index]; }
    // The listener read the record's latest reply no earlier than this: a reply whose time lies
    // before a request was sent may have answered an older one.
    Clock::time_point LastReadAfter(std::size_t index) const { return m_lastReadAfter[index]; }
    // Index of the record with this MAC, or none.
    std::optional<std::size_t> Find(const std::array<std::uint8_t, 6> &mac) const;

    // Replies handled since the engine started, and when the first "SETUP" went out.
    std::size_t RepliesHandled() const { return m_repliesHandled; }
    std::optional<Clock::time_point> FirstSetupSent() const { return m_firstSetup; }

private:
    struct Operation;

    void HandleBatch(const DatagramBatch &batch);
    void ClearTable();
    // A sweep made for a pending operation; failures go to the observer.
    void OperationSweep(bool clear);
    void OnTimer();
    void Schedule();
    void WatchSweep(Clock::time_point now);
    void JudgePendingSweep(Clock::time_point now);
    void TellWatchEvents(std::vector<WatchEvent> &events);
    void Finish(std::vector<std::unique_ptr<Operation>> &finished);
    // Reads the PC's interfaces and keeps the reading for the batches that follow.
    std::vector<QuobitUtils::InterfaceEntry> ReadInterfaces();
    const InterfaceSnapshot &Interfaces();
    // The interfaces sweeps cover (Options::sweepFilter).
    std::vector<QuobitUtils::InterfaceEntry>
    Covered(const std::vector<QuobitUtils::InterfaceEntry> &interfaces) const;

    // Everything the engine sends goes through these.
    void SendSetupRequests(const std::vector<QuobitUtils::InterfaceEntry> &interfaces);
    void SendToEveryModule(std::span<const std::uint8_t> payload);
    void SendTo(std::string_view address, std::span<const std::uint8_t> payload);

    PostFunction m_post;
    Options m_options;
    Observer m_observer;
    DeviceTable m_table;
    std::vector<RowImage> m_images;                  // per record
    std::vector<Clock::time_point> m_firstRead;      // per record: its first reply's read time
    std::vector<Clock::time_point> m_lastRead;       // per record: its latest reply's read time
    // per record: its latest reply was read no earlier than this
    std::vector<Clock::time_point> m_lastReadAfter;
    std::vector<unsigned> m_receivedOn; // per record: the interface its latest reply came in on
    std::vector<Clock::time_point> m_lastMoved; // per record: its reply came from a new address
    std::optional<InterfaceSnapshot> m_interfaces; // the last reading of the PC's interfaces
    std::optional<Clock::time_point> m_listingSweep; // first "SETUP" since the table was emptied
    std::vector<ReplyResult> m_results;              // reused for each batch
    std::vector<ModuleSettings> m_answers;           // reused for each batch, beside m_results
    std::vector<std::unique_ptr<Operation>> m_operations;
    std::size_t m_repliesHandled = 0;
    std::optional<Clock::time_point> m_firstSetup;
    std::optional<SocketError> m_listenerError;

    std::unique_ptr<WatchList> m_watch;
    WatchOptions m_watchOptions;
    Clock::time_point m_nextWatchSweep;
    std::optional<Clock::time_point> m_judgeAt; // when m_judgeSweep is judged
    std::int64_t m_judgeSweep = 0;
    Clock::time_point m_sweepStart;  // the latest watch sweep's start
    Clock::time_point m_judgedStart; // the start of the sweep m_judgeSweep
    std::vector<WatchEvent> m_events; // reused

    // Closures posted to the owner hold this weakly and do nothing once the engine is gone.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    std::unique_ptr<Alarm> m_alarm;
    std::unique_ptr<UdpEndpoint> m_endpoint; // last: its listener stops first
};

} // namespace netvia
