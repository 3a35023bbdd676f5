// netvia-cli discover: sweeps the PC's networks and lists every module that answers.

#include "Answers.h"
#include "Session.h"

#include <nlohmann/json.hpp>

using namespace netvia;

namespace netvia::cli {

namespace {

struct DiscoverArgs
{
    Network network;
    bool ndjson = false;
    bool csv = false;
    std::string separator = ",";
    bool bom = false;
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
    Answers answers;
    answers.Attach(engine, [&](const BatchReport &report) {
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
            // An answer is printed when its MAC and address are first listed and again only when
            // its values differ from what its last line said, as the batch left them; a clone's
            // first line says duplicate false until its twin answers.
            const auto entries = answers.Entries();
            for (std::size_t i = 0; i < entries.size(); ++i) {
                if (printed.size() <= i)
                    printed.resize(i + 1);
                ModuleRow row = entries[i].row;
                row.duplicate = entries[i].duplicate;
                if (printed[i] != row) {
                    Print(NdjsonLine(row));
                    printed[i] = row;
                }
            }
            std::fflush(stdout);
        }
        session.progress.Show("Searching... " + std::to_string(engine.Devices().size()) +
                              " modules");
    });

    const auto start = Clock::now();
    const auto deadline = start + milliseconds(args.network.timeoutMs);
    session.progress.Show("Searching...");
    session.Sweep();
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline)
            break;
        // --expect N is a floor: fewer modules keep the sweep open until --timeout; N or more
        // are listed until the quiet window ends, as without it.
        const bool enough = engine.Devices().size() >= std::size_t(args.expect);
        auto wake = deadline;
        if (lastNew && enough) {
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
    // One row per MAC and address: each device of a cloned MAC is listed.
    std::vector<ModuleRow> rows;
    for (const Answers::Entry &entry : answers.Entries()) {
        rows.push_back(entry.row);
        rows.back().duplicate = entry.duplicate;
    }
    if (args.network.json)
        PrintDocument(JsonDocument(rows));
    else if (args.csv)
        Print(CsvDocument(rows, args.separator == "tab" ? '\t' : args.separator.front(), args.bom));
    else if (!args.ndjson)
        Print(Table(rows, SeveralCards()));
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
        // Prefixed like every other line on stderr; the JSON follows "stats: ".
        Printf(stderr, "netvia-cli: stats: %s\n", stats.dump().c_str());
    }
    if (rows.empty())
        Note("no module answered");
    if (args.expect > 0 && rows.size() < std::size_t(args.expect)) {
        Error(std::to_string(rows.size()) + " of " + std::to_string(args.expect) +
              " expected modules answered");
        return Failed;
    }
    return Success;
}

} // namespace

Command AddDiscoverCommand(CLI::App &app)
{
    auto args = std::make_shared<DiscoverArgs>();
    DiscoverArgs &discover = *args;
    CLI::App *discoverCommand = app.add_subcommand(
        "discover", "Sweep the PC's networks and list every module that answers");
    discoverCommand->footer(R"(Output: an aligned table by default. --json prints one document
{"schema": 1, "modules": [...]}; --ndjson one module per line as it answers (a module is
printed when first listed and again only when its values differ from its last line); --csv a
header row and one row per module (RFC 4180). Names are converted from Windows-1252 to UTF-8;
"name" has its trailing spaces trimmed and "nameHex" holds its ten raw bytes. Modules are
listed in the order they first answered, one entry per MAC and address: a MAC that answers from
two addresses (a cloned module) is listed at each, with "duplicate" true on both.

The sweep ends when no new module has answered for --quiet ms, at --timeout at the latest.
--expect N waits for at least N modules: the quiet window counts only once N are listed, and
every module that answers meanwhile is listed too. Exit status 1 when fewer than N answered.
No module at all is not a failure (exit status 0), and "no module answered" goes to stderr.

Examples:
  netvia-cli discover
  netvia-cli discover --json --expect 12
  netvia-cli discover --ndjson --timeout 10000 --quiet 2000
  netvia-cli discover --csv --target 10.20.255.255 --target 10.30.0.7 > modules.csv
  netvia-cli discover --csv --sep ';' --bom > site.csv   # edit it in a spreadsheet, then:
  netvia-cli apply site.csv --dry-run
  netvia-cli discover --interface 192.168.10.1)");
    auto *json =
        discoverCommand->add_flag("--json", discover.network.json, "Print one JSON document");
    auto *ndjson = discoverCommand->add_flag("--ndjson", discover.ndjson,
                                             "Print one JSON object per module as it answers");
    auto *csv = discoverCommand->add_flag("--csv", discover.csv, "Print CSV");
    auto *separator =
        discoverCommand
            ->add_option("--sep", discover.separator,
                         "CSV separator: ',' (the default), ';' (what a spreadsheet in pt-BR "
                         "opens in columns) or tab")
            ->type_name("SEP")
            ->check(CLI::IsMember({",", ";", "tab", "\t"}));
    auto *bom = discoverCommand->add_flag(
        "--bom", discover.bom, "Begin the CSV with a UTF-8 byte order mark, as spreadsheets want");
    separator->needs(csv);
    bom->needs(csv);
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
    discoverCommand
        ->add_option("--expect", discover.expect,
                     "Wait for at least N modules (exit status 1 when fewer answer)")
        ->type_name("N")
        ->check(CLI::Range(1, 1000000).description(""));
    discoverCommand->add_flag("--stats", discover.stats,
                              "At the end, print counts and times on stderr: one line, "
                              "'netvia-cli: stats: ' and a JSON object");
    AddNetworkOptions(*discoverCommand, discover.network);
    return {discoverCommand, [args] { return Discover(*args); }};
}

} // namespace netvia::cli
