#include "netutil/Neighbours.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if_arp.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

// The hardware address of a complete entry (ATF_COM: learnt from an answer) that the neighbour
// table holds for address.
std::optional<std::array<std::uint8_t, 6>> Resolved(const std::string &address)
{
    std::ifstream table(NetFile("arp"));
    std::string line;
    std::getline(table, line); // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string ip, type, flags, hardware;
        if (!(fields >> ip >> type >> flags >> hardware) || ip != address)
            continue;
        if (!(std::stoul(flags, nullptr, 16) & 0x2))
            continue;
        std::array<std::uint8_t, 6> mac{};
        unsigned b[6];
        if (std::sscanf(hardware.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &b[0], &b[1], &b[2], &b[3],
                        &b[4], &b[5]) != 6)
            continue;
        std::copy(std::begin(b), std::end(b), mac.begin());
        return mac;
    }
    return std::nullopt;
}

// Has the system ask for address's hardware address (a datagram to it, port 9, discard) and
// reads the answer from the neighbour table: no privilege needed, the system picks the card.
std::optional<std::array<std::uint8_t, 6>> AskSystem(const Octets &address,
                                                     std::chrono::milliseconds wait)
{
    const std::string text = DottedText(address);
    if (const auto known = Resolved(text))
        return known;
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return std::nullopt;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    to.sin_addr.s_addr = htonl(ToNumber(address));
    const char nothing = 0;
    const bool sent = ::sendto(probe, &nothing, 0, 0, reinterpret_cast<const sockaddr *>(&to),
                               sizeof to) >= 0;
    ::close(probe);
    if (!sent)
        return std::nullopt;
    // A host on the same link answers the system's request within a few milliseconds.
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (const auto answered = Resolved(text))
            return answered;
    }
    return std::nullopt;
}

} // namespace

bool AddressAnswers(const Octets &address, std::chrono::milliseconds wait)
{
    return AskSystem(address, wait).has_value();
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

namespace {

// An ARP packet for IPv4 over Ethernet, as it follows the link header.
struct [[gnu::packed]] ArpPacket
{
    std::uint16_t hardwareType;
    std::uint16_t protocolType;
    std::uint8_t hardwareLength;
    std::uint8_t protocolLength;
    std::uint16_t operation;
    std::uint8_t senderMac[6];
    std::uint8_t senderIp[4];
    std::uint8_t targetMac[6];
    std::uint8_t targetIp[4];
};

} // namespace

std::optional<std::array<std::uint8_t, 6>> ArpProbe(unsigned cardIndex, const Octets &cardAddress,
                                                    const Octets &address,
                                                    std::chrono::milliseconds wait)
{
    if (cardIndex == 0)
        return std::nullopt;
    // A datagram packet socket: the system writes the link header (to the broadcast address).
    const int fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ARP));
    if (fd < 0) {
        // No right to raw packets (a user without CAP_NET_RAW): the system asks instead, out of
        // the card its routes pick, which for an address on the card's own network is that card.
        return AskSystem(address, wait);
    }
    sockaddr_ll card{};
    card.sll_family = AF_PACKET;
    card.sll_protocol = htons(ETH_P_ARP);
    card.sll_ifindex = static_cast<int>(cardIndex);
    card.sll_halen = 6;
    std::fill(std::begin(card.sll_addr), std::begin(card.sll_addr) + 6, 0xFF);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&card), sizeof card) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    // The card's own hardware address, as the system reports it for the bound socket.
    sockaddr_ll own{};
    socklen_t ownLength = sizeof own;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&own), &ownLength);

    ArpPacket request{};
    request.hardwareType = htons(ARPHRD_ETHER);
    request.protocolType = htons(ETH_P_IP);
    request.hardwareLength = 6;
    request.protocolLength = 4;
    request.operation = htons(ARPOP_REQUEST);
    std::copy(own.sll_addr, own.sll_addr + 6, request.senderMac);
    std::copy(cardAddress.begin(), cardAddress.end(), request.senderIp);
    std::copy(address.begin(), address.end(), request.targetIp);

    std::optional<std::array<std::uint8_t, 6>> holder;
    if (::sendto(fd, &request, sizeof request, 0, reinterpret_cast<const sockaddr *>(&card),
                 sizeof card) == static_cast<ssize_t>(sizeof request)) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (!holder) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd readable{fd, POLLIN, 0};
            if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0)
                break;
            ArpPacket reply{};
            if (::recv(fd, &reply, sizeof reply, 0) < static_cast<ssize_t>(sizeof reply))
                continue;
            if (ntohs(reply.operation) == ARPOP_REPLY &&
                std::equal(address.begin(), address.end(), reply.senderIp)) {
                holder.emplace();
                std::copy(reply.senderMac, reply.senderMac + 6, holder->begin());
            }
        }
    }
    ::close(fd);
    return holder;
}

} // namespace netvia
