#include "netutil/Neighbours.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// after the two above, which it builds on
#include <iphlpapi.h>

#include <algorithm>
#include <vector>

namespace netvia {

bool AddressAnswers(const Octets &address, std::chrono::milliseconds)
{
    // SendARP asks the network itself and returns once answered or given up (about a second);
    // an entry the system already holds answers at once.
    IPAddr destination = htonl(ToNumber(address));
    ULONG hardware[2] = {};
    ULONG length = 6;
    return SendARP(destination, 0, hardware, &length) == NO_ERROR && length > 0;
}

std::optional<std::array<std::uint8_t, 6>> ArpProbe(unsigned, const Octets &cardAddress,
                                                    const Octets &address,
                                                    std::chrono::milliseconds)
{
    // From the card's own address, so the request leaves by that card.
    ULONG hardware[2] = {};
    ULONG length = 6;
    if (SendARP(htonl(ToNumber(address)), htonl(ToNumber(cardAddress)), hardware, &length) !=
            NO_ERROR ||
        length < 6)
        return std::nullopt;
    std::array<std::uint8_t, 6> mac{};
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(hardware);
    std::copy(bytes, bytes + 6, mac.begin());
    return mac;
}

std::optional<Octets> DefaultGateway(const std::string &, unsigned cardIndex)
{
    if (cardIndex == 0)
        return std::nullopt;
    constexpr ULONG Flags = GAA_FLAG_INCLUDE_GATEWAYS | GAA_FLAG_SKIP_ANYCAST |
                            GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 16 * 1024;
    std::vector<std::uint64_t> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.assign(size / sizeof(std::uint64_t) + 1, 0);
        result =
            GetAdaptersAddresses(AF_INET, Flags, nullptr,
                                 reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buffer.data()), &size);
    }
    if (result != NO_ERROR)
        return std::nullopt;
    for (const auto *adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES *>(buffer.data());
         adapter != nullptr; adapter = adapter->Next) {
        if (adapter->IfIndex != cardIndex)
            continue;
        for (const auto *gateway = adapter->FirstGatewayAddress; gateway != nullptr;
             gateway = gateway->Next) {
            const SOCKADDR *where = gateway->Address.lpSockaddr;
            if (where != nullptr && where->sa_family == AF_INET) {
                const auto *v4 = reinterpret_cast<const sockaddr_in *>(where);
                return ToOctets(ntohl(v4->sin_addr.s_addr));
            }
        }
    }
    return std::nullopt;
}

} // namespace netvia
