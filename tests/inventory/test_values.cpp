// The command line's value rules where the lab tests do not reach: every accepted spelling.

#include "inventory/Values.h"

#include <gtest/gtest.h>

using namespace netvia;
using namespace netvia::inventory;

// Fixes which spellings the value parsers accept, then which settings the checks object to, alone
// and beside other modules. A parser takes a label and a text and either returns the value in the
// form the module stores or throws ValueError with the label in front. CheckSettings judges
// complete settings against the ones the module has now, and CheckChange also takes a listing of
// modules and PC networks to find conflicts. A value the module already holds raises no finding,
// so the tests always compare a changed copy with its starting point.
TEST(Values, EverySpellingTheRulesAccept)
{
    const std::array<std::uint8_t, 6> mac{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    for (const char *text : {"00:1A:2B:3C:4D:5E", "00.1a.2b.3c.4d.5e", "00-1A-2B-3C-4D-5E",
                             "001a2B3c4D5e", " 00:1A:2B:3C:4D:5E "}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ParseMac("--new-mac", text), mac);
    }
    EXPECT_THROW(ParseMac("--new-mac", "00:1A-2B:3C:4D:5E"), ValueError); // mixed separators
    // There are still twelve hex digits here, but grouped as 1, 2, 2, 2, 2 and 3: with separators,
    // each byte needs its two digits.
    EXPECT_THROW(ParseMac("--new-mac", "0:1A:2B:3C:4D:5E0"), ValueError);

    // Leading zeros do not make an octet octal: 010 is 10, not 8. Three digits are the most an
    // octet may have, so 0001 is refused below although its value would fit.
    EXPECT_EQ(ParseDotted("--ip", "010.001.000.255"), (std::array<std::uint8_t, 4>{10, 1, 0, 255}));
    EXPECT_THROW(ParseDotted("--ip", "1..2.3"), ValueError);
    EXPECT_THROW(ParseDotted("--ip", "0001.2.3.4"), ValueError);

    EXPECT_EQ(ParseServerPort("--port", "65000"), 65000);
    EXPECT_THROW(ParseServerPort("--port", "65001"), ValueError); // the modules' limit
    EXPECT_THROW(ParseServerPort("--port", "0"), ValueError);
    // Leading zeros are accepted up to six digits in all; the seven-digit text below is refused.
    EXPECT_EQ(ParseServerPort("--port", "002101"), 2101);
    EXPECT_THROW(ParseServerPort("--port", "0002102"), ValueError);
    // This number is too large even for 64 bits and must be refused, not wrapped round to some
    // port in range.
    EXPECT_THROW(ParseServerPort("--port", "99999999999999999999"), ValueError);
    EXPECT_THROW(ParseServerPort("--port", "-1"), ValueError);

    for (const std::uint16_t rate : BaudRates)
        EXPECT_EQ(ParseBaudRate("--baud", std::to_string(rate)), rate);
    // The protocol's name is read without regard to case and stored as its number.
    EXPECT_EQ(ParseProtocol("--protocol", "Tcp"), 1);
    EXPECT_EQ(ParseProtocol("--protocol", "udp"), 2);

    // Ten Windows-1252 characters fit, however many UTF-8 bytes they take; shorter names are
    // padded with spaces.
    const auto name = ParseName("--name", "\xE2\x82\xAC a\xC3\xA7\xC3\xBA"
                                          "car!!");
    // The euro sign is the single byte 80 here, so the fourteen UTF-8 bytes become exactly ten.
    // The literal is split after \xFA because the c that follows is a hex digit.
    EXPECT_EQ(std::string(name.begin(), name.end()), "\x80 a\xE7\xFA"
                                                     "car!!");
    const auto shortName = ParseName("--name", "Sala");
    EXPECT_EQ(std::string(shortName.begin(), shortName.end()), "Sala      ");
    EXPECT_THROW(ParseName("--name", "tab\there"), ValueError);
    EXPECT_THROW(ParseName("--name", "\xC2\x81"), ValueError); // undefined byte 0x81: a control

    // A refused name says which character the code page lacks, or where the text is not UTF-8.
    const auto reason = [](std::string_view text) {
        // An accepted name gives an empty string, so a name that should have been refused shows as
        // a mismatch with the expected message.
        try {
            ParseName("--name", text);
        } catch (const ValueError &error) {
            return std::string(error.what());
        }
        return std::string();
    };
    // The snowman is valid UTF-8 and can be quoted as it stands.
    EXPECT_EQ(reason("Sala \xE2\x98\x83"),
              "--name: '\xE2\x98\x83' is not a Windows-1252 character");
    // C3 opens a two-byte sequence that never ends, so there is no character to show and the
    // message writes the byte as an escape.
    EXPECT_EQ(reason("Sala \xC3"), "--name: '\\xC3' is not UTF-8");
    EXPECT_EQ(reason("A\xE7\xFA" "car"), "--name: '\\xE7' is not UTF-8");

    // One name rule wherever the name comes from: surrounding spaces go, then the length is
    // counted; a letter with a combining mark is the one character it stands for.
    const auto spaced = ParseName("name", " Balan\xC3\xA7" "a 1 ");
    // With its spaces the text has eleven characters, one too many; it is accepted because they
    // are removed before counting.
    EXPECT_EQ(std::string(spaced.begin(), spaced.end()), "Balan\xE7" "a 1 ");
    const auto decomposed = ParseName("name", "Balanc\xCC\xA7" "a");
    EXPECT_EQ(std::string(decomposed.begin(), decomposed.end()), "Balan\xE7" "a   ");
}

TEST(Values, ChecksOfTheValuesAModuleIsGiven)
{
    // These settings raise no finding by themselves, as the first case shows, so whatever a case
    // reports comes from its own edit.
    ModuleSettings module;
    module.ip = {192, 168, 10, 50};
    module.mask = {255, 255, 255, 0};
    module.gateway = {192, 168, 10, 1};
    module.serverPort = 2101;
    struct Case
    {
        const char *name;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*edit)(ModuleSettings &);
        std::optional<Fault> fault; // none: accepted
        bool warning = false;
    };
    const Case cases[] = {
        {"as it is", [](ModuleSettings &) {}, std::nullopt},
        {"mask not contiguous",
         [](ModuleSettings &s) {
             // The bits set in the third octet come after an octet of zeros.
             s.mask = {255, 0, 255, 0};
         },
         Fault::MaskNotContiguous},
        {"mask 0.0.0.0",
         [](ModuleSettings &s) {
             s.mask = {0, 0, 0, 0};
         },
         Fault::MaskNoNetwork},
        {"mask /32",
         [](ModuleSettings &s) {
             s.mask = {255, 255, 255, 255};
         },
         Fault::MaskNoHost},
        {"mask /30",
         [](ModuleSettings &s) {
             // A /30 leaves two usable addresses, .1 for the gateway and .2 for the module, so it
             // is the narrow mask that must still pass.
             s.mask = {255, 255, 255, 252};
             s.ip = {192, 168, 10, 2};
         },
         std::nullopt},
        {"broadcast",
         [](ModuleSettings &s) {
             s.ip = {192, 168, 10, 255};
         },
         Fault::IpBroadcast},
        {"network",
         [](ModuleSettings &s) {
             s.ip = {192, 168, 10, 0};
         },
         Fault::IpNetwork},
        {"broadcast of a new mask",
         [](ModuleSettings &s) {
             // This mask makes networks of 64 addresses, so .63 is the last of the first one and
             // its broadcast address. Under the old /24 mask it would be an ordinary address, so
             // the new mask has to be the one used.
             s.mask = {255, 255, 255, 192};
             s.ip = {192, 168, 10, 63};
         },
         Fault::IpBroadcast},
        {"0.0.0.0",
         [](ModuleSettings &s) {
             s.ip = {0, 0, 0, 0};
         },
         Fault::IpThisNetwork},
        {"loopback",
         [](ModuleSettings &s) {
             s.ip = {127, 0, 0, 1};
         },
         Fault::IpLoopback},
        {"multicast",
         [](ModuleSettings &s) {
             s.ip = {239, 1, 1, 1};
         },
         Fault::IpMulticast},
        {"reserved",
         [](ModuleSettings &s) {
             s.ip = {250, 1, 1, 1};
         },
         Fault::IpReserved},
        {"limited broadcast",
         [](ModuleSettings &s) {
             // Every host bit is set here too, but the reserved range takes precedence over the
             // broadcast fault.
             s.ip = {255, 255, 255, 255};
         },
         Fault::IpReserved},
        {"port 0", [](ModuleSettings &s) { s.serverPort = 0; }, Fault::PortZero},
        {"port 2103", [](ModuleSettings &s) { s.serverPort = 2103; }, Fault::PortReserved},
        {"port 65000", [](ModuleSettings &s) { s.serverPort = 65000; }, std::nullopt},
        {"port 65535", [](ModuleSettings &s) { s.serverPort = 65535; }, Fault::PortRange},
        {"gateway elsewhere",
         [](ModuleSettings &s) {
             s.gateway = {10, 0, 0, 1};
         },
         Fault::GatewayOutside, true},
        {"no gateway",
         [](ModuleSettings &s) {
             // All zeros stands for no gateway, so it is not reported as lying outside the
             // network.
             s.gateway = {0, 0, 0, 0};
         },
         std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ModuleSettings after = module;
        c.edit(after);
        const auto findings = CheckSettings(after, &module);
        if (!c.fault) {
            EXPECT_TRUE(findings.empty()) << findings.front().message;
            for (const auto &f : findings)
                ADD_FAILURE() << f.message;
            continue;
        }
        ASSERT_EQ(findings.size(), 1u);
        EXPECT_EQ(findings.front().fault, *c.fault) << findings.front().message;
        EXPECT_EQ(findings.front().warning(), c.warning);
        // A module that holds the value already is never refused for it.
        EXPECT_TRUE(CheckSettings(after, &after).empty());
    }
}

TEST(Values, ConflictsWithOtherModulesAndThePc)
{
    ModuleSettings a, b;
    a.mac = {0, 0x1A, 0x2B, 0, 0, 1};
    a.ip = {192, 168, 10, 50};
    a.mask = b.mask = {255, 255, 255, 0};
    a.serverPort = b.serverPort = 2101;
    b.mac = {0, 0x1A, 0x2B, 0, 0, 2};
    b.ip = {192, 168, 10, 51};
    const std::vector<ModuleSettings> listed = {a, b};
    const std::vector<PcNetwork> pc = {{{192, 168, 10, 1}, {255, 255, 255, 0}}};
    const Listing listing{listed, pc};
    ModuleSettings after = a;
    EXPECT_TRUE(CheckChange(a, after, listing).empty());
    after.ip = b.ip;
    ASSERT_EQ(CheckChange(a, after, listing).size(), 1u);
    EXPECT_EQ(CheckChange(a, after, listing).front().field, SettingField::Ip);
    // Replaces the other module's address, so the PC is now the only conflict left.
    after.ip = pc.front().address;
    EXPECT_EQ(CheckChange(a, after, listing).front().message, "192.168.10.1 is this PC's address");
    // Going back to the original address matters: an address finding left over from above could
    // come first, and front() would not be about the MAC.
    after = a;
    after.mac = b.mac;
    EXPECT_EQ(CheckChange(a, after, listing).front().field, SettingField::Mac);
}
