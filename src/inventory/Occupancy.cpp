#include "Occupancy.h"

#include "Output.h"
#include "netutil/Addresses.h"
#include "netutil/Neighbours.h"
#include "netutil/Reach.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace netvia::inventory {

namespace {

// Probes at once at most: each is a socket (a blocking SendARP on Windows) and a thread.
constexpr std::size_t ProbesAtOnce = 64;

// Whether an ARP probe can tell anything CheckChange does not.
bool WorthProbing(const ModuleSettings &current, const ModuleSettings &proposed,
                  const Listing &listing)
{
    if (proposed.ip == current.ip || CheckHostAddress(proposed.ip))
        return false;
    if (!CheckMask(proposed.mask) && CheckAddressInMask(proposed.ip, proposed.mask))
        return false;
    // A listed module answers for it too: CheckChange (or the plan, which knows who moves) says
    // so, and the probe would take that module for a stranger.
    const auto holds = [&](const ModuleSettings &other) { return other.ip == proposed.ip; };
    if (std::any_of(listing.answers.begin(), listing.answers.end(), holds))
        return false;
    return std::none_of(listing.pc.begin(), listing.pc.end(),
                        [&](const PcNetwork &pc) { return pc.address == proposed.ip; });
}

} // namespace

std::optional<ValueFinding>
CheckAddressHolder(const ModuleSettings &current, const ModuleSettings &proposed,
                   const std::optional<QuobitUtils::InterfaceEntry> &card, const Listing &listing,
                   std::chrono::milliseconds wait)
{
    if (!card || card->loopback || !WorthProbing(current, proposed, listing))
        return std::nullopt;
    const auto cardAddress = ParseDotted(card->ip);
    if (!cardAddress)
        return std::nullopt;
    const auto holder = ArpProbe(card->index, *cardAddress, proposed.ip, wait);
    if (!holder)
        return std::nullopt;
    return ValueFinding{SettingField::Ip, Fault::IpHeldByHost,
                        DottedText(proposed.ip) + " is held by another host on the segment (" +
                            MacWithColons(*holder) + " answered an ARP probe on " + card->name +
                            ")",
                        Verdict::Ask, *holder};
}

std::vector<std::optional<ValueFinding>> CheckAddressHolders(std::span<const AddressChange> changes,
                                                             const Listing &listing,
                                                             std::chrono::milliseconds wait)
{
    std::vector<std::optional<ValueFinding>> findings(changes.size());
    // Only the changes that need a probe take a thread.
    std::vector<std::size_t> probed;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const AddressChange &change = changes[i];
        if (change.card && !change.card->loopback &&
            WorthProbing(change.current, change.proposed, listing))
            probed.push_back(i);
    }
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t k; (k = next.fetch_add(1)) < probed.size();) {
            const AddressChange &change = changes[probed[k]];
            findings[probed[k]] =
                CheckAddressHolder(change.current, change.proposed, change.card, listing, wait);
        }
    };
    std::vector<std::thread> threads;
    const std::size_t count = std::min(probed.size(), ProbesAtOnce);
    for (std::size_t t = 1; t < count; ++t)
        threads.emplace_back(work);
    work();
    for (std::thread &thread : threads)
        thread.join();
    return findings;
}

std::optional<ValueFinding> CheckPcReach(const ModuleSettings &current,
                                         const ModuleSettings &proposed,
                                         const std::vector<QuobitUtils::InterfaceEntry> &cards)
{
    if (proposed.ip == current.ip)
        return std::nullopt;
    auto off = OffPcNetworks(proposed.ip, proposed.mask, cards);
    if (!off)
        return std::nullopt;
    return ValueFinding{SettingField::Ip, Fault::IpOffPcNetworks, std::move(*off), Verdict::Warn};
}

} // namespace netvia::inventory
