#pragma once
// What the PC's network says about a module's new address, beyond what a sweep lists: a host that
// is no module (a PC, a printer) holding it, asked on the segment by an ARP probe, and an address
// on none of the PC's networks. Findings in the checks' own terms (Checks.h), so that every
// front-end words the same verdict: `set`, `apply` and, through them, the Ansible collection.

#include "Checks.h"

#include <chrono>
#include <optional>
#include <span>
#include <vector>

namespace netvia::inventory {

// How long a host on the segment has to answer an ARP probe: one there answers in milliseconds.
inline constexpr std::chrono::milliseconds ArpWait{300};

// Ask (Fault::IpHeldByHost): a host on the segment answers an ARP probe for the module's new
// address, asked out of card, the PC's card the module answered on (DiscoveryEngine::Card), as
// arping does. Nothing when the address does not change, is one the rules refuse anyway, is the
// PC's or a listed module's (CheckChange tells those), when the card is loopback or unknown, or
// when nobody answered within wait. Blocks for up to wait (SendARP's own time on Windows); safe
// to call from several threads at once.
std::optional<ValueFinding>
CheckAddressHolder(const ModuleSettings &current, const ModuleSettings &proposed,
                   const std::optional<QuobitUtils::InterfaceEntry> &card, const Listing &listing,
                   std::chrono::milliseconds wait = ArpWait);

// One module's change for CheckAddressHolders.
struct AddressChange
{
    ModuleSettings current;
    ModuleSettings proposed;
    std::optional<QuobitUtils::InterfaceEntry> card;
};

// CheckAddressHolder for many modules, the probes side by side: a plan that moves a thousand
// modules waits a few probe times, not a thousand. One result per change, in order.
std::vector<std::optional<ValueFinding>>
CheckAddressHolders(std::span<const AddressChange> changes, const Listing &listing,
                    std::chrono::milliseconds wait = ArpWait);

// Warn (Fault::IpOffPcNetworks): the module's new address lies on none of the PC's networks
// (cards: the PC's interface list), with how to reach the module again. Nothing when the address
// does not change or lies on one of them.
std::optional<ValueFinding> CheckPcReach(const ModuleSettings &current,
                                         const ModuleSettings &proposed,
                                         const std::vector<QuobitUtils::InterfaceEntry> &cards);

} // namespace netvia::inventory
