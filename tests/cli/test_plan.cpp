// netvia-cli plan: a plan read as apply reads it, in the forms spreadsheets save, printed with
// its lines and sites; and --exclude-interface, which keeps a card out of a sweep.

#include "CliLab.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

using namespace netvia::test;
using json = nlohmann::json;

namespace {

std::string WritePlan(const Lab &lab, const std::string &name, const std::string &bytes)
{
    const std::string path = lab.Directory() + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

struct PlanCase
{
    const char *what;
    std::string bytes;
};

} // namespace

TEST(PlanCommand, ReadsACentralPlanInEveryFormASpreadsheetSaves)
{
    Lab lab({"192.168.10.1/24"});
    // One plan, as Excel in pt-BR and others save it.
    const PlanCase cases[] = {
        {"commas, UTF-8", "site,mac,ip,name,port\r\nplant-north,00:1A:2B:0A:00:01,192.168.10.150,"
                          "S\xC3\xA3o Jo\xC3\xA3o,4001\r\nplant-nrth,00-1a-2b-0a-00-02,,,\r\n"},
        {"semicolons, byte order mark, header Site",
         "\xEF\xBB\xBFSite;mac;ip;name;port\r\nplant-north;00:1A:2B:0A:00:01;192.168.10.150;"
         "S\xC3\xA3o Jo\xC3\xA3o;4001\r\nplant-nrth;001A2B0A0002;;;\r\n"},
        {"semicolons, Windows-1252", "SITE;MAC;IP;Name;Port\r\nplant-north;00:1A:2B:0A:00:01;"
                                     "192.168.10.150;S\xE3o Jo\xE3o;4001\r\nplant-nrth;"
                                     "00.1A.2B.0A.00.02;;;\r\n"},
    };
    for (const PlanCase &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = WritePlan(lab, "central.csv", c.bytes);
        const ProcessResult run = RunCli(lab, {"plan", path, "--sites", "--json"});
        EXPECT_EQ(run.status, 0) << run.err;
        const json document = json::parse(run.out);
        ASSERT_EQ(document["modules"].size(), 2u) << run.out;
        EXPECT_EQ(document["modules"][0],
                  json::parse(R"({"line": 2, "site": "plant-north", "mac": "00:1A:2B:0A:00:01",
                                  "ip": "192.168.10.150", "name": "São João", "port": 4001})"));
        EXPECT_EQ(document["modules"][1],
                  json::parse(R"({"line": 3, "site": "plant-nrth", "mac": "00:1A:2B:0A:00:02"})"));
        EXPECT_EQ(document["errors"], 0);
    }

    // Sites are separate networks: the same address on two sites is no conflict, on one it is.
    const std::string sites = WritePlan(lab, "sites.csv",
                                        "site,mac,ip\na,00:1A:2B:0A:00:01,10.0.0.5\n"
                                        "b,00:1A:2B:0A:00:02,10.0.0.5\nb,00:1A:2B:0A:00:03,10.0.0.5\n");
    const ProcessResult shared = RunCli(lab, {"plan", sites, "--sites", "--json"});
    EXPECT_EQ(shared.status, 2);
    const json sharedDocument = json::parse(shared.out);
    ASSERT_EQ(sharedDocument["problems"].size(), 1u) << shared.out;
    EXPECT_EQ(sharedDocument["problems"][0]["line"], 4);

    // Every mistake with its line; without --sites a site column is left out with a warning, as
    // apply leaves out any column it does not know.
    const std::string path = WritePlan(lab, "plan.csv", "mac,port\n00:1A:2B:0A:00:01,70000\nzz,1\n");
    const ProcessResult run = RunCli(lab, {"plan", path, "--json"});
    EXPECT_EQ(run.status, 2) << run.err;
    const json document = json::parse(run.out);
    EXPECT_EQ(document["errors"], 2);
    ASSERT_EQ(document["problems"].size(), 2u);
    EXPECT_EQ(document["problems"][0]["line"], 2);
    EXPECT_EQ(document["problems"][1]["line"], 3);
    EXPECT_EQ(document["problems"][1]["text"].get<std::string>().rfind(path + ":3: error: mac:", 0),
              0u);
    const ProcessResult sited = RunCli(lab, {"plan", WritePlan(lab, "s.csv", cases[0].bytes)});
    EXPECT_NE(sited.err.find("warning: column 'site' is ignored"), std::string::npos) << sited.err;
}

TEST(ExcludeInterface, KeepsACardOutOfTheSweepByAddressOrName)
{
    // Two cards: the modules' network and a management network with a module of its own.
    Lab lab({"192.168.10.1/24", "10.20.0.1/16"});
    lab.StartSim(0, {"--ip", "192.168.10.50", "--mac", "00:1A:2B:00:02:01"});
    const int management = lab.StartSim(1, {"--ip", "10.20.0.50", "--mac", "00:1A:2B:00:02:02"});
    const auto listed = [&](const std::vector<std::string> &args) {
        std::vector<std::string> full{"discover", "--json", "--timeout", "1500"};
        full.insert(full.end(), args.begin(), args.end());
        const ProcessResult run = RunCli(lab, full);
        EXPECT_EQ(run.status, 0) << run.err;
        const json document = json::parse(run.out);
        std::vector<std::string> macs;
        for (const json &module : document["modules"])
            macs.push_back(module["mac"].get<std::string>());
        std::sort(macs.begin(), macs.end()); // in the order they answered
        return macs;
    };
    EXPECT_EQ(listed({}), (std::vector<std::string>{"00:1A:2B:00:02:01", "00:1A:2B:00:02:02"}));
    lab.StopSim(management);
    const int quiet = lab.StartSim(1, {"--ip", "10.20.0.50", "--mac", "00:1A:2B:00:02:02"});
    EXPECT_EQ(listed({"--exclude-interface", "10.20.0.1"}),
              std::vector<std::string>{"00:1A:2B:00:02:01"});
    EXPECT_TRUE(lab.LogLines(quiet).empty()) << "a datagram went out of the excluded card";
    // The card's name, as discover's interface column holds it.
    EXPECT_EQ(listed({"--exclude-interface", "pc1"}), std::vector<std::string>{"00:1A:2B:00:02:01"});
    EXPECT_EQ(listed({"--interface", "pc0"}), std::vector<std::string>{"00:1A:2B:00:02:01"});
    EXPECT_TRUE(lab.LogLines(quiet).empty());
    const ProcessResult unknown = RunCli(lab, {"discover", "--exclude-interface", "10.9.9.9"});
    EXPECT_EQ(unknown.status, 2);
}
