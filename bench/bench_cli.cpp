// End to end for the command line: `netvia-cli discover --json` against 100 to 10,000 simulated
// modules in burst mode, with its own end (no new module for 300 ms) and with a fixed 2 s wait.
//
// For every module count the bench builds a lab (PC 10.1.255.254/16, modules from 10.1.0.1),
// moves into the PC's namespace and starts netvia-cli there directly, so the start-up time holds
// no helper process. Each run reads the program's JSON (modules listed), its --stats line
// (replies handled), the simulator's log (when the first "SETUP" arrived) and its sent log
// (replies sent, when the last one left). Benchmarks report; they assert nothing.

#include "Lab.h"
#include "NetnsGuard.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

extern char **environ;

using netvia::test::Lab;

namespace {

double Now()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct Sent
{
    std::size_t count = 0;
    double first = 0;
    double last = 0;
};

std::vector<Sent> ReadSent(const std::string &path)
{
    std::vector<Sent> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        Sent s;
        if (fields >> s.count >> s.first >> s.last)
            lines.push_back(s);
    }
    return lines;
}

struct Run
{
    int modules = 0;
    std::string mode;
    int status = -1;
    std::size_t listed = 0;
    std::size_t sent = 0;
    std::size_t handled = 0;
    double startToSetupMs = 0;
    double mainToSetupMs = 0; // the part after the program's main began
    double lastReplyToExitMs = 0;
    double wallMs = 0;
};

Run Measure(Lab &lab, int sim, int modules, const std::string &mode,
            const std::vector<std::string> &options)
{
    Run run;
    run.modules = modules;
    run.mode = mode;
    const std::size_t sentBefore = ReadSent(lab.SentLogPath(sim)).size();
    const std::size_t logBefore = lab.LogLines(sim).size();

    std::vector<std::string> args{NETVIA_CLI_PATH, "discover", "--json", "--stats"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char *> argv;
    for (auto &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string out = lab.Directory() + "/cli.out";
    const std::string err = lab.Directory() + "/cli.err";
    posix_spawn_file_actions_t files;
    ::posix_spawn_file_actions_init(&files);
    ::posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);

    pid_t pid = -1;
    const double start = Now();
    if (::posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ) != 0) {
        std::perror("netvia-cli");
        return run;
    }
    ::posix_spawn_file_actions_destroy(&files);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double end = Now();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.wallMs = (end - start) * 1e3;

    try {
        run.listed = nlohmann::json::parse(ReadFile(out))["modules"].size();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%d modules, %s: no JSON (%s)\n", modules, mode.c_str(), error.what());
    }
    std::istringstream errLines(ReadFile(err));
    for (std::string line; std::getline(errLines, line);) {
        constexpr std::string_view StatsPrefix = "netvia-cli: stats: ";
        if (line.rfind(StatsPrefix, 0) == 0) {
            const auto stats = nlohmann::json::parse(line.substr(StatsPrefix.size()));
            run.handled = stats["replies"].get<std::size_t>();
            run.mainToSetupMs =
                (stats["firstSetupAt"].get<double>() - stats["startedAt"].get<double>()) * 1e3;
        } else
            std::fprintf(stderr, "%s\n", line.c_str());
    }

    auto sent = ReadSent(lab.SentLogPath(sim));
    double lastSent = 0;
    for (std::size_t i = sentBefore; i < sent.size(); ++i) {
        run.sent += sent[i].count;
        lastSent = std::max(lastSent, sent[i].last);
    }
    run.lastReplyToExitMs = lastSent > 0 ? (end - lastSent) * 1e3 : -1;
    const auto log = lab.LogLines(sim);
    for (std::size_t i = logBefore; i < log.size(); ++i) {
        if (log[i].find("5345545550") != std::string::npos) { // "SETUP"
            run.startToSetupMs = (std::stod(log[i].substr(0, log[i].find(' '))) - start) * 1e3;
            break;
        }
    }
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    netvia::test::RequirePrivateNetworkNamespace();
    std::vector<int> counts{100, 1000, 10000};
    int repeats = 3;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--counts") == 0) {
            counts.clear();
            std::istringstream list(argv[i + 1]);
            for (std::string item; std::getline(list, item, ',');)
                counts.push_back(std::stoi(item));
        } else if (std::strcmp(argv[i], "--repeats") == 0) {
            repeats = std::max(1, std::atoi(argv[i + 1]));
        }
    }

    std::vector<Run> runs;
    for (const int modules : counts) {
        Lab lab({"10.1.255.254/16"});
        const int sim =
            lab.StartSim(0, {"--count", std::to_string(modules), "--burst", "--ip", "10.1.0.1",
                             "--mask", "255.255.0.0", "--mac", "00:1A:2B:00:00:01"});
        lab.EnterPc();
        for (int r = 0; r < repeats; ++r) {
            runs.push_back(Measure(lab, sim, modules, "own end (quiet 300 ms)", {}));
            runs.push_back(Measure(lab, sim, modules, "fixed 2 s wait",
                                   {"--quiet", "2000", "--timeout", "2000"}));
        }
        std::fprintf(stderr, "done: %d modules\n", modules);
    }

    std::printf("\n| modules | end | exit | listed | replies sent | lost | start → first SETUP | "
                "of which in main | last reply → exit | wall time |\n");
    std::printf("|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const Run &run : runs) {
        std::printf("| %d | %s | %d | %zu | %zu | %ld | %.1f ms | %.1f ms | %.1f ms | %.0f ms |\n",
                    run.modules, run.mode.c_str(), run.status, run.listed, run.sent,
                    long(run.sent) - long(run.handled), run.startToSetupMs, run.mainToSetupMs,
                    run.lastReplyToExitMs, run.wallMs);
    }
    return 0;
}
