// netvia-cli: finds, lists, configures and restarts converter modules from the command line,
// through the same discovery engine as the window.

#include "Apply.h"
#include "Console.h"
#include "NetviaVersion.h"
#include "Output.h"
#include "Values.h"
#include "discovery/Engine.h"
#include "discovery/OwnerLoop.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace netvia;
using namespace netvia::cli;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

enum ExitStatus { Success = 0, Failed = 1, UsageStatus = 2, PortBusy = 3 };

constexpr const char *Examples = R"(Examples:
  netvia-cli discover
  netvia-cli discover --json --expect 12
  netvia-cli discover --csv --target 10.20.255.255 > modules.csv
  netvia-cli set 00:1A:2B:3C:4D:5E --ip 192.168.10.60 --port 3000
  netvia-cli set 00:1A:2B:3C:4D:5E --name "Linha 3" --dry-run
  netvia-cli reset 00:1A:2B:3C:4D:5E --wait
  netvia-cli apply plan.csv --pool 192.168.10.100-192.168.10.199

Exit status: 0 success; 1 the operation failed or was not confirmed (module not found, or it
answered with other values, or not at all); 2 usage error or refused value; 3 UDP port 2106 is
in use (is Netvia already running?).
)";

// A mistake in the command line; exit status 2.
class UsageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Options every command shares.
struct Network
{
    std::vector<std::string> targets;
    std::vector<std::string> interfaces;
    int timeoutMs = 3000;
    bool json = false;
};

void AddNetworkOptions(CLI::App &command, Network &network)
{
    command
        .add_option("--target", network.targets,
                    "Also send \"SETUP\" to this address (a broadcast or a module's own "
                    "address), for networks behind a router; repeatable")
        ->expected(1)
        ->type_name("ADDR");
    command
        .add_option("--interface", network.interfaces,
                    "Sweep only the PC's network with this address; repeatable")
        ->expected(1)
        ->type_name("ADDR");
}

// The engine and the loop its work runs on.
struct Session
{
    OwnerLoop loop;
    std::unique_ptr<DiscoveryEngine> engine;
    Progress progress;

    // Returns the exit status when the engine cannot start.
    std::optional<int> Open(const Network &network)
    {
        DiscoveryEngine::Options options;
        for (const auto &target : network.targets)
            ParseDotted("--target", target);
        options.extraTargets = network.targets;
        if (!network.interfaces.empty()) {
            const auto present = QuobitUtils::ReadInterfaceList();
            for (const auto &address : network.interfaces) {
                ParseDotted("--interface", address);
                if (std::none_of(present.begin(), present.end(),
                                 [&](const auto &entry) { return entry.ip == address; }))
                    throw UsageError("--interface: no network of this PC has the address " +
                                     address);
            }
            options.sweepFilter = [chosen = network.interfaces](const auto &entry) {
                return std::find(chosen.begin(), chosen.end(), entry.ip) != chosen.end();
            };
        }
        try {
            engine = std::make_unique<DiscoveryEngine>(loop.Poster(), std::move(options));
        } catch (const SocketError &error) {
            if (std::string_view(error.what()) == BindErrorMessage) {
                Error(std::string(BindErrorMessage) +
                      " (UDP port 2106: is Netvia already running?)");
                return PortBusy;
            }
            Error(error.what());
            return Failed;
        }
        DiscoveryEngine::Observer observer;
        observer.sweepFailed = [](const SweepError &error) { Warning(error.what()); };
        engine->SetObserver(std::move(observer));
        return std::nullopt;
    }

    void Sweep(bool again = false)
    {
        try {
            if (again)
                engine->SweepAgain();
            else
                engine->Sweep();
        } catch (const SweepError &error) {
            WarnSweepFailures(error);
        }
    }

    ModuleRow Row(std::size_t index) const
    {
        return {engine->Settings(index), engine->Image(index) == RowImage::OnNetwork};
    }

    // Sweeps, then waits until the module with this MAC is listed or the deadline passes.
    std::optional<std::size_t> FindModule(const std::array<std::uint8_t, 6> &mac,
                                          Clock::time_point deadline)
    {
        // Asked again now and then, as a restarting module may miss the first sweep.
        static constexpr milliseconds Again[] = {milliseconds(250), milliseconds(500),
                                                 milliseconds(1000)};
        const auto start = Clock::now();
        std::size_t sweeps = 0;
        Sweep();
        progress.Show("Looking for " + MacWithColons(mac) + "...");
        while (!engine->Find(mac) && Clock::now() < deadline) {
            const auto next = start + (sweeps < std::size(Again)
                                           ? Again[sweeps]
                                           : Again[std::size(Again) - 1] * long(sweeps - 1));
            if (Clock::now() >= next) {
                Sweep(true);
                ++sweeps;
                continue;
            }
            loop.RunOnce(std::min(next, deadline));
        }
        progress.Clear();
        const auto index = engine->Find(mac);
        if (index)
            Settle(*index, deadline);
        return index;
    }

    // The module's other answers to that sweep (it answers the directed and the limited
    // broadcast, a slow module late) are let in before anything is sent to it, so that none of
    // them can be taken for an answer to what is sent: until it has been quiet for twice the
    // time it took to answer, and 50 ms at least.
    void Settle(std::size_t index, Clock::time_point deadline)
    {
        const auto quiet = std::max<milliseconds>(2 * engine->AnswerDelay(index), milliseconds(50));
        for (;;) {
            const auto until = std::min(engine->LastHeard(index) + quiet, deadline);
            if (Clock::now() >= until)
                return;
            loop.RunOnce(until);
        }
    }
};

// When main began, for --stats.
Clock::time_point ProgramStart;

// Steady times as the wall clock reads them, for comparing with other programs' logs.
double WallSeconds(Clock::time_point when)
{
    const auto wallNow = std::chrono::system_clock::now();
    const auto steadyNow = Clock::now();
    const auto wall =
        wallNow + std::chrono::duration_cast<std::chrono::system_clock::duration>(when - steadyNow);
    return std::chrono::duration<double>(wall.time_since_epoch()).count();
}

// --- discover --------------------------------------------------------------------------------

struct DiscoverArgs
{
    Network network;
    bool ndjson = false;
    bool csv = false;
    int quietMs = 300;
    int expect = 0;
    bool stats = false;
};

int Discover(const DiscoverArgs &args)
{
    Session session;
    if (const auto status = session.Open(args.network))
        return *status;
    DiscoveryEngine &engine = *session.engine;

    std::optional<Clock::time_point> lastNew;
    std::optional<Clock::time_point> lastReply;
    std::vector<std::optional<ModuleRow>> printed; // NDJSON: what each module's line said
    DiscoveryEngine::Observer observer;
    observer.sweepFailed = [](const SweepError &error) { Warning(error.what()); };
    observer.batchHandled = [&](const BatchReport &report) {
        // The quiet window runs from when the last new module's reply arrived, however long
        // handling took after.
        for (std::size_t i = report.recordsBefore; i < engine.Devices().size(); ++i) {
            if (!lastNew || engine.FirstHeard(i) > *lastNew)
                lastNew = engine.FirstHeard(i);
        }
        for (const ReplyResult &result : report.results) {
            if (!lastReply || engine.LastHeard(result.index) > *lastReply)
                lastReply = engine.LastHeard(result.index);
        }
        if (args.ndjson) {
            // A module is printed when first listed and again only when its values differ from
            // what its last line said, as the batch left them.
            for (const ReplyResult &result : report.results) {
                if (printed.size() <= result.index)
                    printed.resize(result.index + 1);
                const ModuleRow row = session.Row(result.index);
                if (printed[result.index] != row) {
                    Print(NdjsonLine(row));
                    printed[result.index] = row;
                }
            }
            std::fflush(stdout);
        }
        session.progress.Show("Searching... " + std::to_string(engine.Devices().size()) +
                              " modules");
    };
    engine.SetObserver(std::move(observer));

    const auto start = Clock::now();
    const auto deadline = start + milliseconds(args.network.timeoutMs);
    session.progress.Show("Searching...");
    session.Sweep();
    for (;;) {
        const auto now = Clock::now();
        if (args.expect > 0 && engine.Devices().size() >= std::size_t(args.expect))
            break;
        if (now >= deadline)
            break;
        auto wake = deadline;
        if (lastNew) {
            const auto quietEnd = *lastNew + milliseconds(args.quietMs);
            if (now >= quietEnd) {
                // Quiet by the read times: the window closes once what the listener has read is
                // handled too. It holds a batch back only while the last one is alive; once this
                // loop has run everything posted, what it reads comes within a few ms.
                const auto drained = now + milliseconds(10);
                if (session.loop.RunOnce(std::min(drained, deadline)))
                    continue;
                break;
            }
            wake = std::min(wake, quietEnd);
        }
        session.loop.RunOnce(wake);
    }
    session.progress.Clear();

    const auto listEnd = Clock::now();
    std::vector<ModuleRow> rows;
    for (std::size_t i = 0; i < engine.Devices().size(); ++i)
        rows.push_back(session.Row(i));
    if (args.network.json)
        Print(JsonDocument(rows));
    else if (args.csv)
        Print(CsvDocument(rows));
    else if (!args.ndjson)
        Print(Table(rows));
    std::fflush(stdout);

    if (args.stats) {
        const auto end = Clock::now();
        nlohmann::ordered_json stats;
        stats["modules"] = rows.size();
        stats["replies"] = engine.RepliesHandled();
        stats["startedAt"] = WallSeconds(ProgramStart);
        stats["firstSetupAt"] =
            engine.FirstSetupSent() ? WallSeconds(*engine.FirstSetupSent()) : 0.0;
        stats["lastReplyAt"] = lastReply ? WallSeconds(*lastReply) : 0.0;
        stats["lastNewAt"] = lastNew ? WallSeconds(*lastNew) : 0.0;
        stats["listedAt"] = WallSeconds(listEnd);
        stats["endAt"] = WallSeconds(end);
        std::fprintf(stderr, "%s\n", stats.dump().c_str());
    }
    if (args.expect > 0 && rows.size() < std::size_t(args.expect)) {
        Error(std::to_string(rows.size()) + " of " + std::to_string(args.expect) +
              " expected modules answered");
        return Failed;
    }
    return Success;
}

// --- set -------------------------------------------------------------------------------------

struct SetArgs
{
    Network network;
    std::string mac;
    std::string ip, mask, gateway, name, port, baud, protocol, newMac;
    CLI::Option *ipOption = nullptr, *maskOption = nullptr, *gatewayOption = nullptr,
                *nameOption = nullptr, *portOption = nullptr, *baudOption = nullptr,
                *protocolOption = nullptr, *newMacOption = nullptr;
    bool dryRun = false;
};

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

std::string Hex(std::span<const std::uint8_t> bytes)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string hex;
    for (const std::uint8_t b : bytes) {
        hex += Digits[b >> 4];
        hex += Digits[b & 15];
    }
    return hex;
}

int Set(const SetArgs &args)
{
    // Every value is checked before anything is sent.
    const auto mac = ParseMac("MAC", args.mac);
    SettingEdits edits;
    if (*args.ipOption)
        edits.ip = ParseDotted("--ip", args.ip);
    if (*args.maskOption)
        edits.mask = ParseDotted("--mask", args.mask);
    if (*args.gatewayOption)
        edits.gateway = ParseDotted("--gateway", args.gateway);
    if (*args.nameOption)
        edits.name = ParseName("--name", args.name);
    if (*args.portOption)
        edits.serverPort = ParseServerPort("--port", args.port);
    if (*args.baudOption)
        edits.baudRate = ParseBaudRate("--baud", args.baud);
    if (*args.protocolOption)
        edits.protocol = ParseProtocol("--protocol", args.protocol);
    if (*args.newMacOption)
        edits.mac = ParseMac("--new-mac", args.newMac);
    if (edits.empty())
        throw UsageError("nothing to set: give at least one of --ip, --mask, --gateway, --name, "
                         "--port, --baud, --protocol, --new-mac");

    Session session;
    if (const auto status = session.Open(args.network))
        return *status;
    DiscoveryEngine &engine = *session.engine;
    const milliseconds timeout(args.network.timeoutMs);

    const auto index = session.FindModule(mac, Clock::now() + timeout);
    if (!index) {
        Error("no module with MAC " + MacWithColons(mac) + " answered within " +
              std::to_string(timeout.count()) + " ms");
        return Failed;
    }
    const ModuleSettings before = engine.Settings(*index);
    const ModuleSettings after = ApplyEdits(before, edits);
    const auto changes = DifferingFields(before, after);
    const ChangeCommand command{before.mac, after};
    const ChangeDatagram datagram = EncodeChange(command);

    nlohmann::ordered_json result;
    result["schema"] = Schema;
    result["mac"] = MacWithColons(before.mac);
    const auto beforeJson = ModuleJson({before, false});
    const auto afterJson = ModuleJson({after, false});
    result["changes"] = nlohmann::ordered_json::array();
    for (const SettingField field : changes) {
        const std::string key(FieldName(field));
        result["changes"].push_back(
            {{"field", key}, {"before", beforeJson[key]}, {"after", afterJson[key]}});
    }
    if (!args.network.json) {
        std::printf("Module %s at %s (%s)\n", MacWithColons(before.mac).c_str(),
                    DottedText(before.ip).c_str(), FieldText(before, SettingField::Name).c_str());
        for (const SettingField field : changes)
            std::printf("  %-10s  %s -> %s\n", std::string(FieldName(field)).c_str(),
                        FieldText(before, field).c_str(), FieldText(after, field).c_str());
    }
    const auto finish = [&](std::string_view outcome, const std::string &line, int status) {
        result["outcome"] = outcome;
        if (args.network.json)
            Print(result.dump(2) + "\n");
        else
            std::printf("%s\n", line.c_str());
        return status;
    };

    if (changes.empty())
        return finish("unchanged", "The module has these values already; nothing sent.", Success);
    if (args.dryRun) {
        result["change"] = Hex(datagram);
        return finish("dry-run", "CHANGE (45 bytes): " + Hex(datagram) + "\nDry run: nothing sent.",
                      Success);
    }

    std::optional<ChangeReport> report;
    try {
        engine.Change(
            command, [&](const ChangeReport &r) { report = r; }, timeout);
    } catch (const std::exception &error) {
        Error(std::string("could not send the change: ") + error.what());
        return Failed;
    }
    session.progress.Show("Waiting for the module to confirm...");
    // The engine's own deadline ends the wait; the margin only guards against a lost timer.
    session.loop.RunUntil([&] { return report.has_value(); },
                          Clock::now() + timeout + std::chrono::seconds(5));
    session.progress.Clear();
    if (!report) {
        Error("the change was sent but its outcome never came");
        return Failed;
    }

    result["elapsedMs"] = report->elapsed.count();
    result["differing"] = nlohmann::ordered_json::array();
    for (const SettingField field : report->differing)
        result["differing"].push_back(FieldName(field));
    result["module"] =
        report->lastSeen ? ModuleJson({*report->lastSeen, false}) : nlohmann::ordered_json(nullptr);
    if (result["module"].is_object())
        result["module"].erase("onPcNetwork"); // not judged for an answer to a change
    switch (report->outcome) {
    case ChangeOutcome::Confirmed:
        return finish(OutcomeName(report->outcome),
                      "Confirmed: the module answers with the new values (after " +
                          std::to_string(report->elapsed.count()) + " ms).",
                      Success);
    case ChangeOutcome::Different: {
        std::string line = "Not confirmed: the module answers with other values:";
        for (const SettingField field : report->differing)
            line += "\n  " + std::string(FieldName(field)) + " is " +
                    FieldText(*report->lastSeen, field) + ", asked " + FieldText(after, field);
        return finish(OutcomeName(report->outcome), line, Failed);
    }
    case ChangeOutcome::Silent:
        return finish(OutcomeName(report->outcome),
                      "Not confirmed: the module did not answer within " +
                          std::to_string(timeout.count()) + " ms.",
                      Failed);
    }
    return Failed;
}

// --- reset -----------------------------------------------------------------------------------

struct ResetArgs
{
    Network network;
    std::string target;
    bool wait = false;
};

int Reset(const ResetArgs &args)
{
    std::optional<std::array<std::uint8_t, 4>> ip;
    std::optional<std::array<std::uint8_t, 6>> mac;
    try {
        ip = ParseDotted("IP", args.target);
    } catch (const ValueError &) {
        try {
            mac = ParseMac("MAC", args.target);
        } catch (const ValueError &) {
            throw UsageError("'" + args.target + "' is neither an IPv4 address nor a MAC address");
        }
    }

    Session session;
    if (const auto status = session.Open(args.network))
        return *status;
    DiscoveryEngine &engine = *session.engine;
    const milliseconds timeout(args.network.timeoutMs);
    if (mac) {
        const auto index = session.FindModule(*mac, Clock::now() + timeout);
        if (!index) {
            Error("no module with MAC " + MacWithColons(*mac) + " answered within " +
                  std::to_string(timeout.count()) + " ms");
            return Failed;
        }
        ip = engine.Settings(*index).ip;
    }
    const std::string address = DottedText(*ip);

    nlohmann::ordered_json result;
    result["schema"] = Schema;
    result["ip"] = address;
    const auto finish = [&](std::string_view outcome, const std::string &line, int status) {
        result["outcome"] = outcome;
        if (args.network.json)
            Print(result.dump(2) + "\n");
        else
            std::printf("%s\n", line.c_str());
        return status;
    };

    std::optional<ResetReport> report;
    try {
        if (args.wait)
            engine.Reset(
                address, [&](const ResetReport &r) { report = r; }, timeout);
        else
            engine.Reset(address, nullptr);
    } catch (const SocketError &error) {
        Error("could not send RESET to " + address + ": " + error.what());
        return Failed;
    }
    if (!args.wait)
        return finish("sent", "RESET sent to " + address + ".", Success);
    if (!args.network.json)
        std::printf("RESET sent to %s.\n", address.c_str());
    session.progress.Show("Waiting for the module to answer again...");
    session.loop.RunUntil([&] { return report.has_value(); },
                          Clock::now() + timeout + std::chrono::seconds(5));
    session.progress.Clear();
    if (report && report->outcome == ResetOutcome::Back) {
        result["elapsedMs"] = report->elapsed.count();
        return finish("back",
                      "The module answers again (after " + std::to_string(report->elapsed.count()) +
                          " ms).",
                      Success);
    }
    return finish("silent",
                  "The module did not answer within " + std::to_string(timeout.count()) + " ms.",
                  Failed);
}

} // namespace

int main(int argc, char **argv)
{
    ProgramStart = Clock::now();
    CLI::App app{"netvia-cli " NETVIA_VERSION ": finds and configures TCP/IP-to-serial converter "
                 "modules on the local networks (UDP ports 2102 and 2106)."};
    app.name("netvia-cli");
    app.footer(Examples);
    app.require_subcommand(1);
    app.set_version_flag("--version", "netvia-cli " NETVIA_VERSION);

    DiscoverArgs discover;
    CLI::App *discoverCommand = app.add_subcommand(
        "discover", "Sweep the PC's networks and list every module that answers");
    discoverCommand->footer(R"(Output: an aligned table by default. --json prints one document
{"schema": 1, "modules": [...]}; --ndjson one module per line as it answers (a module is
printed when first listed and again only when its values differ from its last line); --csv a
header row and one row per module (RFC 4180). Names are converted from Windows-1252 to UTF-8;
"name" has its trailing spaces trimmed and "nameHex" holds its ten raw bytes. Modules are
listed in the order they first answered.

The sweep ends when no new module has answered for --quiet ms, at --timeout at the latest, or as
soon as --expect modules are listed. Exit status 1 when fewer than --expect answered.

Examples:
  netvia-cli discover
  netvia-cli discover --json --expect 12
  netvia-cli discover --ndjson --timeout 10000 --quiet 2000
  netvia-cli discover --csv --target 10.20.255.255 --target 10.30.0.7 > modules.csv
  netvia-cli discover --interface 192.168.10.1)");
    auto *json =
        discoverCommand->add_flag("--json", discover.network.json, "Print one JSON document");
    auto *ndjson = discoverCommand->add_flag("--ndjson", discover.ndjson,
                                             "Print one JSON object per module as it answers");
    auto *csv = discoverCommand->add_flag("--csv", discover.csv, "Print CSV");
    json->excludes(ndjson)->excludes(csv);
    ndjson->excludes(csv);
    discoverCommand
        ->add_option("--quiet", discover.quietMs,
                     "End once no new module has answered for this long, in ms")
        ->type_name("MS")
        ->capture_default_str()
        ->check(CLI::Range(0, 600000).description(""));
    discoverCommand
        ->add_option("--timeout", discover.network.timeoutMs,
                     "End at the latest after this long, in ms")
        ->type_name("MS")
        ->capture_default_str()
        ->check(CLI::Range(1, 3600000).description(""));
    discoverCommand->add_option("--expect", discover.expect, "End as soon as N modules are listed")
        ->type_name("N")
        ->check(CLI::Range(1, 1000000).description(""));
    discoverCommand->add_flag("--stats", discover.stats,
                              "At the end, print counts and times as one JSON line on stderr");
    AddNetworkOptions(*discoverCommand, discover.network);

    SetArgs set;
    CLI::App *setCommand =
        app.add_subcommand("set", "Change a module's settings and wait until it confirms them");
    setCommand->footer(R"(The module is found by a sweep; each value is checked as the configuration
dialog checks it, and a refused value sends nothing (exit status 2). The fields that change are
printed before -> after, then the "CHANGE" goes out and the module is swept until it answers
with every new value (exit status 0), or --timeout passes: it answered with other values, or
not at all (exit status 1).

Examples:
  netvia-cli set 00:1A:2B:3C:4D:5E --ip 192.168.10.60 --mask 255.255.255.0
  netvia-cli set 001A2B3C4D5E --port 4001 --baud 57600 --protocol udp
  netvia-cli set 00-1A-2B-3C-4D-5E --name "Caldeira 2" --dry-run
  netvia-cli set 00:1A:2B:3C:4D:5E --new-mac 00:1A:2B:3C:4D:60 --json)");
    setCommand->add_option("MAC", set.mac, "The module's MAC address")->required();
    set.ipOption = setCommand->add_option("--ip", set.ip, "New address")->type_name("A.B.C.D");
    set.maskOption =
        setCommand->add_option("--mask", set.mask, "New netmask")->type_name("A.B.C.D");
    set.gatewayOption = setCommand->add_option("--gateway", set.gateway, "New default gateway")
                            ->type_name("A.B.C.D");
    set.nameOption =
        setCommand->add_option("--name", set.name, "New name, at most 10 Windows-1252 characters")
            ->type_name("TEXT");
    set.portOption =
        setCommand
            ->add_option("--port", set.port, "New server port, up to 65000 (not 2102, 2103, 2106)")
            ->type_name("N");
    set.baudOption =
        setCommand
            ->add_option("--baud", set.baud, "New baud rate: 2400, 4800, 9600, 19200 or 57600")
            ->type_name("N");
    set.protocolOption =
        setCommand->add_option("--protocol", set.protocol, "New protocol: tcp or udp")
            ->type_name("tcp|udp");
    set.newMacOption =
        setCommand->add_option("--new-mac", set.newMac, "New MAC address")->type_name("MAC");
    setCommand->add_flag("--dry-run", set.dryRun,
                         "Print the changes and the 45 bytes of the \"CHANGE\"; send nothing");
    setCommand->add_flag("--json", set.network.json, "Print the result as JSON");
    setCommand
        ->add_option("--timeout", set.network.timeoutMs,
                     "How long to look for the module, then how long to wait for its "
                     "confirmation, in ms")
        ->type_name("MS")
        ->capture_default_str()
        ->check(CLI::Range(1, 3600000).description(""));
    AddNetworkOptions(*setCommand, set.network);

    ResetArgs reset;
    reset.network.timeoutMs = 10000;
    CLI::App *resetCommand = app.add_subcommand("reset", "Restart a module");
    resetCommand->footer(
        R"(A MAC is looked up by a sweep first. "RESET" goes to the module's address;
with --wait the module is swept until it answers again (exit status 0) or --timeout passes
(exit status 1). A module takes a few seconds to restart, hence the longer default.

Examples:
  netvia-cli reset 192.168.10.50
  netvia-cli reset 00:1A:2B:3C:4D:5E --wait --timeout 20000)");
    resetCommand->add_option("IP|MAC", reset.target, "The module's address or MAC address")
        ->required();
    resetCommand->add_flag("--wait", reset.wait, "Wait until the module answers again");
    resetCommand->add_flag("--json", reset.network.json, "Print the result as JSON");
    resetCommand
        ->add_option("--timeout", reset.network.timeoutMs,
                     "How long to look for the module, then how long to wait for it, in ms")
        ->type_name("MS")
        ->capture_default_str()
        ->check(CLI::Range(1, 3600000).description(""));
    AddNetworkOptions(*resetCommand, reset.network);

    ApplyCommand apply(app);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        if (error.get_exit_code() == 0)
            return app.exit(error); // --help, --version
        Error(std::string(error.what()) + " (see --help)");
        return UsageStatus;
    }

    try {
        if (*discoverCommand)
            return Discover(discover);
        if (*setCommand)
            return Set(set);
        if (*resetCommand)
            return Reset(reset);
        if (apply.Chosen())
            return apply.Run();
    } catch (const ValueError &error) {
        Error(error.what());
        return UsageStatus;
    } catch (const UsageError &error) {
        Error(error.what());
        return UsageStatus;
    } catch (const std::exception &error) {
        Error(error.what());
        return Failed;
    }
    return UsageStatus;
}
