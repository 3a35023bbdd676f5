#include "discovery/DeviceTable.h"

#include "netutil/TextConv.h"
#include "protocol/Datagram.h"

#include <stdexcept>

namespace netvia {

namespace {

std::array<std::uint8_t, 4> OctetsOf(const std::array<std::string, 4> &texts)
{
    std::array<std::uint8_t, 4> octets{};
    for (std::size_t i = 0; i < 4; ++i)
        octets[i] = LowByte(StrToInt(texts[i]));
    return octets;
}

std::uint32_t Pack(const std::array<std::uint8_t, 4> &o)
{
    return (std::uint32_t(o[0]) << 24) | (std::uint32_t(o[1]) << 16) | (std::uint32_t(o[2]) << 8)
           | o[3];
}

std::uint32_t ParseDotted(const std::string &text)
{
    const auto pieces = QuobitUtils::SplitString(text, '.');
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        if (i >= pieces.size())
            throw std::out_of_range("List index out of bounds (" + std::to_string(i) + ")");
        value = (value << 8) | LowByte(StrToInt(pieces[i]));
    }
    return value;
}

} // namespace

InterfaceSnapshot::InterfaceSnapshot(std::vector<QuobitUtils::InterfaceEntry> entries)
    : m_entries(std::move(entries))
{
}

InterfaceSnapshot InterfaceSnapshot::Read()
{
    return InterfaceSnapshot(QuobitUtils::ReadInterfaceList());
}

const std::vector<InterfaceSnapshot::Network> &InterfaceSnapshot::networks() const
{
    if (!m_networks) {
        std::vector<Network> parsed;
        parsed.reserve(m_entries.size());
        for (const auto &entry : m_entries) {
            Network network;
            try {
                network = {ParseDotted(entry.ip), ParseDotted(entry.mask), true};
            } catch (const std::exception &) {
                network.valid = false;
            }
            parsed.push_back(network);
        }
        m_networks = std::move(parsed);
    }
    return *m_networks;
}

bool InterfaceSnapshot::Contains(const std::array<std::uint8_t, 4> &ip,
                                 const std::array<std::uint8_t, 4> &mask) const
{
    const std::uint32_t address = Pack(ip);
    const std::uint32_t netmask = Pack(mask);
    const auto &list = networks();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Network &network = list[i];
        if (!network.valid) {
            // Reproduce the failure where it happens, with its own message.
            ParseDotted(m_entries[i].ip);
            ParseDotted(m_entries[i].mask);
        }
        if (netmask == network.mask && (address & network.mask) == (network.address & network.mask))
            return true;
    }
    return false;
}

int DeviceTable::macExists(const std::string &key) const
{
    const auto found = m_byMac.find(key);
    return found == m_byMac.end() ? -1 : static_cast<int>(found->second);
}

void DeviceTable::Clear()
{
    m_devices.clear();
    m_byMac.clear();
    m_handled = 0;
}

ReplyResult DeviceTable::HandleReply(std::span<const std::uint8_t> datagram,
                                     const InterfaceSnapshot &interfaces)
{
    ++m_handled;
    TDevideInfo decoded = DecodeStatusReply(datagram);
    std::string key = MacKey(decoded);

    ReplyResult result;
    const auto found = m_byMac.find(key);
    if (found == m_byMac.end()) {
        result.index = m_devices.size();
        result.isNew = true;
        m_devices.push_back(std::move(decoded));
        m_byMac.emplace(std::move(key), result.index);
    } else {
        result.index = found->second;
        m_devices[result.index] = std::move(decoded);
    }

    try {
        result.image = VerifyNetwork(result.index, interfaces) ? RowImage::OnNetwork
                                                               : RowImage::OffNetwork;
    } catch (const std::exception &) {
        result.image = RowImage::Handling;
    }
    return result;
}

bool DeviceTable::VerifyNetwork(std::size_t index, const InterfaceSnapshot &interfaces) const
{
    const TDevideInfo &device = m_devices.at(index);
    return interfaces.Contains(OctetsOf(device.Ip), OctetsOf(device.Mask));
}

bool DeviceTable::VerifyNetwork(std::size_t index) const
{
    return VerifyNetwork(index, InterfaceSnapshot::Read());
}

std::string DeviceTable::GetInfo(int kind, int index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_devices.size())
        return kind == 3 ? "00.00.00.00.00.00" : "0.0.0.0";
    const TDevideInfo &device = m_devices[static_cast<std::size_t>(index)];
    switch (kind) {
    case 0: return IpText(device);
    case 1: return MaskText(device);
    case 2: return GatewayText(device);
    case 3: return MacText(device);
    default: return {};
    }
}

} // namespace netvia
