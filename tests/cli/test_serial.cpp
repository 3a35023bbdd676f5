// tty, talk and modbus against simulated modules: real serial software (mbpoll, pymodbus over
// pyserial) through the pseudo-terminal, the bridge coming back after the module restarts, echo
// over UDP, Modbus exceptions and silence, the targets refused, and an orderly end on a signal.

#include "CliLab.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>

#include <thread>

using namespace netvia::test;
using namespace std::chrono_literals;

namespace {

constexpr const char *Mac = "00:1A:2B:00:00:01";

// Waits until the child's stream holds needle (count times), or it ended, or the timeout passed.
bool WaitForOutput(ChildProcess &child, bool err, const std::string &needle, std::size_t count = 1,
                   std::chrono::milliseconds timeout = 15s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const std::string text = err ? child.Stderr() : child.Stdout();
        std::size_t found = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++found;
        if (found >= count)
            return true;
        if (!child.Running() || std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
}

class SerialCommands : public ::testing::Test
{
protected:
    void Start(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"--ip", "192.168.10.50"});
        sim = lab.StartSim(0, args);
    }
    ProcessResult Run(std::vector<std::string> args)
    {
        return RunCli(lab, std::move(args));
    }
    // A shell command line in the PC namespace.
    ProcessResult Shell(const std::string &command)
    {
        return RunProcess(lab.PcNamespace(), {"/bin/sh", "-c", command}, lab.Directory());
    }
    // netvia-cli tty with these arguments, running until the terminal is bridged.
    std::unique_ptr<ChildProcess> StartTty(std::vector<std::string> args)
    {
        args.insert(args.begin(), {CliPath(), "tty"});
        auto tty = std::make_unique<ChildProcess>(lab.PcNamespace(), args, lab.Directory());
        EXPECT_TRUE(WaitForOutput(*tty, true, "connected to")) << tty->Stderr();
        return tty;
    }
    std::string Link() const { return lab.Directory() + "/meter"; }
    std::string Mbpoll(const std::string &reads)
    {
        return "mbpoll -m rtu -b 9600 -P none -a 1 -1 -q " + reads + " " + Link();
    }

    Lab lab{{"192.168.10.1/24"}};
    int sim = -1;
};

} // namespace

// mbpoll and pymodbus read registers through the terminal, as through a serial port; the
// terminal's path is printed and --link points to it.
TEST_F(SerialCommands, RealModbusMastersReadThroughTheTerminal)
{
    Start({"--device", "modbus"});
    auto tty = StartTty({Mac, "--link", Link()});
    const std::string path = tty->Stdout().substr(0, tty->Stdout().find('\n'));
    EXPECT_EQ(path.rfind("/dev/pts/", 0), 0u) << tty->Stdout();
    char target[256] = {};
    ASSERT_GT(::readlink(Link().c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(path, target);

    // mbpoll counts from 1: -r 3 is address 2.
    const auto mbpoll = Shell(Mbpoll("-r 3 -c 3"));
    EXPECT_EQ(mbpoll.status, 0) << mbpoll.out << mbpoll.err;
    EXPECT_NE(mbpoll.out.find("[3]: \t1002"), std::string::npos) << mbpoll.out;
    EXPECT_NE(mbpoll.out.find("[5]: \t1004"), std::string::npos) << mbpoll.out;

    const auto pymodbus = Shell("/usr/bin/python3 -c \""
                                "from pymodbus.client import ModbusSerialClient\n"
                                "c = ModbusSerialClient(port='" + Link() + "', baudrate=9600, timeout=2)\n"
                                "assert c.connect()\n"
                                "r = c.read_input_registers(7, 2, slave=1)\n"
                                "print(r.registers)\n"
                                "w = c.write_register(4, 4242, slave=1)\n"
                                "print(c.read_holding_registers(4, 1, slave=1).registers)\n"
                                "\"");
    EXPECT_EQ(pymodbus.status, 0) << pymodbus.out << pymodbus.err;
    EXPECT_NE(pymodbus.out.find("[2007, 2008]"), std::string::npos) << pymodbus.out << pymodbus.err;
    EXPECT_NE(pymodbus.out.find("[4242]"), std::string::npos) << pymodbus.out << pymodbus.err;

    // An exception comes through to the master as the device sent it.
    const auto refused = Shell(Mbpoll("-r 500"));
    EXPECT_NE(refused.err.find("Illegal data address"), std::string::npos) << refused.out << refused.err;
}

// The module drops the bridge's connection when it restarts; the bridge says so, connects again
// on its own once the module is back, and the master's next read goes through.
TEST_F(SerialCommands, TerminalComesBackAfterTheModuleRestarts)
{
    Start({"--device", "modbus", "--reset-silence", "2"});
    auto tty = StartTty({Mac, "--link", Link()});
    ASSERT_EQ(Shell(Mbpoll("-r 1")).status, 0);

    const auto reset = Run({"reset", Mac});
    ASSERT_EQ(reset.status, 0) << reset.err;
    ASSERT_TRUE(WaitForOutput(*tty, true, "connection lost")) << tty->Stderr();
    ASSERT_TRUE(WaitForOutput(*tty, true, "connected to", 2)) << tty->Stderr();
    EXPECT_NE(tty->Stderr().find("connection lost: closed by the module; again in 250 ms\n"),
              std::string::npos)
        << tty->Stderr();
    EXPECT_NE(tty->Stderr().find("connection lost: Connection refused; again in "), std::string::npos)
        << tty->Stderr();
    const auto again = Shell(Mbpoll("-r 2"));
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_NE(again.out.find("1001"), std::string::npos) << again.out;
    EXPECT_TRUE(tty->Running());
}

// SIGINT and SIGTERM end the bridge with status 0 and take the link away.
TEST_F(SerialCommands, SignalEndsTheBridgeAndRemovesTheLink)
{
    Start({});
    for (const int signal : {SIGINT, SIGTERM}) {
        auto tty = StartTty({"192.168.10.50", "--port", "2101", "--link", Link()});
        struct stat st{};
        ASSERT_EQ(::lstat(Link().c_str(), &st), 0);
        tty->Signal(signal);
        EXPECT_EQ(tty->Wait(5s), 0) << signal << tty->Stderr();
        EXPECT_NE(::lstat(Link().c_str(), &st), 0) << signal;
    }
}

// talk over UDP: the echo comes back as sent, as text, hex and JSON; stdin as a bridge.
TEST_F(SerialCommands, TalkEchoesOverUdp)
{
    Start({"--protocol", "2", "--port", "4001", "--baud", "57600"});
    const auto text = Run({"talk", Mac, "--send", "ping", "--eol", "crlf"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "ping\r\n");

    const auto hex = Run({"talk", "192.168.10.50", "--port", "4001", "--protocol", "udp",
                          "--send-hex", "01 03 00 00", "--hex"});
    EXPECT_EQ(hex.status, 0) << hex.err;
    EXPECT_EQ(hex.out, "01 03 00 00\n");

    const auto json = Run({"talk", Mac, "--send", "a\tb", "--eol", "lf", "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    const auto document = nlohmann::json::parse(json.out);
    EXPECT_EQ(document["outcome"], "answered");
    EXPECT_EQ(document["protocol"], "udp");
    EXPECT_EQ(document["port"], 4001);
    EXPECT_EQ(document["answer"]["hex"], "6109620A");
    EXPECT_EQ(document["answer"]["text"], "a\\tb\\n");

    const auto bridge = Shell("printf 'one\\ntwo\\n' | " + CliPath() + " talk " + Mac);
    EXPECT_EQ(bridge.status, 0) << bridge.err;
    EXPECT_EQ(bridge.out, "one\ntwo\n");
}

// modbus: values, the device's exception by name, and silence for a unit nobody answers to.
TEST_F(SerialCommands, ModbusValuesExceptionAndSilence)
{
    Start({"--device", "modbus", "--unit", "7"});
    const auto values = Run({"modbus", Mac, "--unit", "7", "--read", "10:3", "--input"});
    EXPECT_EQ(values.status, 0) << values.err;
    EXPECT_EQ(values.out, "10: 2010\n11: 2011\n12: 2012\n");

    struct Case
    {
        std::vector<std::string> args;
        int status;
        std::string line;
        std::string outcome;
    };
    const Case cases[] = {
        {{"--unit", "7", "--read", "99:2"}, 1, "Exception 02: Illegal data address\n", "exception"},
        {{"--unit", "7", "--read", "0:0"}, 2, "", ""},
        {{"--unit", "8", "--read", "0", "--wait", "400"}, 3, "no answer\n", "silent"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args{"modbus", "192.168.10.50", "--port", "2101"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto plain = Run(args);
        EXPECT_EQ(plain.status, c.status) << c.args[3] << plain.err;
        if (!c.line.empty()) {
            EXPECT_EQ(plain.out, c.line);
        }
        args.push_back("--json");
        const auto json = Run(args);
        EXPECT_EQ(json.status, c.status);
        const auto document = nlohmann::json::parse(json.out);
        if (c.outcome.empty()) {
            EXPECT_EQ(document["error"]["code"], 2);
        } else {
            EXPECT_EQ(document["outcome"], c.outcome);
        }
    }
    // A line of text to a Modbus slave is no frame: it stays silent.
    const auto talk = Run({"talk", Mac, "--send", "hello", "--wait", "400"});
    EXPECT_EQ(talk.status, 3) << talk.err;
    EXPECT_EQ(talk.out, "No answer within 400 ms.\n");
}

// Broadcast and network addresses, and a module off the PC's network, are refused before
// anything is sent: no sweep, no connection.
TEST_F(SerialCommands, RefusesTargetsThatAreNotOneModule)
{
    Start({});
    lab.AddAddress(0, "10.9.0.5/24");
    const int offNetwork = lab.StartSim(0, {"--ip", "10.9.0.5", "--mac", "00:1A:2B:00:00:99"});
    (void)offNetwork;
    struct Case
    {
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {{"tty", "192.168.10.255"}, "broadcast address of 192.168.10.0/24"},
        {{"talk", "255.255.255.255", "--send", "x"}, "broadcast address of every network"},
        {{"talk", "192.168.10.0", "--port", "2101", "--send", "x"}, "network address"},
        {{"modbus", "127.0.0.1", "--port", "2101", "--read", "0"}, "loopback"},
        {{"talk", "192.168.10.1", "--port", "2101", "--send", "x"}, "this PC's own address"},
    };
    for (const Case &c : cases) {
        const auto result = Run(c.args);
        EXPECT_EQ(result.status, 2) << c.args[1];
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
    EXPECT_TRUE(lab.LogLines(sim).empty()) << "a refused command sent something";

    const auto off = Run({"talk", "00:1A:2B:00:00:99", "--send", "x", "--json"});
    EXPECT_EQ(off.status, 2) << off.err;
    EXPECT_NE(off.err.find("\"Trazer para a rede do PC…\""), std::string::npos) << off.err;
    EXPECT_EQ(nlohmann::json::parse(off.out)["error"]["code"], 2);
}
