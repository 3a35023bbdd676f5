#include "Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

extern char **environ;

namespace netvia::test {

namespace {

double WallNow()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace

ChildProcess::ChildProcess(const std::string &netns, const std::vector<std::string> &argv,
                           const std::string &directory)
{
    static std::atomic<int> serial{0};
    const std::string stem =
        directory + "/child" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    m_out = stem + ".out";
    m_err = stem + ".err";

    std::vector<std::string> full{"ip", "netns", "exec", netns};
    full.insert(full.end(), argv.begin(), argv.end());
    std::vector<char *> raw;
    for (auto &arg : full)
        raw.push_back(arg.data());
    raw.push_back(nullptr);

    posix_spawn_file_actions_t files;
    ::posix_spawn_file_actions_init(&files);
    ::posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, m_out.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::posix_spawn_file_actions_addopen(&files, STDERR_FILENO, m_err.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    m_started = WallNow();
    const int spawned = ::posix_spawnp(&m_pid, "ip", &files, nullptr, raw.data(), environ);
    ::posix_spawn_file_actions_destroy(&files);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + argv.front());
}

ChildProcess::~ChildProcess()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

void ChildProcess::Signal(int signal)
{
    if (m_pid > 0)
        ::kill(m_pid, signal);
}

bool ChildProcess::Running()
{
    if (m_pid <= 0)
        return false;
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) != m_pid)
        return true;
    m_ended = WallNow();
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    m_pid = -1;
    return false;
}

int ChildProcess::Wait(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
            m_ended = WallNow();
            m_status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return m_status;
}

std::string ChildProcess::Stdout() const
{
    return ReadFile(m_out);
}

std::string ChildProcess::Stderr() const
{
    return ReadFile(m_err);
}

ProcessResult RunProcess(const std::string &netns, const std::vector<std::string> &argv,
                         const std::string &directory, std::chrono::milliseconds timeout)
{
    ChildProcess child(netns, argv, directory);
    ProcessResult result;
    result.status = child.Wait(timeout);
    result.out = child.Stdout();
    result.err = child.Stderr();
    return result;
}

} // namespace netvia::test
