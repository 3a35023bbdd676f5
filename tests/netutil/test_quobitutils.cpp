#include "netutil/QuobitUtils.h"
#include "netutil/TextConv.h"

#include <gtest/gtest.h>

#include <net/if.h>

using namespace QuobitUtils;

TEST(QuobitUtils, GetBroadcastAddress)
{
    struct Case
    {
        const char *address, *mask, *broadcast;
    };
    for (const Case &c : {Case{"192.168.1.20", "255.255.255.0", "192.168.1.255"},
                          Case{"10.1.2.3", "255.0.0.0", "10.255.255.255"},
                          Case{"127.0.0.1", "255.0.0.0", "127.255.255.255"},
                          Case{"192.168.1.20", "255.0.255.0", "192.255.1.255"},
                          Case{"10.0.0.1", "255.255.255.255", "10.0.0.1"}}) {
        EXPECT_EQ(GetBroadcastAddress(c.address, c.mask), c.broadcast) << c.address << "/" << c.mask;
    }
}

TEST(QuobitUtils, GetBroadcastAddressFailsOnBadText)
{
    EXPECT_THROW(GetBroadcastAddress("", "255.255.255.0"), std::out_of_range);
    EXPECT_THROW(GetBroadcastAddress("10.0.0", "255.0.0.0"), std::out_of_range);
    EXPECT_THROW(GetBroadcastAddress("10..0.1", "255.0.0.0"), netvia::ConversionError);
    EXPECT_THROW(GetBroadcastAddress("10.a.0.1", "255.0.0.0"), netvia::ConversionError);
}

TEST(QuobitUtils, SplitString)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(SplitString("1.2.3.4", '.'), (V{"1", "2", "3", "4"}));
    EXPECT_EQ(SplitString("1..3", '.'), (V{"1", "", "3"}));
    EXPECT_EQ(SplitString("1.2.", '.'), (V{"1", "2"}));
    EXPECT_EQ(SplitString(".", '.'), (V{""}));
    EXPECT_EQ(SplitString("", '.'), V{});
}

TEST(QuobitUtils, HexToInt64)
{
    EXPECT_EQ(HexToInt64("ff"), 255u);
    EXPECT_EQ(HexToInt64("0A"), 10u);
    EXPECT_EQ(HexToInt64(""), 0u);
    EXPECT_EQ(HexToInt64("FFFFFFFFFFFFFFFF"), ~std::uint64_t(0));
    for (const char *bad : {"0G", " 1", "-1", "0x1"}) {
        try {
            HexToInt64(bad);
            ADD_FAILURE() << bad;
        } catch (const netvia::ConversionError &e) {
            EXPECT_STREQ(e.what(), "No Hex-Number");
        }
    }
}

TEST(TextConv, StrToIntAndTrim)
{
    EXPECT_EQ(netvia::StrToInt("0"), 0);
    EXPECT_EQ(netvia::StrToInt("65000"), 65000);
    EXPECT_EQ(netvia::StrToInt("-12"), -12);
    EXPECT_EQ(netvia::StrToInt("2147483647"), 2147483647);
    EXPECT_EQ(netvia::Trim("\t 12 \r\n"), "12");
    for (const char *bad : {"", " 1", "1 ", "+", "12a", "2147483648", "99999999999999999999"}) {
        try {
            netvia::StrToInt(bad);
            ADD_FAILURE() << bad;
        } catch (const netvia::ConversionError &e) {
            EXPECT_EQ(std::string(e.what()), "'" + std::string(bad) + "' is not a valid integer value");
        }
    }
}

TEST(TextConv, Cp1252ToUtf8AndShownText)
{
    using namespace std::string_literals;
    struct Case
    {
        const char *what;
        std::string bytes, decoded, shown;
    };
    for (const Case &c : {
             Case{"ASCII", "Sala 2    ", "Sala 2    ", "Sala 2    "},
             Case{"Latin-1 letters", "Caf\xE9 \xC7\xE3o", "Café Ção", "Café Ção"},
             Case{"the 0x80-0x9F letters and signs", "\x80\x8A\x8C\x8E\x9A\x9C\x9E\x9F\x99\x85",
                  "€ŠŒŽšœžŸ™…", "€ŠŒŽšœžŸ™…"},
             Case{"quotes and dashes", "\x91\x92\x93\x94\x96\x97", "‘’“”–—", "‘’“”–—"},
             Case{"undefined bytes", "\x81\x8D\x8F\x90\x9D", "\u0081\u008D\u008F\u0090\u009D",
                  "     "},
             Case{"controls and DEL", "A\001\037\177B", "A\001\037\177B", "A   B"},
             Case{"a NUL ends the shown text", "AB\0CD"s, "AB\0CD"s, "AB"},
             Case{"no-break space and y diaeresis", "\xA0\xFF", "\u00A0ÿ", "\u00A0ÿ"},
             Case{"empty", "", "", ""},
         }) {
        EXPECT_EQ(netvia::Cp1252ToUtf8(c.bytes), c.decoded) << c.what;
        EXPECT_EQ(netvia::ShownCp1252(c.bytes), c.shown) << c.what;
    }
}

TEST(TextConv, Utf8ToCp1252)
{
    using namespace std::string_literals;
    struct Case
    {
        const char *what;
        std::string text;
        std::optional<std::string> bytes;
    };
    for (const Case &c : {
             Case{"euro sign", "€uro", "\x80uro"},
             Case{"accents", "Ação", "A\xE7\xE3o"},
             Case{"letters of 0x80-0x9F", "ŠŽšžŸœ", "\x8A\x8E\x9A\x9E\x9F\x9C"},
             Case{"undefined bytes come back", "\u0081\u009D", "\x81\x9D"},
             Case{"NUL", "A\0B"s, "A\0B"s},
             Case{"a control the code page replaced", "\u0080", std::nullopt},
             Case{"Greek", "Ωmega", std::nullopt},
             Case{"outside the BMP", "\U0001F600", std::nullopt},
             Case{"a lone lead byte", "\xC3", std::nullopt},
             Case{"overlong slash", "\xC0\xAF", std::nullopt},
             Case{"a surrogate's bytes", "\xED\xA0\x80", std::nullopt},
         }) {
        EXPECT_EQ(netvia::Utf8ToCp1252(c.text), c.bytes) << c.what;
    }

    // Every byte survives the way there and back.
    std::string all;
    for (int byte = 0; byte < 256; ++byte)
        all.push_back(static_cast<char>(byte));
    EXPECT_EQ(netvia::Utf8ToCp1252(netvia::Cp1252ToUtf8(all)), all);
}

TEST(Interfaces, LoopbackIsListedAndQueriesAgree)
{
    // The test runs in a private namespace whose loopback the test script brought up.
    const auto entries = ReadInterfaceList();
    ASSERT_EQ(GetInterfaceCount(), static_cast<int>(entries.size()));
    bool loopback = false;
    for (int i = 0; i < GetInterfaceCount(); ++i) {
        loopback = loopback || (GetInterfaceIP(i) == "127.0.0.1" && GetInterfaceMask(i) == "255.0.0.0");
    }
    EXPECT_TRUE(loopback);
    // It says what it is, with the name and index the system gives it.
    for (const auto &entry : entries) {
        if (entry.ip == "127.0.0.1") {
            EXPECT_TRUE(entry.loopback);
            EXPECT_EQ(entry.name, "lo");
            EXPECT_EQ(entry.index, if_nametoindex("lo"));
            EXPECT_NE(entry.index, 0u);
        }
    }
    EXPECT_EQ(GetInterfaceIP(static_cast<int>(entries.size())), "");
    EXPECT_EQ(GetInterfaceMask(-1), "");
}
