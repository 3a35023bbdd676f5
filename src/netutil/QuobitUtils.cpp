#include "netutil/QuobitUtils.h"

#include "netutil/TextConv.h"

#include <algorithm>
#include <stdexcept>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
// after the two above, which it builds on
#include <iphlpapi.h>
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

namespace {

std::string Utf8(const wchar_t *text)
{
    if (text == nullptr)
        return {};
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1)
        return {};
    std::string converted(std::size_t(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, converted.data(), bytes, nullptr, nullptr);
    converted.pop_back(); // the terminating NUL
    return converted;
}

} // namespace

// Windows: GetAdaptersAddresses gives each adapter's IPv4 index, name, state and addresses with
// their prefix lengths. The buffer grows while the system says the list does not fit, so hosts
// with many adapters (VPNs, virtual switches) still get every entry.
std::vector<InterfaceEntry> ReadInterfaceList()
{
    std::vector<InterfaceEntry> entries;
    WSADATA data; // for the address texts
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return entries;
    constexpr ULONG Flags =
        GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 16 * 1024;
    std::vector<std::uint64_t> buffer; // 8-byte aligned, as the records need
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.assign(size / sizeof(std::uint64_t) + 1, 0);
        result =
            GetAdaptersAddresses(AF_INET, Flags, nullptr,
                                 reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buffer.data()), &size);
    }
    for (const auto *adapter = result == NO_ERROR
                                   ? reinterpret_cast<const IP_ADAPTER_ADDRESSES *>(buffer.data())
                                   : nullptr;
         adapter != nullptr; adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp)
            continue;
        for (const auto *unicast = adapter->FirstUnicastAddress; unicast != nullptr;
             unicast = unicast->Next) {
            const sockaddr *address = unicast->Address.lpSockaddr;
            if (address == nullptr || address->sa_family != AF_INET)
                continue;
            const unsigned prefix = std::min<unsigned>(unicast->OnLinkPrefixLength, 32);
            in_addr mask{};
            mask.s_addr = htonl(prefix == 0 ? 0u : ~0u << (32 - prefix));
            InterfaceEntry entry;
            entry.ip = DottedText(reinterpret_cast<const sockaddr_in *>(address)->sin_addr);
            entry.mask = DottedText(mask);
            entry.index = adapter->IfIndex;
            entry.name = Utf8(adapter->FriendlyName);
            entry.loopback = adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
            entries.push_back(std::move(entry));
        }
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
        InterfaceEntry entry;
        entry.ip = DottedText(address->sin_addr);
        entry.mask = DottedText(mask->sin_addr);
        entry.name = it->ifa_name;
        // An address with a label ("eth0:1") belongs to the interface before the colon.
        entry.index = if_nametoindex(entry.name.substr(0, entry.name.find(':')).c_str());
        entry.loopback = (it->ifa_flags & IFF_LOOPBACK) != 0;
        entries.push_back(std::move(entry));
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
