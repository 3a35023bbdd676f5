// netvia-cli reset: restarts a module.

#include "Answers.h"
#include "Session.h"
#include "Verdicts.h"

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
        // Every answer in, then the checks every front-end makes (a cloned MAC, say).
        session.ListAll(Clock::now() + timeout);
        if (!ReportFindings(CheckReset(engine.Settings(*index), {answers.Settings(), {}}),
                            args.force, "RESET goes to one module"))
            return UsageStatus;
        // A module that took a broadcast or network address as its own would take every module
        // of that network with it.
        if (const std::string refusal = UnicastRefusal(*ip, session.Listed()); !refusal.empty()) {
            Error("RESET goes to one module: " + refusal);
            return UsageStatus;
        }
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

    std::optional<ResetReport> report;
    try {
        if (args.wait)
            engine.Reset(
                address, [&](const ResetReport &r) { report = r; }, timeout);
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
at the address, nothing is sent (exit status 1) unless --force. With --wait the module is swept
until it answers again (exit status 0) or --timeout passes (exit status 1). A module takes a
few seconds to restart, hence the longer default.

Examples:
  netvia-cli reset 192.168.10.50
  netvia-cli reset 00:1A:2B:3C:4D:5E --wait --timeout 20000)");
    resetCommand->add_option("IP|MAC", reset.target, "The module's address or MAC address")
        ->required();
    resetCommand->add_flag("--wait", reset.wait, "Wait until the module answers again");
    resetCommand->add_flag("--force", reset.force,
                           "Send the RESET to the address even when no module answers there");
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
