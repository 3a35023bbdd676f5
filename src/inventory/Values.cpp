#include "Values.h"

#include "Output.h"
#include "netutil/Addresses.h"
#include "netutil/TextConv.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdio>

namespace netvia::inventory {

namespace {

std::string Quoted(std::string_view text)
{
    return "'" + std::string(text) + "'";
}

std::string_view TrimSpaces(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

bool AllDigits(std::string_view text)
{
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The value of a digit string, or none past limit.
std::optional<unsigned> Decimal(std::string_view digits, unsigned limit)
{
    unsigned value = 0;
    for (const char c : digits) {
        value = value * 10 + unsigned(c - '0');
        if (value > limit)
            return std::nullopt;
    }
    return value;
}

// The first character of a text that Windows-1252 lacks, or the first byte (as \xNN) where the
// text is not UTF-8.
std::string FirstNonCp1252(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80         ? 1
                                   : (lead >> 5) == 6  ? 2
                                   : (lead >> 4) == 14 ? 3
                                                       : 4;
        const std::string_view character = text.substr(i, length);
        if (!Utf8ToCp1252(character)) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", lead);
            const bool wellFormed = character.size() == length && (lead >= 0xC2 && lead <= 0xF4) &&
                                    std::all_of(character.begin() + 1, character.end(), [](char c) {
                                        return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
                                    });
            return wellFormed ? std::string(character) : std::string(hex);
        }
        i += length;
    }
    return {};
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::array<std::uint8_t, 4> ParseDotted(std::string_view field, std::string_view text)
{
    const std::string_view value = TrimSpaces(text);
    std::array<std::uint8_t, 4> octets{};
    std::size_t start = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t end = i < 3 ? value.find('.', start) : value.size();
        if (end == std::string_view::npos)
            throw ValueError(field, Quoted(text) + " is not an address of four dotted numbers");
        const std::string_view piece = value.substr(start, end - start);
        if (!AllDigits(piece) || piece.size() > 3)
            throw ValueError(field, Quoted(text) + " is not an address of four dotted numbers");
        const unsigned octet = *Decimal(piece, 999);
        if (octet > 255)
            throw ValueError(field, "octet " + std::to_string(i + 1) + " of " + Quoted(text) +
                                        " is greater than 255");
        octets[i] = static_cast<std::uint8_t>(octet);
        start = end + 1;
    }
    return octets;
}

std::array<std::uint8_t, 6> ParseMac(std::string_view field, std::string_view text)
{
    const std::string_view value = TrimSpaces(text);
    const auto refuse = [&] {
        return ValueError(field, Quoted(text) +
                                     " is not a MAC address (00:1A:2B:3C:4D:5E, "
                                     "00.1A.2B.3C.4D.5E, 00-1A-2B-3C-4D-5E or 001A2B3C4D5E)");
    };
    std::size_t step = 2;
    char separator = 0;
    if (value.size() == 17) {
        separator = value[2];
        if (separator != ':' && separator != '.' && separator != '-')
            throw refuse();
        step = 3;
    } else if (value.size() != 12) {
        throw refuse();
    }
    std::array<std::uint8_t, 6> mac{};
    for (std::size_t i = 0; i < 6; ++i) {
        const std::size_t at = i * step;
        const int high = HexDigit(value[at]);
        const int low = HexDigit(value[at + 1]);
        if (high < 0 || low < 0 || (separator != 0 && i < 5 && value[at + 2] != separator))
            throw refuse();
        mac[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return mac;
}

std::uint16_t ParseServerPort(std::string_view field, std::string_view text)
{
    const std::string_view value = TrimSpaces(text);
    if (!AllDigits(value))
        throw ValueError(field, Quoted(text) + " is not a port number");
    const auto port = Decimal(value, MaxServerPort);
    if (!port || *port == 0)
        throw ValueError(field, Quoted(text) + " is out of the allowed range (1 to " +
                                    std::to_string(MaxServerPort) + ")");
    if (const auto finding = CheckPort(static_cast<std::uint16_t>(*port)))
        throw ValueError(field,
                         Quoted(text) + " is reserved for internal use (2102, 2103 and 2106)");
    return static_cast<std::uint16_t>(*port);
}

std::uint16_t ParseBaudRate(std::string_view field, std::string_view text)
{
    const std::string_view value = TrimSpaces(text);
    if (AllDigits(value)) {
        if (const auto rate = Decimal(value, 1'000'000)) {
            for (const std::uint16_t allowed : BaudRates) {
                if (*rate == allowed)
                    return allowed;
            }
        }
    }
    std::string list;
    for (const std::uint16_t allowed : BaudRates)
        list += (list.empty() ? "" : ", ") + std::to_string(allowed);
    throw ValueError(field, Quoted(text) + " is not one of " + list);
}

std::uint8_t ParseProtocol(std::string_view field, std::string_view text)
{
    std::string lower(TrimSpaces(text));
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "tcp")
        return 1;
    if (lower == "udp")
        return 2;
    throw ValueError(field, Quoted(text) + " is neither tcp nor udp");
}

std::array<char, wire::NameLength> ParseName(std::string_view field, std::string_view text)
{
    const auto bytes = Utf8ToCp1252(text);
    if (!bytes)
        throw ValueError(field, Quoted(FirstNonCp1252(text)) + " is not a Windows-1252 character");
    if (bytes->size() > wire::NameLength)
        throw ValueError(field, Quoted(text) + " has " + std::to_string(bytes->size()) +
                                    " characters, at most 10 fit");
    for (const char c : *bytes) {
        const auto byte = static_cast<unsigned char>(c);
        const bool undefinedC1 =
            byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D;
        if (byte < 0x20 || byte == 0x7F || undefinedC1)
            throw ValueError(field, "control characters are not allowed in a name");
    }
    std::array<char, wire::NameLength> name;
    name.fill(' ');
    std::copy(bytes->begin(), bytes->end(), name.begin());
    return name;
}

ModuleSettings ApplyEdits(const ModuleSettings &current, const SettingEdits &edits)
{
    ModuleSettings next = current;
    if (edits.ip)
        next.ip = *edits.ip;
    if (edits.mask)
        next.mask = *edits.mask;
    if (edits.gateway)
        next.gateway = *edits.gateway;
    if (edits.mac)
        next.mac = *edits.mac;
    if (edits.baudRate)
        next.baudRate = *edits.baudRate;
    if (edits.serverPort)
        next.serverPort = *edits.serverPort;
    if (edits.protocol)
        next.protocol = *edits.protocol;
    if (edits.name)
        next.name = *edits.name;
    return next;
}

std::optional<ValueFinding> CheckMask(const Ipv4Octets &mask)
{
    const std::uint32_t m = ToNumber(mask);
    const std::string text = DottedText(mask);
    if (((~m) & (~m + 1)) != 0)
        return ValueFinding{SettingField::Mask, Fault::MaskNotContiguous,
                            text + " is not contiguous"};
    if (m == 0)
        return ValueFinding{SettingField::Mask, Fault::MaskNoNetwork,
                            text + " leaves the module no network"};
    if (std::popcount(m) > 30)
        return ValueFinding{SettingField::Mask, Fault::MaskNoHost,
                            text + " leaves no address for a host"};
    return std::nullopt;
}

std::optional<ValueFinding> CheckHostAddress(const Ipv4Octets &ip)
{
    const std::string text = DottedText(ip);
    if (ip[0] == 0)
        return ValueFinding{SettingField::Ip, Fault::IpThisNetwork,
                            text + " is no host's address (0.0.0.0/8)"};
    if (ip[0] == 127)
        return ValueFinding{SettingField::Ip, Fault::IpLoopback,
                            text + " is a loopback address (127.0.0.0/8)"};
    if (ip[0] >= 224 && ip[0] <= 239)
        return ValueFinding{SettingField::Ip, Fault::IpMulticast,
                            text + " is a multicast address (224.0.0.0/4)"};
    if (ip[0] >= 240)
        return ValueFinding{SettingField::Ip, Fault::IpReserved,
                            text + " is a reserved address (240.0.0.0/4)"};
    return std::nullopt;
}

std::optional<ValueFinding> CheckAddressInMask(const Ipv4Octets &ip, const Ipv4Octets &mask)
{
    const std::uint32_t m = ToNumber(mask);
    const std::uint32_t a = ToNumber(ip);
    const std::uint32_t network = a & m;
    if (a == network)
        return ValueFinding{SettingField::Ip, Fault::IpNetwork,
                            DottedText(ip) + " is the network address of " + NetworkText(ip, mask)};
    if (a == (network | ~m))
        return ValueFinding{SettingField::Ip, Fault::IpBroadcast,
                            DottedText(ip) + " is the broadcast address of " +
                                NetworkText(ip, mask)};
    return std::nullopt;
}

std::optional<ValueFinding> CheckGateway(const Ipv4Octets &gateway, const Ipv4Octets &ip,
                                         const Ipv4Octets &mask)
{
    const std::uint32_t g = ToNumber(gateway);
    const std::uint32_t m = ToNumber(mask);
    if (g != 0 && (g & m) != (ToNumber(ip) & m))
        return ValueFinding{SettingField::Gateway, Fault::GatewayOutside,
                            DottedText(gateway) + " is outside the module's network " +
                                NetworkText(ip, mask),
                            true};
    return std::nullopt;
}

std::optional<ValueFinding> CheckPort(std::uint16_t port)
{
    if (port == 0)
        return ValueFinding{SettingField::ServerPort, Fault::PortZero,
                            "0 is out of the allowed range (1 to 65535)"};
    if (std::find(ReservedPorts.begin(), ReservedPorts.end(), port) != ReservedPorts.end())
        return ValueFinding{SettingField::ServerPort, Fault::PortReserved,
                            std::to_string(port) +
                                " is reserved for internal use (2102, 2103 and 2106)"};
    return std::nullopt;
}

std::vector<ValueFinding> CheckSettings(const ModuleSettings &settings,
                                        const ModuleSettings *before)
{
    const auto changed = [&](auto member) {
        return before == nullptr || settings.*member != before->*member;
    };
    const bool ipChanged = changed(&ModuleSettings::ip);
    const bool maskChanged = changed(&ModuleSettings::mask);
    const bool gatewayChanged = changed(&ModuleSettings::gateway);
    std::vector<ValueFinding> findings;
    const auto take = [&](std::optional<ValueFinding> finding) {
        if (finding)
            findings.push_back(std::move(*finding));
        return finding.has_value();
    };
    const bool maskGood = !CheckMask(settings.mask);
    if (maskChanged)
        take(CheckMask(settings.mask));
    bool addressBad = false;
    if (ipChanged || maskChanged) {
        addressBad = ipChanged && take(CheckHostAddress(settings.ip));
        if (!addressBad && maskGood)
            addressBad = take(CheckAddressInMask(settings.ip, settings.mask));
    }
    if ((ipChanged || maskChanged || gatewayChanged) && maskGood && !addressBad)
        take(CheckGateway(settings.gateway, settings.ip, settings.mask));
    if (changed(&ModuleSettings::serverPort))
        take(CheckPort(settings.serverPort));
    return findings;
}

std::vector<Conflict> FindConflicts(const ModuleSettings &before, const ModuleSettings &after,
                                    const std::vector<ModuleSettings> &listed,
                                    const std::vector<Ipv4Octets> &pcAddresses)
{
    std::vector<Conflict> conflicts;
    const auto holder = [](const ModuleSettings &other) {
        const std::string name = NameUtf8(other);
        return MacWithColons(other.mac) + " at " + DottedText(other.ip) +
               (name.empty() ? std::string() : " (" + name + ")");
    };
    if (after.ip != before.ip) {
        if (std::find(pcAddresses.begin(), pcAddresses.end(), after.ip) != pcAddresses.end())
            conflicts.push_back({SettingField::Ip, DottedText(after.ip) + " is this PC's address"});
        for (const ModuleSettings &other : listed) {
            if (other.mac != before.mac && other.ip == after.ip) {
                conflicts.push_back(
                    {SettingField::Ip,
                     DottedText(after.ip) + " is held by the module " + holder(other)});
                break;
            }
        }
    }
    if (after.mac != before.mac) {
        for (const ModuleSettings &other : listed) {
            if (other.mac == after.mac) {
                conflicts.push_back(
                    {SettingField::Mac,
                     MacWithColons(after.mac) + " is held by the module " + holder(other)});
                break;
            }
        }
    }
    return conflicts;
}

} // namespace netvia::inventory
