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

bool IsUtf8Text(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80                  ? 1
                                   : lead >= 0xC2 && lead <= 0xDF ? 2
                                   : (lead >> 4) == 14           ? 3
                                   : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                                 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        }
        i += length;
    }
    return true;
}

// A letter followed by a combining mark, as some keyboards and file systems write "ç" (c and
// U+0327), put together as the one character the code page has: the NFC form of the Latin
// letters Windows-1252 holds.
std::string ComposeLatin(std::string_view text)
{
    struct Pair
    {
        char base;
        char16_t mark;
        char16_t composed;
    };
    static constexpr Pair Pairs[] = {
{'A', 0x0300, 0x00C0}, {'A', 0x0301, 0x00C1}, {'A', 0x0302, 0x00C2}, {'A', 0x0303, 0x00C3}, {'A', 0x0308, 0x00C4}, {'A', 0x030A, 0x00C5}, {'C', 0x0327, 0x00C7}, {'E', 0x0300, 0x00C8}, {'E', 0x0301, 0x00C9}, {'E', 0x0302, 0x00CA}, {'E', 0x0308, 0x00CB}, {'I', 0x0300, 0x00CC}, {'I', 0x0301, 0x00CD}, {'I', 0x0302, 0x00CE}, {'I', 0x0308, 0x00CF}, {'N', 0x0303, 0x00D1}, {'O', 0x0300, 0x00D2}, {'O', 0x0301, 0x00D3}, {'O', 0x0302, 0x00D4}, {'O', 0x0303, 0x00D5}, {'O', 0x0308, 0x00D6}, {'U', 0x0300, 0x00D9}, {'U', 0x0301, 0x00DA}, {'U', 0x0302, 0x00DB}, {'U', 0x0308, 0x00DC}, {'Y', 0x0301, 0x00DD}, {'a', 0x0300, 0x00E0}, {'a', 0x0301, 0x00E1}, {'a', 0x0302, 0x00E2}, {'a', 0x0303, 0x00E3}, {'a', 0x0308, 0x00E4}, {'a', 0x030A, 0x00E5}, {'c', 0x0327, 0x00E7}, {'e', 0x0300, 0x00E8}, {'e', 0x0301, 0x00E9}, {'e', 0x0302, 0x00EA}, {'e', 0x0308, 0x00EB}, {'i', 0x0300, 0x00EC}, {'i', 0x0301, 0x00ED}, {'i', 0x0302, 0x00EE}, {'i', 0x0308, 0x00EF}, {'n', 0x0303, 0x00F1}, {'o', 0x0300, 0x00F2}, {'o', 0x0301, 0x00F3}, {'o', 0x0302, 0x00F4}, {'o', 0x0303, 0x00F5}, {'o', 0x0308, 0x00F6}, {'u', 0x0300, 0x00F9}, {'u', 0x0301, 0x00FA}, {'u', 0x0302, 0x00FB}, {'u', 0x0308, 0x00FC}, {'y', 0x0301, 0x00FD}, {'y', 0x0308, 0x00FF}, {'S', 0x030C, 0x0160}, {'s', 0x030C, 0x0161}, {'Z', 0x030C, 0x017D}, {'z', 0x030C, 0x017E}, {'Y', 0x0308, 0x0178}};
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A combining mark of U+0300..U+036F is two bytes: CC 80..CD AF.
        const unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if ((next == 0xCC || next == 0xCD) && i + 2 < text.size()) {
            const char16_t mark = char16_t(((next & 0x1F) << 6) |
                                           (static_cast<unsigned char>(text[i + 2]) & 0x3F));
            const auto at = std::find_if(std::begin(Pairs), std::end(Pairs), [&](const Pair &p) {
                return p.base == text[i] && p.mark == mark;
            });
            if (at != std::end(Pairs)) {
                const char16_t c = at->composed;
                out += static_cast<char>(0xC0 | (c >> 6));
                out += static_cast<char>(0x80 | (c & 0x3F));
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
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

std::string_view TrimSpaces(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

std::array<std::uint8_t, 4> ParseDotted(std::string_view field, std::string_view text)
{
    const DottedReading reading = ReadDotted(TrimSpaces(text));
    if (reading.octets)
        return *reading.octets;
    if (reading.overOctet != 0)
        throw ValueError(field, "octet " + std::to_string(reading.overOctet) + " of " +
                                    Quoted(text) + " is greater than 255");
    throw ValueError(field, Quoted(text) + " is not an address of four dotted numbers");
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
    if (!IsUtf8Text(text))
        throw ValueError(field, Quoted(FirstNonCp1252(text)) + " is not UTF-8");
    // One rule wherever a name comes from: spaces around it are no part of it.
    const std::string composed = ComposeLatin(TrimSpaces(text));
    text = composed;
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

} // namespace netvia::inventory
