#pragma once
// Whether the PC can still reach a module at the values it is about to take: one rule, for the
// checks of every front-end to call.

#include "netutil/Addresses.h"
#include "netutil/QuobitUtils.h"

#include <optional>
#include <string>
#include <vector>

namespace netvia {

// When the address (with its mask) lies on none of the PC's networks: why that matters and how
// to reach the module again, as one sentence without the option's name. Nothing when it lies on
// one of them. Loopback and entries that do not parse are passed over.
std::optional<std::string> OffPcNetworks(const Octets &ip, const Octets &mask,
                                         const std::vector<QuobitUtils::InterfaceEntry> &cards);

} // namespace netvia
