#include "netutil/QuobitUtils.h"

#include "netutil/TextConv.h"

#include <stdexcept>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#endif

namespace QuobitUtils {

namespace {

std::string DottedText(const in_addr &address)
{
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &address, text, sizeof text) == nullptr)
        return {};
    return text;
}

} // namespace

#ifdef _WIN32

// Windows: SIO_GET_INTERFACE_LIST fills INTERFACE_INFO records (flags, address, broadcast,
// netmask). The buffer is sized by asking again with a larger one until the list fits, so hosts
// with many adapters (VPNs, virtual switches) still get every entry.
std::vector<InterfaceEntry> ReadInterfaceList()
{
    std::vector<InterfaceEntry> entries;
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return entries;
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s != INVALID_SOCKET) {
        std::vector<INTERFACE_INFO> buffer(16);
        for (;;) {
            DWORD bytes = 0;
            const int rc = WSAIoctl(s, SIO_GET_INTERFACE_LIST, nullptr, 0, buffer.data(),
                                    DWORD(buffer.size() * sizeof(INTERFACE_INFO)), &bytes, nullptr,
                                    nullptr);
            if (rc == 0) {
                const std::size_t count = bytes / sizeof(INTERFACE_INFO);
                for (std::size_t i = 0; i < count; ++i) {
                    entries.push_back({DottedText(buffer[i].iiAddress.AddressIn.sin_addr),
                                       DottedText(buffer[i].iiNetmask.AddressIn.sin_addr)});
                }
                break;
            }
            if (WSAGetLastError() != WSAEFAULT || buffer.size() >= 4096)
                break;
            buffer.resize(buffer.size() * 4);
        }
        closesocket(s);
    }
    WSACleanup();
    return entries;
}

#else

std::vector<InterfaceEntry> ReadInterfaceList()
{
    std::vector<InterfaceEntry> entries;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return entries;
    for (const ifaddrs *it = list; it != nullptr; it = it->ifa_next) {
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET)
            continue;
        if ((it->ifa_flags & IFF_UP) == 0 || it->ifa_netmask == nullptr)
            continue;
        const auto *address = reinterpret_cast<const sockaddr_in *>(it->ifa_addr);
        const auto *mask = reinterpret_cast<const sockaddr_in *>(it->ifa_netmask);
        entries.push_back({DottedText(address->sin_addr), DottedText(mask->sin_addr)});
    }
    freeifaddrs(list);
    return entries;
}

#endif

int GetInterfaceCount()
{
    return static_cast<int>(ReadInterfaceList().size());
}

std::string GetInterfaceIP(int index)
{
    const auto entries = ReadInterfaceList();
    if (index < 0 || static_cast<std::size_t>(index) >= entries.size())
        return {};
    return entries[static_cast<std::size_t>(index)].ip;
}

std::string GetInterfaceMask(int index)
{
    const auto entries = ReadInterfaceList();
    if (index < 0 || static_cast<std::size_t>(index) >= entries.size())
        return {};
    return entries[static_cast<std::size_t>(index)].mask;
}

std::vector<std::string> SplitString(std::string_view text, char separator)
{
    std::vector<std::string> pieces;
    std::string piece;
    for (const char c : text) {
        if (c == separator) {
            pieces.push_back(std::move(piece));
            piece.clear();
        } else {
            piece.push_back(c);
        }
    }
    if (!piece.empty())
        pieces.push_back(std::move(piece));
    return pieces;
}

std::string GetBroadcastAddress(std::string_view address, std::string_view mask)
{
    const auto addressParts = SplitString(address, '.');
    const auto maskParts = SplitString(mask, '.');
    std::string result;
    for (std::size_t i = 0; i < 4; ++i) {
        if (i >= maskParts.size() || i >= addressParts.size())
            throw std::out_of_range("List index out of bounds (" + std::to_string(i) + ")");
        const std::int64_t m = netvia::StrToInt(maskParts[i]);
        const std::int64_t a = netvia::StrToInt(addressParts[i]);
        const auto b = netvia::LowByte((255 - m) + (a & m));
        if (i > 0)
            result += '.';
        result += std::to_string(b);
    }
    return result;
}

std::uint64_t HexToInt64(std::string_view text)
{
    std::uint64_t value = 0;
    for (const char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = unsigned(c - '0');
        else if (c >= 'A' && c <= 'F')
            digit = unsigned(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            digit = unsigned(c - 'a' + 10);
        else
            throw netvia::ConversionError("No Hex-Number");
        value = value * 16 + digit;
    }
    return value;
}

} // namespace QuobitUtils
