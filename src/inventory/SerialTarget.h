#pragma once
// Where bytes for a module's serial side may go. One rule for every front-end (the terminal
// bridge, the talk and Modbus commands, the window's test dialog): they ask it and only word the
// answer.

#include "inventory/Values.h"
#include "netutil/QuobitUtils.h"

#include <string>
#include <string_view>
#include <vector>

namespace netvia::inventory {

// The text of the window's command that moves a module onto the PC's network.
inline constexpr std::string_view BringToNetworkCommand = "Trazer para a rede do PC…";

// Why a connection to ip may not be opened whoever answers there: the limited broadcast, an
// address no module may have (0.0.0.0/8, loopback, multicast, reserved), this PC's own address,
// or the network or broadcast address of one of the PC's cards. Empty when it may.
std::string SerialTargetRefusal(const Ipv4Octets &ip,
                                const std::vector<QuobitUtils::InterfaceEntry> &cards);

// Why a listed module's serial side may not be opened: the target refusal of its address, or,
// when its address is off every network of the PC (onNetwork false: the PC would send to it
// through a gateway it may not have), a refusal that points to the window's command that brings
// it to the PC's network. Empty when it may.
std::string ListedModuleRefusal(const ModuleSettings &module, bool onNetwork,
                                std::string_view card,
                                const std::vector<QuobitUtils::InterfaceEntry> &cards);

} // namespace netvia::inventory
