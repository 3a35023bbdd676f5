// netvia-cli watch: sweeps on an interval without forgetting what it heard, and prints one line
// per event (a module appeared, changed, went silent, came back, or clashes with another).

#include "Session.h"
#include "inventory/Events.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>

#ifndef _WIN32
#include <poll.h>
#endif

using namespace netvia;

namespace netvia::cli {

namespace {

struct WatchArgs
{
    Network network;
    double intervalSeconds = 5;
    int goneAfter = WatchList::DefaultGoneAfter;
    int quietMs = 250;
    bool ndjson = false;
};

// Whether stdout is a pipe whose reader went away (nothing would ever be read again).
bool ReaderGone()
{
#ifdef _WIN32
    return false; // a write fails instead
#else
    pollfd out{1, 0, 0};
    return ::poll(&out, 1, 0) > 0 && (out.revents & (POLLERR | POLLHUP)) != 0;
#endif
}

int Watch(const WatchArgs &args)
{
    const bool ndjson = args.ndjson || args.network.json || NETVIA_ISATTY(1) == 0;
    const auto interval = std::chrono::duration_cast<milliseconds>(
        std::chrono::duration<double>(args.intervalSeconds));

#ifndef _WIN32
    // A closed pipe shows as a failed write (EPIPE), not as the end of the program.
    std::signal(SIGPIPE, SIG_IGN);
#endif

    Session session;
    // With --json, an error that stops it here becomes the error document (main's FinishJson).
    if (const auto failed = session.Open(args.network))
        return *failed;
    // From here on stdout is the event stream: a later failure is told on stderr only.
    JsonState().documentPrinted = true;
    DiscoveryEngine &engine = *session.engine;

    bool readerGone = false;
    int status = Success;
    DiscoveryEngine::Observer observer;
    // A target that cannot be reached fails every sweep: told once, and again if that changes.
    std::string lastFailure;
    observer.sweepFailed = [&lastFailure](const SweepError &error) {
        if (error.what() == lastFailure)
            return;
        lastFailure = error.what();
        WarnSweepFailures(error);
    };
    observer.watchEvents = [&](const std::vector<WatchEvent> &events) {
        for (const WatchEvent &event : events) {
            // Once asked to stop, the line being written is the last.
            if (StopSignalReceived() != 0 || readerGone || status != Success)
                return;
            const std::string line = ndjson ? WatchEventNdjson(event) : WatchEventText(event);
            errno = 0;
            const bool written = Write(stdout, line) && std::fflush(stdout) == 0;
            if (!written) {
                if (errno == EPIPE) {
                    readerGone = true;
                } else {
                    Error(std::string("cannot write the events: ") + std::strerror(errno));
                    status = Failed;
                }
            }
        }
    };
    StopOnListenerFailure(observer);
    engine.SetObserver(std::move(observer));

    if (!ndjson)
        Printf(stderr, "netvia-cli: watching every %g s; Ctrl+C ends\n", args.intervalSeconds);
    engine.Watch({interval, args.goneAfter, milliseconds(args.quietMs)});
    // SIGINT and SIGTERM end a watch after the line being written, with the status every command
    // ends with on them (130, 143); a reader gone away ends it with 0.
    try {
        while (StopSignalReceived() == 0 && !readerGone && status == Success) {
            session.loop.RunOnce(Clock::now() + milliseconds(500));
            if (ReaderGone())
                readerGone = true;
        }
    } catch (const Stopped &) {
    }
    engine.StopWatching();
    if (status == Success && !readerGone && StopSignalReceived() != 0)
        return 128 + StopSignalReceived();
    return status;
}

} // namespace

Command AddWatchCommand(CLI::App &app)
{
    auto args = std::make_shared<WatchArgs>();
    WatchArgs &watch = *args;
    CLI::App *watchCommand = app.add_subcommand(
        "watch", "Sweep on an interval and print one line per module that appears, changes, "
                 "goes silent or comes back");
    watchCommand->footer(R"(Output: one JSON object per line (NDJSON) when stdout is not a terminal
or with --ndjson, else one readable line per event. Each object:
  {"event": "appeared"|"changed"|"gone"|"returned"|"conflict",
   "at": "2026-12-16T18:20:01.123Z", "mac": "00:1A:2B:3C:4D:5E",
   "module": {... as discover --json lists it ...},
   "fields": ["ip", "name", ...], "interface": "eth0"|null}
The first sweep reports every module as "appeared". "changed" names the fields that differ from
the module's last values; a module that missed --gone-after sweeps in a row is "gone" (with
"lastHeard"), and "returned" when it answers again ("fields" then says what differs from before
it went). A reply counts for the sweep it arrived in, however late, until the next one starts;
a sweep is judged --quiet ms after that, once what was read before is handled (a busy PC may
want more).
"conflict" is told once until it clears: "conflict": "mac" when one MAC answers from two
addresses (a cloned MAC), "ip" when two MACs report one address; "other" is the other one.
"interface" names the PC's card the module answered on (null when not known).

Ctrl+C, SIGTERM, or a reader of the pipe that went away end it with exit status 0 after the
line being written; 3 when UDP port 2106 is in use, or when listening on it fails. With --json, an error that stops it from
starting is printed as {"schema": 1, "error": {"code": STATUS, "message": "..."}}.

Examples:
  netvia-cli watch
  netvia-cli watch --interval 2 --gone-after 5
  netvia-cli watch | jq -c 'select(.event != "appeared")'
  netvia-cli watch | jq --unbuffered -r 'select(.event == "gone") | "\(.mac) \(.module.ip) gone"' | logger -t netvia)");
    watchCommand
        ->add_option("--interval", watch.intervalSeconds, "Seconds from one sweep to the next")
        ->type_name("SECONDS")
        ->capture_default_str()
        ->check(CLI::Range(0.5, 86400.0).description(""));
    watchCommand
        ->add_option("--gone-after", watch.goneAfter,
                     "A module that missed this many sweeps in a row is gone")
        ->type_name("N")
        ->capture_default_str()
        ->check(CLI::Range(1, 1000).description(""));
    watchCommand
        ->add_option("--quiet", watch.quietMs,
                     "Replies read before a sweep ends are waited for this long after the next "
                     "one starts, in ms (at most half the interval)")
        ->type_name("MS")
        ->capture_default_str()
        ->check(CLI::Range(100, 600000).description(""));
    watchCommand->add_flag("--ndjson", watch.ndjson, "Print NDJSON even on a terminal");
    watchCommand->add_flag("--json", watch.network.json,
                           "Print NDJSON, and an error that stops it from starting as a JSON "
                           "document");
    AddNetworkOptions(*watchCommand, watch.network);
    return {watchCommand, [args] { return Watch(*args); }};
}

} // namespace netvia::cli
