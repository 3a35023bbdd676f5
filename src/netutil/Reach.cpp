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

namespace {

bool Holds(const QuobitUtils::InterfaceEntry &card, const Octets &ip, const Octets &mask)
{
    const auto address = ParseDotted(card.ip);
    const auto cardMask = ParseDotted(card.mask);
    return address && cardMask && *cardMask == mask &&
           (ToNumber(*address) & ToNumber(mask)) == (ToNumber(ip) & ToNumber(mask));
}

} // namespace

const QuobitUtils::InterfaceEntry *
CardHolding(const std::vector<QuobitUtils::InterfaceEntry> &cards, const Octets &ip,
            const Octets &mask)
{
    for (const auto &card : cards) {
        if (Holds(card, ip, mask))
            return &card;
    }
    return nullptr;
}

bool OnAnsweringCard(const std::vector<QuobitUtils::InterfaceEntry> &cards, unsigned card,
                     const Octets &ip, const Octets &mask)
{
    if (card == 0)
        return true;
    bool known = false;
    for (const auto &entry : cards) {
        if (entry.index != card)
            continue;
        known = true;
        if (Holds(entry, ip, mask))
            return true;
    }
    return !known;
}

} // namespace netvia
