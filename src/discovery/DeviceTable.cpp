/*
 * Files status replies by the sender's MAC and tells the caller what each one changed. HandleReply
 * looks the MAC up in an open-addressed table, appends a record or overwrites the one found,
 * counts how many records report each address, then tests the address against the PC's networks.
 * The decoded record, the raw reply and the other address sit in three vectors that share one
 * index, so they must grow and empty together. Records leave through Clear alone, so the hash
 * tables need no deletion and an index holds until then.
 */
#include "discovery/DeviceTable.h"

#include "netutil/Addresses.h"
#include "netutil/TextConv.h"
#include "protocol/Datagram.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace netvia {

namespace {
// The address a reply reports, as one number.
std::uint32_t AddressOf(const StatusReply &reply)
{
    const std::size_t at = wire::reply::Ip;
    return ToNumber({reply[at], reply[at + 1], reply[at + 2], reply[at + 3]});
}

std::array<std::uint8_t, 4> OctetsOf(const std::array<OctetText, 4> &texts)
{
    std::array<std::uint8_t, 4> octets{};
    for (std::size_t i = 0; i < 4; ++i)
        octets[i] = LowByte(StrToInt(texts[i]));
    return octets;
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
                // An entry that does not parse still takes its place in the list, because Contains
                // uses one index for both networks() and m_entries.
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
    const std::uint32_t address = ToNumber(ip);
    const std::uint32_t netmask = ToNumber(mask);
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

namespace {

std::size_t Home(std::uint64_t mac, std::size_t slots)
{
    // Fibonacci hashing spreads consecutive MACs, the usual case, over the whole table.
    return static_cast<std::size_t>((mac * 0x9E3779B97F4A7C15ull) >> 20) & (slots - 1);
}

} // namespace

std::uint64_t DeviceTable::MacOf(std::uint32_t index) const
{
    const auto &reply = m_lastReply[index];
    std::uint64_t mac = 0;
    for (std::size_t i = 0; i < 6; ++i)
        mac = (mac << 8) | reply[wire::reply::Mac + i];
    return mac;
}

std::uint32_t DeviceTable::FindRecord(std::uint64_t mac) const
{
    // An empty table has to leave here, as wrap would underflow. Otherwise the probe ends at a
    // free slot at the latest, and IndexRecord keeps at least a quarter of the slots free.
    if (m_slots.empty())
        return NoRecord;
    const auto tag = static_cast<std::uint32_t>(mac);
    const std::size_t wrap = m_slots.size() - 1;
    for (std::size_t i = Home(mac, m_slots.size());; i = (i + 1) & wrap) {
        const Slot &slot = m_slots[i];
        if (slot.index == NoRecord)
            return NoRecord;
        if (slot.tag == tag && MacOf(slot.index) == mac)
            return slot.index;
    }
}

void DeviceTable::IndexRecord(std::uint64_t mac, std::uint32_t index)
{
    // index is the number of records indexed so far.
    if ((std::size_t(index) + 1) * 4 > m_slots.size() * 3) {
        // Sixty-four slots take 48 records: for the 49th, 49 * 4 = 196 exceeds 64 * 3 = 192 and
        // the table doubles to 128. Re-entering the older records calls this method again, but
        // their smaller indexes stay under the new limit, so that call never grows the table.
        m_slots.assign(std::max<std::size_t>(64, m_slots.size() * 2), Slot{});
        for (std::uint32_t old = 0; old < index; ++old)
            IndexRecord(MacOf(old), old);
    }
    const std::size_t wrap = m_slots.size() - 1;
    std::size_t i = Home(mac, m_slots.size());
    while (m_slots[i].index != NoRecord)
        i = (i + 1) & wrap;
    m_slots[i] = {static_cast<std::uint32_t>(mac), index};
}

int DeviceTable::macExists(const std::string &key) const
{
    // Keys are made of twelve uppercase hex digits; any other text matches no record.
    if (key.size() != 12)
        return -1;
    std::uint64_t mac = 0;
    for (const char c : key) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return -1;
        mac = (mac << 4) | static_cast<std::uint64_t>(digit);
    }
    const std::uint32_t found = FindRecord(mac);
    return found == NoRecord ? -1 : static_cast<int>(found);
}

void DeviceTable::Clear()
{
    // The storage of a large network is kept for the next sweep, which will most likely need it
    // again (growing it anew costs a page fault every few records); beyond that, after a flood
    // of stray datagrams say, the memory goes back.
    constexpr std::size_t KeptRecords = 16384;
    m_handled = 0;
    m_duplicateMacs = 0;
    m_sharedAddresses = 0;
    m_addressesUsed = 0;
    // Counts on instead of returning to zero, so a view that compares it with the value it saw
    // last notices the clearing too.
    ++m_sharingChanges;
    if (m_devices.capacity() <= KeptRecords) {
        m_devices.clear();
        m_lastReply.clear();
        m_otherIp.clear();
        // The slots keep their number but must all turn free, or a lookup would follow an old
        // index into the emptied m_lastReply.
        std::fill(m_slots.begin(), m_slots.end(), Slot{});
        std::fill(m_addressSlots.begin(), m_addressSlots.end(), AddressSlot{});
        return;
    }
    m_devices = std::vector<TDevideInfo>();
    m_lastReply = std::vector<std::array<std::uint8_t, 36>>();
    m_otherIp = std::vector<OtherIp>();
    m_slots = std::vector<Slot>();
    m_addressSlots = std::vector<AddressSlot>();
}

ReplyResult DeviceTable::HandleReply(std::span<const std::uint8_t> datagram,
                                     const InterfaceSnapshot &interfaces)
{
    namespace r = wire::reply;
    ++m_handled;
    // The reply as decoding reads it: its first 36 bytes, zeros where a short one ends.
    StatusReply bytes{};
    std::copy_n(datagram.begin(), std::min(datagram.size(), r::Size), bytes.begin());
    std::uint64_t mac = 0;
    for (std::size_t i = 0; i < 6; ++i)
        mac = (mac << 8) | bytes[r::Mac + i];

    ReplyResult result;
    const std::uint32_t found = FindRecord(mac);
    if (found == NoRecord) {
        result.index = m_devices.size();
        result.isNew = true;
        // Decoding finishes before the first vector grows, so if it throws, the three vectors
        // still have equal lengths.
        m_devices.push_back(DecodeStatusReply(bytes));
        m_lastReply.push_back(bytes);
        m_otherIp.emplace_back();
        IndexRecord(mac, static_cast<std::uint32_t>(result.index));
        AddHolder(AddressOf(bytes));
    } else {
        result.index = found;
        // The same bytes again (a module answers every request it hears) decode to the record
        // it already holds.
        if (m_lastReply[found] != bytes) {
            auto &last = m_lastReply[found];
            if (!std::equal(&bytes[r::Ip], &bytes[r::Ip] + 4, &last[r::Ip])) {
                result.moved = true;
                OtherIp &other = m_otherIp[found];
                m_duplicateMacs += other.seen ? 0 : 1;
                other.seen = true;
                std::copy_n(&last[r::Ip], 4, other.ip.begin());
                RemoveHolder(AddressOf(last));
                AddHolder(AddressOf(bytes));
            }
            m_devices[found] = DecodeStatusReply(bytes);
            last = bytes;
        }
    }

    // The record's address and mask texts are the decimal forms of these bytes.
    std::array<std::uint8_t, 4> ip{};
    std::array<std::uint8_t, 4> mask{};
    std::copy_n(&bytes[r::Ip], 4, ip.begin());
    std::copy_n(&bytes[r::Mask], 4, mask.begin());
    try {
        result.image = interfaces.Contains(ip, mask) ? RowImage::OnNetwork : RowImage::OffNetwork;
    } catch (const std::exception &) {
        result.image = RowImage::Handling;
    }
    return result;
}

namespace {
std::size_t AddressHome(std::uint32_t address, std::size_t size)
{
    // Fibonacci hashing: the product's top bits, so neighbouring addresses spread out.
    const int bits = std::countr_zero(size);
    // The size must be a power of two: 64 slots give 6 bits, and the shift by 58 leaves a number
    // from 0 to 63. A size of 1 would shift by all 64 bits, which is undefined.
    return static_cast<std::size_t>((std::uint64_t(address) * 0x9E3779B97F4A7C15ull) >>
                                    (64 - bits));
}
} // namespace

// Null means the address has no slot; a count of zero means it has one but its holders moved away.
// SharesAddress and HoldersOf treat both alike.
const std::uint32_t *DeviceTable::FindHolders(std::uint32_t ip) const
{
    if (m_addressSlots.empty())
        return nullptr;
    const std::size_t wrap = m_addressSlots.size() - 1;
    for (std::size_t i = AddressHome(ip, m_addressSlots.size());; i = (i + 1) & wrap) {
        const AddressSlot &slot = m_addressSlots[i];
        if (slot.holders == NoRecord)
            return nullptr;
        if (slot.address == ip)
            return &slot.holders;
    }
}

std::uint32_t *DeviceTable::Holders(std::uint32_t ip)
{
    if (const std::uint32_t *found = FindHolders(ip))
        return const_cast<std::uint32_t *>(found);
    // Re-entering the old slots goes through this method again, so m_addressesUsed restarts at
    // zero and each count is written over the zero an insertion leaves. Growth moves the slots, so
    // a pointer returned earlier must not be used after another insertion.
    if ((m_addressesUsed + 1) * 4 > m_addressSlots.size() * 3) {
        std::vector<AddressSlot> old = std::move(m_addressSlots);
        m_addressSlots.assign(std::max<std::size_t>(64, old.size() * 2), AddressSlot{});
        m_addressesUsed = 0;
        for (const AddressSlot &slot : old) {
            if (slot.holders != NoRecord)
                *Holders(slot.address) = slot.holders;
        }
    }
    const std::size_t wrap = m_addressSlots.size() - 1;
    std::size_t i = AddressHome(ip, m_addressSlots.size());
    while (m_addressSlots[i].holders != NoRecord)
        i = (i + 1) & wrap;
    m_addressSlots[i] = {ip, 0};
    ++m_addressesUsed;
    return &m_addressSlots[i].holders;
}

void DeviceTable::AddHolder(std::uint32_t ip)
{
    const std::uint32_t holders = ++*Holders(ip);
    // Sharing starts as a count goes from 1 to 2. A third holder changes the set as well, so it
    // raises m_sharingChanges but not m_sharedAddresses.
    if (holders == 2)
        ++m_sharedAddresses;
    if (holders >= 2)
        ++m_sharingChanges;
}

void DeviceTable::RemoveHolder(std::uint32_t ip)
{
    std::uint32_t *count = Holders(ip);
    // Going below zero would wrap the unsigned count to NoRecord, which marks a free slot and
    // would cut off probes that run through it.
    if (*count == 0)
        return;
    const std::uint32_t holders = --*count;
    if (holders == 1)
        --m_sharedAddresses;
    if (holders >= 1)
        ++m_sharingChanges;
}

bool DeviceTable::SharesAddress(std::size_t index) const
{
    const std::uint32_t *holders = FindHolders(AddressOf(m_lastReply.at(index)));
    return holders != nullptr && *holders > 1;
}

std::vector<std::size_t> DeviceTable::HoldersOf(const std::array<std::uint8_t, 4> &ip) const
{
    std::vector<std::size_t> holders;
    const std::uint32_t wanted = ToNumber(ip);
    const std::uint32_t *count = FindHolders(wanted);
    if (count == nullptr || *count == 0)
        return holders;
    for (std::size_t i = 0; i < m_lastReply.size(); ++i) {
        if (AddressOf(m_lastReply[i]) == wanted)
            holders.push_back(i);
    }
    return holders;
}

std::optional<std::array<std::uint8_t, 4>> DeviceTable::OtherAddress(std::size_t index) const
{
    const OtherIp &other = m_otherIp.at(index);
    if (!other.seen)
        return std::nullopt;
    return other.ip;
}

std::string DeviceTable::OtherAddressText(std::size_t index) const
{
    const auto other = OtherAddress(index);
    if (!other)
        return {};
    return std::to_string((*other)[0]) + '.' + std::to_string((*other)[1]) + '.' +
           std::to_string((*other)[2]) + '.' + std::to_string((*other)[3]);
}

void DeviceTable::ForgetOtherAddress(std::size_t index)
{
    OtherIp &other = m_otherIp.at(index);
    // The count drops just for a record that was marked, and the reset below lets a later move be
    // counted afresh.
    m_duplicateMacs -= other.seen ? 1 : 0;
    other = OtherIp{};
}

bool DeviceTable::VerifyNetwork(std::size_t index, const InterfaceSnapshot &interfaces) const
{
    const TDevideInfo &device = m_devices.at(index);
    // Works from the decoded texts, where HandleReply uses the raw bytes, and lets conversion
    // errors and those of Contains through to the caller.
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
    case 0:
        return IpText(device);
    case 1:
        return MaskText(device);
    case 2:
        return GatewayText(device);
    case 3:
        return MacText(device);
    default:
        return {};
    }
}

} // namespace netvia
