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
