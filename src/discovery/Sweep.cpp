#include "discovery/Sweep.h"

#include "netutil/TextConv.h"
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

// Dotted text as a number, read as GetBroadcastAddress reads it.
std::uint32_t Octets(const std::string &dotted)
{
    const auto pieces = QuobitUtils::SplitString(dotted, '.');
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = (value << 8) | LowByte(StrToInt(pieces.at(i)));
    return value;
}

std::string Dotted(std::uint32_t address)
{
    return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 255) + '.' +
           std::to_string((address >> 8) & 255) + '.' + std::to_string(address & 255);
}

} // namespace

std::vector<std::string> SweepTargets(const std::vector<QuobitUtils::InterfaceEntry> &interfaces,
                                      std::vector<std::string> *failures)
{
    std::vector<std::string> targets;
    targets.reserve(interfaces.size() + 1);
    for (const auto &entry : interfaces) {
        std::string broadcast;
        try {
            broadcast = QuobitUtils::GetBroadcastAddress(entry.ip, entry.mask);
        } catch (const std::exception &error) {
            if (failures != nullptr)
                failures->push_back("'" + entry.ip + "'/'" + entry.mask + "': " + error.what());
            continue;
        }
        // Both texts read, so as numbers they read too. On a host route (/32) the broadcast
        // would be the PC itself and nobody else is there; on a point-to-point pair (/31) both
        // addresses are hosts, and the other end is the one to ask.
        const std::uint32_t mask = Octets(entry.mask);
        if (mask == 0xFFFFFFFFu)
            continue;
        if (mask == 0xFFFFFFFEu)
            targets.push_back(Dotted(Octets(entry.ip) ^ 1u));
        else
            targets.push_back(std::move(broadcast));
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
