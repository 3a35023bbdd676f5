/*
 * Decides whether a connection to an address may be opened, answering with the reason for a
 * refusal or an empty string. The check for a listed module runs the plain address check first and
 * weighs its network only once that passes. Neither function keeps state; the caller supplies the
 * cards.
 */
#include "inventory/SerialTarget.h"

#include "netutil/Addresses.h"

namespace netvia::inventory {

std::string SerialTargetRefusal(const Ipv4Octets &ip,
                                const std::vector<QuobitUtils::InterfaceEntry> &cards)
{
    const std::string text = DottedText(ip);
    if (ip == Ipv4Octets{255, 255, 255, 255})
        return text + " is the broadcast address of every network, not a module's";
    if (const auto finding = CheckHostAddress(ip))
        return finding->message + ", not a module's";
    for (const auto &card : cards) {
        const auto address = netvia::ParseDotted(card.ip);
        const auto mask = netvia::ParseDotted(card.mask);
        // A card whose address or mask does not parse is passed over; the remaining cards still
        // decide.
        if (!address || !mask)
            continue;
        // Compared before the mask tests below, so a card with a /32 mask still refuses its own
        // address.
        if (*address == ip)
            return text + " is this PC's own address (" + (card.name.empty() ? "" : card.name + ", ") +
                   NetworkText(*address, *mask) + ")";
        // A /31 or /32 has no network or broadcast address of its own.
        if (CheckMask(*mask) || ToNumber(*mask) >= 0xFFFFFFFEu)
            continue;
        if ((ToNumber(*address) & ToNumber(*mask)) != (ToNumber(ip) & ToNumber(*mask)))
            continue;
        if (const auto finding = CheckAddressInMask(ip, *mask))
            return finding->message + (card.name.empty() ? "" : " (" + card.name + ")") +
                   ", not a module's";
    }
    return {};
}

std::string ListedModuleRefusal(const ModuleSettings &module, bool onNetwork,
                                std::string_view card,
                                const std::vector<QuobitUtils::InterfaceEntry> &cards)
{
    // Comes first, so onNetwork cannot override a refused address.
    if (std::string refusal = SerialTargetRefusal(module.ip, cards); !refusal.empty())
        return "the module's address " + refusal;
    if (onNetwork)
        return {};
    return "the module's address " + DottedText(module.ip) + " is off the network of the card it answered on" +
           (card.empty() ? std::string() : " (" + std::string(card) + ")") +
           ": bring it to the PC's network first (\"" + std::string(BringToNetworkCommand) +
           "\" in the window, or netvia-cli set with an address of that network)";
}

} // namespace netvia::inventory
