#pragma once
// The discovery sweep: "SETUP" to every local network's directed broadcast, then to
// 255.255.255.255 out of every interface, all from the endpoint's port.

#include "discovery/UdpEndpoint.h"
#include "netutil/QuobitUtils.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace netvia {

// Where a sweep reads the PC's interfaces from; the real list unless a caller supplies another.
using InterfaceProvider = std::function<std::vector<QuobitUtils::InterfaceEntry>()>;

// Raised after a sweep in which some requests could not be sent. Every target was still tried;
// the message lists each failure on its own line. A target sent out of a chosen interface is
// named "<address> via <interface>".
class SweepError : public std::runtime_error
{
public:
    SweepError(const std::string &message, std::vector<std::string> failedTargets)
        : std::runtime_error(message)
        , m_failed(std::move(failedTargets))
    {
    }
    const std::vector<std::string> &failedTargets() const { return m_failed; }

private:
    std::vector<std::string> m_failed;
};

// The addresses a sweep sends to, in order: each interface's directed broadcast, then the
// limited broadcast. A /32 address gives none (its broadcast would be the PC itself), a /31
// address the other address of its pair (both are hosts there). An interface whose texts do not
// give a broadcast address is reported in failures (one line each) and skipped.
std::vector<std::string> SweepTargets(const std::vector<QuobitUtils::InterfaceEntry> &interfaces,
                                      std::vector<std::string> *failures = nullptr);

// The interfaces a limited broadcast goes out of: every one listed that is not loopback and
// has a known index, once each, in list order (the first entry of each index). Empty when there
// is none: the limited broadcast then goes once where the routing table sends it.
std::vector<QuobitUtils::InterfaceEntry>
LimitedBroadcastInterfaces(const std::vector<QuobitUtils::InterfaceEntry> &interfaces);

// Sends "SETUP" to every directed broadcast, then out of every interface to 255.255.255.255 (the
// system would send that one out of a single card only); throws SweepError once all were tried
// if any failed. Emptying the table is the caller's first step, so the view and the table are
// emptied together.
void SendSweep(UdpEndpoint &endpoint, const std::vector<QuobitUtils::InterfaceEntry> &interfaces);

// Sends payload to 255.255.255.255 out of every interface (see LimitedBroadcastInterfaces), as
// "CHANGE" must go so a module behind any card hears it; throws SweepError once all were tried
// if any failed.
void SendLimitedBroadcast(UdpEndpoint &endpoint,
                          const std::vector<QuobitUtils::InterfaceEntry> &interfaces,
                          std::span<const std::uint8_t> payload);

} // namespace netvia
