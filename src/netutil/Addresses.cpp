#include "netutil/Addresses.h"

#include <bit>
#include <unordered_set>

namespace netvia {

std::optional<Octets> ParseDotted(std::string_view text)
{
    Octets octets{};
    std::size_t octet = 0;
    unsigned value = 0;
    std::size_t digits = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '.') {
            if (digits == 0 || octet == 4)
                return std::nullopt;
            octets[octet++] = static_cast<std::uint8_t>(value);
            value = 0;
            digits = 0;
        } else if (text[i] >= '0' && text[i] <= '9' && digits < 3) {
            value = value * 10 + unsigned(text[i] - '0');
            ++digits;
            if (value > 255)
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    if (octet != 4)
        return std::nullopt;
    return octets;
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
