// netvia-cli reset: restarts a module.

#include "Session.h"

using namespace netvia;

namespace netvia::cli {

namespace {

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
            PrintDocument(result.dump(2) + "\n");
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

Command AddResetCommand(CLI::App &app)
{
    auto args = std::make_shared<ResetArgs>();
    ResetArgs &reset = *args;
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
    return {resetCommand, [args] { return Reset(*args); }};
}

} // namespace netvia::cli
