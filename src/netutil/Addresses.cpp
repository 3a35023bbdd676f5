#include "netutil/Addresses.h"

#include <bit>
#include <unordered_set>

namespace netvia {

DottedReading ReadDotted(std::string_view text)
{
    DottedReading reading;
    Octets octets{};
    std::size_t start = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t end = i < 3 ? text.find('.', start) : text.size();
        if (end == std::string_view::npos)
            return {};
        const std::string_view piece = text.substr(start, end - start);
        if (piece.empty() || piece.size() > 3)
            return {};
        unsigned value = 0;
        for (const char c : piece) {
            if (c < '0' || c > '9')
                return {};
            value = value * 10 + unsigned(c - '0');
        }
        // The first octet over 255 is the reason, unless a later piece is no number at all.
        if (value > 255 && reading.overOctet == 0)
            reading.overOctet = i + 1;
        octets[i] = static_cast<std::uint8_t>(value);
        start = end + 1;
    }
    if (reading.overOctet == 0)
        reading.octets = octets;
    return reading;
}

std::string DottedText(const Octets &octets)
{
    return std::to_string(octets[0]) + '.' + std::to_string(octets[1]) + '.' +
           std::to_string(octets[2]) + '.' + std::to_string(octets[3]);
}

std::string NetworkText(const Octets &address, const Octets &mask)
{
    const std::uint32_t bits = ToNumber(mask);
    const std::string network = DottedText(ToOctets(ToNumber(address) & bits));
    // Contiguous: ones then zeros.
    if ((~bits & (~bits + 1)) == 0)
        return network + '/' + std::to_string(std::popcount(bits));
    return network + '/' + DottedText(mask);
}

std::optional<Octets> FreeAddress(const Octets &address, const Octets &mask,
                                  std::span<const Octets> taken)
{
    const std::uint32_t bits = ToNumber(mask);
    const std::uint32_t network = ToNumber(address) & bits;
    const std::uint32_t top = network | ~bits;
    std::uint32_t first = network;
    std::uint32_t last = top;
    if (top - network >= 2) { // more than a /31: the network's own and broadcast addresses go
        ++first;
        --last;
    }
    std::unordered_set<std::uint32_t> used;
    for (const Octets &octets : taken)
        used.insert(ToNumber(octets));
    for (std::uint32_t candidate = last;; --candidate) {
        // A mask that is not contiguous leaves holes in the range; they belong to other networks.
        if ((candidate & bits) == network && !used.contains(candidate))
            return ToOctets(candidate);
        if (candidate == first)
            return std::nullopt;
    }
}

} // namespace netvia
