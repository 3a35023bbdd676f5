#pragma once
// What every command shares: exit statuses, the network options, and the session of engine and
// loop a command works through.

#include "Console.h"
#include "Stop.h"
#include "discovery/Engine.h"
#include "discovery/OwnerLoop.h"
#include "inventory/Output.h"
#include "inventory/Values.h"
#include "netutil/Addresses.h"
#include "netutil/QuobitUtils.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace netvia::cli {

// The commands are the inventory's front-end: its names are theirs.
using namespace netvia::inventory;

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

enum ExitStatus { Success = 0, Failed = 1, UsageStatus = 2, PortBusy = 3 };

// A mistake in the command line; exit status 2.
class UsageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The PC's cards never swept nor sent through (--exclude-interface): a site host's management
// card, say. Kept for the whole program, as every command has the option.
inline std::vector<std::string> &ExcludedInterfaces()
{
    static std::vector<std::string> excluded;
    return excluded;
}

inline void AddExcludeInterfaceOption(CLI::App &command)
{
    command
        .add_option("--exclude-interface", ExcludedInterfaces(),
                    "Never sweep or send through the PC's card with this address or name (every "
                    "network of that card); repeatable")
        ->expected(1)
        ->type_name("ADDR|CARD");
}

// Options every command shares.
struct Network
{
    std::vector<std::string> targets;
    std::vector<std::string> interfaces;
    int timeoutMs = 3000;
    bool json = false;
};

inline void AddNetworkOptions(CLI::App &command, Network &network)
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
    AddExcludeInterfaceOption(command);
}

// A listener that failed ends the command (exit status 3): nothing more would be heard.
inline void StopOnListenerFailure(DiscoveryEngine::Observer &observer)
{
    observer.listenerFailed = [](const SocketError &error) { throw ListenerStopped(error); };
}

// Starts the engine on the loop for the networks chosen (--target, --interface); a sweep that
// fails for some targets is told as a warning. Returns the exit status when it cannot start.
inline std::optional<int> OpenEngine(OwnerLoop &loop, const std::vector<std::string> &targets,
                                     const std::vector<std::string> &interfaces,
                                     std::unique_ptr<DiscoveryEngine> &engine,
                                     DiscoveryEngine::Observer observer = {})
{
    DiscoveryEngine::Options options;
    for (const auto &target : targets)
        ParseDotted("--target", target);
    options.extraTargets = targets;
    if (!interfaces.empty() || !ExcludedInterfaces().empty()) {
        // An address, or a card's name as discover's "interface" column holds it.
        const auto present = QuobitUtils::ReadInterfaceList();
        const auto matches = [](const QuobitUtils::InterfaceEntry &entry, const std::string &given) {
            return entry.ip == given || entry.name == given;
        };
        const auto check = [&](std::string_view option, const std::vector<std::string> &given) {
            for (const auto &wanted : given)
                if (std::none_of(present.begin(), present.end(),
                                 [&](const auto &entry) { return matches(entry, wanted); }))
                    throw UsageError(std::string(option) +
                                     ": no network of this PC has the address or card " + wanted);
        };
        check("--interface", interfaces);
        check("--exclude-interface", ExcludedInterfaces());
        // Excluded: every network of the card that has the address given.
        std::vector<std::string> excluded = ExcludedInterfaces();
        for (const auto &entry : present)
            for (const auto &given : ExcludedInterfaces())
                for (const auto &other : present)
                    if (matches(other, given) && other.index != 0 && other.index == entry.index)
                        excluded.push_back(entry.ip);
        options.sweepFilter = [chosen = interfaces, excluded, matches](const auto &entry) {
            const auto in = [&](const std::vector<std::string> &list) {
                return std::any_of(list.begin(), list.end(),
                                   [&](const std::string &given) { return matches(entry, given); });
            };
            return !in(excluded) && (chosen.empty() || in(chosen));
        };
    }
    // A watch, the window or another command of this user holding the port serves this one.
    options.endpoint.share = true;
    try {
        engine = std::make_unique<DiscoveryEngine>(loop.Poster(), std::move(options));
    } catch (const PortBusyError &error) {
        const std::string_view why = error.what();
        Error(why == BindErrorMessage ? PortBusyText(BindErrorMessage) : std::string(why));
        return PortBusy;
    } catch (const SocketError &error) {
        Error(error.what());
        return Failed;
    }
    observer.sweepFailed = [](const SweepError &error) { Warning(error.what()); };
    StopOnListenerFailure(observer);
    engine->SetObserver(std::move(observer));
    return std::nullopt;
}

// The engine and the loop its work runs on.
struct Session
{
    OwnerLoop loop;
    std::unique_ptr<DiscoveryEngine> engine;
    Progress progress;

    // A stop signal ends the command wherever its loop waits (Stopped).
    Session() { AttachStopSignals(loop); }
    ~Session() { DetachStopSignals(); }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Returns the exit status when the engine cannot start.
    std::optional<int> Open(const Network &network)
    {
        return OpenEngine(loop, network.targets, network.interfaces, engine);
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

    // Keeps the loop running until no new module has answered for quiet (or the deadline
    // passes): every module that answers the sweep is listed, for checks against all of them.
    void ListAll(Clock::time_point deadline, milliseconds quiet = milliseconds(300))
    {
        std::size_t count = engine->Devices().size();
        auto lastNew = Clock::now();
        for (;;) {
            const auto now = Clock::now();
            if (engine->Devices().size() != count) {
                count = engine->Devices().size();
                lastNew = now;
            }
            if (now >= deadline || now >= lastNew + quiet)
                return;
            loop.RunOnce(std::min(deadline, lastNew + quiet));
        }
    }

    std::vector<ModuleSettings> Listed() const
    {
        std::vector<ModuleSettings> listed;
        for (std::size_t i = 0; i < engine->Devices().size(); ++i)
            listed.push_back(engine->Settings(i));
        return listed;
    }

    ModuleRow Row(std::size_t index) const
    {
        return {engine->Settings(index), engine->Image(index) == RowImage::OnNetwork,
                engine->InterfaceName(index)};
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

// Ends a command that reports one outcome: result, with "outcome" set, as a JSON document, or
// the line for people. Returns status.
inline int FinishWithOutcome(nlohmann::ordered_json &result, std::string_view outcome,
                             const std::string &line, bool json, int status)
{
    result["outcome"] = outcome;
    if (json)
        PrintDocument(result.dump(2) + "\n");
    else
        Printf(stdout, "%s\n", line.c_str());
    return status;
}

// The PC's own addresses, as numbers.
inline std::vector<std::array<std::uint8_t, 4>> PcAddresses()
{
    std::vector<std::array<std::uint8_t, 4>> addresses;
    for (const auto &entry : QuobitUtils::ReadInterfaceList()) {
        try {
            addresses.push_back(ParseDotted("interface", entry.ip));
        } catch (const ValueError &) {
        }
    }
    return addresses;
}

// Whether the PC has more than one card (loopback aside): then a module's card is worth a column.
inline bool SeveralCards()
{
    std::vector<unsigned> cards;
    for (const auto &entry : QuobitUtils::ReadInterfaceList()) {
        if (!entry.loopback && std::find(cards.begin(), cards.end(), entry.index) == cards.end())
            cards.push_back(entry.index);
    }
    return cards.size() > 1;
}

// The option that gives a field, for messages.
inline std::string_view OptionOf(SettingField field)
{
    switch (field) {
    case SettingField::Mac:
        return "--new-mac";
    case SettingField::Ip:
        return "--ip";
    case SettingField::Mask:
        return "--mask";
    case SettingField::Gateway:
        return "--gateway";
    case SettingField::BaudRate:
        return "--baud";
    case SettingField::ServerPort:
        return "--port";
    case SettingField::Protocol:
        return "--protocol";
    case SettingField::Name:
        return "--name";
    }
    return "?";
}

// When main began, for --stats.
inline Clock::time_point ProgramStart;

// Steady times as the wall clock reads them, for comparing with other programs' logs.
inline double WallSeconds(Clock::time_point when)
{
    const auto wallNow = std::chrono::system_clock::now();
    const auto steadyNow = Clock::now();
    const auto wall =
        wallNow + std::chrono::duration_cast<std::chrono::system_clock::duration>(when - steadyNow);
    return std::chrono::duration<double>(wall.time_since_epoch()).count();
}

// A command of the program: its CLI11 subcommand and what runs when the command line chose it.
struct Command
{
    CLI::App *app = nullptr;
    std::function<int()> run;
};

Command AddDiscoverCommand(CLI::App &app);
Command AddSetCommand(CLI::App &app);
Command AddResetCommand(CLI::App &app);
Command AddWatchCommand(CLI::App &app);
Command AddPlanCommand(CLI::App &app);

} // namespace netvia::cli
