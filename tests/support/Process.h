#pragma once
// A program run as a child process inside a lab namespace, its output kept in files.

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

namespace netvia::test {

class ChildProcess
{
public:
    // Starts argv inside the named network namespace (ip netns exec); stdout and stderr go to
    // files in directory.
    ChildProcess(const std::string &netns, const std::vector<std::string> &argv,
                 const std::string &directory);
    ~ChildProcess(); // kills the child if it still runs
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // Waits for the child to end, killing it past the timeout. Returns its exit status, or -1
    // when it was killed or died of a signal.
    int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    bool Running();
    // Sends it a signal (SIGINT as a Ctrl+C would, SIGTERM).
    void Signal(int signal);

    // What it printed so far.
    std::string Stdout() const;
    std::string Stderr() const;
    // When it was started and when Wait saw it end, on the wall clock (seconds since 1970),
    // for comparing with the simulator's logs.
    double StartedAt() const { return m_started; }
    double EndedAt() const { return m_ended; }

private:
    pid_t m_pid = -1;
    int m_status = -1;
    std::string m_out;
    std::string m_err;
    double m_started = 0;
    double m_ended = 0;
};

// A result of running a program to its end.
struct ProcessResult
{
    int status = -1;
    std::string out;
    std::string err;
};

ProcessResult RunProcess(const std::string &netns, const std::vector<std::string> &argv,
                         const std::string &directory,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

} // namespace netvia::test
