#include "netutil/Reach.h"

namespace netvia {

std::optional<std::string> OffPcNetworks(const Octets &ip, const Octets &mask,
                                         const std::vector<QuobitUtils::InterfaceEntry> &cards)
{
    for (const auto &card : cards) {
        if (card.loopback)
            continue;
        const auto address = ParseDotted(card.ip);
        const auto cardMask = ParseDotted(card.mask);
        if (!address || !cardMask)
            continue;
        const std::uint32_t m = ToNumber(*cardMask);
        if ((ToNumber(*address) & m) == (ToNumber(ip) & m))
            return std::nullopt;
    }
    return DottedText(ip) + " is on none of this PC's networks: a sweep still finds the module " +
           "and a CHANGE by its MAC still reaches it, but a RESET, its web page and its server " +
           "port will not; to reach it again, give this PC an address in " +
           NetworkText(ip, mask) + ", or change the module's address back";
}

} // namespace netvia
