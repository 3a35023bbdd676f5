// netvia-cli reset where two modules answer at one address (an address conflict): refused
// unless --force, and a restart judged by the module's own MAC.

#include "CliLab.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace netvia::test;
using json = nlohmann::ordered_json;

namespace {

constexpr const char *TargetMac = "00:1A:2B:3C:4D:01";
constexpr const char *OtherMac = "00:1A:2B:3C:4D:99";
// The keyword RESET as the simulator's log writes it, in upper-case hex: 52 45 53 45 54.
constexpr const char *ResetHex = "5245534554";

// Two modules hold 192.168.10.50: the target restarts for 0.5 s, the other never does.
class SharedAddress : public testing::Test
{
protected:
    void SetUp() override
    {
        // Both simulators sit on segment 0 with one address and differ in MAC and silence, so a
        // gap in the answers can come from the target alone.
        target = lab.StartSim(
            0, {"--ip", "192.168.10.50", "--mac", TargetMac, "--reset-silence", "0.5"});
        other = lab.StartSim(
            0, {"--ip", "192.168.10.50", "--mac", OtherMac, "--reset-silence", "0"});
    }

    // Whether the simulator took a RESET, once everything sent before has reached it.
    bool TookReset(int sim)
    {
        // The fence goes to the broadcast address because both modules must hear it, whichever one
        // the shared address leads to. Once it is in the log, a lookup with zero timeout is
        // enough: a RESET sent earlier is already there, and a "no" costs no waiting.
        SendFence(lab, "192.168.10.255");
        EXPECT_TRUE(lab.WaitForLog(sim, std::string("192.168.10.255 ") + FenceHex));
        return lab.WaitForLog(sim, ResetHex, std::chrono::milliseconds(0));
    }

    Lab lab{{"192.168.10.1/24"}};
    int target = -1;
    int other = -1;
};

} // namespace

TEST_F(SharedAddress, RefusedByMacOrAddressAndNothingSent)
{
    struct Case
    {
        std::string target;
        std::string message;
    };
    // By MAC the command has one module in mind and finds its address shared; by address it cannot
    // tell which module is meant. The wording differs, the refusal and its status 2 do not.
    const std::vector<Case> cases = {
        {TargetMac, "192.168.10.50 is held by 2 modules (00:1A:2B:3C:4D:01 and "
                    "00:1A:2B:3C:4D:99): the RESET may restart another one; nothing sent"},
        {"192.168.10.50", "2 modules answer at 192.168.10.50 (00:1A:2B:3C:4D:01 and "
                          "00:1A:2B:3C:4D:99)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        const ProcessResult run = RunCli(lab, {"reset", c.target, "--wait", "--timeout", "1500"});
        EXPECT_EQ(run.status, 2) << run.out << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
        const ProcessResult asJson = RunCli(lab, {"reset", c.target, "--timeout", "1500", "--json"});
        EXPECT_EQ(asJson.status, 2);
        EXPECT_EQ(json::parse(asJson.out)["error"]["code"], 2);
    }
    // Checked once after the loop: the two fences cover all four runs above.
    EXPECT_FALSE(TookReset(target));
    EXPECT_FALSE(TookReset(other));
}

TEST_F(SharedAddress, ForcedRestartIsJudgedByTheTargetsOwnMac)
{
    // Whichever module takes the RESET, only the target's silence and return say "back".
    const ProcessResult run = RunCli(
        lab, {"reset", TargetMac, "--wait", "--force", "--timeout", "2500", "--json"});
    EXPECT_NE(run.err.find("sent anyway (--force)"), std::string::npos) << run.err;
    const json result = json::parse(run.out);
    const bool targetTookIt = TookReset(target);
    // The RESET goes to an address, and the network decides which holder gets it. Exactly one must
    // have it: both or neither fails here, before the outcome is judged.
    ASSERT_NE(targetTookIt, TookReset(other));
    if (targetTookIt) {
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(result["outcome"], "back");
    } else {
        // The other module took the RESET, so the target kept answering. That must be reported as
        // a failed restart, although a module at the address did receive the command.
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_EQ(result["outcome"], "not-restarted");
    }
}

TEST(ResetOutcome, AModuleThatNeverWentSilentDidNotRestart)
{
    Lab lab{{"192.168.10.1/24"}};
    lab.StartSim(0, {"--ip", "192.168.10.50", "--mac", TargetMac, "--reset-silence", "0"});
    // With a silence of 0 the module takes the RESET without missing a sweep, so the command
    // watches for the full 1500 ms and names that time in its message.
    const ProcessResult run = RunCli(lab, {"reset", TargetMac, "--wait", "--timeout", "1500"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("The module did not restart: it answered every sweep for 1500 ms."),
              std::string::npos)
        << run.out;
}
