#pragma once
// The values a user gives for a module, checked by the rules of the configuration dialog. A
// refused value raises ValueError naming the field and the reason.

#include "Checks.h"
#include "Fields.h"
#include "protocol/Datagram.h"

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace netvia::inventory {

// what() is "<field>: <reason>", ready for one line on stderr.
class ValueError : public std::runtime_error
{
public:
    ValueError(std::string_view field, const std::string &reason)
        : std::runtime_error(std::string(field) + ": " + reason)
    {
    }
};

// The baud rates the dialog offers.
inline constexpr std::array<std::uint16_t, 5> BaudRates = {2400, 4800, 9600, 19200, 57600};


// The text without the white space around it, as a cell or an option is read.
std::string_view TrimSpaces(std::string_view text);

// "192.168.0.10": four decimal octets of one to three digits, each 0-255.
std::array<std::uint8_t, 4> ParseDotted(std::string_view field, std::string_view text);
// Twelve hex digits, either case: 00:1A:2B:3C:4D:5E, 00.1A.2B.3C.4D.5E, 00-1A-2B-3C-4D-5E or
// 001A2B3C4D5E.
std::array<std::uint8_t, 6> ParseMac(std::string_view field, std::string_view text);
// Decimal, 1 to MaxServerPort, and none of ReservedPorts, also when written with leading zeros.
std::uint16_t ParseServerPort(std::string_view field, std::string_view text);
// One of BaudRates.
std::uint16_t ParseBaudRate(std::string_view field, std::string_view text);
// "tcp" (1) or "udp" (2), either case.
std::uint8_t ParseProtocol(std::string_view field, std::string_view text);
// UTF-8 text of at most ten Windows-1252 characters, no control characters; padded with
// spaces to the ten bytes a module keeps.
std::array<char, wire::NameLength> ParseName(std::string_view field, std::string_view text);

// What a user asks to change; unset members keep the module's value.
struct SettingEdits
{
    std::optional<std::array<std::uint8_t, 4>> ip, mask, gateway;
    std::optional<std::array<std::uint8_t, 6>> mac;
    std::optional<std::uint16_t> baudRate, serverPort;
    std::optional<std::uint8_t> protocol;
    std::optional<std::array<char, wire::NameLength>> name;

    bool empty() const
    {
        return !ip && !mask && !gateway && !mac && !baudRate && !serverPort && !protocol && !name;
    }
};

ModuleSettings ApplyEdits(const ModuleSettings &current, const SettingEdits &edits);

} // namespace netvia::inventory
