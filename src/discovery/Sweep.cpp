#include "discovery/Sweep.h"

#include "protocol/Datagram.h"

namespace netvia {

namespace {

std::string OneLine(std::string text)
{
    for (char &c : text) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    return text;
}

} // namespace

std::vector<std::string> SweepTargets(const std::vector<QuobitUtils::InterfaceEntry> &interfaces,
                                      std::vector<std::string> *failures)
{
    std::vector<std::string> targets;
    targets.reserve(interfaces.size() + 1);
    for (const auto &entry : interfaces) {
        try {
            targets.push_back(QuobitUtils::GetBroadcastAddress(entry.ip, entry.mask));
        } catch (const std::exception &error) {
            if (failures != nullptr)
                failures->push_back("'" + entry.ip + "'/'" + entry.mask + "': " + error.what());
        }
    }
    targets.emplace_back(wire::LimitedBroadcast);
    return targets;
}

void SendSweep(UdpEndpoint &endpoint, const std::vector<QuobitUtils::InterfaceEntry> &interfaces)
{
    std::vector<std::string> failures;
    std::vector<std::string> failedTargets;
    for (const auto &target : SweepTargets(interfaces, &failures)) {
        try {
            endpoint.SendUdpBroadcast(target, AsBytes(wire::Setup));
        } catch (const std::exception &error) {
            failures.push_back(target + ": " + OneLine(error.what()));
            failedTargets.push_back(target);
        }
    }
    if (failures.empty())
        return;
    std::string message;
    for (const auto &line : failures) {
        if (!message.empty())
            message += '\n';
        message += line;
    }
    throw SweepError(message, std::move(failedTargets));
}

} // namespace netvia
