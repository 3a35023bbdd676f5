#pragma once
// The discovery sweep: "SETUP" to every local network's directed broadcast, then to
// 255.255.255.255, all from the endpoint's port.

#include "discovery/UdpEndpoint.h"
#include "netutil/QuobitUtils.h"

#include <functional>
#include <string>
#include <vector>

namespace netvia {

// Where a sweep reads the PC's interfaces from; the real list unless a caller supplies another.
using InterfaceProvider = std::function<std::vector<QuobitUtils::InterfaceEntry>()>;

// Raised after a sweep in which some requests could not be sent. Every target was still tried;
// the message lists each failure on its own line.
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
// limited broadcast. An interface whose texts do not give a broadcast address is reported in
// failures (one line each) and skipped.
std::vector<std::string> SweepTargets(const std::vector<QuobitUtils::InterfaceEntry> &interfaces,
                                      std::vector<std::string> *failures = nullptr);

// Sends "SETUP" to every target; throws SweepError once all were tried if any failed. Emptying
// the table is the caller's first step, so the view and the table are emptied together.
void SendSweep(UdpEndpoint &endpoint, const std::vector<QuobitUtils::InterfaceEntry> &interfaces);

} // namespace netvia
