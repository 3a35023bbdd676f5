// End to end for provisioning: `netvia-cli apply` re-addresses 1,000 simulated modules (burst
// mode) from a plan and confirms them, at --rate 1000 and at the default rate (100 per second).
//
// One lab per module count (PC 10.1.255.254/16, modules from 10.1.0.1); the bench moves into
// the PC's namespace and starts netvia-cli there directly. The runs alternate between two plans,
// one moving every module to 10.1.4.0/22 and one moving it back, so each run re-addresses every
// module; each run has a journal of its own. A run reports its wall time, what its JSON report
// says (confirmed modules, CHANGEs sent, sweeps), and from the simulator's log the CHANGEs each
// module was sent and when the first and the last went out. Benchmarks report; they assert
// nothing.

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
#include <map>
#include <sstream>
#include <string>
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

std::string MacText(std::uint64_t value)
{
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", unsigned(value >> 40 & 255),
                  unsigned(value >> 32 & 255), unsigned(value >> 24 & 255),
                  unsigned(value >> 16 & 255), unsigned(value >> 8 & 255), unsigned(value & 255));
    return text;
}

// Every module to 10.1.4.0/22 ("there"), or back to 10.1.0.1 and up.
std::string Plan(int modules, bool there)
{
    std::string csv = "mac,ip,name\n";
    for (int i = 0; i < modules; ++i) {
        const int host = there ? (4 << 8) + 1 + i : 1 + i;
        csv += MacText(0x001A2B000001 + std::uint64_t(i)) + ",10.1." + std::to_string(host >> 8) +
               "." + std::to_string(host & 255) + "," + (there ? "Novo " : "Velho ") +
               std::to_string(i + 1) + "\n";
    }
    return csv;
}

struct Run
{
    int modules = 0;
    std::string rate;
    int status = -1;
    std::size_t confirmed = 0;
    std::size_t changesSent = 0;
    std::size_t sweeps = 0;
    std::size_t changesHeard = 0;    // by the simulator
    int mostPerModule = 0;           // CHANGEs the busiest module was sent
    double startToFirstChangeMs = 0; // start-up and the first sweep
    double waveMs = 0;               // first CHANGE to last
    double lastChangeToExitMs = 0;   // confirming
    double wallMs = 0;
};

Run Measure(Lab &lab, int sim, int modules, const std::string &planPath,
            const std::vector<std::string> &options, const std::string &rate, int serial)
{
    Run run;
    run.modules = modules;
    run.rate = rate;
    const std::size_t logBefore = lab.LogLines(sim).size();
    const std::string journal = lab.Directory() + "/run" + std::to_string(serial) + ".journal";

    std::vector<std::string> args{NETVIA_CLI_PATH, "apply",     planPath,
                                  "--json",        "--journal", journal};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char *> argv;
    for (auto &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string out = lab.Directory() + "/apply.out";
    const std::string err = lab.Directory() + "/apply.err";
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
    if (const std::string text = ReadFile(err); !text.empty())
        std::fprintf(stderr, "%s", text.c_str());

    try {
        const auto summary = nlohmann::json::parse(ReadFile(out))["summary"];
        run.confirmed = summary["confirmed"];
        run.changesSent = summary["changesSent"];
        run.sweeps = summary["sweeps"];
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%d modules at %s: no JSON report (%s)\n", modules, rate.c_str(),
                     error.what());
    }

    // The simulator's log: "<time> <source> <destination> <payload hex>".
    std::map<std::string, int> perModule;
    double first = 0, last = 0;
    const auto log = lab.LogLines(sim);
    for (std::size_t i = logBefore; i < log.size(); ++i) {
        std::istringstream fields(log[i]);
        double time = 0;
        std::string source, destination, hex;
        fields >> time >> source >> destination >> hex;
        if (hex.rfind("4348414E4745", 0) != 0) // "CHANGE"
            continue;
        ++perModule[hex.substr(12, 12)];
        ++run.changesHeard;
        if (first == 0)
            first = time;
        last = time;
    }
    for (const auto &[mac, count] : perModule)
        run.mostPerModule = std::max(run.mostPerModule, count);
    if (first > 0) {
        run.startToFirstChangeMs = (first - start) * 1e3;
        run.waveMs = (last - first) * 1e3;
        run.lastChangeToExitMs = (end - last) * 1e3;
    }
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    netvia::test::RequirePrivateNetworkNamespace();
    std::vector<int> counts{1000};
    int repeats = 2;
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
    int serial = 0;
    for (const int modules : counts) {
        Lab lab({"10.1.255.254/16"});
        const int sim =
            lab.StartSim(0, {"--count", std::to_string(modules), "--burst", "--ip", "10.1.0.1",
                             "--mask", "255.255.0.0", "--mac", "00:1A:2B:00:00:01"});
        lab.EnterPc();
        const std::string plans[] = {lab.Directory() + "/there.csv", lab.Directory() + "/back.csv"};
        std::ofstream(plans[0]) << Plan(modules, true);
        std::ofstream(plans[1]) << Plan(modules, false);
        for (int r = 0; r < repeats; ++r) {
            for (const bool fast : {true, false}) {
                const std::string &plan = plans[serial % 2];
                runs.push_back(
                    fast ? Measure(lab, sim, modules, plan, {"--rate", "1000"}, "--rate 1000",
                                   serial)
                         : Measure(lab, sim, modules, plan, {}, "default (100/s)", serial));
                ++serial;
            }
        }
        std::fprintf(stderr, "done: %d modules\n", modules);
    }

    std::printf(
        "\n| modules | rate | exit | confirmed | CHANGEs sent | per module (most) | sweeps | "
        "start → first CHANGE | first → last CHANGE | last CHANGE → exit | wall time |\n");
    std::printf("|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const Run &run : runs) {
        std::printf("| %d | %s | %d | %zu | %zu | %.2f (%d) | %zu | %.0f ms | %.0f ms | %.0f ms | "
                    "%.2f s |\n",
                    run.modules, run.rate.c_str(), run.status, run.confirmed, run.changesSent,
                    run.modules ? double(run.changesHeard) / run.modules : 0.0, run.mostPerModule,
                    run.sweeps, run.startToFirstChangeMs, run.waveMs, run.lastChangeToExitMs,
                    run.wallMs / 1e3);
    }
    return 0;
}
