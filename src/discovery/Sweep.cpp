#include "discovery/Sweep.h"

#include "protocol/Datagram.h"

#include <algorithm>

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

// Collects what could not be sent and raises it once everything was tried.
class Failures
{
public:
    void Failed(const std::string &target, const std::exception &error)
    {
        m_lines.push_back(target + ": " + OneLine(error.what()));
        m_targets.push_back(target);
    }
    void ThrowIfAny()
    {
        if (m_lines.empty())
            return;
        std::string message;
        for (const auto &line : m_lines) {
            if (!message.empty())
                message += '\n';
            message += line;
        }
        throw SweepError(message, std::move(m_targets));
    }
    std::vector<std::string> *Lines() { return &m_lines; }

private:
    std::vector<std::string> m_lines;
    std::vector<std::string> m_targets;
};

void SendLimited(UdpEndpoint &endpoint, const std::vector<QuobitUtils::InterfaceEntry> &interfaces,
                 std::span<const std::uint8_t> payload, Failures &failures)
{
    const std::string address(wire::LimitedBroadcast);
    const auto cards = LimitedBroadcastInterfaces(interfaces);
    if (cards.empty()) {
        try {
            endpoint.SendUdpBroadcast(address, payload);
        } catch (const std::exception &error) {
            failures.Failed(address, error);
        }
        return;
    }
    for (const auto &card : cards) {
        try {
            endpoint.SendTo(address, payload, card.index);
        } catch (const std::exception &error) {
            const std::string name =
                card.name.empty() ? "#" + std::to_string(card.index) : card.name;
            failures.Failed(address + " via " + name, error);
        }
    }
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

std::vector<QuobitUtils::InterfaceEntry>
LimitedBroadcastInterfaces(const std::vector<QuobitUtils::InterfaceEntry> &interfaces)
{
    std::vector<QuobitUtils::InterfaceEntry> cards;
    for (const auto &entry : interfaces) {
        if (entry.loopback || entry.index == 0)
            continue;
        const bool listed = std::any_of(cards.begin(), cards.end(), [&](const auto &card) {
            return card.index == entry.index;
        });
        if (!listed)
            cards.push_back(entry);
    }
    return cards;
}

void SendSweep(UdpEndpoint &endpoint, const std::vector<QuobitUtils::InterfaceEntry> &interfaces)
{
    Failures failures;
    auto targets = SweepTargets(interfaces, failures.Lines());
    targets.pop_back(); // the limited broadcast goes out of every interface below
    for (const auto &target : targets) {
        try {
            endpoint.SendUdpBroadcast(target, AsBytes(wire::Setup));
        } catch (const std::exception &error) {
            failures.Failed(target, error);
        }
    }
    SendLimited(endpoint, interfaces, AsBytes(wire::Setup), failures);
    failures.ThrowIfAny();
}

void SendLimitedBroadcast(UdpEndpoint &endpoint,
                          const std::vector<QuobitUtils::InterfaceEntry> &interfaces,
                          std::span<const std::uint8_t> payload)
{
    Failures failures;
    SendLimited(endpoint, interfaces, payload, failures);
    failures.ThrowIfAny();
}

} // namespace netvia
