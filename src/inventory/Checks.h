#pragma once
// Whether values may go out to a module: one set of rules for every front-end (the
// configuration dialog, `set`, `apply`, `reset` and the Ansible collection through them). A
// front-end only words the verdicts; none has a rule of its own.
//
// Each finding is one of three verdicts:
//   Refuse  nothing goes out: the module would be lost to its network, or to this program.
//   Ask     goes out only when the user insists: --force on the command line, "Sim" to the
//           window's question.
//   Warn    told, then sent on the command line; the window asks, with "Não" as the default.

#include "netutil/QuobitUtils.h"
#include "protocol/Datagram.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace netvia::inventory {

using Ipv4Octets = std::array<std::uint8_t, 4>;
using MacOctets = std::array<std::uint8_t, 6>;

enum class Verdict { Refuse, Ask, Warn };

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
    PortRange,          // above MaxServerPort
    PortReserved,       // one of ReservedPorts
    GatewayOutside,     // Warn: the module still answers on its own network
    GatewayIsAddress,   // Warn: the module's own address
    GatewayIsBroadcast, // Warn: its network's broadcast address
    MacBroadcast,       // FF:FF:FF:FF:FF:FF
    MacMulticast,       // the group bit of the first byte (01:00:5E:...)
    MacZero,            // 00:00:00:00:00:00
    IpHeld,             // Ask: another listed module answers from it
    IpOfPc,             // Ask: this PC's own address
    MacHeld,            // Ask: another listed module has it
    MacCloned,          // Ask: the module's MAC answers from more than one address
    IpHeldByHost,       // Ask: a host that is no module answers an ARP probe for it (Occupancy.h)
    IpOffPcNetworks,    // Warn: on none of the PC's networks (Occupancy.h)
};

struct ValueFinding
{
    SettingField field;
    Fault fault;
    // Without the field's name: "255.0.255.0 is not contiguous"; the caller names the field as
    // its user knows it ("--mask", "mask", the dialog's label).
    std::string message;
    Verdict verdict = Verdict::Refuse;
    // IpHeldByHost: the hardware address that answered, for a front-end's own wording.
    std::optional<MacOctets> holder{};

    bool warning() const { return verdict == Verdict::Warn; }
};

// One of the PC's networks: its address and mask, and its card's name.
struct PcNetwork
{
    Ipv4Octets address{};
    Ipv4Octets mask{};
    std::string card{};
};

// What the checks know besides the module itself.
struct Listing
{
    // Every answer the sweep listed: a MAC that answered from two addresses is here twice.
    std::span<const ModuleSettings> answers{};
    std::span<const PcNetwork> pc{};
};

// The ports the modules' own protocol uses: a module serving on one would be lost to it.
inline constexpr std::array<std::uint16_t, 3> ReservedPorts = {2102, 2103, 2106};

// The single checks, for a caller that knows only some of a module's values (a plan row).
std::optional<ValueFinding> CheckMask(const Ipv4Octets &mask);
// An address no module may have, whatever its mask.
std::optional<ValueFinding> CheckHostAddress(const Ipv4Octets &ip);
// The network or broadcast address of its mask (a mask CheckMask accepts).
std::optional<ValueFinding> CheckAddressInMask(const Ipv4Octets &ip, const Ipv4Octets &mask);
// Warnings: outside the module's network, the module's own address, the network's broadcast.
// 0.0.0.0 is no gateway and passes.
std::optional<ValueFinding> CheckGateway(const Ipv4Octets &gateway, const Ipv4Octets &ip,
                                         const Ipv4Octets &mask);
// 1 to MaxServerPort, none of ReservedPorts.
std::optional<ValueFinding> CheckPort(unsigned port);
// A MAC no module may be given: broadcast, multicast, all zero.
std::optional<ValueFinding> CheckNewMac(const MacOctets &mac);

// Every check of the settings a module is to have, by themselves. With before (what the module
// holds now), a value left as the module has it is no reason to refuse: only findings about a
// changed value (for the address, a changed address or mask; for the gateway, any of the three)
// are returned.
std::vector<ValueFinding> CheckSettings(const ModuleSettings &settings,
                                        const ModuleSettings *before = nullptr);

// The other addresses the module's MAC answered from, by the listing (a cloned MAC).
std::vector<Ipv4Octets> OtherAddresses(const ModuleSettings &module, const Listing &listing);

// A proposed change of the module now listed as current: CheckSettings, then what the listing
// tells (an address or MAC another module or the PC holds, a cloned MAC), in that order.
std::vector<ValueFinding> CheckChange(const ModuleSettings &current, const ModuleSettings &proposed,
                                      const Listing &listing);

// A "RESET" to the module: refused when its own address is its network's broadcast or network
// address (every module there would restart, or none), asked when its MAC is cloned.
std::vector<ValueFinding> CheckReset(const ModuleSettings &target, const Listing &listing);

// The PC's networks from its interface list (loopback aside).
std::vector<PcNetwork> PcNetworksOf(std::span<const QuobitUtils::InterfaceEntry> entries);

// The first finding with this verdict, if any.
const ValueFinding *First(const std::vector<ValueFinding> &findings, Verdict verdict);

} // namespace netvia::inventory
