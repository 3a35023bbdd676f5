// The command line's value rules and its Windows-1252 conversion, where the lab tests do not
// reach: every accepted spelling, and every byte of a name.

#include "Cp1252.h"
#include "Values.h"

#include <gtest/gtest.h>

using namespace netvia;
using namespace netvia::cli;

TEST(Cp1252, EveryByteComesBackFromUtf8)
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    const std::string utf8 = Cp1252ToUtf8(all);
    EXPECT_EQ(Utf8ToCp1252(utf8), all);
    EXPECT_EQ(Cp1252ToUtf8("\x80\x9F\xE7"),
              "\xE2\x82\xAC\xC5\xB8\xC3\xA7"); // euro, Y diaeresis, c cedilla

    std::string offending;
    EXPECT_FALSE(Utf8ToCp1252("a\xE2\x98\x83", &offending)); // a snowman
    EXPECT_EQ(offending, "\xE2\x98\x83");
    EXPECT_FALSE(Utf8ToCp1252("\xC3", &offending)); // cut short
    EXPECT_EQ(offending, "\\xC3");
    EXPECT_FALSE(Utf8ToCp1252("\xC0\xA0", &offending)); // overlong
    EXPECT_FALSE(Utf8ToCp1252("\xC2\x80", &offending)); // U+0080, a control the code page lacks
}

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
}
