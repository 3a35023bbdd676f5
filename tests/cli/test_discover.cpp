// netvia-cli discover against simulated modules on two LAN segments: every output format read
// back, when the sweep ends, extra targets, and a taken port.

#include "CliLab.h"
#include "discovery/UdpEndpoint.h"
#include "protocol/Datagram.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <set>
#include <thread>

using namespace netvia::test;
using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

namespace {

// What each simulated module must be listed with, by MAC.
struct Expected
{
    // nameHex is the name field as ten bytes in hex, with unused places filled by spaces (20):
    // "Linha-1" has seven characters, so its hex ends in 202020. name is the same field as UTF-8
    // text without that padding.
    std::string ip, mask, gateway, name, nameHex;
    // protocol is the number the module reports. CheckModule expects the name "tcp" for 1, "udp"
    // for 2 and an empty text for anything else.
    int serverPort, baudRate, protocol;
    bool onPcNetwork;
    std::string interface; // the PC's card it answers on
};

// The table is both the source of expected values and, through its size, the number of modules the
// tests count on. A module started in SetUpTestSuite needs an entry here, and an entry here needs
// a module there, or the count checks fail.
const std::map<std::string, Expected> &Modules()
{
    // The name holding a NUL is built with an explicit length of 6. From a plain literal
    // std::string would stop at the NUL and lose the "c" behind it.
    static const std::map<std::string, Expected> modules = {
        {"00:1A:2B:00:01:01",
         {"192.168.10.50", "255.255.255.0", "0.0.0.0", "Linha-1", "4C696E68612D31202020", 2101,
          9600, 1, true, "pc0"}},
        {"00:1A:2B:00:01:02",
         {"192.168.10.51", "255.255.255.0", "0.0.0.0", "Linha-2", "4C696E68612D32202020", 2101,
          9600, 1, true, "pc0"}},
        {"00:1A:2B:00:01:03",
         {"192.168.10.52", "255.255.255.0", "0.0.0.0", "Linha-3", "4C696E68612D33202020", 2101,
          9600, 1, true, "pc0"}},
        // A comma, a quote and a NUL in the name.
        {"00:1A:2B:00:01:10",
         {"192.168.10.70", "255.255.255.0", "0.0.0.0", std::string("a,\"b\0c", 6),
          "612C2262006320202020", 2101, 9600, 1, true, "pc0"}},
        // Not on the PC's networks; answers by broadcast.
        {"00:1A:2B:00:03:01",
         {"172.16.5.9", "255.255.255.0", "0.0.0.0", "Outra", "4F757472612020202020", 2101, 9600, 0,
          false, "pc0"}},
        // Second segment; the name holds Windows-1252 bytes (the euro sign is 0x80).
        {"00:1A:2B:00:02:01",
         {"10.20.0.50", "255.255.0.0", "10.20.0.1", "\xE2\x82\xAC Caldeira", "802043616C6465697261",
          4001, 57600, 2, true, "pc1"}},
    };
    return modules;
}

// The order counts as well as the names: CheckJsonModule and the CSV test compare this list as a
// whole with the keys or the header row they read. The JSON side works because ordered_json keeps
// keys in document order, where plain nlohmann::json would sort them.
const std::vector<std::string> JsonKeys = {"ip",       "mac",      "firmware",     "name",
                                           "nameHex",  "mask",     "gateway",      "serverPort",
                                           "baudRate", "protocol", "protocolName", "onPcNetwork",
                                           "interface", "duplicate"};

// The tests of this fixture share one lab, started once for the suite, so they must leave its
// modules as they found them. Tests that need other modules or reply delays use plain TEST with a
// Lab of their own.
class Discover : public testing::Test
{
protected:
    // Four simulator starts make the six modules of the table. The first stands for three of them:
    // with --count 3 the table expects addresses .50 to .52, MACs ending 01 to 03 and names
    // Linha-1 to Linha-3.
    static void SetUpTestSuite()
    {
        lab = std::make_unique<Lab>(std::vector<std::string>{"192.168.10.1/24", "10.20.0.1/16"});
        lab->StartSim(0, {"--ip", "192.168.10.50", "--count", "3", "--mac", "00:1A:2B:00:01:01",
                          "--name", "Linha-%n"});
        lab->StartSim(0, {"--ip", "192.168.10.70", "--mac", "00:1A:2B:00:01:10", "--name-hex",
                          "612C2262006320202020"});
        // This module sits on segment 0 with an address outside both of the PC's networks, so it
        // must be listed with onPcNetwork false and still with pc0 as its interface.
        lab->StartSim(0, {"--ip", "172.16.5.9", "--mac", "00:1A:2B:00:03:01", "--name", "Outra",
                          "--protocol", "0"});
        lab->StartSim(1, {"--ip", "10.20.0.50", "--mask", "255.255.0.0", "--gateway", "10.20.0.1",
                          "--mac", "00:1A:2B:00:02:01", "--name-hex", "802043616C6465697261",
                          "--port", "4001", "--baud", "57600", "--protocol", "2"});
    }
    // Releasing the lab here ends it with the suite instead of leaving it to the destruction of
    // static objects at program exit.
    static void TearDownTestSuite() { lab.reset(); }

    // Checks one listed module, its fields as texts (JSON values are compared as they print).
    static void CheckModule(const std::map<std::string, std::string> &fields)
    {
        const auto found = Modules().find(fields.at("mac"));
        // A failed ASSERT leaves this helper but not the test that called it. An unknown MAC is
        // reported here and the caller goes on to its next module.
        ASSERT_NE(found, Modules().end()) << fields.at("mac");
        const Expected &e = found->second;
        SCOPED_TRACE(fields.at("mac"));
        EXPECT_EQ(fields.at("ip"), e.ip);
        EXPECT_EQ(fields.at("mask"), e.mask);
        EXPECT_EQ(fields.at("gateway"), e.gateway);
        EXPECT_EQ(fields.at("name"), e.name);
        EXPECT_EQ(fields.at("nameHex"), e.nameHex);
        EXPECT_EQ(fields.at("firmware"), "1.05");
        EXPECT_EQ(fields.at("serverPort"), std::to_string(e.serverPort));
        EXPECT_EQ(fields.at("baudRate"), std::to_string(e.baudRate));
        EXPECT_EQ(fields.at("protocol"), std::to_string(e.protocol));
        // Protocol 0 has no name. JSON gives null for it and CSV an empty field, and both arrive
        // here as an empty text.
        EXPECT_EQ(fields.at("protocolName"), e.protocol == 1   ? "tcp"
                                             : e.protocol == 2 ? "udp"
                                                               : "");
        EXPECT_EQ(fields.at("onPcNetwork"), e.onPcNetwork ? "true" : "false");
        // The card it answered on, also for a module off the PC's networks.
        EXPECT_EQ(fields.at("interface"), e.interface);
    }

    // Checks what is lost once values become text, namely key order and JSON types, then flattens
    // the module and hands it to CheckModule. That way JSON and CSV output are held to the same
    // expected values.
    static void CheckJsonModule(const json &module)
    {
        ASSERT_TRUE(module.is_object());
        std::vector<std::string> keys;
        for (const auto &[key, value] : module.items())
            keys.push_back(key);
        EXPECT_EQ(keys, JsonKeys);
        EXPECT_TRUE(module["serverPort"].is_number_unsigned());
        EXPECT_TRUE(module["baudRate"].is_number_unsigned());
        EXPECT_TRUE(module["protocol"].is_number_unsigned());
        EXPECT_TRUE(module["onPcNetwork"].is_boolean());
        EXPECT_TRUE(module["protocolName"].is_string() || module["protocolName"].is_null());
        std::map<std::string, std::string> fields;
        for (const auto &[key, value] : module.items()) {
            // Strings are taken with get because dump would keep their quotes and escapes. Numbers
            // and booleans go through dump, so 2101 becomes "2101" and true becomes "true".
            fields[key] = value.is_string() ? value.get<std::string>()
                          : value.is_null() ? std::string()
                                            : value.dump();
        }
        CheckModule(fields);
    }

    // Static because SetUpTestSuite and TearDownTestSuite run without a fixture object, while each
    // test gets a new one.
    static std::unique_ptr<Lab> lab;
};

std::unique_ptr<Lab> Discover::lab;

// Turns UTF-8 into one element per code point so that an index into a table line is a column. The
// euro sign takes three bytes but one column; byte offsets would shift everything after it by two.
// The input is taken to be well-formed UTF-8.
std::u32string Utf32(const std::string &text)
{
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The mask strips the length bits from the lead byte. For the euro sign E2 82 AC the
        // length is 3 and the mask 0x7F >> 3 = 0x0F, leaving 2; the next two bytes add six bits
        // each, giving 0x82 and then 0x20AC.
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        // The second condition keeps a sequence cut off at the end of the text from being read
        // past its end.
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out += c;
        i += length;
    }
    return out;
}

// The newline that ends the last line adds no empty entry, so the size is the number of printed
// lines. An empty line in between is kept and would fail the JSON parse or the line count.
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace

TEST_F(Discover, JsonDocumentHoldsEveryModuleWithEveryField)
{
    const ProcessResult run = RunCli(*lab, {"discover", "--json", "--stats"});
    ASSERT_EQ(run.status, 0) << run.err;
    // parse throws on anything before or after the document, so this also shows that --stats
    // leaves stdout as pure JSON.
    const json document = json::parse(run.out);
    EXPECT_EQ(document["schema"], 1);
    ASSERT_TRUE(document["modules"].is_array());
    std::set<std::string> macs;
    for (const json &module : document["modules"]) {
        CheckJsonModule(module);
        macs.insert(module["mac"].get<std::string>());
    }
    // Both sizes are needed: one module listed twice and another left out would still give six
    // array entries, but only five different MACs.
    EXPECT_EQ(macs.size(), Modules().size());
    EXPECT_EQ(document["modules"].size(), Modules().size());

    // The counts go to stderr, prefixed like every line there.
    const std::string prefix = "netvia-cli: stats: ";
    ASSERT_EQ(run.err.rfind(prefix, 0), 0u) << run.err;
    // The rest of stderr must parse as a single JSON value, so a further message after the stats
    // line would fail the test.
    const json stats = json::parse(run.err.substr(prefix.size()));
    EXPECT_EQ(stats["modules"], Modules().size());
}

TEST_F(Discover, NdjsonPrintsEachModuleOnceOnItsOwnLine)
{
    const ProcessResult run = RunCli(*lab, {"discover", "--ndjson"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::set<std::string> macs;
    const auto lines = Lines(run.out);
    for (const std::string &line : lines) {
        const json module = json::parse(line);
        CheckJsonModule(module);
        // insert reports false in second when the MAC was already there. The MAC alone is enough
        // as a key because no two modules of this lab share one.
        EXPECT_TRUE(macs.insert(module["mac"].get<std::string>()).second)
            << "printed twice: " << line;
    }
    EXPECT_EQ(macs.size(), Modules().size());
}

TEST_F(Discover, CsvReadsBackByRfc4180)
{
    const ProcessResult run = RunCli(*lab, {"discover", "--csv"});
    ASSERT_EQ(run.status, 0) << run.err;
    bool wellFormed = false;
    const auto records = ReadCsv(run.out, &wellFormed);
    EXPECT_TRUE(wellFormed) << run.out;
    // One record more than there are modules, for the header row. A line break or comma wrongly
    // taken as a separator would change this count or the field count checked below.
    ASSERT_EQ(records.size(), Modules().size() + 1);
    EXPECT_EQ(records[0], JsonKeys);
    for (std::size_t r = 1; r < records.size(); ++r) {
        ASSERT_EQ(records[r].size(), JsonKeys.size());
        std::map<std::string, std::string> fields;
        // Fields are paired with their keys by position, which holds because the header was
        // compared with JsonKeys first.
        for (std::size_t c = 0; c < JsonKeys.size(); ++c)
            fields[JsonKeys[c]] = records[r][c];
        CheckModule(fields);
    }
}

TEST_F(Discover, TableForPeopleIsAligned)
{
    const ProcessResult run = RunCli(*lab, {"discover"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto lines = Lines(run.out);
    ASSERT_EQ(lines.size(), Modules().size() + 1) << run.out;
    const std::u32string header = Utf32(lines[0]);
    // The left-aligned columns, whose cells start where their titles start. The checks below use
    // positions in this list (1 is MAC, 3 Name, 8 Interface), so a new title in the middle shifts
    // them. Port and Baud are right-aligned and measured from their ends instead.
    const std::vector<std::u32string> left = {U"IP",   U"MAC",     U"Firmware", U"Name",
                                              U"Mask", U"Gateway", U"Protocol", U"On PC network",
                                              U"Interface"};
    std::vector<std::size_t> starts;
    for (const auto &title : left) {
        starts.push_back(header.find(title));
        ASSERT_NE(starts.back(), std::u32string::npos);
    }
    // Right-aligned numbers end where their titles end.
    const std::size_t portEnd = header.find(U"Port") + 4;
    // The index just past the title's last letter. A baud rate of 57600 has five digits, so it
    // starts one column left of the four-letter title and still ends here.
    const std::size_t baudEnd = header.find(U"Baud") + 4;

    std::set<std::string> macs;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        const std::u32string row = Utf32(lines[i]);
        // Cuts a row from one listed title to the next, or to the row's end for the last. The text
        // keeps its padding and whatever right-aligned column lies between, so callers compare
        // only its beginning.
        const auto cell = [&](std::size_t column) {
            const std::size_t from = starts[column];
            const std::size_t to = column + 1 < starts.size() ? starts[column + 1] : row.size();
            std::u32string text = row.substr(from, to - from);
            return text;
        };
        const std::u32string macCell = cell(1);
        // A MAC is 17 characters, six pairs and five colons. Being plain ASCII, it can be narrowed
        // to char without loss.
        const std::string mac(macCell.begin(), macCell.begin() + 17);
        const auto found = Modules().find(mac);
        ASSERT_NE(found, Modules().end());
        macs.insert(mac);
        const Expected &e = found->second;
        EXPECT_EQ(row.substr(0, Utf32(e.ip).size()), Utf32(e.ip));
        EXPECT_EQ(row.substr(starts[4], e.mask.size()), Utf32(e.mask));
        EXPECT_EQ(row.substr(starts[5], e.gateway.size()), Utf32(e.gateway));
        // The name as a list shows it: up to a NUL.
        const std::u32string name = Utf32(e.name.substr(0, e.name.find('\0')));
        EXPECT_EQ(row.substr(starts[3], name.size()), name);
        // The space right after the name shows that nothing behind the NUL was printed: the name
        // a,"b followed by NUL and c must appear as four characters and then padding.
        EXPECT_EQ(row[starts[3] + name.size()], U' ');
        const std::string port = std::to_string(e.serverPort);
        EXPECT_EQ(row.substr(portEnd - port.size(), port.size()), Utf32(port));
        EXPECT_EQ(row[portEnd], U' ');
        const std::string baud = std::to_string(e.baudRate);
        EXPECT_EQ(row.substr(baudEnd - baud.size(), baud.size()), Utf32(baud));
        // The table has its own wording: capitals for the protocol names, and a dash where JSON
        // has null.
        const std::u32string protocol = e.protocol == 1 ? U"TCP" : e.protocol == 2 ? U"UDP" : U"-";
        EXPECT_EQ(row.substr(starts[6], protocol.size()), protocol);
        EXPECT_EQ(cell(7).substr(0, e.onPcNetwork ? 3 : 2), e.onPcNetwork ? U"yes" : U"no");
        // The PC has two cards: each row names its own.
        EXPECT_EQ(row.substr(starts[8]), Utf32(e.interface));
    }
    EXPECT_EQ(macs.size(), Modules().size());
}

TEST_F(Discover, ExpectIsAFloorNotACut)
{
    // Fewer than are there: every module is still listed.
    const ProcessResult run =
        RunCli(*lab, {"discover", "--json", "--expect", "2", "--quiet", "500"});
    ASSERT_EQ(run.status, 0) << run.err;
    // With --expect 2 met early, the sweep must still run on until 500 ms pass quietly, so all six
    // modules are listed.
    EXPECT_EQ(json::parse(run.out)["modules"].size(), Modules().size());

    // More than there are: the sweep waits until --timeout and the shortfall is an error.
    const ProcessResult more =
        RunCli(*lab, {"discover", "--expect", std::to_string(Modules().size() + 1), "--quiet",
                      "200", "--timeout", "1500"});
    // With six modules and --expect 7 the message must read "6 of 7 expected modules answered",
    // and the exit status is 1.
    EXPECT_EQ(more.status, 1);
    EXPECT_NE(more.err.find(std::to_string(Modules().size()) + " of " +
                            std::to_string(Modules().size() + 1) + " expected modules answered"),
              std::string::npos)
        << more.err;
}

TEST_F(Discover, ExtraTargetReachesAModuleTheSweepDoesNot)
{
    // Sweeping the first segment only, the second is reached by the module's own address.
    const auto macs = [&](const std::vector<std::string> &args) {
        // The value of --interface is the PC's own address on the first segment, which keeps the
        // sweep off the second.
        std::vector<std::string> full{"discover", "--json", "--interface", "192.168.10.1"};
        full.insert(full.end(), args.begin(), args.end());
        const ProcessResult run = RunCli(*lab, full);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda
        // returns the set.
        EXPECT_EQ(run.status, 0) << run.err;
        std::set<std::string> found;
        const json document = json::parse(run.out);
        for (const json &module : document["modules"])
            found.insert(module["mac"].get<std::string>());
        return found;
    };
    // The run without a target comes first as the control: if the sweep alone found the module,
    // the next check would prove nothing about --target.
    EXPECT_FALSE(macs({}).contains("00:1A:2B:00:02:01"));
    EXPECT_TRUE(macs({"--target", "10.20.0.50"}).contains("00:1A:2B:00:02:01"));

    const ProcessResult wrong = RunCli(*lab, {"discover", "--interface", "10.99.0.1"});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.err.find("--interface"), std::string::npos) << wrong.err;
}

TEST_F(Discover, PortInUseEndsWithStatus3AndSendsNothing)
{
    lab->EnterPc();
    netvia::UdpEndpoint holder; // as a running Netvia holds it
    // The witness is started before the commands run, so that its log would show anything they
    // send.
    const int witness = lab->StartSimOnPc({"--ip", "172.31.0.9", "--mac", "00:1A:2B:77:00:01"});
    for (const auto &args :
         std::vector<std::vector<std::string>>{{"discover"},
                                               {"set", "00:1A:2B:00:01:01", "--port", "4001"},
                                               {"reset", "192.168.10.50"}}) {
        SCOPED_TRACE(args.front());
        const ProcessResult run = RunCli(*lab, args);
        EXPECT_EQ(run.status, 3);
        EXPECT_NE(run.err.find("Could not bind socket. Address and port are already in use."),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("UDP port 2106: another Netvia or netvia-cli"), std::string::npos)
            << run.err;
        // One newline in all means that both texts found above stand on the same line.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
    // The witness on the PC hears every datagram the PC sends: a request of our own is the
    // first thing it heard.
    holder.SendUdpBroadcast("127.255.255.255", netvia::AsBytes("FENCE"));
    // The log is filled by another process, so it is read only after the fence has shown up.
    // Waiting for a known datagram also bounds the check: a request sent earlier by one of the
    // three commands would stand ahead of it.
    ASSERT_TRUE(lab->WaitForLog(witness, "FENCE"));
    const auto heard = ParseLog(lab->LogLines(witness));
    ASSERT_FALSE(heard.empty());
    // These are the bytes of "FENCE" in hex.
    EXPECT_EQ(heard.front().hex, "46454E4345");
}

TEST(DiscoverTiming, QuietWindowWaitsForALateModuleExpectDoesNot)
{
    // One module answers at once, another 600 ms late.
    Lab lab({"192.168.10.1/24"});
    const int early = lab.StartSim(0, {"--ip", "192.168.10.50", "--mac", "00:1A:2B:00:01:01"});
    const int late = lab.StartSim(
        0, {"--ip", "192.168.10.60", "--mac", "00:1A:2B:00:01:02", "--reply-delay", "600"});
    // Runs discover with the given options and returns the MACs listed, so each check below
    // compares exact sets: a module too many fails as well as one missing.
    const auto listed = [&](const std::vector<std::string> &args) {
        std::vector<std::string> full{"discover", "--json"};
        full.insert(full.end(), args.begin(), args.end());
        const ProcessResult run = RunCli(lab, full);
        EXPECT_EQ(run.status, 0) << run.err;
        const json document = json::parse(run.out);
        std::set<std::string> macs;
        for (const json &module : document["modules"])
            macs.insert(module["mac"].get<std::string>());
        return macs;
    };
    EXPECT_EQ(listed({"--quiet", "1000"}),
              (std::set<std::string>{"00:1A:2B:00:01:01", "00:1A:2B:00:01:02"}));
    // The early module answers at once and then 200 ms pass in silence, so the sweep ends well
    // before the late answer at 600 ms. With the 1000 ms window above, that answer still falls
    // inside.
    EXPECT_EQ(listed({"--quiet", "200"}), std::set<std::string>{"00:1A:2B:00:01:01"});

    // --expect 1 does not end the list at the first module: the late one is listed too.
    EXPECT_EQ(listed({"--quiet", "1000", "--expect", "1"}),
              (std::set<std::string>{"00:1A:2B:00:01:01", "00:1A:2B:00:01:02"}));
    (void)early;
    (void)late;
}

TEST(DiscoverTiming, NoModuleIsAnEmptySiteNotAFailure)
{
    Lab lab({"192.168.10.1/24"});
    const ProcessResult run = RunCli(lab, {"discover", "--json", "--timeout", "500"});
    // Without --expect an empty result counts as success; in ExpectIsAFloorNotACut the same
    // shortage ends with status 1.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(json::parse(run.out)["modules"], json::array());
    // The whole of stderr is compared, so the notice must be the one message there, and stdout
    // stays a valid document with an empty array.
    EXPECT_EQ(run.err, "netvia-cli: no module answered\n");
    // Errors are one JSON document too.
    const ProcessResult wrong = RunCli(lab, {"discover", "--json", "--interface", "10.9.9.9"});
    EXPECT_EQ(wrong.status, 2);
    const json document = json::parse(wrong.out);
    EXPECT_EQ(document["schema"], 1);
    // The code in the document repeats the exit status, so a script can read either.
    EXPECT_EQ(document["error"]["code"], 2);
    EXPECT_NE(document["error"]["message"].get<std::string>().find("--interface"),
              std::string::npos);
}

TEST(DiscoverTiming, NdjsonPrintsAModuleAgainOnlyWhenItsValuesChange)
{
    // Two modules answer with the same MAC from two addresses (a cloned MAC), one of them
    // 100 ms late, beside a third. Each MAC and address pair is an entry of its own: the first
    // copy comes again when the second makes it a duplicate, the other module's line once.
    // (Values are compared after each batch of answers.)
    Lab lab({"192.168.10.1/24"});
    lab.StartSim(0, {"--ip", "192.168.10.50", "--mac", "00:1A:2B:00:01:01"});
    lab.StartSim(0,
                 {"--ip", "192.168.10.60", "--mac", "00:1A:2B:00:01:01", "--reply-delay", "100"});
    lab.StartSim(0, {"--ip", "192.168.10.70", "--mac", "00:1A:2B:00:01:02"});
    const ProcessResult run = RunCli(lab, {"discover", "--ndjson", "--quiet", "1000"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Groups the printed lines by MAC and address, in the order they came. The MAC alone would mix
    // the two copies, whose lines differ by address anyway.
    std::map<std::string, std::vector<json>> byPair;
    for (const std::string &line : Lines(run.out)) {
        const json module = json::parse(line);
        byPair[module["mac"].get<std::string>() + " " + module["ip"].get<std::string>()]
            .push_back(module);
    }
    // Three entries from two different MACs: the copies must not be merged.
    ASSERT_EQ(byPair.size(), 3u) << run.out;
    EXPECT_EQ(byPair["00:1A:2B:00:01:02 192.168.10.70"].size(), 1u) << run.out;
    for (const auto &[pair, lines] : byPair) {
        // Each line is compared with the one before it for the same pair, starting from the
        // second. Any changed field justifies printing again, so the first copy may appear once
        // without the duplicate mark and once with it.
        for (std::size_t i = 1; i < lines.size(); ++i)
            EXPECT_NE(lines[i], lines[i - 1]) << pair << " printed again without a change";
        const bool clone = pair.starts_with("00:1A:2B:00:01:01");
        // The last line printed for a pair carries its final state. Both copies must end as
        // duplicates, whichever answered first, and the third module must not.
        EXPECT_EQ(lines.back().value("duplicate", false), clone) << pair;
    }
}
