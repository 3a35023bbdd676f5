#pragma once
// IPv4 addresses as four octets: reading dotted text, and choosing a free address on a network.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace netvia {

using Octets = std::array<std::uint8_t, 4>;

// What reading dotted text found: the octets, or why there are none. overOctet (1-4) names the
// first octet greater than 255 when the text is otherwise four dotted numbers of up to three
// digits; it is 0 when the text is no such thing at all.
struct DottedReading
{
    std::optional<Octets> octets;
    std::size_t overOctet = 0;
};
// "192.168.0.10": four decimal numbers of one to three digits, each 0-255, nothing around them.
DottedReading ReadDotted(std::string_view text);
// The same, when the reason does not matter.
inline std::optional<Octets> ParseDotted(std::string_view text)
{
    return ReadDotted(text).octets;
}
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

// A MAC as one number, first byte most significant: a key for maps and orderings.
constexpr std::uint64_t MacNumber(const std::array<std::uint8_t, 6> &mac)
{
    std::uint64_t number = 0;
    for (const std::uint8_t b : mac)
        number = number << 8 | b;
    return number;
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
