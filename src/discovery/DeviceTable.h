#pragma once
// The device table: one record per MAC key, in the order modules first answered.

#include "netutil/QuobitUtils.h"
#include "protocol/DeviceInfo.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace netvia {

// The PC's networks, read once and parsed on first use, for testing many replies at once.
class InterfaceSnapshot
{
public:
    InterfaceSnapshot() = default;
    explicit InterfaceSnapshot(std::vector<QuobitUtils::InterfaceEntry> entries);
    static InterfaceSnapshot Read();

    const std::vector<QuobitUtils::InterfaceEntry> &entries() const { return m_entries; }

    // Whether an address with this netmask lies on one of the networks: the masks must be
    // equal and the masked addresses too. Entries are tried in order; an entry whose texts do
    // not parse throws (ConversionError or std::out_of_range) when it is reached.
    bool Contains(const std::array<std::uint8_t, 4> &ip,
                  const std::array<std::uint8_t, 4> &mask) const;

private:
    struct Network
    {
        std::uint32_t address = 0;
        std::uint32_t mask = 0;
        bool valid = false;
    };
    const std::vector<Network> &networks() const;

    std::vector<QuobitUtils::InterfaceEntry> m_entries;
    mutable std::optional<std::vector<Network>> m_networks;
};

// The picture a row shows.
enum class RowImage : int {
    Handling = 0,   // reply being handled (or its handling failed)
    OnNetwork = 1,  // the module lies on one of the PC's networks
    OffNetwork = 2, // it does not
};

// What handling one reply did, so a view adds or updates exactly one row.
struct ReplyResult
{
    std::size_t index = 0; // record that was written
    bool isNew = false;    // appended: the view needs a new row
    bool moved = false;    // the record's MAC answered from another address than before
    RowImage image = RowImage::Handling;
};

class DeviceTable
{
public:
    const std::vector<TDevideInfo> &Devices() const { return m_devices; }
    std::size_t size() const { return m_devices.size(); }
    const TDevideInfo &operator[](std::size_t index) const { return m_devices[index]; }

    // The 36 bytes of the record's last reply (zeros where a short one ended), for reading its
    // values as numbers (DecodeSettings).
    const std::array<std::uint8_t, 36> &LastReply(std::size_t index) const
    {
        return m_lastReply[index];
    }

    // Replies handled since the table was last emptied, merged ones included.
    std::size_t RepliesHandled() const { return m_handled; }

    // Another address the record's MAC answered from since the table was last emptied (a
    // cloned MAC, say, which otherwise shows as one row flipping between two addresses): the
    // address the record showed before a reply moved it, as four octets. Nothing while the MAC
    // answered from one address only.
    std::optional<std::array<std::uint8_t, 4>> OtherAddress(std::size_t index) const;
    std::string OtherAddressText(std::size_t index) const; // dotted; empty when there is none
    // Records whose MAC answered from more than one address since the table was last emptied.
    std::size_t DuplicateMacs() const { return m_duplicateMacs; }
    // Forgets a record's other address, as after a "CHANGE" that moved the module on purpose.
    void ForgetOtherAddress(std::size_t index);

    // Addresses that more than one record (more than one MAC) reports as its own.
    std::size_t DuplicateAddresses() const { return m_sharedAddresses; }
    // Whether another record reports the record's address too.
    bool SharesAddress(std::size_t index) const;
    // The records that report this address, in table order (a scan of the whole table).
    std::vector<std::size_t> HoldersOf(const std::array<std::uint8_t, 4> &ip) const;
    // Grows whenever the set of records sharing an address changes: a view redraws the
    // addresses it marks then.
    std::uint64_t SharingChanges() const { return m_sharingChanges; }

    // Index of the first record whose MAC key equals key, or -1.
    int macExists(const std::string &key) const;

    void Clear();

    // Decode, merge by MAC key (every field overwritten) or append, then test reachability.
    // A failure while testing reachability leaves the record written and reports
    // RowImage::Handling, as the row then keeps its first picture.
    ReplyResult HandleReply(std::span<const std::uint8_t> datagram,
                            const InterfaceSnapshot &interfaces);

    bool VerifyNetwork(std::size_t index, const InterfaceSnapshot &interfaces) const;
    bool VerifyNetwork(std::size_t index) const; // reads the interface list anew

    // Texts of the details panel: kind 0 IP, 1 mask, 2 gateway, 3 MAC; index -1 means no
    // selection ("0.0.0.0", or "00.00.00.00.00.00" for the MAC).
    std::string GetInfo(int kind, int index) const;

private:
    static constexpr std::uint32_t NoRecord = 0xFFFFFFFFu;
    std::uint32_t FindRecord(std::uint64_t mac) const;
    void IndexRecord(std::uint64_t mac, std::uint32_t index); // mac must not be indexed yet
    std::uint64_t MacOf(std::uint32_t index) const;

    // MAC -> record index, open addressing with linear probing: a lookup reads one slot line
    // and the record's last reply however large the table grows. A slot holds the MAC's low
    // 32 bits as a tag; the last reply confirms the match.
    struct Slot
    {
        std::uint32_t tag = 0;
        std::uint32_t index = NoRecord;
    };
    std::vector<Slot> m_slots; // empty or a power of two, at most three quarters used

    // Per record, beside the record itself so it stays small: the other address its MAC
    // answered from.
    struct OtherIp
    {
        std::array<std::uint8_t, 4> ip{};
        bool seen = false;
    };

    std::vector<TDevideInfo> m_devices;
    std::vector<std::array<std::uint8_t, 36>> m_lastReply; // per record, as 36 bytes
    std::vector<OtherIp> m_otherIp;                        // per record
    std::size_t m_duplicateMacs = 0;
    std::size_t m_handled = 0;
    void AddHolder(std::uint32_t ip);
    void RemoveHolder(std::uint32_t ip);
    // How many records report an address: open addressing as for the MACs, so a new record
    // costs one probe and no allocation. An address keeps its slot at zero holders until the
    // table is emptied.
    struct AddressSlot
    {
        std::uint32_t address = 0;
        std::uint32_t holders = NoRecord; // NoRecord: a free slot
    };
    std::uint32_t *Holders(std::uint32_t ip); // the address's count; inserted at 0
    const std::uint32_t *FindHolders(std::uint32_t ip) const;
    std::vector<AddressSlot> m_addressSlots; // empty or a power of two
    std::size_t m_addressesUsed = 0;
    std::size_t m_sharedAddresses = 0;
    std::uint64_t m_sharingChanges = 0;
};

} // namespace netvia
