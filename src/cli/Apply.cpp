/*
 * Brings modules to the values of a plan: it reads and checks the plan, sweeps the network, and
 * sends a CHANGE only to modules whose values differ. Execute runs these stages in a fixed order,
 * since the checks need the sweep and the sends need the checks. Replies arrive through OnBatch,
 * which merely collects them during the first sweep and, once Provision has set m_provisioning,
 * moves modules on to their outcome. Provision then alternates paced sends from m_queue,
 * confirming sweeps and waits in m_loop until nothing is left to wait for. The journal records how
 * modules move on and gives a later run their earlier send counts.
 */
#include "Apply.h"

#include "Console.h"
#include "Session.h"
#include "discovery/Engine.h"
#include "discovery/OwnerLoop.h"
#include "inventory/ApplyReport.h"
#include "inventory/Journal.h"
#include "inventory/Occupancy.h"
#include "inventory/Output.h"
#include "inventory/Plan.h"
#include "inventory/Values.h"
#include "netutil/Utf8Path.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <numeric>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace netvia::cli {

struct ApplyCommand::Args
{
    CLI::App *command = nullptr;
    std::string plan;
    std::string pool;
    std::string journal;
    bool dryRun = false;
    bool force = false;
    bool json = false;
    double rate = 100;
    int timeoutMs = 0; // 0: scaled to the plan
    double waitAbsent = 0;
    std::vector<std::string> targets;
    std::vector<std::string> interfaces;
};

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

// These become the program's exit status. A run stopped by a signal returns 128 plus the signal's
// number instead, which stays clear of these values.
enum Status { Success = 0, Failed = 1, PlanErrors = 2, PortBusy = 3 };

// The first sweep ends once every planned module is listed (or the later sweeps for missing
// ones are out) and nothing has answered for this long: every answer to it is in before the
// first "CHANGE" goes out.
constexpr milliseconds SweepQuiet = 100ms;
// Sent again for planned modules that have not answered, as a module may have been restarting.
constexpr milliseconds SweepAgainAt[] = {250ms, 1000ms};
// The first sweep ends here at the latest, however busy the network.
constexpr milliseconds SweepLimit = 5s;
// A module that still answers with other values this long after its "CHANGE" did not take it
// (a module that applies a change by restarting is silent meanwhile, not different).
constexpr milliseconds DifferentAfter = 1s;
// How often --wait-absent sweeps for the modules still missing.
constexpr milliseconds AbsentSweepEvery = 1s;

// When the k-th confirming sweep goes out after the last "CHANGE": as after any change.
milliseconds ConfirmSweepAt(std::size_t k)
{
    return tracking::SweepOffset(static_cast<int>(k));
}

using State = ApplyState;

// One module of the plan during a run: its outcome, and where the run stands with it.
struct Module : ApplyOutcome
{
    // The record is an index into the engine's device table, empty while the module is absent. The
    // tracker is made anew by each send, so a module in state Sent always has one.
    std::optional<std::size_t> record;    // the table's record it was found as
    std::optional<ChangeTracker> tracker; // its latest "CHANGE"
};

// State of a single run. Each module points at its entry in m_plan.entries, and m_byMac and
// m_queue hold indexes into m_modules, so neither vector may grow, shrink or be reordered once
// TakeFirstSweep has filled m_modules.
class ApplyRun
{
public:
    explicit ApplyRun(const ApplyCommand::Args &args)
        : m_args(args)
    {
    }

    int Execute();

private:
    // Setup.
    std::optional<int> ReadAndCheckPlan();
    std::optional<int> Open();
    void Sweep(bool again);
    milliseconds AnswerDelay(std::size_t record) const;
    void FirstSweep();
    void TakeFirstSweep();
    void ForgiveConflicts();
    std::vector<PlanProblem> NetworkProblems(const std::vector<std::size_t> &entries,
                                             const SweptModules &swept);

    // The run.
    void OnBatch(const BatchReport &report);
    void Found(Module &module, std::size_t record);
    void FoundLate(Module &module, std::size_t record);
    void Enqueue(Module &module);
    void SendDue(Clock::time_point now);
    Clock::time_point NextSendDue() const;
    void Settle(Module &module, State state);
    void Record(const Module &module, nlohmann::ordered_json extra = {});
    int Provision();
    int Interrupted();

    // Output.
    void TellPlanProblems();
    int RefusePlan();
    int DryRun();
    int Report();
    ApplyOutcomes Outcomes() const;
    std::string DifferenceText(const Module &module) const;

    const ApplyCommand::Args &m_args;
    Plan m_plan;
    std::vector<Ipv4> m_pcAddresses;
    std::string m_journalPath;
    std::vector<Module> m_modules;
    std::unordered_map<std::uint64_t, std::size_t> m_byMac; // current and planned MAC -> module

    OwnerLoop m_loop;
    std::unique_ptr<DiscoveryEngine> m_engine;
    std::unique_ptr<Journal> m_journal;
    Progress m_progress;
    Clock::time_point m_start;
    bool m_provisioning = false; // after the first sweep: answers move modules on
    Clock::time_point m_lastAnswer;
    std::size_t m_sweeps = 0;
    Clock::time_point m_lastSweep;
    // Appended in time order, which the binary search in AnswerDelay relies on.
    std::vector<Clock::time_point> m_sweepTimes; // when each sweep began, oldest first

    std::deque<std::size_t> m_queue; // modules to send a "CHANGE" to, in plan order
    Clock::time_point m_paceStart;   // the pace of the sends counts from here
    // Sends since m_paceStart, not of the whole run: Provision sets it back to zero whenever the
    // queue is empty, while m_changesSent keeps the total.
    std::size_t m_pacedSends = 0;
    std::optional<Clock::time_point> m_lastSend;
    Clock::time_point m_waveEnd; // when the queue last ran empty
    std::size_t m_confirmSweeps = 0;
    std::size_t m_changesSent = 0;
    // Goes up in SendDue and down in Settle, so it equals the number of modules in state Sent;
    // Provision keeps confirming while it is above zero.
    std::size_t m_pending = 0; // sent, not yet settled
    std::size_t m_absent = 0;
    std::size_t m_settled = 0;
    // Never reset: after one failed send the queue is dropped and this run sends no further
    // CHANGE.
    bool m_sendFailed = false;
    std::vector<ModuleSettings> m_answers; // every MAC and address pair that answered
    std::unordered_map<std::uint64_t, std::vector<Ipv4>> m_answerIps; // by MAC
};

// An empty result means go on; a value is the exit status to end with. The pool is dealt out here
// against the PC's own addresses alone, so that CheckPlan already sees an address for those
// modules. TakeFirstSweep deals it out again once the addresses in use are known.
std::optional<int> ApplyRun::ReadAndCheckPlan()
{
    std::ifstream in(PathFromUtf8(m_args.plan), std::ios::binary);
    if (!in) {
        Error("cannot read the plan " + m_args.plan + ": " + std::strerror(errno));
        return PlanErrors;
    }
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    m_plan = ReadPlan(m_args.plan, text);
    m_pcAddresses = PcAddresses();
    if (!m_args.pool.empty())
        AssignPool(m_plan, ParseRange(m_args.pool), m_pcAddresses);
    CheckPlan(m_plan);
    return std::nullopt;
}

// The observer is handed over at opening, so no batch can be handled before OnBatch is in place.
// Like ReadAndCheckPlan, it returns a status only when the run has to end.
std::optional<int> ApplyRun::Open()
{
    DiscoveryEngine::Observer observer;
    observer.batchHandled = [this](const BatchReport &report) { OnBatch(report); };
    return OpenEngine(m_loop, m_args.targets, m_args.interfaces, m_engine, std::move(observer));
}

// How long the module took to answer: from the latest sweep sent before its first reply was read
// to that reading.
milliseconds ApplyRun::AnswerDelay(std::size_t record) const
{
    // With sweeps at 0, 250 and 1000 ms and a first reply read at 310 ms, upper_bound stops at
    // 1000, the one before it is 250, and the delay is 60 ms. A reply read before any sweep counts
    // as no delay.
    const Clock::time_point heard = m_engine->FirstHeard(record);
    const auto asked = std::upper_bound(m_sweepTimes.begin(), m_sweepTimes.end(), heard);
    if (asked == m_sweepTimes.begin())
        return 0ms;
    return std::chrono::duration_cast<milliseconds>(heard - *std::prev(asked));
}

// The time is taken before the requests go out, so a reply to this sweep can't appear older than
// the sweep itself. A failed sweep is only a warning: it still counts in m_sweeps and the times,
// which keeps the callers' schedules moving instead of retrying at once.
void ApplyRun::Sweep(bool again)
{
    ++m_sweeps;
    m_lastSweep = Clock::now();
    m_sweepTimes.push_back(m_lastSweep);
    try {
        if (again)
            m_engine->SweepAgain();
        else
            m_engine->Sweep();
    } catch (const SweepError &error) {
        WarnSweepFailures(error);
    }
}

void ApplyRun::FirstSweep()
{
    // Counts entries listed under neither their current nor their planned MAC. A module that took
    // its new MAC in an earlier run therefore counts as present, and a rerun does not wait for the
    // old MAC.
    const auto missing = [&] {
        std::size_t count = 0;
        for (const PlanEntry &entry : m_plan.entries)
            count += !m_engine->Find(entry.mac) && !m_engine->Find(entry.PlannedMac());
        return count;
    };
    const Clock::time_point start = Clock::now();
    m_lastAnswer = start;
    Sweep(false);
    std::size_t again = 0;
    for (;;) {
        const Clock::time_point now = Clock::now();
        const std::size_t left = missing();
        m_progress.Show("Sweeping... " + std::to_string(m_engine->Devices().size()) +
                        " modules answered, " + std::to_string(m_plan.entries.size() - left) +
                        " of " + std::to_string(m_plan.entries.size()) + " planned");
        // Once every planned module is listed, only the quiet period is left: if the last answer
        // came at 40 ms, the sweep ends at 140 ms, and each further batch, planned or not, moves
        // that end. The limit from the start bounds it on a network that never falls quiet.
        const bool asked = left == 0 || again == std::size(SweepAgainAt);
        if ((asked && now >= m_lastAnswer + SweepQuiet) || now >= start + SweepLimit)
            break;
        if (!asked && now >= start + SweepAgainAt[again]) {
            Sweep(true);
            ++again;
            continue;
        }
        // The loop may sleep no longer than the next moment at which one of the conditions above
        // can change: the limit, the end of the quiet period, or the next repeated sweep. Replies
        // are taken in meanwhile and the conditions are then tested afresh.
        Clock::time_point wake = start + SweepLimit;
        wake = std::min(wake, asked ? m_lastAnswer + SweepQuiet : start + SweepAgainAt[again]);
        m_loop.RunOnce(wake);
    }
    m_progress.Clear();
}

void ApplyRun::TakeFirstSweep()
{
    // Filled in the order of the engine's table, so an index that Locate returns for this list is
    // also the engine's record number. Skipping or sorting records here would attach plan entries
    // to the wrong modules.
    std::vector<ModuleSettings> found;
    for (std::size_t i = 0; i < m_engine->Devices().size(); ++i)
        found.push_back(m_engine->Settings(i));
    if (!m_args.pool.empty() && !m_plan.HasErrors()) {
        // The pool skips the PC's addresses and those of the modules the plan leaves alone;
        // the plan's own modules may move, so their addresses stay free for a rerun.
        std::vector<Ipv4> avoid = m_pcAddresses;
        // A first look at the sweep, just to tell planned modules from the others. It has to come
        // before AssignPool, because the addresses to avoid depend on which records the plan
        // claims.
        const SweptModules before(m_plan, found);
        for (std::size_t i = 0; i < found.size(); ++i) {
            bool planned = false;
            for (const PlanEntry &entry : m_plan.entries)
                planned |= before.Locate(entry) == i;
            if (!planned)
                avoid.push_back(found[i].ip);
        }
        AssignPool(m_plan, ParseRange(m_args.pool), avoid);
    }
    // Built after the pool is dealt out, so the checks judge the final addresses. It also gets
    // every MAC and address pair that answered, since the device table alone shows a cloned MAC
    // once.
    const SweptModules swept(m_plan, std::move(found), m_pcAddresses, m_answers);
    KeepSpreadsheetNames(m_plan, swept, m_args.force);
    swept.CheckAll(m_plan);
    std::vector<std::size_t> entries(m_plan.entries.size());
    std::iota(entries.begin(), entries.end(), std::size_t{0});
    const std::vector<PlanProblem> network = NetworkProblems(entries, swept);
    m_plan.problems.insert(m_plan.problems.end(), network.begin(), network.end());
    // Comes after both the sweep's checks and the network's have added their findings, and before
    // Execute asks HasErrors: with --force, conflicts from either source have become warnings by
    // then.
    ForgiveConflicts();

    // Sized once, before indexes and pointers to its elements are taken. This happens even when
    // the plan has errors; Execute refuses it afterwards.
    m_modules.resize(m_plan.entries.size());
    for (std::size_t i = 0; i < m_plan.entries.size(); ++i) {
        Module &module = m_modules[i];
        module.entry = &m_plan.entries[i];
        // Both MACs lead to the same module, because a module that takes a new MAC answers its
        // confirming sweep under that one. Where the MAC stays, the second assignment repeats the
        // first.
        m_byMac[MacNumber(module.entry->mac)] = i;
        m_byMac[MacNumber(module.entry->PlannedMac())] = i;
        if (const auto record = swept.Locate(*module.entry)) {
            Found(module, *record);
        } else {
            module.state = State::Absent;
            ++m_absent;
        }
    }
}

// The module answered as this record: what it holds now, and whether that is its plan already.
void ApplyRun::Found(Module &module, std::size_t record)
{
    // Needs a record number of the current table. The planned values are the module's present ones
    // with the entry's edits laid over them, so a field the plan leaves empty can't count as a
    // difference. Confirmed with no sends is how "already as planned" is told from a confirmed
    // CHANGE later. Counting and journaling are left to the callers.
    module.record = record;
    module.found = true;
    module.before = m_engine->Settings(record);
    module.planned = ApplyEdits(module.before, module.entry->edits);
    module.already = DifferingFields(module.before, module.planned).empty();
    module.state = module.already ? State::Confirmed : State::Planned;
    module.detail = module.already ? "already as planned" : "";
}

// A module found after the first sweep (--wait-absent): checked as the first sweep checked the
// others, then queued for its "CHANGE" unless it holds its plan already.
void ApplyRun::FoundLate(Module &module, std::size_t record)
{
    // Done first and for every result, refused or not: the module has answered, so Provision must
    // stop waiting for it.
    --m_absent;
    std::vector<ModuleSettings> found;
    for (std::size_t i = 0; i < m_engine->Devices().size(); ++i)
        found.push_back(m_engine->Settings(i));
    const SweptModules swept(m_plan, std::move(found), m_pcAddresses, m_answers);
    std::string errors;
    // The entry's index comes from its address, which works because module.entry points into
    // m_plan.entries.
    const auto entry = static_cast<std::size_t>(module.entry - m_plan.entries.data());
    std::vector<PlanProblem> problems = swept.Check(entry);
    const std::vector<PlanProblem> network = NetworkProblems({entry}, swept);
    problems.insert(problems.end(), network.begin(), network.end());
    // These findings do not pass through ForgiveConflicts, so --force is applied here: a conflict
    // is told and passed over with it, and is an error without it. The errors are joined into one
    // text, as they become a single reason for this module.
    for (const PlanProblem &problem : problems) {
        if (problem.warning || (problem.conflict && m_args.force))
            Warning(MacWithColons(module.entry->mac) + ": " + problem.message);
        else
            errors += (errors.empty() ? "" : "; ") + problem.message;
    }
    Found(module, record);
    if (!errors.empty()) {
        Error(m_plan.path + ":" + std::to_string(module.entry->line) + ": error: " + errors +
              "; nothing sent to " + MacWithColons(module.entry->mac));
        module.state = State::Absent; // as far as the plan goes
        // Set before Settle, which journals the module with this text as its reason. Settling it
        // as Refused affects this module alone; the run goes on with the others.
        module.detail = errors;
        Settle(module, State::Refused);
        return;
    }
    Enqueue(module);
}

// What the PC's network says about the new addresses of these entries' modules (those the sweep
// listed): one that a host which is no module holds, asked by ARP probes side by side, is a
// conflict; one on none of the PC's networks, a warning. Only modules whose address changes are
// probed: a plan that moves none waits for nothing.
std::vector<PlanProblem> ApplyRun::NetworkProblems(const std::vector<std::size_t> &entries,
                                                   const SweptModules &swept)
{
    // Here moved, changes and later holders run in parallel: index i means the same module in all
    // three. Entries the sweep did not find are left out, since without their current address
    // nobody can tell whether they move.
    std::vector<std::size_t> moved;
    std::vector<AddressChange> changes;
    for (const std::size_t e : entries) {
        const auto record = swept.Locate(m_plan.entries[e]);
        if (!record)
            continue;
        const ModuleSettings &current = swept.Found()[*record];
        const ModuleSettings planned = ApplyEdits(current, m_plan.entries[e].edits);
        if (planned.ip == current.ip)
            continue;
        moved.push_back(e);
        // The card goes along so that the question is asked where the module itself was heard.
        changes.push_back({current, planned, m_engine->Card(*record)});
    }
    std::vector<PlanProblem> problems;
    if (moved.empty())
        return problems;
    const auto cards = QuobitUtils::ReadInterfaceList();
    const std::vector<PcNetwork> pc = PcNetworksOf(cards);
    // The full list of answers is preferred because it has both addresses of a cloned MAC; the
    // table's records serve when no answers were collected.
    const std::vector<ModuleSettings> &answers = m_answers.empty() ? swept.Found() : m_answers;
    m_progress.Show("Asking the segment about " +
                    Counted(moved.size(), "new address", "new addresses") + "...");
    const auto holders = CheckAddressHolders(changes, {answers, pc});
    m_progress.Clear();
    for (std::size_t i = 0; i < moved.size(); ++i) {
        const PlanEntry &entry = m_plan.entries[moved[i]];
        // "ip 10.1.3.10 (from --pool) is ...": the finding's text starts with the address.
        const auto text = [&](const ValueFinding &finding) {
            const std::string address = DottedText(changes[i].proposed.ip);
            return "ip " + address + (entry.ipFromPool ? " (from --pool)" : "") +
                   finding.message.substr(address.size());
        };
        if (holders[i]) {
            // A held address is marked as a conflict, which --force can turn into a warning. The
            // reach finding below is a warning from the start and never blocks a plan.
            problems.push_back(m_plan.About(entry, text(*holders[i])));
            problems.back().conflict = true;
        }
        if (const auto off = CheckPcReach(changes[i].current, changes[i].proposed, cards))
            problems.push_back(m_plan.About(entry, text(*off), true));
    }
    return problems;
}

// Journals a module just found, and queues it for its "CHANGE" when it needs one.
void ApplyRun::Enqueue(Module &module)
{
    // Counted here and not through Settle, because no CHANGE was pending. The extra "already" key
    // tells this confirmed line in the journal from one that followed a CHANGE.
    if (module.already) {
        ++m_settled;
        Record(module, {{"already", true}});
        return;
    }
    Record(module);
    // The index is the element's distance from the start of m_modules, so the argument must be an
    // element of that vector and not a copy.
    m_queue.push_back(static_cast<std::size_t>(&module - m_modules.data()));
}

// Needs an open journal. The fields depend on the module's state, so callers set state, sends,
// seen and detail first; a module in state Different must have seen filled. Keys in extra are
// written last and replace fields of the same name.
void ApplyRun::Record(const Module &module, nlohmann::ordered_json extra)
{
    nlohmann::ordered_json record;
    record["mac"] = MacWithColons(module.entry->mac);
    record["state"] = ApplyStateName(module.state);
    record["line"] = module.entry->line;
    switch (module.state) {
    case State::Planned:
        record["current"] = ChangeSettingsJson(module.before);
        record["planned"] = ChangeSettingsJson(module.planned);
        break;
    case State::Sent:
        // Numbered across runs: after two sends in earlier runs, the first one of this run is
        // attempt 3. SendDue counts the send before it records it.
        record["attempt"] = module.earlierSends + module.sends;
        break;
    case State::Different:
        record["seen"] = ChangeSettingsJson(*module.seen);
        record["differing"] = nlohmann::ordered_json::array();
        for (const SettingField field : DifferingFields(*module.seen, module.planned))
            record["differing"].push_back(FieldName(field));
        break;
    case State::Refused:
        record["reason"] = module.detail;
        break;
    default:
        break;
    }
    for (const auto &[key, value] : extra.items())
        record[key] = value;
    m_journal->Append(record);
}

// Gives a module its final outcome and must be called once for each, or m_settled would count it
// twice. OnBatch keeps to this by passing over modules that are no longer Sent, so one settled as
// Different stays so even if it later answers with its planned values.
void ApplyRun::Settle(Module &module, State state)
{
    // Looks at the old state, so it has to come before the assignment below. A module refused
    // before any send was never pending and must not lower the count.
    if (module.state == State::Sent)
        --m_pending;
    module.state = state;
    ++m_settled;
    if (state == State::Different)
        module.detail = DifferenceText(module);
    else if (state == State::Silent)
        module.detail = "no answer after its CHANGE";
    if (m_journal)
        Record(module);
}

void ApplyRun::OnBatch(const BatchReport &report)
{
    m_lastAnswer = Clock::now();
    // Every MAC and address pair, for the checks (a cloned MAC answers from two).
    for (const ModuleSettings &answer : report.answers) {
        auto &same = m_answerIps[MacNumber(answer.mac)];
        if (std::find(same.begin(), same.end(), answer.ip) == same.end()) {
            same.push_back(answer.ip);
            m_answers.push_back(answer);
        }
    }
    // During the first sweep m_modules is still empty and no check has run, so answers are only
    // gathered up to here.
    if (!m_provisioning)
        return;
    for (const ReplyResult &result : report.results) {
        const ModuleSettings seen = m_engine->Settings(result.index);
        // Looked up by the MAC the module answers with now, old or new. Answers of modules outside
        // the plan end here.
        const auto at = m_byMac.find(MacNumber(seen.mac));
        if (at == m_byMac.end())
            continue;
        Module &module = m_modules[at->second];
        if (module.state == State::Absent) {
            // The wait counts from the start of the run, first sweep included. With the default of
            // 0 it is over at once, so a late module only gets its explanation and stays Absent.
            if (Clock::now() < m_start + std::chrono::duration_cast<milliseconds>(
                                             std::chrono::duration<double>(m_args.waitAbsent)))
                FoundLate(module, result.index);
            else
                module.detail = "not found by the first sweep, answered later (--wait-absent)";
            continue;
        }
        if (module.state != State::Sent)
            continue;
        // An answer the tracker does not accept leaves the module as it was: seen keeps its value
        // and the module stays pending for a later sweep.
        if (!module.tracker->Answer(seen, m_engine->LastReadAfter(result.index)))
            continue;
        module.seen = seen;
        // Matching values settle the module at once, while differing ones do so only after
        // DifferentAfter. Until then it stays Sent, because it may simply not have applied its
        // CHANGE yet.
        if (module.tracker->Confirmed())
            Settle(module, State::Confirmed);
        else if (module.tracker->DifferentFor(DifferentAfter))
            Settle(module, State::Different);
    }
}

// The n-th "CHANGE" of a wave goes out n / rate seconds after the wave began.
Clock::time_point ApplyRun::NextSendDue() const
{
    // At rate 500 the send after 250 others is due 500 ms after the start of the wave. Counting
    // from that start, not from the previous send, keeps one late wake-up from delaying all the
    // sends behind it.
    return m_paceStart + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                             static_cast<double>(m_pacedSends) / m_args.rate));
}

void ApplyRun::SendDue(Clock::time_point now)
{
    // Sends everything due at the given time and then returns, so replies are read between bursts.
    // At rate 500, a call 9 ms into the wave sends the five due at 0, 2, 4, 6 and 8 ms; the next
    // one, due at 10 ms, waits for another call.
    while (!m_queue.empty() && !m_sendFailed) {
        if (now < NextSendDue())
            return;
        Module &module = m_modules[m_queue.front()];
        // Addressed by the MAC the module has now; a new MAC, if planned, is among the values it
        // carries.
        const ChangeCommand command{module.before.mac, module.planned};
        Clock::time_point sentAt;
        try {
            sentAt = m_engine->SendChange(command);
        } catch (const std::runtime_error &error) { // SweepError, SocketError
            // The module that failed is still at the front of the queue, so the loop below
            // explains it along with those behind it. They keep the state Planned, as nothing was
            // sent to them.
            Error("could not send a CHANGE: " + std::string(error.what()) +
                  "; nothing more is sent");
            m_sendFailed = true;
            for (const std::size_t waiting : m_queue)
                m_modules[waiting].detail = "not sent: " + std::string(error.what());
            m_queue.clear();
            return;
        }
        // Removed only after the send succeeded. The journal line follows for the same reason: an
        // attempt is recorded when it has really gone out.
        m_queue.pop_front();
        ++m_pacedSends;
        ++m_changesSent;
        ++module.sends;
        ++m_pending;
        m_lastSend = sentAt;
        // The guard comes from this module's own answer delay in the sweeps, so a slow module is
        // judged by its own pace and not by a common figure.
        module.tracker.emplace(command, sentAt, tracking::DelayGuard(AnswerDelay(*module.record)));
        module.state = State::Sent;
        Record(module);
        if (m_queue.empty()) {
            // The last send of a wave starts the confirming schedule from its first step. The
            // timeout counts from here too, for modules still pending from an earlier wave as
            // well.
            m_waveEnd = sentAt;
            m_confirmSweeps = 0;
        }
    }
}

// Each pass sends what is due, then either does one overdue task and starts over with a fresh
// time, or collects the earliest moment at which something will be due and sleeps until then. It
// ends when no such moment exists.
int ApplyRun::Provision()
{
    const std::size_t total = m_modules.size();
    // A plan of 200 modules gets 3200 ms by default, counted from the last CHANGE of the wave.
    const milliseconds timeout = m_args.timeoutMs > 0
                                     ? milliseconds(m_args.timeoutMs)
                                     : 3000ms + milliseconds(static_cast<long>(total));
    const auto waitAbsent = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(m_args.waitAbsent));
    const auto pace = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / m_args.rate));

    m_provisioning = true;
    for (;;) {
        Clock::time_point now = Clock::now();
        // Sends restart their pace when the queue fills again, never sooner than the pace
        // allows after the last one.
        if (!m_queue.empty() && m_pacedSends == 0)
            m_paceStart = m_lastSend ? std::max(now, *m_lastSend + pace) : now;
        SendDue(now);
        // Starting again from zero makes the next wave take a new m_paceStart. With the old one,
        // all the time spent idle would count as missed sends, and a late group of modules would
        // go out in one burst.
        if (m_queue.empty())
            m_pacedSends = 0;

        // Read again because sending may have taken noticeable time, and the deadlines below must
        // not be judged by the older value.
        now = Clock::now();
        const bool waiting = m_absent > 0 && now < m_start + waitAbsent;
        std::optional<Clock::time_point> wake;
        const auto wakeAt = [&](Clock::time_point t) { wake = wake ? std::min(*wake, t) : t; };

        if (m_queue.empty() && m_pending > 0) {
            // Every module of the wave is confirmed by the same sweeps.
            const Clock::time_point deadline = m_waveEnd + timeout;
            if (now >= deadline) {
                // Time is up for everyone still pending. Those the tracker has seen with other
                // values become Different, the rest Silent. That brings m_pending to zero, so the
                // next pass does not enter this branch again.
                for (Module &module : m_modules) {
                    if (module.state == State::Sent)
                        Settle(module,
                               module.tracker->Report(now).outcome == ChangeOutcome::Different
                                   ? State::Different
                                   : State::Silent);
                }
                continue;
            }
            const Clock::time_point next = m_waveEnd + ConfirmSweepAt(m_confirmSweeps);
            if (now >= next) {
                Sweep(true);
                // Steps past every confirming time already gone, so a loop that woke late makes
                // one sweep and not one for each time missed. This ends only because the offsets
                // grow beyond now as the step rises.
                while (m_waveEnd + ConfirmSweepAt(m_confirmSweeps) <= now)
                    ++m_confirmSweeps;
                continue;
            }
            wakeAt(std::min(next, deadline));
        }
        if (waiting) {
            // Measured from the latest sweep of either kind: a confirming sweep also reaches the
            // missing modules, so it puts this one off.
            const Clock::time_point next = m_lastSweep + AbsentSweepEvery;
            if (now >= next) {
                Sweep(true);
                continue;
            }
            // Waking at the end of the wait matters even with no sweep due: on that pass waiting
            // turns false and the run can finish.
            wakeAt(std::min(next, m_start + waitAbsent));
        }
        if (!m_queue.empty() && !m_sendFailed) {
            wakeAt(NextSendDue());
        }
        if (!wake)
            break; // nothing queued, nothing to confirm, nobody awaited

        // Catches a signal that came while this loop was busy and not waiting; one that comes
        // during the wait below arrives as Stopped. Both lead to the same ending.
        if (StopSignalReceived() != 0)
            return Interrupted();
        // Written out before each wait, so the changes recorded so far do not sit in memory while
        // the run sleeps.
        m_journal->Flush();
        std::string status = m_queue.empty() ? "Confirming" : "Sending";
        m_progress.Show(status + "... " + Counted(m_changesSent, "CHANGE", "CHANGEs") + " sent, " +
                        std::to_string(m_settled) + " of " + std::to_string(total) + " settled" +
                        (waiting ? ", waiting for " + Counted(m_absent, "module", "modules") : ""));
        try {
            m_loop.RunOnce(*wake);
        } catch (const Stopped &) {
            return Interrupted();
        } catch (const ListenerStopped &error) {
            // Without its listener the run can't confirm anything. The journal gets the reason
            // before the exception leaves, since Report will not be reached to write an end line.
            m_journal->Append({{"event", "failed"}, {"reason", error.what()}});
            m_journal->Flush(true);
            throw;
        }
    }
    m_progress.Clear();
    return Report();
}

// Stopped by SIGINT or SIGTERM: the journal knows every "CHANGE" sent, so the same command
// resumes the run; a script gets the usual status of a program ended by that signal.
int ApplyRun::Interrupted()
{
    const int signal = StopSignalReceived();
    m_progress.Clear();
    // This run's CHANGEs and what came of them; what earlier runs did, apart.
    std::size_t confirmed = 0, already = 0, earlierChanges = 0;
    for (const Module &module : m_modules) {
        if (module.state == State::Confirmed)
            ++(module.sends > 0 ? confirmed : already);
        earlierChanges += module.earlierSends;
    }
    const std::string name(SignalName(signal));
    m_journal->Append({{"event", "interrupted"},
                       {"signal", name},
                       {"changesSent", m_changesSent},
                       {"confirmed", confirmed},
                       {"pending", m_pending},
                       {"alreadyAsPlanned", already},
                       {"earlierChanges", earlierChanges}});
    m_journal->Flush(true);
    std::string earlier;
    if (earlierChanges > 0)
        earlier = "earlier runs sent " + Counted(earlierChanges, "CHANGE", "CHANGEs") + "; ";
    if (already > 0)
        earlier += Counted(already, "module was", "modules were") + " as planned already; ";
    Error("interrupted (" + name + "): " + earlier + (earlier.empty() ? "" : "this run: ") +
          Counted(m_changesSent, "CHANGE", "CHANGEs") + " sent, " + std::to_string(confirmed) +
          " confirmed, " + std::to_string(m_pending) +
          " pending: run the same command again to resume (journal: " + m_journal->Path() + ")");
    // SIGINT gives 130 and SIGTERM 143.
    return 128 + signal;
}

std::string ApplyRun::DifferenceText(const Module &module) const
{
    // Without an answer to compare there is nothing to tell. Otherwise the differing fields are
    // joined with semicolons, each with the value seen and the value planned.
    if (!module.seen)
        return {};
    std::string text;
    for (const SettingField field : DifferingFields(*module.seen, module.planned)) {
        text += (text.empty() ? "" : "; ") + std::string(FieldName(field)) + " is " +
                FieldText(*module.seen, field) + ", planned " + FieldText(module.planned, field);
    }
    return text;
}

// Reached before the journal is opened, so a dry run leaves no journal behind. It returns Success
// even when planned modules are missing; the printed document tells which.
int ApplyRun::DryRun()
{
    if (m_args.json)
        PrintDocument(DryRunDocument(m_plan.path, Outcomes()).dump(2) + "\n");
    else
        Print(DryRunText(m_plan.path, Outcomes()));
    return Success;
}

int ApplyRun::Report()
{
    const ApplyOutcomes modules = Outcomes();
    const ApplyTotals totals{m_changesSent, m_sweeps, Clock::now() - m_start};
    const nlohmann::ordered_json summary = ApplySummary(modules, totals);
    // The journal is completed before anything is printed, so trouble with the output can't cost
    // it the summary.
    m_journal->Append({{"event", "end"}, {"summary", summary}});
    m_journal->Flush(true);
    if (m_args.json)
        PrintDocument(ApplyDocument(m_plan.path, m_journal->Path(), modules, summary).dump(2) +
                      "\n");
    else
        Print(ApplyText(modules, totals));
    // Pushes the report out before the message below, so the two appear in this order when both
    // streams go to one place.
    std::fflush(stdout);
    // With 47 of 50 modules confirmed, 3 are open and the status is Failed. Absent, silent,
    // different, refused and unsent modules all count as open.
    const std::size_t open = m_modules.size() - summary["confirmed"].get<std::size_t>();
    if (open > 0) {
        Error(Counted(open, "planned module is", "planned modules are") +
              " not confirmed; run the same command again to retry (journal: " + m_journal->Path() +
              ")");
        return Failed;
    }
    return Success;
}

ApplyOutcomes ApplyRun::Outcomes() const
{
    // Holds pointers into m_modules, not copies: use the result while the run exists and its
    // modules stay in place.
    ApplyOutcomes outcomes;
    for (const Module &module : m_modules)
        outcomes.push_back(&module);
    return outcomes;
}

// With --force, an address or MAC held elsewhere is told and sent; without, it is refused with
// the way to insist.
void ApplyRun::ForgiveConflicts()
{
    for (PlanProblem &problem : m_plan.problems) {
        if (!problem.conflict || problem.warning)
            continue;
        if (m_args.force) {
            problem.warning = true;
            problem.message += "; going ahead (--force)";
        } else {
            problem.message += " (--force sends it anyway)";
        }
        // Cleared once dealt with, so a second call would not add the same words to the message
        // again.
        problem.conflict = false;
    }
}

// The plan's findings on stderr, each on its line; errors are kept for the error document.
void ApplyRun::TellPlanProblems()
{
    // The report comes as finished lines, so a warning is recognised by the marker in its text. A
    // change to that wording in Plan::Report has to be made here too.
    for (const std::string &line : m_plan.Report()) {
        if (line.find(": warning: ") != std::string::npos)
            Note(line);
        else
            Error(line);
    }
}

int ApplyRun::RefusePlan()
{
    TellPlanProblems();
    std::size_t errors = 0;
    for (const PlanProblem &problem : m_plan.problems)
        errors += !problem.warning;
    Error(Counted(errors, "error", "errors") + " in the plan; nothing was sent");
    return PlanErrors;
}

int ApplyRun::Execute()
{
    // Taken before the plan is read: both --wait-absent and the duration in the report count from
    // here.
    m_start = Clock::now();
    // A stop signal ends the run wherever its loop waits; Provision tells where it stood.
    AttachStopSignals(m_loop);
    // A destructor, so that the signals are detached on every way out, early returns and
    // exceptions included. The loop is a member of the run and still exists at that point.
    struct Detach
    {
        ~Detach() { DetachStopSignals(); }
    } detach;
    // The rate is a divisor in the pacing. The finiteness test is needed for NaN, which is not <=
    // 0 by comparison and would slip through the first half.
    if (m_args.rate <= 0 || !std::isfinite(m_args.rate))
        throw ValueError("--rate", "must be above 0");
    if (const auto status = ReadAndCheckPlan())
        return *status;
    // Mistakes in the file itself need fixing whatever the network holds: refused at once when
    // that need no module's values, before anything goes out; the others after the sweep, so
    // that one run reports every mistake.
    if (m_plan.HasErrors() && !NeedsTheModules(m_plan))
        return RefusePlan();
    if (const auto status = Open())
        return *status;

    FirstSweep();
    TakeFirstSweep();
    if (m_plan.HasErrors())
        return RefusePlan();
    TellPlanProblems(); // warnings
    if (m_args.dryRun)
        return DryRun();

    m_journalPath = m_args.journal.empty() ? m_args.plan + ".journal" : m_args.journal;
    Journal::History history;
    try {
        // Read before the journal is opened for this run, so the history holds earlier runs alone.
        // If either step fails the run ends here: no CHANGE goes out that could not be recorded.
        history = Journal::Read(m_journalPath);
        m_journal = std::make_unique<Journal>(m_journalPath);
    } catch (const std::exception &error) {
        Error(error.what());
        return Failed;
    }
    if (history.runs > 0) {
        std::size_t confirmed = 0, sent = 0;
        for (const auto &[mac, module] : history.modules) {
            confirmed += module.state == "confirmed";
            sent += module.state == "sent";
        }
        Note("Journal " + m_journalPath + ": " + Counted(history.runs, "run", "runs") + " before; " +
             std::to_string(confirmed) + " modules confirmed, " + std::to_string(sent) +
             " sent without an outcome. Each module is judged by this run's sweep.");
    }
    // Comes before any module's line, so each line in the journal follows the start of the run it
    // belongs to.
    m_journal->Append({{"event", "run"},
                       {"plan", m_plan.path},
                       {"modules", m_modules.size()},
                       {"rate", m_args.rate},
                       {"pool", m_args.pool},
                       {"waitAbsent", m_args.waitAbsent}});
    // The earlier send count has to be in place before Enqueue, because attempt numbers build on
    // it. Nothing else is taken over from the history: a module an earlier run confirmed gets a
    // CHANGE again if it no longer holds its plan. Absent modules are journaled but not counted as
    // settled, as they may still turn up.
    for (Module &module : m_modules) {
        if (const auto earlier = history.modules.find(MacWithColons(module.entry->mac));
            earlier != history.modules.end())
            module.earlierSends = earlier->second.sends;
        if (module.state == State::Absent) {
            module.detail = "not found";
            Record(module);
        } else {
            Enqueue(module);
        }
    }
    return Provision();
}

} // namespace

ApplyCommand::ApplyCommand(CLI::App &app)
    : m_args(std::make_unique<Args>())
{
    // The options registered below keep references to these fields and fill them when the command
    // line is parsed. Args lives on the heap and must stay in place until then.
    Args &a = *m_args;
    a.command = app.add_subcommand(
        "apply", "Provision the modules of a plan (CSV or discover's JSON), each confirmed");
    CLI::App &c = *a.command;
    c.footer(R"(The plan: CSV with a header row, "mac" and any of ip, mask, gateway, name, port,
baud, protocol, new_mac (an empty cell keeps the module's value), or the JSON that discover
--json writes, so a saved inventory restores it. --pool gives the modules without an ip one
address each from the range, in the order of their MACs.

Everything is checked before anything is sent (values by the configuration dialog's rules; a
MAC or an address planned twice; an address held by a module the plan leaves where it is, or by
another host on the segment, which an ARP probe out of the card the module answered on finds;
network and broadcast addresses; masks), every mistake reported with its line: exit status 2.
A new address on none of this PC's networks is a warning that says how to reach the module.

A run sweeps first, and sends a CHANGE only to modules that do not hold their planned values
yet, at --rate CHANGEs per second (every module hears every one); then it sweeps until each is
confirmed, answers with other values (different), or --timeout passes (silent). The journal,
one JSON line per state change, records the run. Running the same command again, after an
interruption or for the modules not confirmed, sends a CHANGE only to modules that still need
one.

Exit status: 0 every planned module confirmed; 1 not all of them; 2 the plan has errors (nothing
sent); 3 UDP port 2106 is in use.

Examples:
  netvia-cli discover --json > site.json          # an inventory; apply site.json restores it
  netvia-cli apply site.json
  netvia-cli apply linha3.csv --pool 10.1.3.10-10.1.3.250 --dry-run
  netvia-cli apply linha3.csv --pool 10.1.3.10-10.1.3.250 --rate 500
  netvia-cli apply bancada.csv --wait-absent 600  # plug the modules in one at a time)");
    c.add_option("PLAN", a.plan, "The plan: a CSV or JSON file")->required()->type_name("FILE");
    c.add_option("--pool", a.pool,
                 "Addresses for the modules whose ip the plan leaves empty, in MAC order")
        ->type_name("FIRST-LAST");
    c.add_flag("--dry-run", a.dryRun,
               "Sweep and print what would change for each module; send nothing");
    c.add_option("--rate", a.rate, "CHANGEs sent per second at most")
        ->type_name("N")
        ->capture_default_str()
        ->check(CLI::Range(0.1, 100000.0).description(""));
    // The range starts at 1, so 0 can only mean that the option was not given; Provision then
    // scales the timeout to the plan.
    c.add_option("--timeout", a.timeoutMs,
                 "How long to keep confirming after the last CHANGE, in ms (default 3000 plus 1 "
                 "per planned module)")
        ->type_name("MS")
        ->check(CLI::Range(1, 3600000).description(""));
    c.add_option("--journal", a.journal, "The journal (default: the plan's path + .journal)")
        ->type_name("FILE");
    c.add_option("--wait-absent", a.waitAbsent,
                 "Keep sweeping this long for planned modules that have not answered, and "
                 "provision each as it appears")
        ->type_name("SECONDS")
        ->check(CLI::Range(0.0, 604800.0).description(""));
    c.add_flag("--force", a.force,
               "Send even where a planned address is held by a module outside the plan, by "
               "another host on the segment or by this PC, or a new MAC by another listed "
               "module");
    c.add_flag("--json", a.json, "Print the report as JSON");
    c.add_option("--target", a.targets,
                 "Also send \"SETUP\" to this address (a broadcast or a module's own address), "
                 "for networks behind a router; repeatable")
        ->expected(1)
        ->type_name("ADDR");
    c.add_option("--interface", a.interfaces,
                 "Sweep only the PC's network with this address; repeatable")
        ->expected(1)
        ->type_name("ADDR");
    AddExcludeInterfaceOption(c);
}

// Defined here because Args is complete only in this file, and deleting it through the unique_ptr
// needs the full type.
ApplyCommand::~ApplyCommand() = default;

bool ApplyCommand::Chosen() const
{
    return m_args->command->parsed();
}

int ApplyCommand::Run()
{
    // A fresh object for each call, so no state is carried over. It refers to the arguments
    // without copying them, which is fine as they outlive it.
    ApplyRun run(*m_args);
    return run.Execute();
}

} // namespace netvia::cli
