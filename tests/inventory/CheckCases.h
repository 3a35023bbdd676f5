#pragma once
// One table of proposed changes and the verdict every front-end must give: the checks unit, the
// configuration dialog, `set --dry-run` and `apply --dry-run` run it alike.
//
// The scene: the module 00:1A:2B:3C:4D:01 at 192.168.10.50/24 (gateway 192.168.10.1, port 2101),
// another listed module 00:1A:2B:3C:4D:02 at 192.168.10.51, the PC at 192.168.10.1/24.

#include "inventory/Checks.h"

#include <optional>
#include <string>
#include <vector>

namespace netvia::test {

struct CheckCase
{
    const char *name;
    // The values as a user gives them: the set option, its value (the plan's column is the
    // field's short name, the option without its dashes: "--new-mac" -> "new_mac").
    std::vector<std::pair<std::string, std::string>> values;
    std::optional<inventory::Verdict> verdict; // the strongest; none: sent without a word
    std::optional<inventory::Fault> fault;
};

inline const std::vector<CheckCase> &CheckCases()
{
    using inventory::Fault;
    using inventory::Verdict;
    static const std::vector<CheckCase> cases = {
        {"a plain change", {{"--port", "4001"}}, std::nullopt, std::nullopt},
        {"port 65000, the upper limit", {{"--port", "65000"}}, std::nullopt, std::nullopt},
        {"gateway on the module's network", {{"--gateway", "192.168.10.254"}}, std::nullopt,
         std::nullopt},
        {"gateway outside the module's network", {{"--gateway", "10.0.0.1"}}, Verdict::Warn,
         Fault::GatewayOutside},
        {"gateway the module's own address", {{"--gateway", "192.168.10.50"}}, Verdict::Warn,
         Fault::GatewayIsAddress},
        {"gateway the network's broadcast", {{"--gateway", "192.168.10.255"}}, Verdict::Warn,
         Fault::GatewayIsBroadcast},
        {"address another module holds", {{"--ip", "192.168.10.51"}}, Verdict::Ask,
         Fault::IpHeld},
        {"address of the PC", {{"--ip", "192.168.10.1"}}, Verdict::Ask, Fault::IpOfPc},
        {"new MAC another module holds", {{"--new-mac", "00:1A:2B:3C:4D:02"}}, Verdict::Ask,
         Fault::MacHeld},
        {"new MAC broadcast", {{"--new-mac", "FF:FF:FF:FF:FF:FF"}}, Verdict::Refuse,
         Fault::MacBroadcast},
        {"new MAC multicast", {{"--new-mac", "01:00:5E:00:00:01"}}, Verdict::Refuse,
         Fault::MacMulticast},
        {"new MAC all zero", {{"--new-mac", "00:00:00:00:00:00"}}, Verdict::Refuse,
         Fault::MacZero},
        {"address the network's broadcast", {{"--ip", "192.168.10.255"}}, Verdict::Refuse,
         Fault::IpBroadcast},
        {"mask not contiguous", {{"--mask", "255.0.255.0"}}, Verdict::Refuse,
         Fault::MaskNotContiguous},
    };
    return cases;
}

} // namespace netvia::test
