// Reading a plan: CSV as spreadsheets write it, discover's JSON as an inventory, and the pool's
// addresses, without a network.

#include "inventory/Output.h"
#include "inventory/Plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace netvia::inventory;
using netvia::ModuleSettings;

namespace {

std::vector<std::string> Messages(const Plan &plan)
{
    std::vector<std::string> messages;
    for (const PlanProblem &p : plan.problems)
        messages.push_back(std::to_string(p.line) + ": " + p.message);
    return messages;
}

} // namespace

TEST(Plan, CsvAsSpreadsheetsWriteItKeepsEachRowsLine)
{
    // A byte order mark, CRLF, a header in capitals, a quoted name holding a comma, a quote
    // and a line break, a blank line and a row of empty cells.
    const Plan plan = ReadPlan("p.csv", "\xEF\xBB\xBF"
                                        "MAC , Name,ip,PORT\r\n"
                                        "00:1A:2B:00:00:01,\"A,\"\"b\"\"\",10.1.0.1,\r\n"
                                        "00:1A:2B:00:00:02,\"x\ny\",,4001\r\n"
                                        "\r\n"
                                        ",,,\r\n"
                                        "00:1A:2B:00:00:03, ,,\r\n"
                                        "00:1A:2B:00:00:04,,,21x\r\n");
    // A name with a line break passes only where the module holds it (judged once it is
    // found), and the row's line is where it starts.
    EXPECT_EQ(Messages(plan), (std::vector<std::string>{"8: port: '21x' is not a port number"}));
    // The held message is kept with its entry and is absent from the plan's problems above. at()
    // throws if the entry is missing, which matters because the number of entries is asserted only
    // further down.
    ASSERT_EQ(plan.entries.at(1).held.size(), 1u);
    EXPECT_EQ(plan.entries[1].held.front().message,
              "name: control characters are not allowed in a name");
    // The blank line and the row of empty cells make no entry, while the row with the bad port
    // still makes one.
    ASSERT_EQ(plan.entries.size(), 4u);
    const PlanEntry &first = plan.entries[0];
    EXPECT_EQ(first.line, 2u);
    // The doubled quotes read as one, giving the five characters A,"b", and five spaces fill the
    // name up to its ten bytes.
    EXPECT_EQ(std::string(first.edits.name->data(), 10), "A,\"b\"     ");
    EXPECT_EQ(DottedText(*first.edits.ip), "10.1.0.1");
    // An empty cell leaves the edit unset; it does not become port 0.
    EXPECT_FALSE(first.edits.serverPort.has_value());
    // The line break inside the quotes moves the next rows down.
    EXPECT_EQ(plan.entries[1].line, 3u);
    EXPECT_EQ(plan.entries[1].edits.serverPort, 4001);
    EXPECT_EQ(plan.entries[2].line, 7u);
    EXPECT_TRUE(plan.entries[2].edits.empty()) << "empty cells keep the module's values";
    // The unreadable cell is remembered by its column, so the entry does not look as if the port
    // had simply been left empty.
    EXPECT_EQ(plan.entries[3].refused, std::vector<std::string>{"port"});
}

TEST(Plan, ListingsArePlansThatRestoreTheInventory)
{
    ModuleSettings s;
    s.mac = {0x00, 0x1A, 0x2B, 0x00, 0x00, 0x01};
    s.ip = {10, 1, 0, 7};
    s.mask = {255, 255, 0, 0};
    s.gateway = {10, 1, 0, 254};
    s.baudRate = 57600;
    s.serverPort = 4001;
    s.protocol = 2;
    s.firmware = {'1', '0', '5'};
    // Ten characters but twelve UTF-8 bytes, so the name fits only if it is counted in
    // Windows-1252.
    const std::string caldeira = "\xE2\x82\xAC Caldeira"; // the euro sign is one byte there
    s.name = ParseName("name", caldeira);
    // The second module differs in MAC, address and protocol, so entries that were swapped or
    // merged would not compare equal.
    ModuleSettings t = s;
    t.mac[5] = 2;
    t.ip[3] = 8;
    t.protocol = 1;

    // The window's and discover's listings alike: JSON, CSV headed by the keys, and CSV headed
    // by the Portuguese window's captions, read-only columns included, without a warning.
    const std::vector<ModuleRow> rows = {{s, true, "eth0"}, {t, false, "", true}};
    const std::string document = JsonDocument(rows);
    const std::pair<std::string, std::string> forms[] = {
        {"site.json", document},
        {"site.csv", CsvDocument(rows)},
        {"lista.csv", CsvDocument(rows, ';', true, Header::Portuguese)}};
    for (const auto &[name, text] : forms) {
        SCOPED_TRACE(name);
        const Plan plan = ReadPlan(name, text);
        // The streamed message is evaluated only when the assertion fails, so front() is not
        // called on an empty list.
        EXPECT_TRUE(plan.problems.empty()) << Messages(plan).front();
        ASSERT_EQ(plan.entries.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            const ModuleSettings &module = i == 0 ? s : t;
            const PlanEntry &entry = plan.entries[i];
            // Entries are numbered from 1, whatever line they stand on.
            EXPECT_EQ(entry.index, i + 1);
            EXPECT_EQ(entry.mac, module.mac);
            // Every setting a "CHANGE" carries, so that applying it gives the module these back.
            ModuleSettings restored = ApplyEdits(ModuleSettings{}, entry.edits);
            // The edits were applied to default settings, so a value the listing lost would still
            // be at its default and fail the comparison. The MAC and the firmware are filled in by
            // hand: the one identifies the entry and the other is a read-only column.
            restored.mac = entry.mac;
            restored.firmware = module.firmware;
            EXPECT_EQ(restored, module);
        }
    }
    const Plan plan = ReadPlan("site.json", document);
    // Each module's line, as discover indents it.
    const auto lineOf = [&](std::size_t n) {
        std::size_t at = 0;
        for (std::size_t k = 0; k <= n; ++k)
            at = document.find("    {", at + 1);
        return 1 +
               static_cast<std::size_t>(std::count(document.begin(), document.begin() + at, '\n'));
    };
    EXPECT_EQ(plan.entries[0].line, lineOf(0));
    EXPECT_EQ(plan.entries[1].line, lineOf(1));
}

TEST(Plan, PoolGoesByMacOrderAroundAddressesThePlanGivesWhateverTheRowOrder)
{
    const std::string rows[] = {"00:1A:2B:00:00:03,\n", "00:1A:2B:00:00:01,\n",
                                "00:1A:2B:00:00:02,10.1.0.11\n", "00:1A:2B:00:00:04,\n"};
    for (const bool reversed : {false, true}) {
        // Reversed, the rows come as 04, 02, 01, 03; the addresses given must be the same in both
        // orders.
        std::string csv = "mac,ip\n";
        for (std::size_t i = 0; i < 4; ++i)
            csv += rows[reversed ? 3 - i : i];
        Plan plan = ReadPlan("p.csv", csv);
        // Module 01 gets .10; .11 is skipped because the plan gives it to 02, so 03 gets .12 and
        // 04 gets .13.
        AssignPool(plan, ParseRange("10.1.0.10-10.1.0.13"));
        EXPECT_TRUE(plan.problems.empty());
        std::map<std::string, std::string> given;
        for (const PlanEntry &entry : plan.entries)
            given[MacWithColons(entry.mac)] = DottedText(*entry.edits.ip);
        EXPECT_EQ(given, (std::map<std::string, std::string>{{"00:1A:2B:00:00:01", "10.1.0.10"},
                                                             {"00:1A:2B:00:00:02", "10.1.0.11"},
                                                             {"00:1A:2B:00:00:03", "10.1.0.12"},
                                                             {"00:1A:2B:00:00:04", "10.1.0.13"}}));

        // One address fewer: nobody gets one.
        Plan small = ReadPlan("p.csv", csv);
        AssignPool(small, ParseRange("10.1.0.10-10.1.0.12"));
        EXPECT_EQ(Messages(small), std::vector<std::string>{
                                       "0: --pool 10.1.0.10-10.1.0.12 holds 3 addresses (1 of them "
                                       "taken by the plan, this PC or modules outside the plan), "
                                       "too few for the 3 modules without an ip"});
        // The one entry with an address is the row that brought its own; a pool that is too small
        // is not handed out in part.
        EXPECT_EQ(std::count_if(small.entries.begin(), small.entries.end(),
                                [](const PlanEntry &e) { return e.edits.ip.has_value(); }),
                  1);
    }
    // A range needs both ends, the lower one first.
    EXPECT_THROW(ParseRange("10.1.0.12-10.1.0.10"), ValueError);
    EXPECT_THROW(ParseRange("10.1.0.12"), ValueError);
}

TEST(Plan, SpreadsheetFormsReadAlike)
{
    struct Case
    {
        const char *name;
        std::string text;
    };
    // The same module in five layouts, so one set of expectations serves them all. The accented
    // letters are two bytes each in UTF-8 and one byte in the Windows-1252 case.
    const Case cases[] = {
        {"comma", "mac,ip,name\n00:1A:2B:00:00:01,10.0.0.5,Esta\xC3\xA7\xC3\xA3o 1\n"},
        {"semicolon, CRLF, BOM, empty last column",
         "\xEF\xBB\xBFmac;ip;name;\r\n00:1A:2B:00:00:01;10.0.0.5;Esta\xC3\xA7\xC3\xA3o 1;\r\n"},
        {"tab", "mac\tip\tname\n00:1A:2B:00:00:01\t10.0.0.5\tEsta\xC3\xA7\xC3\xA3o 1\n"},
        {"Windows-1252", "mac;ip;name\r\n00:1A:2B:00:00:01;10.0.0.5;Esta\xE7\xE3o 1\r\n"},
        {"export's columns, read-only ones ignored",
         "ip,mac,firmware,name,nameHex,serverPort,baudRate,protocol,protocolName,onPcNetwork\n"
         "10.0.0.5,00:1A:2B:00:00:01,1.05,Esta\xC3\xA7\xC3\xA3o 1,00,2101,9600,1,tcp,true\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Plan plan = ReadPlan("p.csv", c.text);
        // HasErrors leaves warnings out, which lets the Windows-1252 case pass here with its one
        // problem.
        EXPECT_FALSE(plan.HasErrors()) << (plan.Report().empty() ? "" : plan.Report().front());
        ASSERT_EQ(plan.entries.size(), 1u);
        const PlanEntry &entry = plan.entries.front();
        EXPECT_EQ(entry.edits.ip, (std::array<std::uint8_t, 4>{10, 0, 0, 5}));
        ASSERT_TRUE(entry.edits.name);
        EXPECT_EQ(std::string(entry.edits.name->data(), 10), std::string("Esta\xE7\xE3o 1 "));
        // The comparison goes through std::string because the case's name is a plain pointer, and
        // == on that would compare addresses.
        const bool cp1252 = std::string(c.name) == "Windows-1252";
        EXPECT_EQ(plan.problems.size(), cp1252 ? 1u : 0u);
    }
}

TEST(Plan, EveryMistakeOfAPlanIsReportedInOneRunEachWithItsLine)
{
    // A broadcast address, a network address, a mask that is not contiguous and a bad octet,
    // beside an address the module's own mask judges and a new MAC no module may have.
    Plan plan = ReadPlan("p.csv", "mac,ip,mask,new_mac\n"
                                  "00:1A:2B:00:00:01,10.1.0.255,255.255.255.0,\n"
                                  "00:1A:2B:00:00:02,10.1.0.0,255.255.255.0,\n"
                                  "00:1A:2B:00:00:03,10.1.0.3,255.0.255.0,\n"
                                  "00:1A:2B:00:00:04,10.1.0.256,,\n"
                                  "00:1A:2B:00:00:05,10.1.255.255,,\n"
                                  "00:1A:2B:00:00:06,,,01:00:5E:00:00:01\n");
    // Rows that bring both address and mask can be judged without the modules. Row 6 gives only an
    // address, so its verdict has to wait for the module's own mask.
    CheckPlan(plan);
    ModuleSettings fifth;
    fifth.mac = {0x00, 0x1A, 0x2B, 0, 0, 5};
    fifth.ip = {10, 1, 0, 5};
    fifth.mask = {255, 255, 0, 0};
    SweptModules(plan, {fifth}).CheckAll(plan);
    EXPECT_TRUE(NeedsTheModules(plan));
    const auto messages = Messages(plan);
    for (const std::string expected :
         {"2: ip 10.1.0.255 is the broadcast address of 10.1.0.0/24",
          "3: ip 10.1.0.0 is the network address of 10.1.0.0/24",
          "4: mask 255.0.255.0 is not contiguous",
          "5: ip: octet 4 of '10.1.0.256' is greater than 255",
          "6: ip 10.1.255.255 is the broadcast address of 10.1.0.0/16",
          "7: new_mac 01:00:5E:00:00:01 is a multicast MAC (the group bit of its first byte is "
          "set): no module may have it"}) {
        EXPECT_NE(std::find(messages.begin(), messages.end(), expected), messages.end())
            << expected;
    }
    // The count catches a mistake reported twice or a message nobody expected, which the search
    // above would not notice.
    EXPECT_EQ(messages.size(), 6u) << ::testing::PrintToString(messages);
}

TEST(Plan, WhatSpreadsheetsAddIsReadOrLeftOutWithAWarning)
{
    // Excel's separator line, a notes column, the window's captions as headers, a name with
    // spaces around it and one with a decomposed cedilla.
    const Plan plan = ReadPlan("p.csv", "sep=;\r\n"
                                        "MAC;Nome do módulo;Observações;Porta de Rede\r\n"
                                        "00:1A:2B:00:00:01; Balança 1 ;trocar em maio;4001\r\n"
                                        "00:1A:2B:00:00:02;Balanc\xCC\xA7"
                                        "a 2;;\r\n");
    ASSERT_FALSE(plan.HasErrors()) << ::testing::PrintToString(Messages(plan));
    EXPECT_EQ(Messages(plan),
              std::vector<std::string>{"2: column 'Observações' is ignored (a plan's columns: mac, "
                                       "ip, mask, gateway, name, serverPort, baudRate, protocol, "
                                       "newMac)"});
    ASSERT_EQ(plan.entries.size(), 2u);
    EXPECT_EQ(plan.entries[0].line, 3u);
    // The outer spaces go first, leaving nine characters, and one space pads them to ten. The
    // literal is split after \xE7 because the letter a is a hex digit and would otherwise be read
    // as part of the escape.
    EXPECT_EQ(std::string(plan.entries[0].edits.name->begin(), plan.entries[0].edits.name->end()),
              "Balan\xE7" "a 1 ");
    EXPECT_EQ(plan.entries[0].edits.serverPort, 4001);
    // The c and the combining cedilla after it become the single byte E7, so this name has the
    // same length as the first.
    EXPECT_EQ(std::string(plan.entries[1].edits.name->begin(), plan.entries[1].edits.name->end()),
              "Balan\xE7" "a 2 ");
}

TEST(Plan, ANameASpreadsheetTookForANumberKeepsTheModulesNameUnlessForced)
{
    struct Case
    {
        const char *current;
        const char *planned;
        bool made;
    };
    // A pair counts as made by a spreadsheet when both texts can be the same number written
    // differently: lost leading zeros, a point read as thousands or as decimals, a comma swapped
    // for a point, an exponent written out. Another number, plain text or an identical name does
    // not count.
    const Case cases[] = {
        {"0012", "12", true},    {"1.500", "1500", true}, {"1.500", "1,5", true},
        {"7,50", "7.5", true},   {"1E3", "1000", true},   {"0012", "0013", false},
        {"Sala 1", "Sala 2", false}, {"12", "12", false}, {"1.500", "1.501", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SpreadsheetMadeOf(c.current, c.planned), c.made) << c.current << " " << c.planned;

    ModuleSettings module;
    module.mac = {0x00, 0x1A, 0x2B, 0, 0, 1};
    std::copy_n("0012      ", 10, module.name.begin());
    for (const bool force : {false, true}) {
        // Read anew for each round, because KeepSpreadsheetNames may remove the name from the
        // entry.
        Plan plan = ReadPlan("p.csv", "mac,name\n00:1A:2B:00:00:01,12\n");
        const SweptModules swept(plan, {module});
        // This needs the swept modules, since only the module's present name shows that 12 was
        // once 0012.
        KeepSpreadsheetNames(plan, swept, force);
        ASSERT_EQ(plan.problems.size(), 1u);
        EXPECT_TRUE(plan.problems.front().warning);
        EXPECT_NE(plan.problems.front().message.find("name '12' is what a spreadsheet makes of "
                                                     "the module's name '0012'"),
                  std::string::npos);
        // The warning comes either way; force decides only whether the name edit stays. Without it
        // the edit is dropped and the module keeps 0012.
        EXPECT_EQ(plan.entries.front().edits.name.has_value(), force);
    }
}
