// netvia-cli reset: restarts a module.

#include "Answers.h"
#include "Session.h"
#include "Verdicts.h"

#include <algorithm>

using namespace netvia;

namespace netvia::cli {

namespace {

struct ResetArgs
{
    Network network;
    std::string target;
    bool wait = false;
    bool force = false;
};

// Why a "RESET" may not go to this address whatever answers there: it would reach more than one
// module, or none, or this PC. Empty when it may.
std::string UnicastRefusal(const std::array<std::uint8_t, 4> &ip,
                           const std::vector<ModuleSettings> &listed)
{
    const std::string text = DottedText(ip);
    if (ip == std::array<std::uint8_t, 4>{255, 255, 255, 255})
        return text + " is the broadcast address of every network: every module would restart";
    if (const auto finding = CheckHostAddress(ip))
        return finding->message;
    const auto networkOf = [&](const std::array<std::uint8_t, 4> &address,
                               const std::array<std::uint8_t, 4> &mask) -> std::string {
        if (CheckMask(mask))
            return {};
        if (const auto finding = CheckAddressInMask(ip, mask);
            finding && (ToNumber(address) & ToNumber(mask)) == (ToNumber(ip) & ToNumber(mask)))
            return finding->message + (finding->fault == Fault::IpBroadcast
                                           ? ": every module there would restart"
                                           : ": not a module's address");
        return {};
    };
    for (const auto &entry : QuobitUtils::ReadInterfaceList()) {
        try {
            const auto address = ParseDotted("interface", entry.ip);
            if (address == ip)
                return text + " is this PC's own address";
            if (auto refusal = networkOf(address, ParseDotted("interface", entry.mask));
                !refusal.empty())
                return refusal;
        } catch (const ValueError &) {
        }
    }
    for (const ModuleSettings &module : listed) {
        if (module.ip == ip)
            continue;
        if (auto refusal = networkOf(module.ip, module.mask); !refusal.empty())
            return refusal;
    }
    return {};
}

// The modules listed at the address, in table order.
std::vector<ModuleSettings> HoldersOf(const std::vector<ModuleSettings> &listed,
                                      const std::array<std::uint8_t, 4> &ip)
{
    std::vector<ModuleSettings> holders;
    for (const ModuleSettings &module : listed) {
        if (module.ip == ip)
            holders.push_back(module);
    }
    // By MAC, whichever answered first: the same conflict reads the same each time.
    std::sort(holders.begin(), holders.end(),
              [](const ModuleSettings &a, const ModuleSettings &b) { return a.mac < b.mac; });
    return holders;
}

// "00:1A:2B:3C:4D:01 and 00:1A:2B:3C:4D:02".
std::string MacList(const std::vector<ModuleSettings> &modules)
{
    std::string text;
    for (std::size_t i = 0; i < modules.size(); ++i) {
        text += i == 0 ? "" : i + 1 == modules.size() ? " and " : ", ";
        text += MacWithColons(modules[i].mac);
    }
    return text;
}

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
    // What is wrong whatever the sweep finds is refused before anything goes out.
    if (ip) {
        if (const std::string refusal = UnicastRefusal(*ip, {}); !refusal.empty())
            throw UsageError("RESET goes to one module: " + refusal);
    }

    Session session;
    if (const auto status = session.Open(args.network))
        return *status;
    DiscoveryEngine &engine = *session.engine;
    Answers answers;
    answers.Attach(engine);
    const milliseconds timeout(args.network.timeoutMs);
    std::optional<std::size_t> index;
    if (mac) {
        index = session.FindModule(*mac, Clock::now() + timeout);
        if (!index) {
            Error("no module with MAC " + MacWithColons(*mac) + " answered within " +
                  std::to_string(timeout.count()) + " ms; nothing sent");
            return Failed;
        }
        ip = engine.Settings(*index).ip;
        // Every answer in, then the checks every front-end makes (a cloned MAC, say); another
        // module answering at the same address is known too.
        session.ListAll(Clock::now() + timeout);
        index = engine.Find(*mac);
        if (index && !ReportFindings(CheckReset(engine.Settings(*index), {answers.Settings(), {}}),
                                     args.force, "RESET goes to one module"))
            return UsageStatus;
        // A module that took a broadcast or network address as its own would take every module
        // of that network with it.
        if (const std::string refusal = UnicastRefusal(*ip, session.Listed()); !refusal.empty()) {
            Error("RESET goes to one module: " + refusal);
            return UsageStatus;
        }
        // A "RESET" goes to the address: where two modules hold it, either may take it.
        if (const auto holders = HoldersOf(session.Listed(), *ip); holders.size() > 1) {
            const std::string line = DottedText(*ip) + " is held by " +
                                     std::to_string(holders.size()) + " modules (" +
                                     MacList(holders) + "): the RESET may restart another one";
            if (!args.force) {
                Error(line + "; nothing sent (--force sends it anyway)");
                return UsageStatus;
            }
            Warning(line + "; sent anyway (--force)");
        }
        if (index)
            session.Settle(*index, Clock::now() + timeout);
    } else {
        // A "RESET" goes only where a module answered the sweep.
        session.progress.Show("Looking for the module at " + DottedText(*ip) + "...");
        session.Sweep();
        session.ListAll(Clock::now() + timeout);
        session.progress.Clear();
        const auto listed = session.Listed();
        for (std::size_t i = 0; i < listed.size(); ++i) {
            if (listed[i].ip == *ip) {
                index = i;
                break;
            }
        }
        if (const std::string refusal = UnicastRefusal(*ip, listed); !refusal.empty()) {
            Error("RESET goes to one module: " + refusal);
            return UsageStatus;
        }
        if (const auto holders = HoldersOf(listed, *ip); holders.size() > 1) {
            const std::string line = std::to_string(holders.size()) + " modules answer at " +
                                     DottedText(*ip) + " (" + MacList(holders) +
                                     "): the RESET would restart one of them, whichever takes it";
            if (!args.force) {
                Error(line + "; nothing sent (reset one by its MAC, or --force)");
                return UsageStatus;
            }
            Warning(line + "; sent anyway (--force)");
        }
        if (!index && !args.force) {
            Error("no module answered at " + DottedText(*ip) +
                  "; nothing sent (--force sends the RESET anyway)");
            return Failed;
        }
        if (index)
            session.Settle(*index, Clock::now() + timeout);
    }
    const std::string address = DottedText(*ip);

    nlohmann::ordered_json result;
    result["schema"] = Schema;
    std::string who = address;
    if (index) {
        const ModuleSettings module = engine.Settings(*index);
        const std::string name = NameUtf8(module);
        result["mac"] = MacWithColons(module.mac);
        result["ip"] = address;
        result["name"] = name;
        who =
            MacWithColons(module.mac) + " at " + address + (name.empty() ? "" : " (" + name + ")");
    } else {
        Warning("no module answered at " + address + "; RESET sent anyway (--force)");
        result["mac"] = nullptr;
        result["ip"] = address;
        result["name"] = nullptr;
    }
    const auto finish = [&](std::string_view outcome, const std::string &line, int status) {
        return FinishWithOutcome(result, outcome, line, args.network.json, status);
    };

    // Judged by the module's own MAC, never by whatever answers at the address.
    std::optional<std::array<std::uint8_t, 6>> target;
    if (index)
        target = engine.Settings(*index).mac;
    std::optional<ResetReport> report;
    try {
        if (args.wait)
            engine.Reset(
                address, [&](const ResetReport &r) { report = r; }, timeout, target);
        else
            engine.Reset(address, nullptr);
    } catch (const SocketError &error) {
        Error("could not send RESET to " + who + ": " + error.what());
        return Failed;
    }
    if (!args.wait)
        return finish("sent", "RESET sent to " + who + ".", Success);
    if (!args.network.json)
        Printf(stdout, "RESET sent to %s.\n", who.c_str());
    session.progress.Show("Waiting for the module to answer again...");
    session.loop.RunUntil([&] { return report.has_value(); },
                          Clock::now() + timeout + std::chrono::seconds(5));
    session.progress.Clear();
    if (!report)
        return finish("silent", "The outcome never came.", Failed);
    result["elapsedMs"] = report->elapsed.count();
    const std::string outcome(OutcomeName(report->outcome));
    switch (report->outcome) {
    case ResetOutcome::Back:
        return finish(outcome,
                      "The module went silent and answers again (after " +
                          std::to_string(report->elapsed.count()) + " ms).",
                      Success);
    case ResetOutcome::NotRestarted:
        return finish(outcome,
                      "The module did not restart: it answered every sweep for " +
                          std::to_string(timeout.count()) + " ms.",
                      Failed);
    case ResetOutcome::Silent:
        break;
    }
    result.erase("elapsedMs");
    return finish(outcome,
                  "The module did not answer within " + std::to_string(timeout.count()) + " ms.",
                  Failed);
}

} // namespace

Command AddResetCommand(CLI::App &app)
{
    auto args = std::make_shared<ResetArgs>();
    ResetArgs &reset = *args;
    reset.network.timeoutMs = 10000;
    CLI::App *resetCommand = app.add_subcommand("reset", "Restart a module");
    resetCommand->footer(
        R"("RESET" goes to one module only: a sweep looks for it first, by its MAC or at its
address, and the output names the module's MAC, address and name. A broadcast or network
address, 0.0.0.0, a loopback or multicast address, or this PC's own address is refused (exit
status 2): a RESET there restarts every module of a network, or none. When no module answers
at the address, nothing is sent (exit status 1) unless --force; nor when two modules answer at
the module's address (exit status 2), as either may take the RESET. With --wait the module is
swept, and judged by its MAC: "back" when it went silent and answers again (exit status 0),
"not-restarted" when it answered every sweep, "silent" when it had not answered again when
--timeout passed (exit status 1). A module takes a few seconds to restart, hence the longer
default.

Examples:
  netvia-cli reset 192.168.10.50
  netvia-cli reset 00:1A:2B:3C:4D:5E --wait --timeout 20000)");
    resetCommand->add_option("IP|MAC", reset.target, "The module's address or MAC address")
        ->required();
    resetCommand->add_flag("--wait", reset.wait, "Wait until the module answers again");
    resetCommand->add_flag("--force", reset.force,
                           "Send the RESET to the address even when no module, or more than one, "
                           "answers there");
    resetCommand->add_flag("--json", reset.network.json, "Print the result as JSON");
    resetCommand
        ->add_option("--timeout", reset.network.timeoutMs,
                     "How long to look for the module, then how long to wait for it, in ms")
        ->type_name("MS")
        ->capture_default_str()
        ->check(CLI::Range(1, 3600000).description(""));
    AddNetworkOptions(*resetCommand, reset.network);
    return {resetCommand, [args] { return Reset(*args); }};
}

} // namespace netvia::cli
