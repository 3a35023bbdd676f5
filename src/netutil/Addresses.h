#pragma once
// IPv4 addresses as four octets: reading dotted text, and choosing a free address on a network.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace netvia {

using Octets = std::array<std::uint8_t, 4>;

// "192.168.0.10" -> its octets; nothing unless it is four decimal numbers of 0-255.
std::optional<Octets> ParseDotted(std::string_view text);
std::string DottedText(const Octets &octets);

// An address as one number, most significant octet first, and back.
constexpr std::uint32_t ToNumber(const Octets &octets)
{
    return (std::uint32_t(octets[0]) << 24) | (std::uint32_t(octets[1]) << 16) |
           (std::uint32_t(octets[2]) << 8) | octets[3];
}
constexpr Octets ToOctets(std::uint32_t number)
{
    return {std::uint8_t(number >> 24), std::uint8_t(number >> 16), std::uint8_t(number >> 8),
            std::uint8_t(number)};
}

// The network of address under mask, as "192.168.10.0/24"; the mask need not be contiguous, in
// which case it is written out ("10.0.0.0/255.0.255.0").
std::string NetworkText(const Octets &address, const Octets &mask);

// The highest host address of the network of address under mask that none of taken is, going
// down from the top of the range: a newcomer's address least likely to clash with one given out
// from the bottom. Host addresses leave out the network's own and its broadcast address, except
// on a /31 (both are hosts) and a /32 (the one address). Nothing when every one is taken.
std::optional<Octets> FreeAddress(const Octets &address, const Octets &mask,
                                  std::span<const Octets> taken);

} // namespace netvia
