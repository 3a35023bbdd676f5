#include "netutil/Neighbours.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace netvia {

namespace {

// The calling thread's view: a thread may have entered another network namespace than the
// process's first thread.
std::string NetFile(const char *name)
{
    const std::string own = std::string("/proc/thread-self/net/") + name;
    if (std::ifstream(own).good())
        return own;
    return std::string("/proc/net/") + name;
}

// Whether the neighbour table holds a complete entry (ATF_COM, a hardware address learnt from an
// answer) for address.
bool Resolved(const std::string &address)
{
    std::ifstream table(NetFile("arp"));
    std::string line;
    std::getline(table, line); // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string ip, type, flags;
        if (!(fields >> ip >> type >> flags) || ip != address)
            continue;
        if (std::stoul(flags, nullptr, 16) & 0x2)
            return true;
    }
    return false;
}

} // namespace

bool AddressAnswers(const Octets &address, std::chrono::milliseconds wait)
{
    const std::string text = DottedText(address);
    if (Resolved(text))
        return true;
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    to.sin_addr.s_addr = htonl(ToNumber(address));
    const char nothing = 0;
    const bool sent = ::sendto(probe, &nothing, 0, 0, reinterpret_cast<const sockaddr *>(&to),
                               sizeof to) >= 0;
    ::close(probe);
    if (!sent)
        return false;
    // A host on the same link answers the system's request within a few milliseconds.
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (Resolved(text))
            return true;
    }
    return false;
}

std::optional<Octets> DefaultGateway(const std::string &cardName, unsigned)
{
    // Iface Destination Gateway Flags ..., the addresses as the kernel's 32-bit words in hex.
    std::ifstream routes(NetFile("route"));
    std::string line;
    std::getline(routes, line);
    while (std::getline(routes, line)) {
        std::istringstream fields(line);
        std::string card, destination, gateway, flags;
        if (!(fields >> card >> destination >> gateway >> flags))
            continue;
        constexpr unsigned long Up = 0x1, Gateway = 0x2;
        if (card != cardName || std::stoul(destination, nullptr, 16) != 0 ||
            (std::stoul(flags, nullptr, 16) & (Up | Gateway)) != (Up | Gateway))
            continue;
        in_addr word{};
        word.s_addr = static_cast<in_addr_t>(std::stoul(gateway, nullptr, 16));
        return ToOctets(ntohl(word.s_addr));
    }
    return std::nullopt;
}

} // namespace netvia
