// Where a sweep sends, worked out from the interface list alone (no sockets).

#include "discovery/Sweep.h"

#include <gtest/gtest.h>

#include <algorithm>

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

TEST(Sweep, TargetsReachEveryNeighbourAndNeverThePcItself)
{
    struct Case
    {
        const char *label;
        InterfaceEntry entry;
        std::vector<std::string> directed; // before the limited broadcast
        bool failure = false;
    };
    const Case cases[] = {
        {"a /24 network", {"192.168.10.1", "255.255.255.0"}, {"192.168.10.255"}},
        {"loopback", {"127.0.0.1", "255.0.0.0"}, {"127.255.255.255"}},
        {"a /30 link", {"10.0.0.1", "255.255.255.252"}, {"10.0.0.3"}},
        {"lower address of a /31 pair", {"10.0.0.0", "255.255.255.254"}, {"10.0.0.1"}},
        {"upper address of a /31 pair", {"10.0.0.1", "255.255.255.254"}, {"10.0.0.0"}},
        {"upper address of a /31 pair at .255", {"10.0.1.255", "255.255.255.254"}, {"10.0.1.254"}},
        {"a /32 host route", {"10.9.8.7", "255.255.255.255"}, {}},
        {"texts that do not read", {"10.0.0", "255.255.255.0"}, {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> failures;
        auto expected = c.directed;
        expected.emplace_back("255.255.255.255");
        const auto targets = SweepTargets({c.entry}, &failures);
        EXPECT_EQ(targets, expected);
        EXPECT_EQ(failures.size(), c.failure ? 1u : 0u);
        EXPECT_EQ(std::count(targets.begin(), targets.end(), c.entry.ip), 0);
    }

    // Several interfaces keep their order, whatever their masks.
    const std::vector<InterfaceEntry> pc{{"10.9.8.7", "255.255.255.255"},
                                         {"10.0.0.1", "255.255.255.254"},
                                         {"192.168.10.1", "255.255.255.0"}};
    EXPECT_EQ(SweepTargets(pc),
              (std::vector<std::string>{"10.0.0.0", "192.168.10.255", "255.255.255.255"}));
}
