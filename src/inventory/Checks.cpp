/*
 * Judges the values meant for a module and returns findings, where an empty result means no
 * objection. The single checks look at bare values and stop at the first fault they meet.
 * CheckSettings runs them in order and skips those whose inputs are unchanged or already faulty;
 * CheckChange then adds conflicts with the listed modules and the PC, while CheckReset looks at
 * where a reset would go. A finding built without a verdict gets Refuse, the default in
 * ValueFinding. No state is kept between calls, but the spans in a Listing must stay valid during
 * one.
 */
#include "Checks.h"

#include "Fields.h"
#include "Output.h"
#include "netutil/Addresses.h"

#include <algorithm>
#include <bit>

namespace netvia::inventory {

namespace {

// Words another module for a conflict message; one without a name is given by MAC and address
// alone, with no empty parentheses.
std::string Holder(const ModuleSettings &other)
{
    const std::string name = NameUtf8(other);
    return MacWithColons(other.mac) + " at " + DottedText(other.ip) +
           (name.empty() ? std::string() : " (" + name + ")");
}

} // namespace

std::optional<ValueFinding> CheckMask(const Ipv4Octets &mask)
{
    const std::uint32_t m = ToNumber(mask);
    const std::string text = DottedText(mask);
    if (((~m) & (~m + 1)) != 0)
        return ValueFinding{SettingField::Mask, Fault::MaskNotContiguous,
                            text + " is not contiguous"};
    // An all-zero mask passes the test above, because its complement plus one wraps to 0, so it
    // needs a test of its own.
    if (m == 0)
        return ValueFinding{SettingField::Mask, Fault::MaskNoNetwork,
                            text + " leaves the module no network"};
    // The mask is contiguous by now, so its bit count is the prefix length. A /30 still has two
    // host addresses; a /31 or /32 has none besides the network and broadcast addresses.
    if (std::popcount(m) > 30)
        return ValueFinding{SettingField::Mask, Fault::MaskNoHost,
                            text + " leaves no address for a host"};
    return std::nullopt;
}

std::optional<ValueFinding> CheckHostAddress(const Ipv4Octets &ip)
{
    const std::string text = DottedText(ip);
    // The first octet alone decides all four ranges.
    if (ip[0] == 0)
        return ValueFinding{SettingField::Ip, Fault::IpThisNetwork,
                            text + " is no host's address (0.0.0.0/8)"};
    if (ip[0] == 127)
        return ValueFinding{SettingField::Ip, Fault::IpLoopback,
                            text + " is a loopback address (127.0.0.0/8)"};
    if (ip[0] >= 224 && ip[0] <= 239)
        return ValueFinding{SettingField::Ip, Fault::IpMulticast,
                            text + " is a multicast address (224.0.0.0/4)"};
    if (ip[0] >= 240)
        return ValueFinding{SettingField::Ip, Fault::IpReserved,
                            text + " is a reserved address (240.0.0.0/4)"};
    return std::nullopt;
}

std::optional<ValueFinding> CheckAddressInMask(const Ipv4Octets &ip, const Ipv4Octets &mask)
{
    const std::uint32_t m = ToNumber(mask);
    const std::uint32_t a = ToNumber(ip);
    const std::uint32_t network = a & m;
    if (a == network)
        return ValueFinding{SettingField::Ip, Fault::IpNetwork,
                            DottedText(ip) + " is the network address of " + NetworkText(ip, mask)};
    if (a == (network | ~m))
        return ValueFinding{SettingField::Ip, Fault::IpBroadcast,
                            DottedText(ip) + " is the broadcast address of " +
                                NetworkText(ip, mask)};
    return std::nullopt;
}

std::optional<ValueFinding> CheckGateway(const Ipv4Octets &gateway, const Ipv4Octets &ip,
                                         const Ipv4Octets &mask)
{
    const std::uint32_t g = ToNumber(gateway);
    const std::uint32_t m = ToNumber(mask);
    const std::uint32_t network = ToNumber(ip) & m;
    // Has to come before the network test, which would otherwise report an unset gateway as
    // outside.
    if (g == 0)
        return std::nullopt;
    // Compares network parts only, so the two tests below deal with gateways inside the module's
    // network.
    if ((g & m) != network)
        return ValueFinding{SettingField::Gateway, Fault::GatewayOutside,
                            DottedText(gateway) + " is outside the module's network " +
                                NetworkText(ip, mask),
                            Verdict::Warn};
    if (gateway == ip)
        return ValueFinding{SettingField::Gateway, Fault::GatewayIsAddress,
                            DottedText(gateway) + " is the module's own address", Verdict::Warn};
    if (g == (network | ~m))
        return ValueFinding{SettingField::Gateway, Fault::GatewayIsBroadcast,
                            DottedText(gateway) + " is the broadcast address of " +
                                NetworkText(ip, mask),
                            Verdict::Warn};
    return std::nullopt;
}

// The port comes as unsigned so that an oversized number is still whole when tested: 70000 cut to
// 16 bits would look like 4464.
std::optional<ValueFinding> CheckPort(unsigned port)
{
    const std::string range = " is out of the allowed range (1 to " +
                              std::to_string(MaxServerPort) + ")";
    if (port == 0)
        return ValueFinding{SettingField::ServerPort, Fault::PortZero, "0" + range};
    if (port > MaxServerPort)
        return ValueFinding{SettingField::ServerPort, Fault::PortRange,
                            std::to_string(port) + range};
    // The message spells the ports out, so it has to be changed together with ReservedPorts.
    if (std::find(ReservedPorts.begin(), ReservedPorts.end(), port) != ReservedPorts.end())
        return ValueFinding{SettingField::ServerPort, Fault::PortReserved,
                            std::to_string(port) +
                                " is reserved for internal use (2102, 2103 and 2106)"};
    return std::nullopt;
}

std::optional<ValueFinding> CheckNewMac(const MacOctets &mac)
{
    const std::string text = MacWithColons(mac);
    // Tested before the group bit, which FF:FF:FF:FF:FF:FF has set too; the other way round it
    // would be reported as multicast.
    if (std::all_of(mac.begin(), mac.end(), [](std::uint8_t b) { return b == 0xFF; }))
        return ValueFinding{SettingField::Mac, Fault::MacBroadcast,
                            text + " is the broadcast MAC: no module may have it"};
    // The group bit is the lowest bit of the first byte: 01 has it set, 02 does not.
    if (mac[0] & 1)
        return ValueFinding{SettingField::Mac, Fault::MacMulticast,
                            text + " is a multicast MAC (the group bit of its first byte is "
                                   "set): no module may have it"};
    if (std::all_of(mac.begin(), mac.end(), [](std::uint8_t b) { return b == 0; }))
        return ValueFinding{SettingField::Mac, Fault::MacZero,
                            text + " is no MAC a module may have"};
    return std::nullopt;
}

std::vector<ValueFinding> CheckSettings(const ModuleSettings &settings,
                                        const ModuleSettings *before)
{
    // Without before, every value counts as changed and is checked. The member pointer is a
    // generic parameter because the settings' fields differ in type.
    const auto changed = [&](auto member) {
        return before == nullptr || settings.*member != before->*member;
    };
    const bool ipChanged = changed(&ModuleSettings::ip);
    const bool maskChanged = changed(&ModuleSettings::mask);
    const bool gatewayChanged = changed(&ModuleSettings::gateway);
    std::vector<ValueFinding> findings;
    // Stores a finding, if there is one, and tells whether there was. Moving the content out
    // leaves the optional engaged, so has_value() still answers correctly afterwards.
    const auto take = [&](std::optional<ValueFinding> finding) {
        if (finding)
            findings.push_back(std::move(*finding));
        return finding.has_value();
    };
    if (changed(&ModuleSettings::mac))
        take(CheckNewMac(settings.mac));
    // Worked out even for an unchanged mask, because the address and gateway checks depend on it.
    // A bad mask that was left alone is not reported, but it still holds those checks back.
    const bool maskGood = !CheckMask(settings.mask);
    if (maskChanged)
        take(CheckMask(settings.mask));
    bool addressBad = false;
    if (ipChanged || maskChanged) {
        addressBad = ipChanged && take(CheckHostAddress(settings.ip));
        if (!addressBad && maskGood)
            addressBad = take(CheckAddressInMask(settings.ip, settings.mask));
    }
    // The gateway is judged against the address and mask, so a change to any of the three calls
    // for it. It is skipped when either of those is faulty, as its result would mean nothing.
    if ((ipChanged || maskChanged || gatewayChanged) && maskGood && !addressBad)
        take(CheckGateway(settings.gateway, settings.ip, settings.mask));
    if (changed(&ModuleSettings::serverPort))
        take(CheckPort(settings.serverPort));
    return findings;
}

std::vector<Ipv4Octets> OtherAddresses(const ModuleSettings &module, const Listing &listing)
{
    std::vector<Ipv4Octets> others;
    for (const ModuleSettings &answer : listing.answers) {
        // The module's own address is left out and repeats are dropped, so an empty result means
        // the listing shows this MAC at no other address.
        if (answer.mac == module.mac && answer.ip != module.ip &&
            std::find(others.begin(), others.end(), answer.ip) == others.end())
            others.push_back(answer.ip);
    }
    return others;
}

namespace {

// A MAC that answers from more than one address belongs to more than one device: whatever is
// addressed to it reaches them all.
std::optional<ValueFinding> CheckCloned(const ModuleSettings &module, const Listing &listing,
                                        std::string_view what)
{
    const std::vector<Ipv4Octets> others = OtherAddresses(module, listing);
    if (others.empty())
        return std::nullopt;
    std::string addresses = DottedText(module.ip);
    for (std::size_t i = 0; i < others.size(); ++i)
        addresses += (i + 1 == others.size() ? " and " : ", ") + DottedText(others[i]);
    return ValueFinding{SettingField::Mac, Fault::MacCloned,
                        MacWithColons(module.mac) + " answers from " + addresses +
                            " (a cloned MAC): " + std::string(what),
                        Verdict::Ask};
}

} // namespace

std::vector<ValueFinding> CheckChange(const ModuleSettings &current, const ModuleSettings &proposed,
                                      const Listing &listing)
{
    // Passing current keeps a value the module already holds from blocking a change to something
    // else.
    std::vector<ValueFinding> findings = CheckSettings(proposed, &current);
    if (proposed.ip != current.ip) {
        if (std::any_of(listing.pc.begin(), listing.pc.end(),
                        [&](const PcNetwork &pc) { return pc.address == proposed.ip; }))
            findings.push_back({SettingField::Ip, Fault::IpOfPc,
                                DottedText(proposed.ip) + " is this PC's address", Verdict::Ask});
        for (const ModuleSettings &other : listing.answers) {
            // Answers with the module's own MAC are not another holder; a MAC answering from
            // several addresses is dealt with by CheckCloned below.
            if (other.mac != current.mac && other.ip == proposed.ip) {
                findings.push_back({SettingField::Ip, Fault::IpHeld,
                                    DottedText(proposed.ip) + " is held by the module " +
                                        Holder(other),
                                    Verdict::Ask});
                // One holder is enough to raise the question, so only the first in the listing is
                // named.
                break;
            }
        }
    }
    if (proposed.mac != current.mac) {
        for (const ModuleSettings &other : listing.answers) {
            // No exception for the module itself is needed: the proposed MAC differs from its
            // current one here.
            if (other.mac == proposed.mac) {
                findings.push_back({SettingField::Mac, Fault::MacHeld,
                                    MacWithColons(proposed.mac) + " is held by the module " +
                                        Holder(other),
                                    Verdict::Ask});
                break;
            }
        }
    }
    // Looks at current, not proposed, since the "CHANGE" is addressed to the MAC the module has
    // now. It therefore runs whichever values change.
    if (auto cloned = CheckCloned(current, listing,
                                  "a \"CHANGE\" goes to every device with that MAC, and they "
                                  "would end up with one address"))
        findings.push_back(std::move(*cloned));
    return findings;
}

std::vector<ValueFinding> CheckReset(const ModuleSettings &target, const Listing &listing)
{
    std::vector<ValueFinding> findings;
    // With a mask that fails CheckMask, the network and broadcast addresses mean nothing, so the
    // address is not judged and no finding is made about the mask.
    if (!CheckMask(target.mask)) {
        if (auto finding = CheckAddressInMask(target.ip, target.mask)) {
            // Puts the finding's own text between a new beginning and the consequence of a reset.
            // Field, fault and verdict stay as they were, so it still refuses.
            finding->message = "the module's address " + finding->message +
                               (finding->fault == Fault::IpBroadcast
                                    ? ": a \"RESET\" there restarts every module of that network"
                                    : ": a \"RESET\" there reaches no module");
            findings.push_back(std::move(*finding));
        }
    }
    if (auto cloned = CheckCloned(target, listing,
                                  "a \"RESET\" to its address may restart another device"))
        findings.push_back(std::move(*cloned));
    return findings;
}

std::vector<PcNetwork> PcNetworksOf(std::span<const QuobitUtils::InterfaceEntry> entries)
{
    std::vector<PcNetwork> networks;
    for (const auto &entry : entries) {
        const auto address = ParseDotted(entry.ip);
        const auto mask = ParseDotted(entry.mask);
        // An entry is left out when it is loopback or when its address or mask does not parse, so
        // each network returned has both values.
        if (!entry.loopback && address && mask)
            networks.push_back({*address, *mask, entry.name});
    }
    return networks;
}

const ValueFinding *First(const std::vector<ValueFinding> &findings, Verdict verdict)
{
    const auto at = std::find_if(findings.begin(), findings.end(),
                                 [&](const ValueFinding &f) { return f.verdict == verdict; });
    // The pointer leads into the caller's vector: it is valid only while that vector lives and is
    // not changed, so findings must not be a temporary if the result is kept.
    return at == findings.end() ? nullptr : &*at;
}

} // namespace netvia::inventory
