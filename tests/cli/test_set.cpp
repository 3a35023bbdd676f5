// netvia-cli set and reset against a simulated module: confirmed, refused and dry-run changes,
// a module not found, and restarts.

#include "../inventory/CheckCases.h"
#include "CliLab.h"
#include "inventory/Fields.h"
#include "protocol/Datagram.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

using namespace netvia::test;
using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

namespace {

constexpr const char *ModuleMac = "00:1A:2B:3C:4D:01";

// One module on the lab's only segment.
class SetCommand : public testing::Test
{
protected:
    // Options in extra come after the defaults. A test calls this before Heard, Changes or Fence,
    // since sim is -1 until then.
    void Start(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args{"--ip",   "192.168.10.50", "--mac",  ModuleMac,
                                      "--name", "Antes",         "--port", "2101"};
        args.insert(args.end(), extra.begin(), extra.end());
        sim = lab.StartSim(0, args);
    }

    // Reads the log afresh on each call, so it shows what has been logged so far. To prove that
    // something was not sent, call Fence first.
    std::vector<Received> Heard() const { return ParseLog(lab.LogLines(sim)); }

    // Everything sent before now has reached the simulator's log once a later request has.
    void Fence()
    {
        SendFence(lab, "192.168.10.255");
        // A failed ASSERT in a helper leaves the helper and not the test, so the test goes on
        // after a fence that was not heard, already marked as failed.
        ASSERT_TRUE(lab.WaitForLog(sim, std::string("192.168.10.255 ") + FenceHex));
    }

    // Counts log entries that begin with the CHANGE keyword. rfind with position 0 tests the start
    // of the string only, and each comparison adds 0 or 1. Sweep requests in the same log are not
    // counted.
    std::size_t Changes() const
    {
        std::size_t count = 0;
        for (const Received &r : Heard())
            count += r.hex.rfind(ChangeHexPrefix, 0) == 0;
        return count;
    }

    // Asks the module again with a separate sweep, so a test can compare what the module holds
    // with what set claimed. With no module listed, at(0) throws and the test fails there.
    json Listed()
    {
        const ProcessResult run = RunCli(lab, {"discover", "--json", "--expect", "1"});
        EXPECT_EQ(run.status, 0) << run.err;
        return json::parse(run.out)["modules"].at(0);
    }

    Lab lab{{"192.168.10.1/24"}};
    int sim = -1;
};

} // namespace

TEST_F(SetCommand, ConfirmedChangeShowsBeforeAndAfterAndSticks)
{
    Start();
    // The MAC is given in lower case with hyphens and the protocol in capitals; the output and the
    // later listing use the normal forms, so this run also covers reading other spellings.
    const ProcessResult run = RunCli(lab, {"set", "00-1a-2b-3c-4d-01", "--port", "4001", "--name",
                                           "Depois", "--protocol", "UDP", "--baud", "57600"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // Field names are padded to twelve columns: "serverPort" has ten letters and two spaces,
    // "name" four letters and eight spaces. The expected texts depend on that width.
    EXPECT_NE(run.out.find("serverPort  2101 -> 4001"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("name        \"Antes\" -> \"Depois\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("protocol    tcp -> udp"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("baudRate    9600 -> 57600"), std::string::npos) << run.out;
    // Searches the whole output, so no other word ending in "ip" and followed by a space may
    // appear in it either.
    EXPECT_EQ(run.out.find("ip "), std::string::npos) << "unchanged fields are not listed";
    EXPECT_NE(run.out.find("Confirmed"), std::string::npos) << run.out;

    // One "CHANGE", with the module's other values kept.
    EXPECT_EQ(Changes(), 1u);
    const json module = Listed();
    EXPECT_EQ(module["serverPort"], 4001);
    EXPECT_EQ(module["name"], "Depois");
    EXPECT_EQ(module["protocolName"], "udp");
    EXPECT_EQ(module["baudRate"], 57600);
    EXPECT_EQ(module["ip"], "192.168.10.50");
    EXPECT_EQ(module["mac"], ModuleMac);
}

TEST_F(SetCommand, NewAddressAndMacConfirmedAsJson)
{
    Start();
    // Changing the MAC changes the very key the module is found by. To confirm, the command has to
    // recognise the module under its new MAC and new address, which is what result["module"] shows
    // below.
    const ProcessResult run = RunCli(lab, {"set", "001A2B3C4D01", "--ip", "192.168.10.60",
                                           "--new-mac", "00.1A.2B.3C.4D.02", "--json"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const json result = json::parse(run.out);
    EXPECT_EQ(result["schema"], 1);
    EXPECT_EQ(result["outcome"], "confirmed");
    // The order counts, in the array and inside each object, because ordered_json keeps its keys
    // as a sequence. The MAC comes first although --ip was given first: the list does not follow
    // the command line.
    EXPECT_EQ(result["changes"], json::parse(R"([
        {"field": "mac", "before": "00:1A:2B:3C:4D:01", "after": "00:1A:2B:3C:4D:02"},
        {"field": "ip", "before": "192.168.10.50", "after": "192.168.10.60"}])"));
    EXPECT_EQ(result["module"]["mac"], "00:1A:2B:3C:4D:02");
    EXPECT_EQ(result["module"]["ip"], "192.168.10.60");
    EXPECT_EQ(result["differing"], json::array());
}

TEST_F(SetCommand, DryRunPrintsTheDatagramAndSendsNothing)
{
    Start();
    const ProcessResult run =
        RunCli(lab, {"set", ModuleMac, "--gateway", "192.168.10.254", "--dry-run"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("gateway     0.0.0.0 -> 192.168.10.254"), std::string::npos) << run.out;
    // The 45 bytes: keyword, current MAC, then the settings with the new gateway.
    netvia::ChangeCommand expected;
    // The MAC appears twice in the datagram, first to address the module and then among its
    // settings. Both are equal here because no new MAC was asked for.
    expected.currentMac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x01};
    auto &s = expected.settings;
    s.mac = expected.currentMac;
    s.ip = {192, 168, 10, 50};
    s.mask = {255, 255, 255, 0};
    s.gateway = {192, 168, 10, 254};
    // Start gives no baud rate, mask or protocol, so these are the simulator's defaults; the first
    // test shows the same 9600 and tcp as the old values.
    s.baudRate = 9600;
    s.serverPort = 2101;
    s.protocol = 1;
    // The name field is ten bytes wide and filled with spaces: five letters of "Antes" and five
    // spaces.
    s.name = {'A', 'n', 't', 'e', 's', ' ', ' ', ' ', ' ', ' '};
    std::string hex;
    for (const std::uint8_t b : netvia::EncodeChange(expected)) {
        static constexpr char Digits[] = "0123456789ABCDEF";
        // High half first, then the low half: 0x1A gives 1 and 10, written "1A".
        hex += Digits[b >> 4];
        hex += Digits[b & 15];
    }
    // Compares all 45 bytes, 90 hex digits, so a change to any field other than the gateway would
    // fail as well.
    EXPECT_NE(run.out.find("CHANGE (45 bytes): " + hex), std::string::npos) << run.out;
    Fence();
    EXPECT_EQ(Changes(), 0u);
}

TEST_F(SetCommand, RefusedValueNamesTheFieldAndSendsNothing)
{
    Start();
    struct Case
    {
        std::vector<std::string> args;
        // What follows "netvia-cli: " on the error line; some entries give only the beginning of
        // the text.
        std::string message;
    };
    // Some entries sit on an edge. '02106' is read as 2106 and still quoted as typed. 65536 does
    // not fit in 16 bits and must not wrap round to 0, while 65100 fits but lies above 65000. In
    // "Caf\xC3\xA9\xE2\x98\x83" the é is accepted and only the last character is named. The
    // literal with \xFA is split before "car" because c and a are hex digits and would join the
    // escape. One bad value refuses the whole command, even beside a valid port.
    const std::vector<Case> cases = {
        {{"--ip", "192.168.10.256"}, "--ip: octet 4 of '192.168.10.256' is greater than 255"},
        {{"--mask", "255.255.0"}, "--mask: '255.255.0' is not an address of four dotted numbers"},
        {{"--gateway", "10.0.0.x"}, "--gateway: '10.0.0.x' is not an address"},
        {{"--port", "02106"}, "--port: '02106' is reserved for internal use"},
        {{"--port", "2103"}, "--port: '2103' is reserved for internal use"},
        {{"--port", "65536"}, "--port: '65536' is out of the allowed range (1 to 65000)"},
        {{"--port", "65100"}, "--port: '65100' is out of the allowed range (1 to 65000)"},
        {{"--port", "0"}, "--port: '0' is out of the allowed range (1 to 65000)"},
        {{"--new-mac", "FF:FF:FF:FF:FF:FF"},
         "--new-mac: FF:FF:FF:FF:FF:FF is the broadcast MAC: no module may have it"},
        {{"--name", "A\xE7\xFA" "car"}, "--name: '\\xE7' is not UTF-8"},
        // Values that would lose the module, whatever it holds now.
        {{"--mask", "255.0.255.0"}, "--mask: 255.0.255.0 is not contiguous"},
        {{"--mask", "0.0.0.0"}, "--mask: 0.0.0.0 leaves the module no network"},
        {{"--mask", "255.255.255.255"}, "--mask: 255.255.255.255 leaves no address for a host"},
        {{"--ip", "0.0.0.0"}, "--ip: 0.0.0.0 is no host's address"},
        {{"--ip", "127.0.0.1"}, "--ip: 127.0.0.1 is a loopback address"},
        {{"--ip", "224.0.0.9"}, "--ip: 224.0.0.9 is a multicast address"},
        {{"--ip", "255.255.255.255"}, "--ip: 255.255.255.255 is a reserved address"},
        {{"--ip", "10.1.0.0", "--mask", "255.255.0.0"},
         "--ip: 10.1.0.0 is the network address of 10.1.0.0/16"},
        {{"--ip", "10.1.255.255", "--mask", "255.255.0.0"},
         "--ip: 10.1.255.255 is the broadcast address of 10.1.0.0/16"},
        {{"--port", "21x1"}, "--port: '21x1' is not a port number"},
        {{"--name", "Onze letras"}, "--name: 'Onze letras' has 11 characters, at most 10 fit"},
        {{"--name", "Caf\xC3\xA9\xE2\x98\x83"},
         "--name: '\xE2\x98\x83' is not a Windows-1252 character"},
        {{"--baud", "1200"}, "--baud: '1200' is not one of 2400, 4800, 9600, 19200, 57600"},
        {{"--protocol", "ftp"}, "--protocol: 'ftp' is neither tcp nor udp"},
        {{"--new-mac", "00:1A:2B:3C:4D"}, "--new-mac: '00:1A:2B:3C:4D' is not a MAC address"},
        {{"--port", "4001", "--ip", "1.2.3.4.5"}, "--ip: '1.2.3.4.5' is not an address"},
        {{}, "nothing to set"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args{"set", ModuleMac};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.message);
        const ProcessResult run = RunCli(lab, args);
        EXPECT_EQ(run.status, 2);
        // rfind with position 0 ties the message to the start of the error stream. With the
        // newline count below, the refusal is one line, with no usage text or second error around
        // it.
        EXPECT_EQ(run.err.rfind("netvia-cli: " + c.message, 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    // A wrong MAC in the target position has no option to name, so the message begins with "MAC:".
    const ProcessResult badMac = RunCli(lab, {"set", "00:1A:2B:3C:4D:0G", "--port", "4001"});
    EXPECT_EQ(badMac.status, 2);
    EXPECT_EQ(badMac.err.rfind("netvia-cli: MAC: '00:1A:2B:3C:4D:0G' is not a MAC address", 0), 0u)
        << badMac.err;

    // Nothing reached the module: the fence is the first request it heard.
    Fence();
    const auto heard = Heard();
    // Stronger than a count of zero changes: not even a sweep may come before the fence, so these
    // values are refused before the module is looked for. The emptiness check must stop the test
    // first, since front() on an empty vector is undefined.
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.front().hex, FenceHex);
}

TEST_F(SetCommand, UnknownMacIsNotFound)
{
    Start();
    // Nobody answers to this MAC, so the search runs for its whole timeout; 500 ms keeps the test
    // short. The status is 1 for a module not found, against 2 for a refused command line.
    const ProcessResult run =
        RunCli(lab, {"set", "00:1A:2B:FF:FF:FF", "--port", "4001", "--timeout", "500"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("no module with MAC 00:1A:2B:FF:FF:FF answered"), std::string::npos)
        << run.err;
    Fence();
    EXPECT_EQ(Changes(), 0u);
}

TEST_F(SetCommand, ResetByAddressOrMacAndWaitingForTheModule)
{
    // Half a second of silence is long enough to be noticed by --wait and to outlast the 300 ms
    // timeout used further down.
    Start({"--reset-silence", "0.5"});
    const ProcessResult sent = RunCli(lab, {"reset", "192.168.10.50"});
    EXPECT_EQ(sent.status, 0) << sent.err;
    EXPECT_NE(sent.out.find("RESET sent to 00:1A:2B:3C:4D:01 at 192.168.10.50 (Antes)."),
              std::string::npos)
        << sent.out;
    // A log line holds the destination address and then the bytes, so this also proves that the
    // RESET went to the module's own address and not to a broadcast.
    ASSERT_TRUE(lab.WaitForLog(sim, "192.168.10.50 5245534554"));

    // By MAC: found by a sweep, reset, and back once its silence is over.
    const ProcessResult back = RunCli(lab, {"reset", ModuleMac, "--wait", "--json"});
    EXPECT_EQ(back.status, 0) << back.out << back.err;
    const json result = json::parse(back.out);
    EXPECT_EQ(result["outcome"], "back");
    EXPECT_EQ(result["mac"], ModuleMac);
    EXPECT_EQ(result["ip"], "192.168.10.50");
    EXPECT_EQ(result["name"], "Antes");
    // The silence lasts 500 ms; the bound of 400 leaves room for timing differences and still
    // rules out a "back" reported before the module had gone silent.
    EXPECT_GE(result["elapsedMs"].get<int>(), 400);

    // Not back before the timeout.
    const ProcessResult silent = RunCli(lab, {"reset", ModuleMac, "--wait", "--timeout", "300"});
    EXPECT_EQ(silent.status, 1) << silent.out << silent.err;
    EXPECT_NE(silent.out.find("did not answer within 300 ms"), std::string::npos) << silent.out;

    // Neither a MAC nor an address: a module's name is not accepted as a target.
    const ProcessResult neither = RunCli(lab, {"reset", "modulo-1"});
    EXPECT_EQ(neither.status, 2);
}

TEST_F(SetCommand, ModuleKeepingAFieldIsNotConfirmed)
{
    // The simulator takes the CHANGE but keeps its old port, so the module answers and yet never
    // holds all that was asked.
    Start({"--ignore-change", "port"});
    // The confirmation cannot come, so the command waits out its timeout. Only the port may be
    // listed as differing; the name was taken.
    const ProcessResult run =
        RunCli(lab, {"set", ModuleMac, "--port", "4001", "--name", "Depois", "--timeout", "1000"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("Not confirmed: the module answers with other values:\n"
                           "  serverPort is 2101, asked 4001"),
              std::string::npos)
        << run.out;

    // This run asks for the port alone. The name "Depois" in its result comes from the run before,
    // which shows that the accepted part of that change stayed.
    const ProcessResult asJson =
        RunCli(lab, {"set", ModuleMac, "--port", "4002", "--timeout", "1000", "--json"});
    EXPECT_EQ(asJson.status, 1) << asJson.err;
    const auto result = nlohmann::ordered_json::parse(asJson.out);
    EXPECT_EQ(result["outcome"], "different");
    EXPECT_EQ(result["differing"], nlohmann::ordered_json::array({"serverPort"}));
    EXPECT_EQ(result["module"]["name"], "Depois"); // the rest was applied
    EXPECT_EQ(result["module"]["serverPort"], 2101);
}

TEST_F(SetCommand, SilentModuleIsNotConfirmedNorAnAnswerOnItsWay)
{
    // A slow module (answers 300 ms late) that stops answering: once the "CHANGE" reached it,
    // or already once it has answered the sweep that found it. Its answers to that sweep may
    // still be on their way when the change goes out; they are no answer to it.
    for (const bool stopAtChange : {true, false}) {
        SCOPED_TRACE(stopAtChange ? "stops at the change" : "stops after the first sweep");
        // Each round stops its simulator, so it gets a lab of its own and leaves the fixture's
        // unused.
        Lab slowLab({"192.168.10.1/24"});
        const int slow = slowLab.StartSim(
            0, {"--ip", "192.168.10.50", "--mac", ModuleMac, "--reply-delay", "300"});
        // Started as a child process because the test has to stop the module while the command is
        // still running; RunCli returns only once it has ended.
        ChildProcess cli(slowLab.PcNamespace(),
                         {CliPath(), "set", ModuleMac, "--port", "4001", "--timeout", "1500"},
                         slowLab.Directory());
        if (stopAtChange) {
            // The module answers 300 ms late, so stopping it as soon as the CHANGE is logged
            // leaves no time for an answer to what came after.
            ASSERT_TRUE(slowLab.WaitForLog(slow, ChangeHexPrefix, 10s));
        } else {
            // Its sent log has a line per answered request: two for the first sweep.
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            // Polled every millisecond, since the stop has to follow closely on the second answer.
            // The file is opened anew each time and counted from its start.
            for (;;) {
                std::ifstream sent(slowLab.SentLogPath(slow));
                std::string line;
                int lines = 0;
                while (std::getline(sent, line))
                    ++lines;
                if (lines >= 2)
                    break;
                // Ends the test instead of looping for ever if the two answers never get logged.
                ASSERT_LT(std::chrono::steady_clock::now(), deadline);
                std::this_thread::sleep_for(1ms);
            }
        }
        slowLab.StopSim(slow);
        // Answers to the first sweep may arrive after the change was sent and carry the old
        // values. Taking one as a reply would report "different"; the right result is that the
        // module did not answer.
        EXPECT_EQ(cli.Wait(), 1) << cli.Stdout() << cli.Stderr();
        EXPECT_NE(cli.Stdout().find("Not confirmed: the module did not answer within 1500 ms."),
                  std::string::npos)
            << cli.Stdout();
    }
}

// Three modules at .50, .51 and .52 of the PC's network 192.168.10.0/24.
class ManyModules : public testing::Test
{
protected:
    void SetUp() override
    {
        // One simulator plays all three, counting MAC and address up together: 4D:01 at .50, 4D:02
        // at .51 and 4D:03 at .52. They share one log, so a count of zero speaks for all three.
        sim = lab.StartSim(0, {"--ip", "192.168.10.50", "--mac", ModuleMac, "--count", "3"});
    }

    std::vector<Received> Heard() const { return ParseLog(lab.LogLines(sim)); }
    // Works like SetCommand's Changes, with the prefix as a parameter because these tests count
    // RESETs too.
    std::size_t Count(std::string_view hexPrefix) const
    {
        std::size_t count = 0;
        for (const Received &r : Heard())
            count += r.hex.rfind(hexPrefix, 0) == 0;
        return count;
    }
    void Fence()
    {
        SendFence(lab, "192.168.10.255");
        ASSERT_TRUE(lab.WaitForLog(sim, std::string("192.168.10.255 ") + FenceHex));
    }

    Lab lab{{"192.168.10.1/24"}};
    int sim = -1;
};

// A constexpr variable at namespace scope is local to its source file, so the same name in
// test_reset.cpp does not clash with it.
constexpr const char *ResetHex = "5245534554";

TEST_F(ManyModules, ValuesWrongForTheModulesOwnMaskAreRefusedAfterTheSweep)
{
    const ProcessResult broadcast = RunCli(lab, {"set", ModuleMac, "--ip", "192.168.10.255"});
    EXPECT_EQ(broadcast.status, 2);
    EXPECT_NE(broadcast.err.find(
                  "netvia-cli: --ip: 192.168.10.255 is the broadcast address of 192.168.10.0/24"),
              std::string::npos)
        << broadcast.err;
    const ProcessResult network =
        RunCli(lab, {"set", ModuleMac, "--mask", "255.255.255.192", "--ip", "192.168.10.64"});
    EXPECT_EQ(network.status, 2);
    EXPECT_NE(network.err.find("192.168.10.64 is the network address of 192.168.10.64/26"),
              std::string::npos)
        << network.err;
    // A gateway outside the new network is told, and not refused.
    const ProcessResult gateway =
        RunCli(lab, {"set", ModuleMac, "--gateway", "10.0.0.1", "--dry-run"});
    EXPECT_EQ(gateway.status, 0) << gateway.err;
    EXPECT_NE(gateway.err.find("netvia-cli: warning: --gateway: 10.0.0.1 is outside the module's "
                               "network 192.168.10.0/24"),
              std::string::npos)
        << gateway.err;
    Fence();
    EXPECT_EQ(Count(ChangeHexPrefix), 0u);
}

TEST_F(ManyModules, AddressOrMacHeldElsewhereIsRefusedUnlessForced)
{
    struct Case
    {
        std::vector<std::string> args;
        std::string message;
    };
    // These clashes come to light only when the values are compared with the PC's own addresses
    // and with the other modules the sweep found. The last entry repeats the first as a dry run,
    // which must refuse in the same way and not print a datagram that would not be sent.
    const std::vector<Case> cases = {
        {{"--ip", "192.168.10.1"}, "--ip: 192.168.10.1 is this PC's address"},
        {{"--ip", "192.168.10.51"},
         "--ip: 192.168.10.51 is held by the module 00:1A:2B:3C:4D:02 at 192.168.10.51"},
        {{"--new-mac", "00:1A:2B:3C:4D:03"},
         "--new-mac: 00:1A:2B:3C:4D:03 is held by the module 00:1A:2B:3C:4D:03 at 192.168.10.52"},
        {{"--ip", "192.168.10.1", "--dry-run"}, "--ip: 192.168.10.1 is this PC's address"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args{"set", ModuleMac};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult run = RunCli(lab, args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err.rfind("netvia-cli: " + c.message, 0), 0u) << run.err;
        // The refusal has to tell the user how to insist, since these cases can be forced.
        EXPECT_NE(run.err.find("--force"), std::string::npos) << run.err;

        args.push_back("--json");
        const ProcessResult asJson = RunCli(lab, args);
        EXPECT_EQ(asJson.status, 2);
        const json document = json::parse(asJson.out);
        EXPECT_EQ(document["schema"], 1);
        EXPECT_EQ(document["error"]["code"], 2);
        // In JSON the message stands without the "netvia-cli: " that the error stream puts before
        // it.
        EXPECT_EQ(document["error"]["message"].get<std::string>().rfind(c.message, 0), 0u);
    }
    Fence();
    EXPECT_EQ(Count(ChangeHexPrefix), 0u);

    // Insisting sends it, with a warning.
    const ProcessResult forced =
        RunCli(lab, {"set", ModuleMac, "--ip", "192.168.10.51", "--force", "--timeout", "1500"});
    EXPECT_NE(forced.err.find("netvia-cli: warning: --ip: 192.168.10.51 is held by the module "
                              "00:1A:2B:3C:4D:02"),
              std::string::npos)
        << forced.err;
    // The count was zero just before, so this one CHANGE is the forced run's.
    EXPECT_EQ(Count(ChangeHexPrefix), 1u);
}

// The checks' table of cases (tests/inventory/CheckCases.h), each through set --dry-run: the
// verdict the checks unit gives, as the command line words it.
TEST_F(ManyModules, EveryCaseOfTheChecksTableGetsItsVerdict)
{
    using netvia::inventory::Verdict;
    for (const CheckCase &c : CheckCases()) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"set", ModuleMac, "--dry-run"};
        // Options are passed in the table's order. The checks below expect the message to name the
        // first of them, so a case has to list the option its verdict is about first.
        for (const auto &[option, value] : c.values) {
            args.push_back(option);
            args.push_back(value);
        }
        const ProcessResult run = RunCli(lab, args);
        // No verdict means the values pass without remark, so a warning is a failure here even
        // with status 0.
        if (!c.verdict) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
        } else if (*c.verdict == Verdict::Warn) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_NE(run.err.find("netvia-cli: warning: " + c.values.front().first + ": "),
                      std::string::npos)
                << run.err;
            EXPECT_NE(run.out.find("Dry run: nothing sent."), std::string::npos) << run.out;
        } else {
            EXPECT_EQ(run.status, 2) << run.err;
            EXPECT_EQ(run.err.find("netvia-cli: " + c.values.front().first + ": "), 0u)
                << run.err;
            // Compares two truths: --force must be offered when the verdict is Ask, and must not
            // be offered for any other refusal, because insisting would not help there.
            EXPECT_EQ(run.err.find("--force") != std::string::npos, *c.verdict == Verdict::Ask)
                << run.err;
        }
    }
    Fence();
    EXPECT_EQ(Count(ChangeHexPrefix), 0u);
}

// The same table through the Ansible collection's settings module in check mode, run as
// Ansible runs it on a site host: its verdict, in a task's words.
TEST_F(ManyModules, EveryCaseOfTheChecksTableGetsItsVerdictFromTheCollection)
{
    using netvia::inventory::Verdict;
    const std::string collection = NETVIA_SOURCE_DIR "/ansible";
    const std::string module =
        collection + "/ansible_collections/quobit/netvia/plugins/modules/settings.py";
    for (const CheckCase &c : CheckCases()) {
        SCOPED_TRACE(c.name);
        json args = {{"mac", ModuleMac},
                     {"executable", CliPath()},
                     {"exclude_interface", json::array()},
                     {"_ansible_check_mode", true}};
        std::string option;
        for (const auto &given : c.values) {
            const std::string &flag = given.first;
            const std::string &value = given.second;
            // Translates the command-line option into the collection's name for the same field
            // through the shared field table. An option missing from the table stops the test
            // before the end iterator is dereferenced.
            const auto field = std::find_if(
                netvia::inventory::Fields().begin(), netvia::inventory::Fields().end(),
                [&](const auto &info) { return info.option == flag; });
            ASSERT_NE(field, netvia::inventory::Fields().end()) << flag;
            option = std::string(field->ansible);
            args[option] = value;
        }
        const std::string file = lab.Directory() + "/args.json";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the module reads it. Each case overwrites the one before.
        std::ofstream(file) << json{{"ANSIBLE_MODULE_ARGS", args}}.dump();
        const ProcessResult run =
            RunProcess(lab.PcNamespace(),
                       {"/usr/bin/env", "PYTHONPATH=" + collection, "/usr/bin/python3", module, file},
                       lab.Directory(), 60s);
        // With exceptions turned off, output that is not JSON gives a discarded value, and the
        // next line can then show what the module really printed, such as a Python traceback.
        const json out = json::parse(run.out, nullptr, false);
        ASSERT_FALSE(out.is_discarded()) << run.out << run.err;
        const std::string warnings = out.value("warnings", json::array()).dump();
        if (!c.verdict || *c.verdict == Verdict::Warn) {
            EXPECT_FALSE(out.value("failed", false)) << out.dump();
            EXPECT_EQ(out["outcome"], "dry-run") << out.dump();
            // A case with no verdict must give no warning for the option, and a Warn case must
            // give one; comparing the two truths checks both directions.
            EXPECT_EQ(warnings.find(option + ": ") != std::string::npos, c.verdict.has_value())
                << warnings;
        } else {
            EXPECT_TRUE(out.value("failed", false)) << out.dump();
            EXPECT_EQ(out["rc"], 2) << out.dump();
            const std::string message = out.value("msg", "");
            EXPECT_EQ(message.find(option + ": "), 0u) << message;
            // The collection words the way to insist as "force: true" instead of --force, and
            // again only for an Ask verdict.
            EXPECT_EQ(message.find("force: true") != std::string::npos, *c.verdict == Verdict::Ask)
                << message;
        }
    }
    Fence();
    EXPECT_EQ(Count(ChangeHexPrefix), 0u);
}

TEST_F(ManyModules, ResetGoesOnlyToAModuleThatAnswered)
{
    // A module that took its network's broadcast address: found by MAC, it is still refused.
    const int broadcastModule =
        lab.StartSim(0, {"--ip", "192.168.10.255", "--mac", "00:1A:2B:3C:4D:FF"});
    struct Case
    {
        std::string target;
        int status;
        std::string message;
    };
    // Status 2 marks a target that is refused for what it is, and status 1 one that could have
    // been a module but did not answer. The last entry is found by its MAC, and the check then
    // falls on the address it answered from.
    const std::vector<Case> cases = {
        {"192.168.10.255", 2, "192.168.10.255 is the broadcast address of 192.168.10.0/24"},
        {"255.255.255.255", 2, "255.255.255.255 is the broadcast address of every network"},
        {"192.168.10.0", 2, "192.168.10.0 is the network address of 192.168.10.0/24"},
        {"0.0.0.0", 2, "0.0.0.0 is no host's address"},
        {"127.0.0.1", 2, "127.0.0.1 is a loopback address"},
        {"192.168.10.1", 2, "192.168.10.1 is this PC's own address"},
        {"192.168.10.77", 1, "no module answered at 192.168.10.77; nothing sent"},
        {"00:1A:2B:3C:4D:77", 1, "no module with MAC 00:1A:2B:3C:4D:77 answered"},
        {"00:1A:2B:3C:4D:FF", 2, "192.168.10.255 is the broadcast address of 192.168.10.0/24"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        const ProcessResult run = RunCli(lab, {"reset", c.target, "--timeout", "1000"});
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
        const ProcessResult asJson =
            RunCli(lab, {"reset", c.target, "--timeout", "1000", "--json"});
        EXPECT_EQ(asJson.status, c.status);
        const json document = json::parse(asJson.out);
        // The code in the JSON error repeats the exit status, for refusals and for modules not
        // found alike.
        EXPECT_EQ(document["error"]["code"], c.status);
        EXPECT_NE(document["error"]["message"].get<std::string>().find(c.message),
                  std::string::npos);
    }
    // No RESET went out, and no module restarted: all three answer.
    Fence();
    EXPECT_EQ(Count(ResetHex), 0u);
    // Must happen before the listing, which expects exactly three modules; this one would be a
    // fourth.
    lab.StopSim(broadcastModule);
    const ProcessResult listed = RunCli(lab, {"discover", "--json", "--expect", "3"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(json::parse(listed.out)["modules"].size(), 3u);

    // A module that answered is reset, and named.
    const ProcessResult one = RunCli(lab, {"reset", "192.168.10.51", "--json"});
    EXPECT_EQ(one.status, 0) << one.err;
    const json result = json::parse(one.out);
    EXPECT_EQ(result["mac"], "00:1A:2B:3C:4D:02");
    EXPECT_EQ(result["ip"], "192.168.10.51");
    EXPECT_EQ(result["name"], "Modulo 2");
    ASSERT_TRUE(lab.WaitForLog(sim, std::string("192.168.10.51 ") + ResetHex));

    // Insisting sends to an address where nothing answered.
    const ProcessResult forced =
        RunCli(lab, {"reset", "192.168.10.77", "--force", "--timeout", "500"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_NE(forced.err.find("warning: no module answered at 192.168.10.77"), std::string::npos)
        << forced.err;
}

// Two devices answering with one MAC from two addresses (a cloned MAC): a "CHANGE" addressed by
// that MAC would reach both, so set, reset and apply refuse it unless --force; discover lists both.
TEST(ClonedMac, NothingGoesOutWithoutForceAndBothAreListed)
{
    Lab lab{{"192.168.10.1/24"}};
    const int first = lab.StartSim(0, {"--ip", "192.168.10.50", "--mac", ModuleMac});
    const int second = lab.StartSim(0, {"--ip", "192.168.10.60", "--mac", ModuleMac});
    // Counts what could change or restart a module: anything that starts as a CHANGE, or exactly a
    // RESET. Sweeps are expected in these logs and are left out.
    const auto commands = [&](int sim) {
        std::size_t count = 0;
        for (const Received &r : ParseLog(lab.LogLines(sim)))
            count += r.hex.rfind(ChangeHexPrefix, 0) == 0 || r.hex == "5245534554";
        return count;
    };

    // Expecting two makes the sweep wait for both answers; a listing that merged modules by MAC
    // would find one.
    const ProcessResult listed = RunCli(lab, {"discover", "--json", "--expect", "2"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const json modules = json::parse(listed.out)["modules"];
    ASSERT_EQ(modules.size(), 2u) << listed.out;
    for (const json &module : modules) {
        EXPECT_EQ(module["mac"], ModuleMac);
        EXPECT_EQ(module["duplicate"], true);
    }
    // Compared with each other and not with fixed values, since either device may answer first.
    EXPECT_NE(modules[0]["ip"], modules[1]["ip"]);
    const ProcessResult csv = RunCli(lab, {"discover", "--csv", "--expect", "2"});
    EXPECT_NE(csv.out.find(",interface,duplicate\r\n"), std::string::npos) << csv.out;
    // Matches only where a row ending in "true" is followed by another row, so it proves that the
    // first of the two is marked, not just the last.
    EXPECT_NE(csv.out.find(",true\r\n192.168.10."), std::string::npos) << csv.out;

    const ProcessResult set = RunCli(lab, {"set", ModuleMac, "--name", "Novo"});
    EXPECT_EQ(set.status, 2) << set.err;
    // Stops before the last octet because either address may be named first.
    EXPECT_NE(set.err.find("netvia-cli: MAC: 00:1A:2B:3C:4D:01 answers from 192.168.10."),
              std::string::npos)
        << set.err;
    EXPECT_NE(set.err.find("(a cloned MAC)"), std::string::npos) << set.err;
    EXPECT_NE(set.err.find("--force"), std::string::npos) << set.err;

    const ProcessResult reset = RunCli(lab, {"reset", ModuleMac});
    EXPECT_EQ(reset.status, 2) << reset.err;
    EXPECT_NE(reset.err.find("(a cloned MAC)"), std::string::npos) << reset.err;

    const std::string plan = lab.Directory() + "/clone.csv";
    std::ofstream(plan) << "mac,name\n" << ModuleMac << ",Novo\n";
    // The plan names the module by its MAC, so apply meets the same doubt as set, and a dry run
    // does not get round it.
    const ProcessResult apply = RunCli(lab, {"apply", plan, "--dry-run"});
    EXPECT_EQ(apply.status, 2) << apply.err;
    EXPECT_NE(apply.err.find("(a cloned MAC)"), std::string::npos) << apply.err;

    // One broadcast fence reaches both simulators, but each has to be seen to log it before its
    // own count of zero means anything.
    SendFence(lab, "192.168.10.255");
    ASSERT_TRUE(lab.WaitForLog(first, std::string("192.168.10.255 ") + FenceHex));
    ASSERT_TRUE(lab.WaitForLog(second, std::string("192.168.10.255 ") + FenceHex));
    EXPECT_EQ(commands(first), 0u);
    EXPECT_EQ(commands(second), 0u);

    // Insisting sends it, with the reason as a warning.
    const ProcessResult forced =
        RunCli(lab, {"set", ModuleMac, "--name", "Novo", "--force", "--timeout", "1500"});
    EXPECT_NE(forced.err.find("warning: MAC: 00:1A:2B:3C:4D:01 answers from"), std::string::npos)
        << forced.err;
    EXPECT_TRUE(lab.WaitForLog(first, ChangeHexPrefix));
}

TEST_F(SetCommand, AnAddressOffEveryPcNetworkIsSentWithAWarningThatSaysHowToReachItAgain)
{
    Start();
    const ProcessResult run = RunCli(
        lab, {"set", ModuleMac, "--ip", "10.9.0.5", "--mask", "255.255.255.0", "--timeout", "3000"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.err.find("netvia-cli: warning: --ip: 10.9.0.5 is on none of this PC's networks: "),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("to reach it again, give this PC an address in 10.9.0.0/24"),
              std::string::npos)
        << run.err;
}

TEST_F(SetCommand, AnAddressAnotherHostOfTheSegmentHoldsIsRefusedUnlessForced)
{
    // A host that is no module (it answers no sweep) holds 192.168.10.77 on the segment.
    Start();
    // The sweep cannot reveal this host, so the command has to probe the address itself before it
    // sends the change.
    lab.AddAddress(0, "192.168.10.77/24");
    const ProcessResult refused = RunCli(lab, {"set", ModuleMac, "--ip", "192.168.10.77"});
    EXPECT_EQ(refused.status, 2) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("netvia-cli: --ip: 192.168.10.77 is held by another host on the "
                               "segment ("),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find(" answered an ARP probe on pc0) (--force sends it anyway)"),
              std::string::npos)
        << refused.err;
    // A user without the right to raw packets: the system's own address resolution finds it.
    const ProcessResult unprivileged = RunProcess(
        lab.PcNamespace(),
        {"/usr/bin/setpriv", "--bounding-set", "-net_raw", "--", CliPath(), "set", ModuleMac,
         "--ip", "192.168.10.77"},
        lab.Directory());
    EXPECT_EQ(unprivileged.status, 2) << unprivileged.out << unprivileged.err;
    EXPECT_NE(unprivileged.err.find("192.168.10.77 is held by another host on the segment ("),
              std::string::npos)
        << unprivileged.err;
    const ProcessResult dryRun =
        RunCli(lab, {"set", ModuleMac, "--ip", "192.168.10.77", "--dry-run", "--json"});
    EXPECT_EQ(dryRun.status, 2);
    EXPECT_EQ(json::parse(dryRun.out)["error"]["code"], 2);
    Fence();
    // Covers all three refused runs at once: the plain one, the one without raw packets and the
    // dry run.
    EXPECT_EQ(Changes(), 0u);

    // An address nobody holds goes without a word about it.
    const ProcessResult free = RunCli(lab, {"set", ModuleMac, "--ip", "192.168.10.78", "--dry-run"});
    EXPECT_EQ(free.status, 0) << free.err;
    EXPECT_EQ(free.err.find("ARP"), std::string::npos) << free.err;

    const ProcessResult forced = RunCli(
        lab, {"set", ModuleMac, "--ip", "192.168.10.77", "--force", "--timeout", "1500"});
    EXPECT_NE(forced.err.find("warning: --ip: 192.168.10.77 is held by another host on the "
                              "segment"),
              std::string::npos)
        << forced.err;
    Fence();
    // The log is never cleared, so a count of one means that the forced run sent a single CHANGE
    // and the runs before it sent none.
    EXPECT_EQ(Changes(), 1u);
}
