#include "netutil/Addresses.h"

#include <gtest/gtest.h>

#include <vector>

using namespace netvia;

TEST(Addresses, DottedTextRoundTrips)
{
    for (const char *text : {"0.0.0.0", "192.168.10.1", "255.255.255.255"})
        EXPECT_EQ(DottedText(ParseDotted(text).value()), text);
    for (const char *text :
         {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1..2.3", "1.2.3.4 ", "a.b.c.d", "0001.2.3.4"})
        EXPECT_FALSE(ParseDotted(text).has_value()) << text;
    // The reason a message gives: the first octet over 255, but only when the rest is numbers.
    EXPECT_EQ(ReadDotted("10.1.300.256").overOctet, 3u);
    EXPECT_EQ(ReadDotted("10.1.300.x").overOctet, 0u);
    EXPECT_EQ(ReadDotted("1.2.3.4").overOctet, 0u);
    EXPECT_EQ(NetworkText({192, 168, 10, 77}, {255, 255, 255, 0}), "192.168.10.0/24");
    EXPECT_EQ(NetworkText({10, 1, 2, 3}, {255, 255, 255, 255}), "10.1.2.3/32");
    EXPECT_EQ(NetworkText({10, 1, 2, 3}, {255, 0, 255, 0}), "10.0.2.0/255.0.255.0");
}

TEST(Addresses, FreeAddressComesFromTheTopOfTheRange)
{
    struct Case
    {
        const char *label;
        Octets address, mask;
        std::vector<Octets> taken;
        std::optional<Octets> free;
    };
    const Case cases[] = {
        {"nothing taken", {192, 168, 10, 1}, {255, 255, 255, 0}, {}, Octets{192, 168, 10, 254}},
        {"top taken",
         {192, 168, 10, 1},
         {255, 255, 255, 0},
         {{192, 168, 10, 254}, {192, 168, 10, 253}, {10, 0, 0, 252}},
         Octets{192, 168, 10, 252}},
        {"a /30 with both hosts taken",
         {10, 0, 0, 1},
         {255, 255, 255, 252},
         {{10, 0, 0, 1}, {10, 0, 0, 2}},
         std::nullopt},
        {"a /30 with one host left",
         {10, 0, 0, 2},
         {255, 255, 255, 252},
         {{10, 0, 0, 2}},
         Octets{10, 0, 0, 1}},
        {"a /31: both addresses are hosts",
         {10, 0, 0, 0},
         {255, 255, 255, 254},
         {{10, 0, 0, 0}},
         Octets{10, 0, 0, 1}},
        {"a /32 holding the PC",
         {10, 0, 0, 7},
         {255, 255, 255, 255},
         {{10, 0, 0, 7}},
         std::nullopt},
        {"a /16",
         {172, 16, 3, 4},
         {255, 255, 0, 0},
         {{172, 16, 255, 254}},
         Octets{172, 16, 255, 253}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(FreeAddress(c.address, c.mask, c.taken), c.free);
    }
}
