// netvia-cli apply against simulated modules: a fleet provisioned from a plan with a pool (one
// module absent, one that does not take its change), plans refused before anything is sent, a
// dry run, a run killed part-way and resumed from its journal, and modules plugged in late.

#include "../inventory/CheckCases.h"
#include "CliLab.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <thread>

using namespace netvia::test;
using namespace std::chrono_literals;
using json = nlohmann::json;

namespace {

// Formats the low 48 bits of the value as a MAC in upper case with colons, the form the expected
// report rows, plans and map keys here use: 0x001A2B001001 gives "00:1A:2B:00:10:01". Since a MAC
// is a plain number here, a run of modules is the first one's value plus an index.
std::string MacText(std::uint64_t value)
{
    // Six pairs of digits, five colons and the closing NUL make exactly 18.
    char text[18];
    // The shift binds tighter than the mask, so each argument is one byte, highest first. The cast
    // matters: %X takes an unsigned int, and a 64-bit argument would not match it.
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", unsigned(value >> 40 & 255),
                  unsigned(value >> 32 & 255), unsigned(value >> 24 & 255),
                  unsigned(value >> 16 & 255), unsigned(value >> 8 & 255), unsigned(value & 255));
    return text;
}

// The whole file as bytes, with line ends left as they are. A file that cannot be opened gives an
// empty string, not an error, so callers notice it by finding no lines or no states.
std::string ReadText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Splits at '\n' only: a '\r' stays on its line, and an empty line in the middle is kept. A
// newline at the end adds no empty last line, so "a\n\nb\n" gives "a", "" and "b", and back() is
// the last line with text that was written.
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        // Without a newline left, find gives npos and min turns it into the text's size: the
        // unfinished last line still counts, which is how a torn journal line gets seen. The next
        // start is then past the end and stops the loop.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The cells of the report's table row for this MAC: line, MAC, IP, name, state, CHANGEs and
// the detail when there is one (cells are apart by two spaces or more).
std::vector<std::string> Row(const std::string &out, const std::string &mac)
{
    for (const std::string &line : Lines(out)) {
        // The two spaces on each side make the MAC a cell of its own with cells before and after
        // it, so a MAC quoted inside a sentence does not pass for a row. The first line that
        // matches wins.
        if (line.find("  " + mac + "  ") == std::string::npos)
            continue;
        std::vector<std::string> cells;
        std::size_t start = 0;
        while (start < line.size()) {
            // Only a double space ends a cell, so "Sala 1" and a detail made of words stay whole.
            // The padding may be of any width: the next cell starts at the first character that is
            // not a space. Trailing blanks give npos there, which ends the loop without an empty
            // cell.
            std::size_t end = line.find("  ", start);
            if (end == std::string::npos)
                end = line.size();
            cells.push_back(line.substr(start, end - start));
            start = line.find_first_not_of(' ', end);
        }
        return cells;
    }
    // No row for this MAC: an empty list, which differs from any expected row, so the comparison
    // fails and prints both sides.
    return {};
}

using Cells = std::vector<std::string>;

// Lab: one segment, the PC at 10.1.255.254/16.
class Apply : public testing::Test
{
protected:
    // Binary, so that "\r\n", a byte order mark or Windows-1252 bytes reach the disk exactly as
    // the test spells them. The stream is a temporary that closes at the end of its statement, so
    // the file is complete before the program is started on it.
    std::string WritePlan(const std::string &name, const std::string &text)
    {
        const std::string path = lab.Directory() + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // The "CHANGE"s a simulator heard, counted by the MAC each was addressed to.
    std::map<std::string, int> Changes(int sim) const
    {
        // Counts over the simulator's whole log since it started, not since the last call. A test
        // with several runs therefore compares against the sum of them, or against a count taken
        // earlier.
        std::map<std::string, int> changes;
        for (const Received &r : ParseLog(lab.LogLines(sim))) {
            // Sweeps, fences and whatever else the simulator logged are left out; only a payload
            // that begins with the six bytes of "CHANGE" goes on.
            if (r.hex.rfind(ChangeHexPrefix, 0) != 0)
                continue;
            std::string mac;
            // Two hex digits make a byte: digits 0 to 11 are the word "CHANGE", digits 12 to 23
            // the six bytes of the MAC. "4348414E4745001A2B001001" thus gives "00:1A:2B:00:10:01",
            // the same text MacText makes, so the keys can be compared with planned MACs.
            for (std::size_t i = 12; i < 24; i += 2)
                mac += (mac.empty() ? "" : ":") + r.hex.substr(i, 2);
            ++changes[mac];
        }
        return changes;
    }

    // Everything the PC sent before now has reached these simulators' logs once a later
    // datagram has: a limited broadcast that every simulator logs and no module takes.
    void Fence(const std::vector<int> &sims)
    {
        // The number goes up with each call in the process, so a second fence in the same test has
        // a new text and cannot be satisfied by the first one's line still in the log.
        static int serial = 0;
        const std::string token = "FENCE" + std::to_string(++serial);
        // A socket belongs to the network namespace its thread is in when it is made, so this
        // relies on SetUp having entered the PC's. Close-on-exec keeps it out of programs started
        // meanwhile.
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // An ASSERT in a helper leaves only the helper. The failure is recorded, but the test goes
        // on after its Fence call.
        ASSERT_GE(fd, 0);
        // Without this option the kernel refuses a datagram to a broadcast address.
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(2102);
        to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
        const auto sent = ::sendto(fd, token.data(), token.size(), 0,
                                   reinterpret_cast<const sockaddr *>(&to), sizeof to);
        ::close(fd);
        // Checked after the close, so that a failed send does not leave the socket open.
        ASSERT_EQ(sent, static_cast<ssize_t>(token.size()));
        for (const int sim : sims)
            ASSERT_TRUE(lab.WaitForLog(sim, token));
    }

    void SetUp() override { lab.EnterPc(); } // the fence is sent from the PC

    // Sweeps the segment again with a fresh process and returns what the modules themselves
    // report, keyed by MAC. It is the check of a module's real state that does not depend on what
    // apply said about it. The checks are EXPECT because ASSERT cannot be used in a function that
    // returns a value; output that is no JSON throws and fails the test.
    std::map<std::string, json> Listed(int expect)
    {
        const ProcessResult run =
            RunCli(lab, {"discover", "--json", "--expect", std::to_string(expect)});
        EXPECT_EQ(run.status, 0) << run.err;
        std::map<std::string, json> modules;
        const json document = json::parse(run.out);
        for (const json &module : document["modules"])
            modules[module["mac"].get<std::string>()] = module;
        return modules;
    }

    // The journal's lines, each parsed; the last state written for each module.
    static std::map<std::string, std::string> LastStates(const std::string &path)
    {
        // Lines are read in the order they were written and a later state replaces an earlier one,
        // so what remains is where each module ended. Records without a state, such as the closing
        // event of a run, are passed over.
        std::map<std::string, std::string> states;
        for (const std::string &line : Lines(ReadText(path))) {
            // With exceptions off, a broken line comes back as a discarded value. It then fails
            // the test with its text shown, and the remaining lines are still read.
            const json record = json::parse(line, nullptr, false);
            EXPECT_FALSE(record.is_discarded()) << line;
            if (record.is_object() && record.contains("state"))
                states[record["mac"].get<std::string>()] = record["state"].get<std::string>();
        }
        return states;
    }

    // Each test gets a new fixture object and with it a lab of its own: simulators, plans and
    // journals of one test do not reach the next.
    Lab lab{{"10.1.255.254/16"}};
};

} // namespace

// The numbers hang together: 198 + 1 + 1 = 200 planned, and 199 "CHANGE"s, as the absent module is
// sent none. Two modules end unconfirmed for different reasons, one that answers with the wrong
// name and one that does not answer, and the second run must treat only the first of them as worth
// another "CHANGE".
TEST_F(Apply, FleetFromAPoolEveryModuleInItsStateOnceAndAgainOnlyTheOneNotConfirmed)
{
    // 198 modules, one more that cannot store a name, and one planned that is not there.
    const int fleet = lab.StartSim(0, {"--ip", "10.1.0.1", "--count", "198", "--mask",
                                       "255.255.0.0", "--mac", "00:1A:2B:00:10:01"});
    // It takes the rest of a "CHANGE" but not the name, so it ends at its planned address with its
    // old name: the state "different", not "silent".
    const int stubborn = lab.StartSim(0, {"--ip", "10.1.0.250", "--mask", "255.255.0.0", "--mac",
                                          "00:1A:2B:00:20:01", "--ignore-change", "name"});
    const std::string absent = "00:1A:2B:00:30:01";
    std::vector<std::string> macs;
    for (int i = 0; i < 198; ++i)
        macs.push_back(MacText(0x001A2B001001 + i));
    macs.push_back("00:1A:2B:00:20:01");
    macs.push_back(absent);

    // Rows in the reverse of MAC order: the pool goes by MAC all the same.
    std::string csv = "mac,ip,name\r\n";
    for (std::size_t i = macs.size(); i-- > 0;)
        csv += macs[i] + ",,Sala " + std::to_string(i + 1) + "\r\n";
    const std::string plan = WritePlan("fleet.csv", csv);

    // The pool lies apart from the addresses the modules hold now, 10.1.0.x, so no address in it
    // has to be skipped and the numbering stays unbroken.
    const ProcessResult run = RunCli(lab, {"apply", plan, "--pool", "10.1.2.1-10.1.2.254"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const auto lines = Lines(run.out);
    ASSERT_FALSE(lines.empty());
    // rfind with position 0 tests for a prefix. The summary is compared only up to "CHANGEs sent,
    // ", as what follows is left free to vary.
    EXPECT_EQ(lines.back().rfind("Summary: 200 planned, 198 confirmed (0 already as planned), 1 "
                                 "different, 0 silent, 1 absent; 199 CHANGEs sent, ",
                                 0),
              0u)
        << run.out;
    EXPECT_NE(run.err.find("2 planned modules are not confirmed; run the same command again"),
              std::string::npos)
        << run.err;
    // A row per module: where it goes, its state, what is wrong.
    EXPECT_EQ(Row(run.out, macs[0]),
              (Cells{"201", macs[0], "10.1.2.1", "Sala 1", "confirmed", "1"}));
    // The address was taken and only the name differs, so the detail names the name alone.
    EXPECT_EQ(Row(run.out, macs[198]), (Cells{"3", macs[198], "10.1.2.199", "Sala 199", "different",
                                              "1", "name is \"Modulo 1\", planned \"Sala 199\""}));
    // A module that is not there still uses up its place in the pool. Otherwise an address would
    // shift to another module once the absent one turned up.
    EXPECT_EQ(Row(run.out, absent),
              (Cells{"2", absent, "10.1.2.200", "-", "absent", "0", "not found"}));

    // Each module was sent exactly one "CHANGE" (every simulator hears every one), and holds
    // its plan.
    Fence({fleet, stubborn});
    const auto heard = Changes(fleet);
    // The 198 modules and the stubborn one. An entry for any other MAC would raise the count, and
    // the absent one is looked for by name below.
    EXPECT_EQ(heard.size(), 199u);
    for (const auto &[mac, count] : heard)
        EXPECT_EQ(count, 1) << mac;
    EXPECT_EQ(heard.count(absent), 0u);
    EXPECT_EQ(Changes(stubborn), heard);
    // The fence only shows what was sent; this asks the modules what they now hold. A MAC that is
    // missing makes at() throw, which fails the test.
    const auto listed = Listed(199);
    for (int i = 0; i < 198; ++i) {
        const json &module = listed.at(macs[static_cast<std::size_t>(i)]);
        EXPECT_EQ(module["ip"], "10.1.2." + std::to_string(i + 1));
        EXPECT_EQ(module["name"], "Sala " + std::to_string(i + 1));
    }
    EXPECT_EQ(listed.at(macs[198])["ip"], "10.1.2.199");
    EXPECT_EQ(listed.at(macs[198])["name"], "Modulo 1");

    // The journal beside the plan holds each module's last state.
    const auto states = LastStates(plan + ".journal");
    // One more than the modules that were sent something: the absent one is journalled too.
    EXPECT_EQ(states.size(), 200u);
    EXPECT_EQ(states.at(macs[0]), "confirmed");
    EXPECT_EQ(states.at(macs[198]), "different");
    EXPECT_EQ(states.at(absent), "absent");

    // Again: the confirmed modules are left alone, the other one is tried once more.
    const ProcessResult again = RunCli(lab, {"apply", plan, "--pool", "10.1.2.1-10.1.2.254"});
    // Still 1, as the stubborn and the absent module are no nearer to their plan.
    EXPECT_EQ(again.status, 1) << again.out << again.err;
    EXPECT_NE(again.out.find("Summary: 200 planned, 198 confirmed (198 already as planned), 1 "
                             "different, 0 silent, 1 absent; 1 CHANGE sent, "),
              std::string::npos)
        << again.out;
    // The CHANGEs column counts this run's.
    EXPECT_EQ(Row(again.out, macs[0]), (Cells{"201", macs[0], "10.1.2.1", "Sala 1", "confirmed",
                                              "0", "already as planned"}));
    Fence({fleet, stubborn});
    // The logs hold both runs, so the expectation is the first run's counts with one more for the
    // stubborn module: 2 for it, 1 for each of the others.
    auto heardAgain = heard;
    ++heardAgain[macs[198]];
    EXPECT_EQ(Changes(fleet), heardAgain);
}

// Each case is a plan with its options and the complete list of errors it must give. Some errors
// can be found in the text alone, others only by comparing with what the modules hold, and both
// kinds have to come out of a single run. The same simulator serves all the cases, since a refused
// plan changes nothing.
TEST_F(Apply, PlansWithMistakesAreRefusedWholeWithEveryMistakeAndSendNothing)
{
    // Modules 10.1.0.1 to 10.1.0.9 (00:1A:2B:00:00:01 to 09) on a /16.
    const int sim = lab.StartSim(0, {"--ip", "10.1.0.1", "--count", "9", "--mask", "255.255.0.0",
                                     "--mac", "00:1A:2B:00:00:01"});
    // The errors are compared as beginnings of lines, so an entry may stop early where the rest of
    // the message is not the test's matter, as the one for invalid JSON does.
    struct Case
    {
        const char *name;
        std::string plan;
        std::vector<std::string> options;
        std::vector<std::string> errors; // each a whole line of stderr, after the plan's path
    };
    const std::vector<Case> cases = {
        {"every mistake at once: a bad octet hides none",
         "mac,ip,mask\n00:1A:2B:00:00:01,10.1.255.255,\n00:1A:2B:00:00:02,10.1.0.0,\n"
         "00:1A:2B:00:00:03,10.1.4.9,255.0.255.0\n00:1A:2B:00:00:04,10.1.0.256,\n",
         {},
         {":2: error: ip 10.1.255.255 is the broadcast address of 10.1.0.0/16",
          ":3: error: ip 10.1.0.0 is the network address of 10.1.0.0/16",
          ":4: error: mask 255.0.255.0 is not contiguous",
          ":5: error: ip: octet 4 of '10.1.0.256' is greater than 255"}},
        {"values, by the dialog's rules",
         "mac,ip,port,baud,name,protocol,new_mac\n"
         "00:1A:2B:00:00:01,10.1.3.256,,,,,\n"
         "00:1A:2B:00:00:02,,,,,,\n"
         "00:1A:2B:00:00:03,,,,Onze letras,ftp,00:1A:2B:00:00\n"
         "00:1A:2B:00:00:0G,,,,,,\n"
         "00:1A:2B:00:00:04,10.1.3.4\n",
         {},
         {":2: error: ip: octet 4 of '10.1.3.256' is greater than 255",
          ":4: error: name: 'Onze letras' has 11 characters, at most 10 fit",
          ":4: error: protocol: 'ftp' is neither tcp nor udp",
          ":4: error: new_mac: '00:1A:2B:00:00' is not a MAC address (00:1A:2B:3C:4D:5E, "
          "00.1A.2B.3C.4D.5E, 00-1A-2B-3C-4D-5E or 001A2B3C4D5E)",
          ":5: error: mac: '00:1A:2B:00:00:0G' is not a MAC address (00:1A:2B:3C:4D:5E, "
          "00.1A.2B.3C.4D.5E, 00-1A-2B-3C-4D-5E or 001A2B3C4D5E)",
          ":6: error: the row has 2 fields, the header 7"}},
        {"the same MAC twice, however written",
         "mac,name,new_mac\n00:1A:2B:00:00:01,A,\n00-1a-2b-00-00-01,B,\n"
         "00:1A:2B:00:00:02,C,00:1A:2B:00:00:01\n",
         {},
         {":3: error: MAC 00:1A:2B:00:00:01 is planned already on line 2",
          ":4: error: new_mac 00:1A:2B:00:00:01 is planned already on line 2",
          ":4: error: new_mac 00:1A:2B:00:00:01 is held by the module at 10.1.0.1"}},
        // Refused by the rules, but passing where the module holds the value: judged once the
        // sweep has found the module.
        {"values the module does not hold",
         "mac,port,baud\n00:1A:2B:00:00:02,02106,1200\n00:1A:2B:00:00:03,2101,9600\n",
         {},
         {":2: error: port: '02106' is reserved for internal use (2102, 2103 and 2106)",
          ":2: error: baud: '1200' is not one of 2400, 4800, 9600, 19200, 57600"}},
        {"a new MAC another module holds",
         "mac,new_mac\n00:1A:2B:00:00:02,00:1A:2B:00:00:01\n",
         {},
         {":2: error: new_mac 00:1A:2B:00:00:01 is held by the module at 10.1.0.1"}},
        {"the same address twice",
         "mac,ip\n00:1A:2B:00:00:01,10.1.3.1\n00:1A:2B:00:00:02,10.1.3.1\n",
         {},
         {":3: error: ip 10.1.3.1 is planned already on line 2"}},
        {"an address a module keeps",
         "mac,ip,name\n00:1A:2B:00:00:01,10.1.0.9,\n00:1A:2B:00:00:02,10.1.0.3,\n"
         "00:1A:2B:00:00:03,,Fica\n00:1A:2B:00:00:04,10.1.0.1,\n",
         {},
         {":2: error: ip 10.1.0.9 is held by 00:1A:2B:00:00:09, which is not in the plan",
          ":3: error: ip 10.1.0.3 is held by 00:1A:2B:00:00:03, which the plan leaves at that "
          "address"}},
        {"network and broadcast addresses, masks",
         "mac,ip,mask\n00:1A:2B:00:00:02,10.1.4.0,255.255.255.0\n"
         "00:1A:2B:00:00:03,10.1.4.9,255.0.255.0\n00:1A:2B:00:00:04,10.1.4.10,255.255.255.254\n"
         "00:1A:2B:00:00:05,,255.255.255.0\n",
         {},
         {":2: error: ip 10.1.4.0 is the network address of 10.1.4.0/24",
          ":3: error: mask 255.0.255.0 is not contiguous",
          ":4: error: mask 255.255.255.254 leaves no address for a host"}},
        {"the broadcast address of the module's own mask",
         "mac,ip\n00:1A:2B:00:00:01,10.1.255.255\n",
         {},
         {":2: error: ip 10.1.255.255 is the broadcast address of 10.1.0.0/16"}},
        {"a pool too small",
         "mac,name\n00:1A:2B:00:00:01,A\n00:1A:2B:00:00:02,B\n",
         {"--pool", "10.1.3.1-10.1.3.1"},
         {": error: --pool 10.1.3.1-10.1.3.1 holds 1 address, too few for the 2 modules without "
          "an ip"}},
        {"JSON: the module and its line",
         "{\n  \"schema\": 1,\n  \"modules\": [\n    {\n      \"mac\": \"00:1A:2B:00:00:01\",\n"
         "      \"firmware\": \"1.05\",\n      \"serverPort\": 2103,\n      \"colour\": \"red\"\n"
         "    },\n    {\"mac\": \"00:1A:2B:00:00:02\", \"protocol\": 0, \"ip\": \"10.1.0.9\"}\n"
         "  ]\n}\n",
         {},
         // Every mistake in one run: those the modules' values show as well.
         {":4: module 1: error: unknown key 'colour'",
          ":4: module 1: error: serverPort: '2103' is reserved for internal use (2102, 2103 and "
          "2106)",
          ":10: module 2: error: protocol: 0 is neither 1 (tcp) nor 2 (udp)",
          ":10: module 2: error: ip 10.1.0.9 is held by 00:1A:2B:00:00:09, which is not in the "
          "plan"}},
        {"JSON: what needs the modules",
         "{\n  \"schema\": 1,\n  \"modules\": [\n    {\n      \"mac\": \"00:1A:2B:00:00:01\",\n"
         "      \"firmware\": \"1.05\",\n      \"serverPort\": 2103\n"
         "    },\n    {\"mac\": \"00:1A:2B:00:00:02\", \"protocol\": 0, \"ip\": \"10.1.0.9\"}\n"
         "  ]\n}\n",
         {},
         {":4: module 1: error: serverPort: '2103' is reserved for internal use (2102, 2103 and "
          "2106)",
          ":9: module 2: error: protocol: 0 is neither 1 (tcp) nor 2 (udp)",
          ":9: module 2: error: ip 10.1.0.9 is held by 00:1A:2B:00:00:09, which is not in the "
          "plan"}},
        {"JSON that is not a plan",
         "{\"schema\": 1, \"modules\": [\n{\"mac\": }]}",
         {},
         {":2: error: not valid JSON: "}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        // The index gives each case its own file, so the look for a journal further down cannot
        // find another case's. A plan that begins with '{' is written as .json, the others as
        // .csv.
        const std::string plan =
            WritePlan("plan" + std::to_string(i) + (c.plan[0] == '{' ? ".json" : ".csv"), c.plan);
        std::vector<std::string> args{"apply", plan};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProcessResult run = RunCli(lab, args);
        EXPECT_EQ(run.status, 2) << run.out << run.err;
        const auto lines = Lines(run.err);
        for (const std::string &error : c.errors) {
            // The order of the errors is left open: each one is looked for among all the lines.
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                    [&](const std::string &line) {
                                        return line.rfind("netvia-cli: " + plan + error, 0) == 0;
                                    }))
                << "missing: " << error << "\n"
                << run.err;
        }
        // Every error is one line; nothing else is reported but the count.
        ASSERT_FALSE(lines.empty());
        // The count closes the list from the other side. The loop above finds what is missing,
        // this finds an error too many: a case with four errors must print five lines, the last
        // being the total.
        EXPECT_EQ(lines.size(), c.errors.size() + 1) << run.err;
        EXPECT_NE(lines.back().find("in the plan; nothing was sent"), std::string::npos);
        EXPECT_EQ(run.out, "");
        // A refused plan must not leave a journal behind, or a later run of the corrected plan
        // would find one to resume from.
        EXPECT_FALSE(std::ifstream(plan + ".journal").good());
    }
    // One fence after the last case is enough, because the log keeps everything from the first
    // case on.
    Fence({sim});
    EXPECT_TRUE(Changes(sim).empty());
}

// The three rows cover the three groups of the output: a module that would change, one that holds
// its values already and one that is not found. Stdout and stderr are compared whole, so any
// change of wording, order or spacing fails here.
TEST_F(Apply, DryRunShowsWhatWouldChangeAndSendsNothing)
{
    const int sim = lab.StartSim(0, {"--ip", "10.1.0.1", "--count", "2", "--mask", "255.255.0.0",
                                     "--mac", "00:1A:2B:00:00:01", "--name", "Modulo %n"});
    // An empty cell plans nothing: the first row leaves the mask empty and no mask line is
    // expected for it. The second row spells out values the module has already, so it belongs
    // under "Already as planned".
    const std::string plan =
        WritePlan("site.csv", "mac,ip,mask,gateway,name,port\n"
                              "00:1A:2B:00:00:01,10.1.3.1,,10.9.0.1,Prensa,4001\n"
                              "00:1A:2B:00:00:02,10.1.0.2,255.255.0.0,,Modulo 2,2101\n"
                              "00:1A:2B:00:00:07,10.1.3.7,,,,\n");
    const ProcessResult run = RunCli(lab, {"apply", plan, "--dry-run"});
    // A module that is not found does not make a dry run fail, whereas in a real run it counts as
    // not confirmed and gives 1.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Plan " + plan +
                           ": 3 modules, 2 found.\n"
                           "00:1A:2B:00:00:01 (line 2) at 10.1.0.1\n"
                           "  ip          10.1.0.1 -> 10.1.3.1\n"
                           "  gateway     0.0.0.0 -> 10.9.0.1\n"
                           "  serverPort  2101 -> 4001\n"
                           "  name        \"Modulo 1\" -> \"Prensa\"\n"
                           "Already as planned (1):\n"
                           "  00:1A:2B:00:00:02 (line 3) at 10.1.0.2\n"
                           "Not found (1):\n"
                           "  00:1A:2B:00:00:07 (line 4)\n"
                           "Dry run: 1 module would get a CHANGE; nothing sent.\n");
    // The gateway is a warning found with the module's own mask.
    EXPECT_EQ(run.err, "netvia-cli: " + plan +
                           ":2: warning: gateway 10.9.0.1 is outside the module's network "
                           "10.1.0.0/16\n");
    // Without the fence an empty count could simply mean that the log had not caught up yet.
    Fence({sim});
    EXPECT_TRUE(Changes(sim).empty());
    EXPECT_FALSE(std::ifstream(plan + ".journal").good());
}

// The run is killed with some modules changed, perhaps without the program having learned of it,
// and some untouched. The second run has to tell them apart by what the modules hold, because
// sending again to a module that is already done would show as a second "CHANGE" in the log.
TEST_F(Apply, RunKilledWhileSendingResumesFromItsJournalWithOneChangePerModule)
{
    // Half the modules get a new MAC too: once changed they answer only to it.
    constexpr int Count = 60;
    const int sim = lab.StartSim(0, {"--ip", "10.1.0.1", "--count", std::to_string(Count), "--mask",
                                     "255.255.0.0", "--mac", "00:1A:2B:00:00:01"});
    std::string csv = "mac,ip,name,new_mac\n";
    for (int i = 0; i < Count; ++i) {
        // Odd indexes get a new MAC, even ones an empty cell. For i = 1 the row goes from
        // 00:1A:2B:00:00:02 to 00:1A:2B:00:A0:02, which the resumed run has to recognise as the
        // same module.
        csv += MacText(0x001A2B000001 + i) + ",10.1.5." + std::to_string(i + 1) + ",Posto " +
               std::to_string(i + 1) + "," + (i % 2 ? MacText(0x001A2B00A001 + i) : std::string()) +
               "\n";
    }
    const std::string plan = WritePlan("posts.csv", csv);
    const std::string journal = lab.Directory() + "/posts.journal";

    {
        // The low rate spreads the sends out, so that the kill falls between them. The block
        // bounds the child's life: its end is where the program is killed.
        ChildProcess first(lab.PcNamespace(),
                           {CliPath(), "apply", plan, "--rate", "20", "--journal", journal},
                           lab.Directory());
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        // Waits for the simulator to have heard ten modules' "CHANGE"s, not for a fixed time, so a
        // slow machine does not move the kill to before the first send. The deadline only keeps a
        // run that sends nothing from hanging the test.
        while (Changes(sim).size() < 10 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms); // the log is the event
        ASSERT_GE(Changes(sim).size(), 10u);
    } // killed (SIGKILL) here, part-way through its sends
    // Datagrams sent just before the kill may still be on their way to the log, so the count is
    // taken after a fence.
    Fence({sim});
    const std::size_t before = Changes(sim).size();
    // Had all 60 gone out already there would be nothing to resume, and the rest of the test would
    // prove nothing.
    ASSERT_LT(before, std::size_t(Count));
    // Every line it wrote reads back; a crash in the middle of a write leaves a torn line.
    const auto states = LastStates(journal);
    // Modules that had not been sent anything when the program died must have a state as well, so
    // all 60 are expected although fewer were changed.
    EXPECT_GE(states.size(), std::size_t(Count));
    // Cut off inside a string and without a newline, like a write that stopped in the middle. It
    // is added after the check above, as LastStates fails on a line it cannot parse.
    std::ofstream(journal, std::ios::app) << R"({"at":"2026-01-01T00:00:00.000Z","mac":"00:1A)";

    const ProcessResult resumed =
        RunCli(lab, {"apply", plan, "--rate", "1000", "--journal", journal});
    EXPECT_EQ(resumed.status, 0) << resumed.out << resumed.err;
    // The two numbers must add up to 60. If 12 modules had heard their "CHANGE" before the kill,
    // the summary reads "60 confirmed (12 already as planned)" and "48 CHANGEs sent".
    EXPECT_NE(resumed.out.find("Summary: 60 planned, 60 confirmed (" + std::to_string(before) +
                               " already as planned), 0 different, 0 silent, 0 absent; " +
                               std::to_string(Count - before) + " CHANGEs sent"),
              std::string::npos)
        << resumed.out;
    EXPECT_NE(resumed.err.find("Journal " + journal + ": 1 run before"), std::string::npos)
        << resumed.err;

    // No module heard a "CHANGE" once it held its plan: exactly one each.
    Fence({sim});
    const auto changes = Changes(sim);
    // The log covers both runs and is keyed by the MAC a "CHANGE" was addressed to. A second one
    // sent to a module under its new MAC would not raise a count but add a key, so the number of
    // keys matters as much as the counts below.
    EXPECT_EQ(changes.size(), std::size_t(Count));
    for (const auto &[mac, count] : changes)
        EXPECT_EQ(count, 1) << mac;
    const auto listed = Listed(Count);
    for (int i = 0; i < Count; ++i) {
        // The same choice as in the plan: odd indexes are listed under their new MAC, even ones
        // under the old.
        const std::string mac = MacText((i % 2 ? 0x001A2B00A001 : 0x001A2B000001) + i);
        ASSERT_TRUE(listed.count(mac)) << mac;
        EXPECT_EQ(listed.at(mac)["ip"], "10.1.5." + std::to_string(i + 1));
    }
    // The journal: the torn line stays apart, every module ends confirmed.
    const auto lines = Lines(ReadText(journal));
    // Exactly one line may be unreadable, the one added by hand. More would mean that a run left
    // or caused another.
    const auto torn = std::count_if(lines.begin(), lines.end(), [](const std::string &line) {
        return json::parse(line, nullptr, false).is_discarded();
    });
    EXPECT_EQ(torn, 1);
    // The same reading as LastStates does, but passing over the torn line instead of failing on
    // it.
    std::map<std::string, std::string> last;
    for (const std::string &line : lines) {
        const json record = json::parse(line, nullptr, false);
        if (record.is_object() && record.contains("state"))
            last[record["mac"].get<std::string>()] = record["state"].get<std::string>();
    }
    // Still one key per module: a module that changed its MAC must not appear in the journal under
    // both.
    EXPECT_EQ(last.size(), std::size_t(Count));
    for (const auto &[mac, state] : last)
        EXPECT_EQ(state, "confirmed") << mac;
    EXPECT_EQ(json::parse(lines.back())["event"], "end");
}

// Only the first module is there when the run starts. The second is started once the run is seen
// to be sending, so it can be found only if the program keeps looking for absent modules.
TEST_F(Apply, WaitAbsentProvisionsAModulePluggedInLater)
{
    const int early = lab.StartSim(
        0, {"--ip", "10.1.0.1", "--mask", "255.255.0.0", "--mac", "00:1A:2B:00:00:01"});
    const std::string plan = WritePlan("bench.csv", "mac,ip,name\n"
                                                    "00:1A:2B:00:00:01,10.1.6.1,Bancada 1\n"
                                                    "00:1A:2B:00:00:02,10.1.6.2,Bancada 2\n");
    ChildProcess run(lab.PcNamespace(), {CliPath(), "apply", plan, "--wait-absent", "30"},
                     lab.Directory());
    // The first "CHANGE" in the log shows that the run found its modules and went to work without
    // the second one. Starting the late simulator earlier could let the first sweep find it, and
    // the wait would go untested.
    ASSERT_TRUE(lab.WaitForLog(early, ChangeHexPrefix, 10s));
    // Plugged in once the first is done; the run ends as soon as it is confirmed too.
    const int late = lab.StartSim(
        0, {"--ip", "10.1.0.2", "--mask", "255.255.0.0", "--mac", "00:1A:2B:00:00:02"});
    // Shorter than the 30 given to --wait-absent: a run that sat out its whole wait, instead of
    // ending when the last module was confirmed, would fail here.
    EXPECT_EQ(run.Wait(25s), 0) << run.Stdout() << run.Stderr();
    EXPECT_LT(run.EndedAt() - run.StartedAt(), 25.0);
    EXPECT_EQ(Row(run.Stdout(), "00:1A:2B:00:00:02"),
              (Cells{"3", "00:1A:2B:00:00:02", "10.1.6.2", "Bancada 2", "confirmed", "1"}))
        << run.Stdout();
    Fence({early, late});
    // Every module hears every "CHANGE"; the late one heard only its own.
    EXPECT_EQ(Changes(early),
              (std::map<std::string, int>{{"00:1A:2B:00:00:01", 1}, {"00:1A:2B:00:00:02", 1}}));
    // The late simulator was not running when the first module's "CHANGE" went out, so unlike the
    // early one it has a single entry.
    EXPECT_EQ(Changes(late), (std::map<std::string, int>{{"00:1A:2B:00:00:02", 1}}));
    EXPECT_EQ(LastStates(plan + ".journal"),
              (std::map<std::string, std::string>{{"00:1A:2B:00:00:01", "confirmed"},
                                                  {"00:1A:2B:00:00:02", "confirmed"}}));
}

// A round trip: what discover writes, apply must read back without finding a difference. A form
// that lost a leading zero, a separator or the name's padding on the way would show as a module to
// change.
TEST_F(Apply, EveryExportedFormReadsBackAsAPlanThatChangesNothing)
{
    const int sim = lab.StartSim(0, {"--ip", "10.1.0.1", "--mask", "255.255.0.0", "--count", "3",
                                     "--mac", "00:1A:2B:00:00:01"});
    // A name padded with NULs, as some modules keep it.
    const int padded = lab.StartSim(0, {"--ip", "10.1.0.9", "--mask", "255.255.0.0", "--mac",
                                        "00:1A:2B:00:00:09", "--name-hex", "4C696E68610000000000"});
    // The comma, the semicolon with a byte order mark, the tab, and JSON.
    const std::vector<std::vector<std::string>> forms = {
        {"--csv"}, {"--csv", "--sep", ";", "--bom"}, {"--csv", "--sep", "tab"}, {"--json"}};
    for (const auto &form : forms) {
        // Joins the options into a file name of its own for each form, for example
        // "site--csv--sepsemicolon--bom.csv"; the semicolon is spelled out to keep it out of the
        // path.
        std::string name = "site";
        for (const auto &word : form)
            name += word == ";" ? "semicolon" : word;
        SCOPED_TRACE(name);
        std::vector<std::string> args{"discover", "--expect", "4"};
        args.insert(args.end(), form.begin(), form.end());
        const ProcessResult exported = RunCli(lab, args);
        // If the export failed, its output is no plan and the steps after it would only add
        // misleading failures.
        ASSERT_EQ(exported.status, 0) << exported.err;
        // Stdout goes to the file byte for byte, the byte order mark included, as a shell's
        // redirection would leave it.
        const std::string plan =
            WritePlan(name + (form.front() == "--json" ? ".json" : ".csv"), exported.out);
        const ProcessResult dry = RunCli(lab, {"apply", plan, "--dry-run"});
        EXPECT_EQ(dry.status, 0) << dry.out << dry.err;
        EXPECT_NE(dry.out.find("Dry run: 0 modules would get a CHANGE; nothing sent."),
                  std::string::npos)
            << dry.out << dry.err;
        // And applied: every module as it was, nothing sent.
        const ProcessResult applied = RunCli(lab, {"apply", plan});
        EXPECT_EQ(applied.status, 0) << applied.out << applied.err;
        EXPECT_NE(applied.out.find("4 confirmed (4 already as planned)"), std::string::npos)
            << applied.out;
    }
    // After all the forms, so neither the dry runs nor the real ones may have sent a "CHANGE" in
    // any of them.
    Fence({sim, padded});
    EXPECT_TRUE(Changes(sim).empty());
    EXPECT_TRUE(Changes(padded).empty());
}

// Two encodings of accented names, each plan for one of the two modules. The first name has 9
// characters but 11 bytes in UTF-8, so it fits the limit of 10 only when characters are counted;
// the second has exactly 10.
TEST_F(Apply, PlanSavedByASpreadsheetInPortugueseApplies)
{
    const int sim = lab.StartSim(0, {"--ip", "10.1.0.1", "--mask", "255.255.0.0", "--count", "2",
                                     "--mac", "00:1A:2B:00:00:01"});
    // Excel in pt-BR: ';', CRLF, a byte order mark and an empty last column; and the same plan
    // in Windows-1252, as an older spreadsheet saves it.
    const std::string utf8 = WritePlan(
        "ptbr.csv", "\xEF\xBB\xBFmac;ip;name;port;baud;\r\n"
                    "00:1A:2B:00:00:01;10.1.0.21;Esta\xC3\xA7\xC3\xA3o 1;4001;19200;\r\n");
    // The byte C7 is "Ç" in Windows-1252. In UTF-8 it would begin a sequence of two bytes, and the
    // ';' after it cannot continue one, so the text is not valid UTF-8 and has to be read the
    // other way.
    const std::string cp1252 = WritePlan(
        "cp1252.csv", "mac;ip;name;port;baud\r\n00:1A:2B:00:00:02;10.1.0.22;Caldeira-\xC7;4002;"
                      "19200\r\n");
    const ProcessResult first = RunCli(lab, {"apply", utf8});
    EXPECT_EQ(first.status, 0) << first.out << first.err;
    const ProcessResult second = RunCli(lab, {"apply", cp1252});
    EXPECT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_NE(second.err.find("netvia-cli: " + cp1252 +
                              ": warning: the plan is not UTF-8 text; read as Windows-1252"),
              std::string::npos)
        << second.err;
    const auto listed = Listed(2);
    EXPECT_EQ(listed.at("00:1A:2B:00:00:01")["name"], "Esta\xC3\xA7\xC3\xA3o 1");
    EXPECT_EQ(listed.at("00:1A:2B:00:00:01")["serverPort"], 4001);
    // The listing is JSON and therefore UTF-8: the single byte C7 of the plan comes back as the
    // two bytes C3 87, which shows that it was converted on reading and not passed through.
    EXPECT_EQ(listed.at("00:1A:2B:00:00:02")["name"], "Caldeira-\xC3\x87");
    EXPECT_EQ(listed.at("00:1A:2B:00:00:02")["ip"], "10.1.0.22");
    (void)sim;
}

// Two ways an address can be taken already, by the PC and by a module outside the plan, each tried
// where it matters: written in a row, where it is an error, and inside a pool, where it is passed
// over.
TEST_F(Apply, AddressesOfThePcAndOfOtherModulesAreNotGiven)
{
    const int planned = lab.StartSim(
        0, {"--ip", "10.1.0.1", "--mask", "255.255.0.0", "--mac", "00:1A:2B:00:00:01"});
    const int other = lab.StartSim(
        0, {"--ip", "10.1.0.100", "--mask", "255.255.0.0", "--mac", "00:1A:2B:00:00:99"});
    // The PC's own address in a row: refused, also in a dry run, unless --force.
    const std::string pcRow = WritePlan("pc.csv", "mac,ip\n00:1A:2B:00:00:01,10.1.255.254\n");
    const ProcessResult refused = RunCli(lab, {"apply", pcRow, "--dry-run"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("ip 10.1.255.254 is this PC's address (--force sends it anyway)"),
              std::string::npos)
        << refused.err;
    // Forced only as a dry run: the point is that the plan is accepted, and giving a module the
    // PC's own address would disturb the rest of the test.
    const ProcessResult forced = RunCli(lab, {"apply", pcRow, "--dry-run", "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    // A pool of the PC's address alone has none to give.
    const std::string pooled = WritePlan("pool.csv", "mac,ip\n00:1A:2B:00:00:01,\n");
    // The pool is not empty as written but holds one address, the PC's, so the module without an
    // ip is left with none. With --json the error is a document on stdout, and its code matches
    // the exit status.
    const ProcessResult onlyPc =
        RunCli(lab, {"apply", pooled, "--pool", "10.1.255.254-10.1.255.254", "--json"});
    EXPECT_EQ(onlyPc.status, 2);
    EXPECT_EQ(json::parse(onlyPc.out)["error"]["code"], 2) << onlyPc.out;
    // A pool that starts at another module's address skips it.
    const ProcessResult run = RunCli(lab, {"apply", pooled, "--pool", "10.1.0.100-10.1.0.110"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(Listed(2).at("00:1A:2B:00:00:01")["ip"], "10.1.0.101");
    Fence({planned, other});
    // Each simulator hears every "CHANGE"; one went out, addressed to the planned module.
    EXPECT_EQ(Changes(planned), (std::map<std::string, int>{{"00:1A:2B:00:00:01", 1}}));
    EXPECT_EQ(Changes(other), Changes(planned));
}

// Hosts that are no modules (they answer no sweep) hold 10.1.0.77 and 10.1.0.78 on the segment:
// a row moving a module to one is refused with the holder's MAC, in a dry run too, unless
// --force. Addresses a listed module answers from are the plan's matter, not the probe's:
// modules may trade them.
TEST_F(Apply, AnAddressAnotherHostOfTheSegmentHoldsIsRefusedUnlessForced)
{
    const int sim = lab.StartSim(0, {"--ip", "10.1.0.1", "--count", "3", "--mask", "255.255.0.0",
                                     "--mac", "00:1A:2B:00:00:01"});
    // Plain addresses without a simulator behind them: they answer ARP but no sweep, so only a
    // probe can tell that they are taken.
    lab.AddAddress(0, "10.1.0.77/16");
    lab.AddAddress(0, "10.1.0.78/16");
    // The third row has no ip and so nothing to refuse. It is there to show that one bad address
    // holds back the whole plan, and that the forced run changes this module along with the
    // others.
    const std::string plan =
        WritePlan("host.csv", "mac,ip,name\n00:1A:2B:00:00:01,10.1.0.77,\n"
                              "00:1A:2B:00:00:02,10.1.0.78,\n00:1A:2B:00:00:03,,Fica\n");
    // The dry run comes first, but the order does not matter: both are refused, so neither leaves
    // a module changed for the other.
    for (const bool dryRun : {true, false}) {
        SCOPED_TRACE(dryRun ? "dry run" : "run");
        std::vector<std::string> args{"apply", plan, "--json"};
        if (dryRun)
            args.push_back("--dry-run");
        const ProcessResult refused = RunCli(lab, args);
        EXPECT_EQ(refused.status, 2) << refused.out << refused.err;
        for (const std::string row : {":2: error: ip 10.1.0.77", ":3: error: ip 10.1.0.78"}) {
            // The position is kept so that the search below starts inside this row's message and
            // does not pass on the strength of an earlier one. The holder's MAC between the two
            // pieces of text is not compared.
            const std::size_t at =
                refused.err.find(plan + row + " is held by another host on the segment (");
            ASSERT_NE(at, std::string::npos) << refused.err;
            EXPECT_NE(
                refused.err.find(" answered an ARP probe on pc0) (--force sends it anyway)\n", at),
                std::string::npos)
                << refused.err;
        }
        // The reason is in the error document too, where the Ansible collection reads it.
        const json error = json::parse(refused.out)["error"];
        EXPECT_EQ(error["code"], 2);
        // Searches the whole error object as text, so it does not matter in which of its fields
        // the reason stands.
        EXPECT_NE(error.dump().find("is held by another host on the segment"), std::string::npos)
            << error.dump();
    }
    Fence({sim});
    EXPECT_TRUE(Changes(sim).empty());

    // Trading addresses among listed modules, or moving one off the PC's networks, is no
    // stranger's business; the second is told with the way back.
    const std::string trade = WritePlan("trade.csv", "mac,ip,mask\n00:1A:2B:00:00:01,10.1.0.2,\n"
                                                     "00:1A:2B:00:00:02,10.1.0.1,\n"
                                                     "00:1A:2B:00:00:03,10.9.0.5,255.255.255.0\n");
    const ProcessResult traded = RunCli(lab, {"apply", trade, "--dry-run"});
    EXPECT_EQ(traded.status, 0) << traded.out << traded.err;
    EXPECT_EQ(traded.err.find("ARP"), std::string::npos) << traded.err;
    EXPECT_NE(traded.err.find(trade + ":4: warning: ip 10.9.0.5 is on none of this PC's "
                                      "networks: "),
              std::string::npos)
        << traded.err;
    EXPECT_NE(traded.err.find("give this PC an address in 10.9.0.0/24"), std::string::npos)
        << traded.err;

    const ProcessResult forced = RunCli(lab, {"apply", plan, "--force", "--timeout", "3000"});
    EXPECT_EQ(forced.status, 0) << forced.out << forced.err;
    EXPECT_NE(forced.err.find(plan + ":2: warning: ip 10.1.0.77 is held by another host on the "
                                     "segment ("),
              std::string::npos)
        << forced.err;
    // With --force the refusal turns into a warning that still names the holder, so the user is
    // told what was overridden.
    EXPECT_NE(forced.err.find("; going ahead (--force)"), std::string::npos) << forced.err;
    Fence({sim});
    // One each, and these are the forced run's: the count was empty after the refusals and the
    // trade was a dry run.
    EXPECT_EQ(Changes(sim),
              (std::map<std::string, int>{
                  {"00:1A:2B:00:00:01", 1}, {"00:1A:2B:00:00:02", 1}, {"00:1A:2B:00:00:03", 1}}));
}

// An octet of 300 is wrong whatever the modules hold, so the plan can be refused without asking
// them. That is stricter than the plans refused above, some of which need a sweep before they can
// be judged.
TEST_F(Apply, PlanWithOnlySyntaxErrorsSendsNothingAtAll)
{
    const int sim = lab.StartSim(
        0, {"--ip", "10.1.0.1", "--mask", "255.255.0.0", "--mac", "00:1A:2B:00:00:01"});
    const std::string plan = WritePlan("broken.csv", "mac,ip\n00:1A:2B:00:00:01,10.1.0.300\n");
    const ProcessResult run = RunCli(lab, {"apply", plan, "--json"});
    EXPECT_EQ(run.status, 2);
    const json document = json::parse(run.out);
    EXPECT_EQ(document["schema"], 1);
    EXPECT_EQ(document["error"]["code"], 2);
    EXPECT_EQ(document["error"]["message"], "1 error in the plan; nothing was sent");
    Fence({sim});
    // Counts every datagram in the log, not only "CHANGE"s, which is why Changes would not do
    // here: it would overlook a sweep.
    EXPECT_TRUE(ParseLog(lab.LogLines(sim)).size() == 1u) << "only the fence: not even a SETUP";
}

// The same command is run three times over one journal: stopped by SIGINT, stopped by SIGTERM,
// then left to finish. The second run therefore starts with earlier work behind it, and its
// messages have to keep that work apart from its own.
TEST_F(Apply, InterruptedRunSaysWhereItStoodJournalsItAndResumes)
{
    constexpr int Count = 40;
    const int sim = lab.StartSim(0, {"--ip", "10.1.0.1", "--count", std::to_string(Count), "--mask",
                                     "255.255.0.0", "--mac", "00:1A:2B:00:00:01"});
    std::string csv = "mac,ip\n";
    for (int i = 0; i < Count; ++i)
        csv += MacText(0x001A2B000001 + i) + ",10.1.6." + std::to_string(i + 1) + "\n";
    const std::string plan = WritePlan("line.csv", csv);
    const std::string journal = plan + ".journal";
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
        ChildProcess run(lab.PcNamespace(), {CliPath(), "apply", plan, "--rate", "10"},
                         lab.Directory());
        // Earlier rounds are in the log already, so progress is measured from here. Waiting for
        // three more modules means that the signal finds a run that has sent something.
        const std::size_t start = Changes(sim).size();
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (Changes(sim).size() < start + 3 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        run.Signal(signal);
        // The shell's convention for a program ended by a signal: 130 for SIGINT, 143 for SIGTERM.
        EXPECT_EQ(run.Wait(), 128 + signal) << run.Stderr();
        const std::string err = run.Stderr();
        EXPECT_NE(err.find(" sent, "), std::string::npos) << err;
        EXPECT_NE(err.find(" pending: run the same command again to resume"), std::string::npos)
            << err;
        for (const std::string &line : Lines(err))
            EXPECT_EQ(line.rfind("netvia-cli: ", 0), 0u) << line;
        const auto lines = Lines(ReadText(journal));
        // back() on an empty list is undefined, so a missing journal has to stop the test here.
        ASSERT_FALSE(lines.empty());
        const json last = json::parse(lines.back());
        EXPECT_EQ(last["event"], "interrupted");
        EXPECT_EQ(last["signal"], signal == SIGINT ? "SIGINT" : "SIGTERM");
        // This run's CHANGEs, and what came of them, apart from what earlier runs did.
        EXPECT_LE(last["confirmed"].get<int>() + last["pending"].get<int>(),
                  last["changesSent"].get<int>())
            << last;
        // Only the second round has a run before it, so only then must the journal and the message
        // count earlier "CHANGE"s separately.
        if (signal == SIGTERM) {
            EXPECT_GT(last["earlierChanges"].get<int>(), 0) << last;
            EXPECT_NE(err.find("interrupted (SIGTERM): earlier runs sent "), std::string::npos)
                << err;
            EXPECT_NE(err.find("; this run: "), std::string::npos) << err;
        }
    }
    // The same command finishes the job; each module counts this run's CHANGEs.
    const ProcessResult resumed = RunCli(lab, {"apply", plan, "--rate", "1000", "--json"});
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    const json report = json::parse(resumed.out);
    for (const json &module : report["modules"]) {
        EXPECT_TRUE(module["seen"].is_object()) << module;
        // At most one in this run, and 0 for a module that already held its plan. The total over
        // the three runs is not limited here.
        EXPECT_LE(module["changes"].get<int>(), 1) << module;
    }
}

// A plan as Excel and Calc save it: the separator line, a notes column, and a name the
// spreadsheet took for a number (0012 became 12): read, the column told and left out, the
// module's name kept unless --force.
TEST_F(Apply, SpreadsheetsExtrasAreToldAndANameTakenForANumberIsKept)
{
    // The leading zeros are the point: read as a number, "0012" becomes 12, and the plan's cell
    // then looks like a new name although nobody chose one.
    const int sim = lab.StartSim(0, {"--ip", "10.1.0.1", "--mask", "255.255.0.0", "--mac",
                                     "00:1A:2B:00:00:01", "--name", "0012"});
    const std::string plan = WritePlan("excel.csv", "sep=;\r\nmac;name;Observa\xC3\xA7\xC3\xB5" "es\r\n"
                                                    "00:1A:2B:00:00:01;12;trocar\r\n");
    const ProcessResult run = RunCli(lab, {"apply", plan, "--dry-run"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(":2: warning: column 'Observa\xC3\xA7\xC3\xB5" "es' is ignored"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(":3: warning: name '12' is what a spreadsheet makes of the module's "
                           "name '0012' read as a number; the name is kept"),
              std::string::npos)
        << run.err;
    // With --force the cell is taken at its word, and the warning says so.
    const ProcessResult forced = RunCli(lab, {"apply", plan, "--dry-run", "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_NE(forced.err.find("renamed anyway (--force)"), std::string::npos) << forced.err;
    Fence({sim});
    EXPECT_TRUE(Changes(sim).empty());
}

// The checks' table of cases (tests/inventory/CheckCases.h), each a one-row plan through
// apply --dry-run: the verdict set --dry-run and the window give too.
TEST(ApplyChecks, EveryCaseOfTheChecksTableGetsItsVerdict)
{
    using netvia::inventory::Verdict;
    // A plain test without the Apply fixture, so it builds its own lab, and uses SendFence, which
    // enters the PC's namespace itself instead of relying on SetUp.
    Lab lab{{"192.168.10.1/24"}};
    const int sim = lab.StartSim(0, {"--ip", "192.168.10.50", "--mac", "00:1A:2B:3C:4D:01",
                                     "--count", "2", "--port", "2101"});
    for (std::size_t i = 0; i < CheckCases().size(); ++i) {
        const CheckCase &c = CheckCases()[i];
        SCOPED_TRACE(c.name);
        // The row always names the simulator's first module; the case's options supply the other
        // columns.
        std::string header = "mac", row = "00:1A:2B:3C:4D:01";
        // Taken by value, since the option is rewritten below and the table of cases must stay as
        // it is for its other users.
        for (auto [option, value] : c.values) {
            // Turns an option into a column name by dropping the two dashes in front and making
            // the inner ones underscores: "--new-mac" becomes "new_mac". The value is written
            // without quotes, so it must not contain a comma.
            option = option.substr(2);
            std::replace(option.begin(), option.end(), '-', '_');
            header += "," + option;
            row += "," + value;
        }
        const std::string plan = lab.Directory() + "/case" + std::to_string(i) + ".csv";
        std::ofstream(plan) << header << "\n" << row << "\n";
        const ProcessResult run = RunCli(lab, {"apply", plan, "--dry-run"});
        // No verdict and Warn both let the plan through with status 0. Comparing the two
        // conditions tests both directions at once: a warning must be there for Warn and must not
        // be there for a case without a verdict.
        if (!c.verdict || *c.verdict == Verdict::Warn) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err.find(": warning: ") != std::string::npos, c.verdict.has_value())
                << run.err;
        } else {
            // The remaining verdicts refuse with 2. Only Ask may be overridden, so "--force" must
            // be mentioned for it and must not be for the others.
            EXPECT_EQ(run.status, 2) << run.err;
            EXPECT_EQ(run.err.find("--force") != std::string::npos, *c.verdict == Verdict::Ask)
                << run.err;
        }
    }
    // The broadcast address of the lab's /24. The log line is matched by destination and payload
    // together, in the order ParseLog reads them.
    SendFence(lab, "192.168.10.255");
    ASSERT_TRUE(lab.WaitForLog(sim, std::string("192.168.10.255 ") + FenceHex));
    // Read only after the fence is in the log, so it covers the dry runs of every case in the
    // table.
    for (const Received &r : ParseLog(lab.LogLines(sim)))
        EXPECT_NE(r.hex.rfind(ChangeHexPrefix, 0), 0u);
}
