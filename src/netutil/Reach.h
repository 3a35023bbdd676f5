#pragma once
// Whether the PC reaches a module at an address: which card's network holds it, and what to say
// when none does. One rule, for the engine and the checks of every front-end to call.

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

// The PC's card whose network holds the address with that mask (same mask, same network), if any.
const QuobitUtils::InterfaceEntry *
CardHolding(const std::vector<QuobitUtils::InterfaceEntry> &cards, const Octets &ip,
            const Octets &mask);

// Whether the address lies on a network of the card (an interface index) a reply came in on: a
// module heard on one card but set up for another card's network is reached by nothing the PC
// sends. Where the system did not say which card (0), or names one the list does not hold, any
// card's network counts.
bool OnAnsweringCard(const std::vector<QuobitUtils::InterfaceEntry> &cards, unsigned card,
                     const Octets &ip, const Octets &mask);

} // namespace netvia
