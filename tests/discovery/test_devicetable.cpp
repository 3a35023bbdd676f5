#include "discovery/DeviceTable.h"
#include "protocol/Datagram.h"

#include <gtest/gtest.h>

using namespace netvia;

namespace {

ModuleSettings Module(std::array<std::uint8_t, 4> ip, std::array<std::uint8_t, 4> mask,
                      std::uint8_t macTail = 1, const char *name = "MOD       ")
{
    ModuleSettings s;
    s.mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, macTail};
    s.ip = ip;
    s.mask = mask;
    s.gateway = {ip[0], ip[1], ip[2], 1};
    s.baudRate = 9600;
    s.serverPort = 2101;
    s.firmware = {'1', '0', '5'};
    s.protocol = 1;
    std::copy_n(name, 10, s.name.begin());
    return s;
}

InterfaceSnapshot Pc(std::vector<QuobitUtils::InterfaceEntry> entries)
{
    entries.insert(entries.begin(), {"127.0.0.1", "255.0.0.0"});
    return InterfaceSnapshot(std::move(entries));
}

} // namespace

TEST(DeviceTable, MergesByMacAndKeepsReplyOrder)
{
    DeviceTable table;
    const auto pc = Pc({{"192.168.0.5", "255.255.255.0"}});

    const auto first = table.HandleReply(EncodeStatusReply(Module({192, 168, 0, 50}, {255, 255, 255, 0}, 1)), pc);
    const auto second = table.HandleReply(EncodeStatusReply(Module({192, 168, 0, 51}, {255, 255, 255, 0}, 2)), pc);
    EXPECT_TRUE(first.isNew);
    EXPECT_TRUE(second.isNew);
    EXPECT_EQ(second.index, 1u);

    // Same MAC again, new address and name: the first record is rewritten in place.
    const auto again = table.HandleReply(
        EncodeStatusReply(Module({10, 0, 0, 9}, {255, 0, 0, 0}, 1, "NEW NAME  ")), pc);
    EXPECT_FALSE(again.isNew);
    EXPECT_EQ(again.index, 0u);
    EXPECT_EQ(again.image, RowImage::OffNetwork);
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(IpText(table[0]), "10.0.0.9");
    EXPECT_EQ(table[0].Name, "NEW NAME  ");
    EXPECT_EQ(table.macExists("001A2B3C4D01"), 0);
    EXPECT_EQ(table.macExists("001A2B3C4D02"), 1);
    EXPECT_EQ(table.macExists("001A2B3C4D03"), -1);

    table.Clear();
    EXPECT_EQ(table.size(), 0u);
    EXPECT_EQ(table.macExists("001A2B3C4D01"), -1);
    EXPECT_TRUE(table.HandleReply(EncodeStatusReply(Module({192, 168, 0, 50}, {255, 255, 255, 0}, 1)), pc).isNew);
}

TEST(DeviceTable, Reachability)
{
    struct Case
    {
        const char *label;
        std::array<std::uint8_t, 4> ip, mask;
        std::vector<QuobitUtils::InterfaceEntry> pc;
        RowImage image;
    };
    const Case cases[] = {
        {"same /8", {10, 0, 0, 5}, {255, 0, 0, 0}, {{"10.1.2.3", "255.0.0.0"}}, RowImage::OnNetwork},
        {"mask differs", {10, 0, 0, 5}, {255, 0, 0, 0}, {{"10.1.2.3", "255.255.0.0"}}, RowImage::OffNetwork},
        {"same /24", {192, 168, 1, 50}, {255, 255, 255, 0}, {{"192.168.1.5", "255.255.255.0"}}, RowImage::OnNetwork},
        {"other /24", {192, 168, 1, 50}, {255, 255, 255, 0}, {{"192.168.2.5", "255.255.255.0"}}, RowImage::OffNetwork},
        {"second of two segments", {192, 168, 1, 50}, {255, 255, 255, 0},
         {{"10.1.2.3", "255.0.0.0"}, {"192.168.1.5", "255.255.255.0"}}, RowImage::OnNetwork},
        {"no interfaces but loopback", {192, 168, 1, 50}, {255, 255, 255, 0}, {}, RowImage::OffNetwork},
        // An entry that cannot be read ends the test with the row left on its first picture.
        {"unreadable entry before a match", {192, 168, 1, 50}, {255, 255, 255, 0},
         {{"", ""}, {"192.168.1.5", "255.255.255.0"}}, RowImage::Handling},
        {"unreadable entry after a match", {192, 168, 1, 50}, {255, 255, 255, 0},
         {{"192.168.1.5", "255.255.255.0"}, {"x", "y"}}, RowImage::OnNetwork},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        DeviceTable table;
        const auto result = table.HandleReply(EncodeStatusReply(Module(c.ip, c.mask)), Pc(c.pc));
        EXPECT_EQ(result.image, c.image);
        EXPECT_EQ(table.size(), 1u); // the record is written whatever the outcome
    }
}

TEST(DeviceTable, GetInfo)
{
    DeviceTable table;
    table.HandleReply(EncodeStatusReply(Module({192, 168, 0, 50}, {255, 255, 255, 0})), Pc({}));
    EXPECT_EQ(table.GetInfo(0, 0), "192.168.0.50");
    EXPECT_EQ(table.GetInfo(1, 0), "255.255.255.0");
    EXPECT_EQ(table.GetInfo(2, 0), "192.168.0.1");
    EXPECT_EQ(table.GetInfo(3, 0), "00.1A.2B.3C.4D.01");
    for (int kind = 0; kind < 3; ++kind)
        EXPECT_EQ(table.GetInfo(kind, -1), "0.0.0.0");
    EXPECT_EQ(table.GetInfo(3, -1), "00.00.00.00.00.00");
}

TEST(DeviceTable, ManyModulesEachKeepOneRecord)
{
    // Thousands of MACs, half of them sharing their last four bytes with another module, each
    // answering twice: one record per MAC, in first-answer order, found again by its key.
    DeviceTable table;
    const auto pc = Pc({{"10.1.255.254", "255.255.0.0"}});
    const auto settings = [](int n) {
        ModuleSettings s = Module({10, 1, std::uint8_t(n >> 8), std::uint8_t(n)}, {255, 255, 0, 0});
        s.mac = {0x00, std::uint8_t(n & 1 ? 0x1A : 0x2B), 0x00, 0x00, std::uint8_t(n >> 9),
                 std::uint8_t(n >> 1)};
        return s;
    };
    constexpr int Modules = 3000;
    for (int round = 0; round < 2; ++round) {
        for (int n = 0; n < Modules; ++n) {
            ModuleSettings s = settings(n);
            s.baudRate = round == 0 ? 9600 : 19200;
            const auto result = table.HandleReply(EncodeStatusReply(s), pc);
            ASSERT_EQ(result.isNew, round == 0) << n;
            ASSERT_EQ(result.index, std::size_t(n));
            ASSERT_EQ(result.image, RowImage::OnNetwork);
        }
    }
    ASSERT_EQ(table.size(), std::size_t(Modules));
    EXPECT_EQ(table.RepliesHandled(), std::size_t(2 * Modules));
    for (int n = 0; n < Modules; ++n) {
        ASSERT_EQ(table.macExists(MacKey(table[std::size_t(n)])), n);
        ASSERT_EQ(table[std::size_t(n)].BaudRate, "19200"); // the later reply won
    }
    EXPECT_EQ(table.macExists("001a00000000"), -1); // keys are uppercase
    EXPECT_EQ(table.macExists("001A0000000"), -1);
}

TEST(DeviceTable, MacAnsweringFromTwoAddressesKeepsOneRecordAndRemembersTheOther)
{
    // A cloned MAC: two modules answer with the same MAC from two addresses. The record follows
    // the latest reply and remembers the address it showed before, until the table is emptied.
    DeviceTable table;
    const auto pc = Pc({{"10.0.0.1", "255.255.255.0"}});
    const auto reply = [](std::uint8_t last, std::uint8_t macTail, const char *name) {
        return EncodeStatusReply(Module({10, 0, 0, last}, {255, 255, 255, 0}, macTail, name));
    };
    struct Step
    {
        const char *label;
        StatusReply reply;
        std::string shown;      // the record's address afterwards
        std::string other;      // its other address afterwards
        std::size_t duplicates; // MACs seen at more than one address
    };
    const Step steps[] = {
        {"first answer", reply(5, 1, "A         "), "10.0.0.5", "", 0},
        {"the same answer again", reply(5, 1, "A         "), "10.0.0.5", "", 0},
        {"same MAC, another address", reply(6, 1, "B         "), "10.0.0.6", "10.0.0.5", 1},
        {"and back", reply(5, 1, "A         "), "10.0.0.5", "10.0.0.6", 1},
        {"same address, other settings", reply(5, 1, "A2        "), "10.0.0.5", "10.0.0.6", 1},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.label);
        const auto result = table.HandleReply(step.reply, pc);
        EXPECT_EQ(result.index, 0u);
        ASSERT_EQ(table.size(), 1u);
        EXPECT_EQ(IpText(table[0]), step.shown);
        EXPECT_EQ(table.OtherAddressText(0), step.other);
        EXPECT_EQ(table.OtherAddress(0).has_value(), !step.other.empty());
        EXPECT_EQ(table.DuplicateMacs(), step.duplicates);
    }

    // Another module at one address is no duplicate, and a second clone counts once more.
    table.HandleReply(reply(7, 2, "C         "), pc);
    EXPECT_FALSE(table.OtherAddress(1).has_value());
    EXPECT_EQ(table.DuplicateMacs(), 1u);
    table.HandleReply(reply(8, 2, "C         "), pc);
    EXPECT_EQ(table.OtherAddressText(1), "10.0.0.7");
    EXPECT_EQ(table.DuplicateMacs(), 2u);

    // A move on purpose can be forgotten; emptying the table forgets everything.
    table.ForgetOtherAddress(1);
    EXPECT_FALSE(table.OtherAddress(1).has_value());
    EXPECT_EQ(table.DuplicateMacs(), 1u);
    table.Clear();
    EXPECT_EQ(table.DuplicateMacs(), 0u);
    table.HandleReply(reply(6, 1, "B         "), pc);
    EXPECT_FALSE(table.OtherAddress(0).has_value());
}

TEST(DeviceTable, ModulesReportingOneAddressAreCounted)
{
    // Different MACs at one address: a common field fault. Each record knows it shares its
    // address, the table counts the addresses, and a module moving away ends the sharing.
    DeviceTable table;
    const auto pc = Pc({{"10.0.0.1", "255.255.255.0"}});
    const auto reply = [](std::uint8_t last, std::uint8_t macTail) {
        return EncodeStatusReply(Module({10, 0, 0, last}, {255, 255, 255, 0}, macTail));
    };
    struct Step
    {
        const char *label;
        StatusReply reply;
        std::vector<bool> sharing; // per record afterwards
        std::size_t addresses;     // addresses held by more than one record
    };
    const Step steps[] = {
        {"one module", reply(5, 1), {false}, 0},
        {"another address", reply(6, 2), {false, false}, 0},
        {"a third MAC at the first address", reply(5, 3), {true, false, true}, 1},
        {"the same reply again", reply(5, 3), {true, false, true}, 1},
        {"a fourth at the second", reply(6, 4), {true, true, true, true}, 2},
        {"a fourth MAC at the first too", reply(5, 4), {true, false, true, true}, 1},
        {"the third moves away", reply(9, 3), {true, false, false, true}, 1},
        {"the first moves away", reply(8, 1), {false, false, false, false}, 0},
    };
    std::vector<bool> sharing;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.label);
        const std::uint64_t before = table.SharingChanges();
        table.HandleReply(step.reply, pc);
        ASSERT_EQ(table.size(), step.sharing.size());
        for (std::size_t i = 0; i < step.sharing.size(); ++i)
            EXPECT_EQ(table.SharesAddress(i), step.sharing[i]) << "record " << i;
        EXPECT_EQ(table.DuplicateAddresses(), step.addresses);
        // A view redraws the marks when told; it must be told whenever one changes.
        sharing.resize(step.sharing.size(), false);
        if (sharing != step.sharing) {
            EXPECT_GT(table.SharingChanges(), before);
        }
        sharing = step.sharing;
    }
    EXPECT_EQ(table.HoldersOf({10, 0, 0, 5}), (std::vector<std::size_t>{3}));
    EXPECT_EQ(table.HoldersOf({10, 0, 0, 7}), (std::vector<std::size_t>{}));
    table.HandleReply(reply(8, 2), pc);
    EXPECT_EQ(table.HoldersOf({10, 0, 0, 8}), (std::vector<std::size_t>{0, 1}));

    const std::uint64_t before = table.SharingChanges();
    table.Clear();
    EXPECT_EQ(table.DuplicateAddresses(), 0u);
    EXPECT_GT(table.SharingChanges(), before);
    table.HandleReply(reply(8, 1), pc);
    EXPECT_FALSE(table.SharesAddress(0));
}
