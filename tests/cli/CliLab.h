#pragma once
// What the command line lab tests share: the program's path and the simulator's log.

#include "Csv.h"
#include "Lab.h"
#include "Process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace netvia::test {

inline std::string CliPath()
{
    return NETVIA_CLI_PATH;
}

// netvia-cli with these arguments in the lab's PC namespace, run to its end.
inline ProcessResult RunCli(const Lab &lab, std::vector<std::string> args,
                            std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    args.insert(args.begin(), CliPath());
    return RunProcess(lab.PcNamespace(), args, lab.Directory(), timeout);
}

// One line of a simulator's log.
struct Received
{
    double time = 0;
    std::string source;
    std::string destination;
    std::string hex;
};

inline std::vector<Received> ParseLog(const std::vector<std::string> &lines)
{
    std::vector<Received> out;
    for (const auto &line : lines) {
        std::istringstream in(line);
        Received r;
        in >> r.time >> r.source >> r.destination >> r.hex;
        out.push_back(r);
    }
    return out;
}

// The simulator's report of what it sent: one line per answered request,
// "<replies sent> <first send> <last send>" (seconds on the wall clock).
struct SentLine
{
    std::size_t count = 0;
    double first = 0;
    double last = 0;
};

inline std::vector<SentLine> ReadSent(const std::string &path)
{
    std::vector<SentLine> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        SentLine s;
        if (fields >> s.count >> s.first >> s.last)
            lines.push_back(s);
    }
    return lines;
}

inline std::size_t ReadSentLines(const std::string &path)
{
    return ReadSent(path).size();
}

// Sends "FENCE" from a socket of the test's own (not port 2106) to address:2102 in the PC's
// namespace. A simulator that logged it had logged everything the PC sent it before.
inline void SendFence(Lab &lab, const std::string &address)
{
    lab.EnterPc();
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(2102);
    ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    ::sendto(fd, "FENCE", 5, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    ::close(fd);
}
inline constexpr const char *FenceHex = "46454E4345";

inline constexpr const char *ChangeHexPrefix = "4348414E4745"; // "CHANGE"
inline constexpr const char *SetupHex = "5345545550";

} // namespace netvia::test
