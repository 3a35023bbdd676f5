#pragma once
// What the PC's network says about an address that no module reported: whether some host holds
// it (the kernel's neighbour table after a probe), and the PC's own gateway on a card. One
// implementation per system: NeighboursLinux.cpp, NeighboursWin.cpp.

#include "netutil/Addresses.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace netvia {

// Whether a host on the PC's directly attached network answers for address: a datagram is sent
// to it (port 9, discard), which makes the system ask for its hardware address, and the answer is
// read from the neighbour table (Linux) or the address resolution itself (Windows, SendARP).
// Waits at most wait for the answer; false when none came or the probe could not be made.
bool AddressAnswers(const Octets &address, std::chrono::milliseconds wait);

// Asks the card's segment who holds address, as arping does: an ARP request out of the card
// (the system's index, with the card's own address as sender) on Linux, the system's address
// resolution (SendARP from the card's address) on Windows. Without the right to raw packets on
// Linux (no CAP_NET_RAW), the system's own resolution is asked, as AddressAnswers does. Returns
// the hardware address of the first host that answers within wait; none when nobody did or the
// probe could not be made.
std::optional<std::array<std::uint8_t, 6>> ArpProbe(unsigned cardIndex, const Octets &cardAddress,
                                                    const Octets &address,
                                                    std::chrono::milliseconds wait);

// The PC's default gateway out of the card with that system name ("eth0") or index, if it has
// one. The name is tried first; an index of 0 is unknown.
std::optional<Octets> DefaultGateway(const std::string &cardName, unsigned cardIndex);

} // namespace netvia
