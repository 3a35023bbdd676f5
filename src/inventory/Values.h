#pragma once
// The values a user gives for a module, checked by the rules of the configuration dialog. A
// refused value raises ValueError naming the field and the reason.

#include "discovery/Engine.h"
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
inline constexpr unsigned MaxServerPort = 65535;
// The ports the modules' own protocol uses: a module serving on one would be lost to it.
inline constexpr std::array<std::uint16_t, 3> ReservedPorts = {2102, 2103, 2106};

// "192.168.0.10": four decimal octets of one to three digits, each 0-255.
std::array<std::uint8_t, 4> ParseDotted(std::string_view field, std::string_view text);
// Twelve hex digits, either case: 00:1A:2B:3C:4D:5E, 00.1A.2B.3C.4D.5E, 00-1A-2B-3C-4D-5E or
// 001A2B3C4D5E.
std::array<std::uint8_t, 6> ParseMac(std::string_view field, std::string_view text);
// Decimal, 1 to 65535, and none of ReservedPorts, also when written with leading zeros.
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

// --- Checks of the values a module is given ----------------------------------------------------
// One set of rules for every way a value reaches a module (the configuration dialog, `set`,
// `apply`): a module given a value they refuse is lost to the network, or to this program.

enum class Fault {
    MaskNotContiguous, // 255.0.255.0
    MaskNoNetwork,     // 0.0.0.0
    MaskNoHost,        // 255.255.255.254 and 255.255.255.255: no address left for a host
    IpThisNetwork,     // 0.0.0.0/8
    IpLoopback,        // 127.0.0.0/8
    IpMulticast,       // 224.0.0.0/4
    IpReserved,        // 240.0.0.0/4, 255.255.255.255 included
    IpNetwork,         // the network address of its mask
    IpBroadcast,       // the broadcast address of its mask
    PortZero,
    PortReserved,   // one of ReservedPorts
    GatewayOutside, // a warning: the module still answers on its own network
};

struct ValueFinding
{
    SettingField field;
    Fault fault;
    // Without the field's name: "255.0.255.0 is not contiguous"; the caller names the field as
    // its user knows it ("--mask", "mask", the dialog's label).
    std::string message;
    bool warning = false; // told, not refused
};

using Ipv4Octets = std::array<std::uint8_t, 4>;

// The single checks, for a caller that knows only some of a module's values (a plan row).
std::optional<ValueFinding> CheckMask(const Ipv4Octets &mask);
// An address no module may have, whatever its mask.
std::optional<ValueFinding> CheckHostAddress(const Ipv4Octets &ip);
// The network or broadcast address of its mask (a mask CheckMask accepts).
std::optional<ValueFinding> CheckAddressInMask(const Ipv4Octets &ip, const Ipv4Octets &mask);
// 0.0.0.0 is no gateway and passes.
std::optional<ValueFinding> CheckGateway(const Ipv4Octets &gateway, const Ipv4Octets &ip,
                                         const Ipv4Octets &mask);
std::optional<ValueFinding> CheckPort(std::uint16_t port);

// Every check of the settings a module is to have. With before (what the module holds now), a
// value left as the module has it is no reason to refuse: only findings about a changed value
// (for the address, a changed address or mask; for the gateway, any of the three) are returned.
std::vector<ValueFinding> CheckSettings(const ModuleSettings &settings,
                                        const ModuleSettings *before = nullptr);

// A value another listed module or the PC holds already: two holders of an address or a MAC
// lose each other's traffic. Refused unless the user insists (--force).
struct Conflict
{
    SettingField field;  // Ip or Mac
    std::string message; // without the field's name: "192.168.10.1 is this PC's address"
};

// The conflicts of a module's new settings (before: as it is now) with the other listed modules
// and the PC's addresses; a value the module keeps is never one.
std::vector<Conflict> FindConflicts(const ModuleSettings &before, const ModuleSettings &after,
                                    const std::vector<ModuleSettings> &listed,
                                    const std::vector<Ipv4Octets> &pcAddresses);

} // namespace netvia::inventory
