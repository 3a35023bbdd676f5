// Watching a large segment: `netvia-cli watch --interval 1` against 5,000 simulated modules for a
// minute (--seconds), their replies to each request spread over 300 ms (--spread).
//
// The bench builds a lab (PC 10.1.255.254/16, modules from 10.1.0.1), moves into the PC's
// namespace and starts netvia-cli there, its events into a file. It reports the events other
// than the 5,000 "appeared" (none is expected of modules that answer every sweep), the watcher's
// CPU time over the run after its first 10 s as a share of one core, and its resident memory at
// 10 s, half way and at the end. Benchmarks report; they assert nothing.

#include "Lab.h"
#include "NetnsGuard.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

using netvia::test::Lab;
using Clock = std::chrono::steady_clock;

namespace {

struct Usage
{
    double cpuSeconds = 0;
    long rssKiB = 0;
};

Usage Read(pid_t pid)
{
    Usage usage;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // Fields after the command's closing parenthesis; utime and stime are the 14th and 15th.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoul(field);
        if (i == 15)
            stime = std::stoul(field);
    }
    usage.cpuSeconds = double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            usage.rssKiB = std::stol(line.substr(6));
    }
    return usage;
}

int Option(int argc, char **argv, const char *name, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return std::atoi(argv[i + 1]);
    }
    return fallback;
}

} // namespace

int main(int argc, char **argv)
{
    netvia::test::RequirePrivateNetworkNamespace();
    const int modules = Option(argc, argv, "--modules", 5000);
    const int seconds = Option(argc, argv, "--seconds", 60);
    const int spread = Option(argc, argv, "--spread", 300);

    Lab lab({"10.1.255.254/16"});
    lab.StartSim(0, {"--count", std::to_string(modules), "--spread", std::to_string(spread), "--ip",
                     "10.1.0.1", "--mask", "255.255.0.0", "--mac", "00:1A:2B:00:00:01"});
    lab.EnterPc();

    const std::string out = lab.Directory() + "/watch.ndjson";
    const std::string err = lab.Directory() + "/watch.err";
    std::vector<std::string> args{NETVIA_CLI_PATH, "watch", "--interval", "1"};
    std::vector<char *> argvChild;
    for (auto &arg : args)
        argvChild.push_back(arg.data());
    argvChild.push_back(nullptr);
    posix_spawn_file_actions_t files;
    ::posix_spawn_file_actions_init(&files);
    ::posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argvChild[0], &files, nullptr, argvChild.data(), environ) != 0) {
        std::perror("netvia-cli");
        return 1;
    }
    ::posix_spawn_file_actions_destroy(&files);

    const auto start = Clock::now();
    const auto at = [&](int s) { std::this_thread::sleep_until(start + std::chrono::seconds(s)); };
    const int warm = std::min(10, seconds / 2);
    at(warm);
    const Usage early = Read(pid);
    at(warm + (seconds - warm) / 2);
    const Usage middle = Read(pid);
    at(seconds);
    const Usage end = Read(pid);
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);

    std::map<std::string, std::size_t> events;
    std::size_t lines = 0;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) {
        ++lines;
        const auto event = nlohmann::json::parse(line, nullptr, false);
        events[event.is_discarded() ? std::string("(not JSON)") : event.value("event", "?")]++;
    }
    const std::size_t appeared = events["appeared"];
    const std::size_t spurious = lines - std::min<std::size_t>(appeared, std::size_t(modules));

    std::printf("modules %d, --interval 1, replies spread over %d ms per request, %d s\n", modules,
                spread, seconds);
    std::printf("exit status %d; events: %zu lines", WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                lines);
    for (const auto &[name, count] : events)
        std::printf(", %s %zu", name.c_str(), count);
    std::printf("\nspurious events (anything but one appeared per module): %zu\n", spurious);
    const double cpu = (end.cpuSeconds - early.cpuSeconds) / double(seconds - warm) * 100.0;
    std::printf("CPU of the watcher from %d s to %d s: %.2f %% of one core (%.2f s in total)\n",
                warm, seconds, cpu, end.cpuSeconds);
    std::printf("RSS: %ld KiB at %d s, %ld KiB at %d s, %ld KiB at %d s: %+.1f %% after %d s\n",
                early.rssKiB, warm, middle.rssKiB, warm + (seconds - warm) / 2, end.rssKiB, seconds,
                early.rssKiB ? 100.0 * double(end.rssKiB - early.rssKiB) / double(early.rssKiB)
                             : 0.0,
                warm);
    std::ifstream errors(err);
    std::string errorText((std::istreambuf_iterator<char>(errors)), {});
    if (!errorText.empty())
        std::printf("stderr:\n%s", errorText.c_str());
    return 0;
}
