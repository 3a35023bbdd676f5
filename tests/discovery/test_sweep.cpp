// Where a sweep sends, worked out from the interface list alone (no sockets).

#include "discovery/Sweep.h"

#include <gtest/gtest.h>

using namespace netvia;
using QuobitUtils::InterfaceEntry;

TEST(Sweep, LimitedBroadcastGoesOutOfEachCardOnce)
{
    struct Case
    {
        const char *label;
        std::vector<InterfaceEntry> interfaces;
        std::vector<std::string> cards; // names, in sending order
    };
    const InterfaceEntry lo{"127.0.0.1", "255.0.0.0", 1, "lo", true};
    const InterfaceEntry eth0{"192.168.10.1", "255.255.255.0", 2, "eth0"};
    const InterfaceEntry eth0Second{"10.30.0.1", "255.255.0.0", 2, "eth0:1"};
    const InterfaceEntry eth1{"10.20.0.1", "255.255.0.0", 3, "eth1"};
    const InterfaceEntry unknown{"172.16.0.1", "255.255.0.0", 0, ""};
    const Case cases[] = {
        {"every card but loopback, in list order", {lo, eth1, eth0}, {"eth1", "eth0"}},
        {"a card with two addresses once", {eth0, eth0Second, eth1}, {"eth0", "eth1"}},
        {"an entry without index is no card", {unknown, eth0}, {"eth0"}},
        {"loopback only: none, the system chooses", {lo}, {}},
        {"no list: none, the system chooses", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> names;
        for (const auto &card : LimitedBroadcastInterfaces(c.interfaces))
            names.push_back(card.name);
        EXPECT_EQ(names, c.cards);
    }
}
