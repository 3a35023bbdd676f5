// The command line's value rules where the lab tests do not reach: every accepted spelling.

#include "inventory/Values.h"

#include <gtest/gtest.h>

using namespace netvia;
using namespace netvia::cli;

TEST(Values, EverySpellingTheRulesAccept)
{
    const std::array<std::uint8_t, 6> mac{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    for (const char *text : {"00:1A:2B:3C:4D:5E", "00.1a.2b.3c.4d.5e", "00-1A-2B-3C-4D-5E",
                             "001a2B3c4D5e", " 00:1A:2B:3C:4D:5E "}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ParseMac("--new-mac", text), mac);
    }
    EXPECT_THROW(ParseMac("--new-mac", "00:1A-2B:3C:4D:5E"), ValueError); // mixed separators
    EXPECT_THROW(ParseMac("--new-mac", "0:1A:2B:3C:4D:5E0"), ValueError);

    EXPECT_EQ(ParseDotted("--ip", "010.001.000.255"), (std::array<std::uint8_t, 4>{10, 1, 0, 255}));
    EXPECT_THROW(ParseDotted("--ip", "1..2.3"), ValueError);
    EXPECT_THROW(ParseDotted("--ip", "0001.2.3.4"), ValueError);

    EXPECT_EQ(ParseServerPort("--port", "65000"), 65000);
    EXPECT_EQ(ParseServerPort("--port", "0"), 0);
    EXPECT_EQ(ParseServerPort("--port", "002101"), 2101);
    EXPECT_THROW(ParseServerPort("--port", "0002102"), ValueError);
    EXPECT_THROW(ParseServerPort("--port", "99999999999999999999"), ValueError);
    EXPECT_THROW(ParseServerPort("--port", "-1"), ValueError);

    for (const std::uint16_t rate : BaudRates)
        EXPECT_EQ(ParseBaudRate("--baud", std::to_string(rate)), rate);
    EXPECT_EQ(ParseProtocol("--protocol", "Tcp"), 1);
    EXPECT_EQ(ParseProtocol("--protocol", "udp"), 2);

    // Ten Windows-1252 characters fit, however many UTF-8 bytes they take; shorter names are
    // padded with spaces.
    const auto name = ParseName("--name", "\xE2\x82\xAC a\xC3\xA7\xC3\xBA"
                                          "car!!");
    EXPECT_EQ(std::string(name.begin(), name.end()), "\x80 a\xE7\xFA"
                                                     "car!!");
    const auto shortName = ParseName("--name", "Sala");
    EXPECT_EQ(std::string(shortName.begin(), shortName.end()), "Sala      ");
    EXPECT_THROW(ParseName("--name", "tab\there"), ValueError);
    EXPECT_THROW(ParseName("--name", "\xC2\x81"), ValueError); // undefined byte 0x81: a control

    // A refused name says which character the code page lacks, or where the text is not UTF-8.
    const auto reason = [](std::string_view text) {
        try {
            ParseName("--name", text);
        } catch (const ValueError &error) {
            return std::string(error.what());
        }
        return std::string();
    };
    EXPECT_EQ(reason("Sala \xE2\x98\x83"),
              "--name: '\xE2\x98\x83' is not a Windows-1252 character");
    EXPECT_EQ(reason("Sala \xC3"), "--name: '\\xC3' is not a Windows-1252 character");
}
