// netvia-cli: finds, lists, configures and restarts converter modules from the command line,
// through the same discovery engine as the window. One file per command.

#include "Apply.h"
#include "Arguments.h"
#include "NetviaVersion.h"
#include "Serial.h"
#include "Session.h"

using namespace netvia;
using namespace netvia::cli;

namespace {

// Shown as the footer of the top-level help; the exit statuses it lists have to agree with the
// handlers in main.
constexpr const char *Examples = R"(Examples:
  netvia-cli discover
  netvia-cli discover --json --expect 12
  netvia-cli discover --csv --target 10.20.255.255 > modules.csv
  netvia-cli set 00:1A:2B:3C:4D:5E --ip 192.168.10.60 --port 3000
  netvia-cli set 00:1A:2B:3C:4D:5E --name "Linha 3" --dry-run
  netvia-cli reset 00:1A:2B:3C:4D:5E --wait
  netvia-cli apply plan.csv --pool 192.168.10.100-192.168.10.199
  netvia-cli plan central.csv --sites --json
  netvia-cli watch --interval 2 | jq -c 'select(.event != "appeared")'
  netvia-cli discover --csv --sep ';' --bom > site.csv; netvia-cli apply site.csv --dry-run

Refused (exit status 2): values that would lose a module (a mask not contiguous or without a
host, an address that is 0.0.0.0/8, loopback, multicast, reserved, or the network or broadcast
address of its mask, port 0, 2102, 2103, 2106); an address or MAC held by another listed module
or this PC, unless --force; a RESET to anything but one module that answered a sweep.

With --json every command prints one JSON document on stdout, errors included:
{"schema":1,"error":{"code":STATUS,"message":"..."}}.

Exit status: 0 success; 1 the operation failed or was not confirmed (module not found, or it
answered with other values, or not at all); 2 usage error or refused value; 3 UDP port 2106 is
in use and cannot be shared (another user's program, or one that does not share it, holds it),
or listening on it failed; 130/143 stopped by SIGINT/SIGTERM.

A command run while another netvia-cli or Netvia window of the same user holds UDP port 2106
goes through that program, as if it held the port itself.
)";

} // namespace

// Registers every command, parses once, then runs the one chosen. Results and errors both leave
// through FinishJson with their exit status; only --help and --version go around it.
int main(int argc, char **argv)
{
    ProgramStart = Clock::now();
    Arguments arguments(argc, argv); // UTF-8, whatever the platform's code page
    argc = arguments.Count();
    argv = arguments.Values();
    PrepareConsole();
    InstallStopSignals();
    CLI::App app{"Finds and configures TCP/IP-to-serial converter modules on the local networks "
                 "(UDP ports 2102 and 2106)."};
    app.name("netvia-cli");
    app.footer(Examples);
    // Exactly one command: giving none is a parse error and ends with UsageStatus.
    app.require_subcommand(1);
    app.set_version_flag("--version", "netvia-cli " NETVIA_VERSION);

    const Command discover = AddDiscoverCommand(app);

    const Command set = AddSetCommand(app);

    const Command reset = AddResetCommand(app);

    // An object of its own, asked through Chosen and Run, so the loops over Command below leave it
    // out.
    ApplyCommand apply(app);

    const Command watch = AddWatchCommand(app);

    const Command plan = AddPlanCommand(app);
#ifndef _WIN32
    // Does not exist on Windows, so it cannot stand in the lists below and is dispatched under its
    // own #ifndef.
    const Command tty = AddTtyCommand(app);
#endif
    const Command talk = AddTalkCommand(app);
    const Command modbus = AddModbusCommand(app);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        // CLI11 reports --help and --version by throwing too, with exit code 0.
        if (error.get_exit_code() == 0)
            return app.exit(error); // --help, --version
        // The command line did not parse, so its words are all there is to tell --json by.
        for (int i = 1; i < argc; ++i)
            JsonState().enabled |= std::string_view(argv[i]) == "--json";
        Error(std::string(error.what()) + " (see --help)");
        return FinishJson(UsageStatus);
    }
    // get_subcommands returns the commands that were parsed. count throws for an option a command
    // does not have, and no handler surrounds this loop, so each command has to define --json.
    for (const CLI::App *command : app.get_subcommands())
        JsonState().enabled |= command->count("--json") > 0;

    try {
        // An App converts to true once it was parsed, and only one can be, so the order of these
        // checks does not matter.
        for (const Command *command : {&discover, &set, &reset, &watch, &plan})
            if (*command->app)
                return FinishJson(command->run());
#ifndef _WIN32
        if (*tty.app)
            return FinishJson(tty.run());
#endif
        for (const Command *command : {&talk, &modbus})
            if (*command->app)
                return FinishJson(command->run());
        if (apply.Chosen())
            return FinishJson(apply.Run());
    } catch (const ValueError &error) {
        Error(error.what());
        return FinishJson(UsageStatus);
    } catch (const UsageError &error) {
        Error(error.what());
        return FinishJson(UsageStatus);
    } catch (const Stopped &stopped) {
        // Stopped brings its own exit status, unlike the other errors, which get a fixed one here.
        Error(stopped.what());
        return FinishJson(stopped.status());
    } catch (const ListenerStopped &error) {
        Error(error.what());
        return FinishJson(PortBusy);
    } catch (const std::exception &error) {
        // Has to stay last: placed earlier, it would also catch those types above that derive from
        // std::exception, and their statuses would become Failed.
        Error(error.what());
        return FinishJson(Failed);
    }
    // Parsing demands a command, so only one registered above but missing from the dispatch gets
    // here; a new command needs both.
    return FinishJson(UsageStatus);
}
