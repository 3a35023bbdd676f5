#include "Lab.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char **environ;

namespace netvia::test {

namespace {

std::string Quote(const std::string &text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

int Shell(const std::string &command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

void RunLab(const std::vector<std::string> &args)
{
    std::string command = Quote(LabScriptPath());
    for (const auto &arg : args)
        command += ' ' + Quote(arg);
    if (Shell(command) != 0)
        throw std::runtime_error("lab command failed: " + command);
}

std::string Hex(std::string_view text)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char c : text) {
        hex += Digits[c >> 4];
        hex += Digits[c & 15];
    }
    return hex;
}

// The first module address and the count a simulator's options give.
std::pair<std::string, int> ModuleRange(const std::vector<std::string> &args)
{
    std::string ip = "192.168.0.100";
    int count = 1;
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--ip")
            ip = args[i + 1];
        else if (args[i] == "--count")
            count = std::stoi(args[i + 1]);
    }
    return {ip, count};
}

} // namespace

std::string SimulatorPath()
{
    if (const char *path = std::getenv("NETVIA_SIM"))
        return path;
    return NETVIA_SIM_PATH;
}

std::string LabScriptPath()
{
    return NETVIA_LAB_SCRIPT_PATH;
}

Lab::Lab(std::vector<std::string> pcCidrs)
    : m_segments(pcCidrs.size())
{
    static std::atomic<int> serial{0};
    std::random_device random;
    m_name = "nvt" + std::to_string(::getpid()) + "x" + std::to_string(serial++) + "x"
             + std::to_string(random() % 100000);
    m_pc = m_name + "-pc";
    std::string dir = "/tmp/" + m_name + ".XXXXXX";
    if (!::mkdtemp(dir.data()))
        throw std::runtime_error("mkdtemp failed");
    m_dir = dir;
    std::vector<std::string> args{"up", m_name};
    args.insert(args.end(), pcCidrs.begin(), pcCidrs.end());
    try {
        RunLab(args);
    } catch (...) {
        Shell(Quote(LabScriptPath()) + " down " + Quote(m_name));
        std::filesystem::remove_all(m_dir);
        throw;
    }
}

Lab::~Lab()
{
    for (std::size_t id = 0; id < m_sims.size(); ++id)
        StopSim(static_cast<int>(id));
    if (m_originalNs >= 0) {
        ::setns(m_originalNs, CLONE_NEWNET);
        ::close(m_originalNs);
    }
    Shell(Quote(LabScriptPath()) + " down " + Quote(m_name));
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
}

void Lab::EnterPc()
{
    const int target = ::open(("/run/netns/" + m_pc).c_str(), O_RDONLY | O_CLOEXEC);
    if (target < 0)
        throw std::runtime_error("cannot open namespace " + m_pc);
    if (m_originalNs < 0)
        m_originalNs = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int result = ::setns(target, CLONE_NEWNET);
    const int code = errno;
    ::close(target);
    if (result != 0)
        throw std::runtime_error(std::string("setns: ") + std::strerror(code));
}

int Lab::RunInPc(const std::string &command) const
{
    return Shell("ip netns exec " + Quote(m_pc) + " sh -c " + Quote(command));
}

void Lab::AddAddress(int segment, const std::string &cidr) const
{
    RunLab({"addr", m_name, std::to_string(segment), cidr});
}

std::string Lab::SegmentNamespace(int segment) const
{
    return m_name + "-lan" + std::to_string(segment);
}

int Lab::StartSim(int segment, const std::vector<std::string> &args)
{
    if (segment < 0 || static_cast<std::size_t>(segment) >= m_segments)
        throw std::out_of_range("no lab segment " + std::to_string(segment));
    const auto [first, count] = ModuleRange(args);
    if (count <= 256)
        RunLab({"modules", m_name, std::to_string(segment), first, std::to_string(count)});
    return Spawn(SegmentNamespace(segment), args);
}

int Lab::StartSimOnPc(const std::vector<std::string> &args)
{
    return Spawn(m_pc, args);
}

int Lab::Spawn(const std::string &ns, const std::vector<std::string> &args)
{
    const int id = static_cast<int>(m_sims.size());
    Sim sim;
    sim.log = m_dir + "/sim" + std::to_string(id) + ".log";
    sim.sentLog = m_dir + "/sim" + std::to_string(id) + ".sent";
    const std::string ready = m_dir + "/sim" + std::to_string(id) + ".ready";
    std::ofstream(sim.log).flush(); // exists from the start, for readers

    std::vector<std::string> argv{"ip", "netns", "exec", ns, SimulatorPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"--log", sim.log, "--sent-log", sim.sentLog, "--ready", ready});
    std::vector<char *> raw;
    for (auto &arg : argv)
        raw.push_back(arg.data());
    raw.push_back(nullptr);

    // Its output goes to a file: a simulator outliving a crashed test must not hold the test's
    // output pipe open, or the test runner waits for it until its timeout.
    const std::string output = m_dir + "/sim" + std::to_string(id) + ".out";
    posix_spawn_file_actions_t files;
    ::posix_spawn_file_actions_init(&files);
    ::posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, output.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, "ip", &files, nullptr, raw.data(), environ);
    ::posix_spawn_file_actions_destroy(&files);
    if (spawned != 0)
        throw std::runtime_error("cannot start the simulator");
    sim.pid = pid;
    m_sims.push_back(sim);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(ready)) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            m_sims.back().pid = -1;
            throw std::runtime_error("the simulator exited at start");
        }
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the simulator did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return id;
}

void Lab::StopSim(int id)
{
    Sim &sim = m_sims.at(static_cast<std::size_t>(id));
    if (sim.pid <= 0)
        return;
    ::kill(sim.pid, SIGTERM);
    int status = 0;
    ::waitpid(sim.pid, &status, 0);
    sim.pid = -1;
}

std::vector<std::string> Lab::LogLines(int id) const
{
    std::vector<std::string> lines;
    std::ifstream in(m_sims.at(static_cast<std::size_t>(id)).log);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool Lab::WaitForLog(int id, std::string_view needle, std::chrono::milliseconds timeout) const
{
    const std::string hex = Hex(needle);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        for (const auto &line : LogLines(id)) {
            if (line.find(needle) != std::string::npos || line.find(hex) != std::string::npos)
                return true;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string Lab::SentLogPath(int id) const
{
    return m_sims.at(static_cast<std::size_t>(id)).sentLog;
}

} // namespace netvia::test
