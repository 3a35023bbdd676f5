// The checks unit: the verdict on each proposed change of the shared table, the cloned MAC, the
// reset target, and the field table every front-end names the fields by.

#include "CheckCases.h"
#include "inventory/Checks.h"
#include "inventory/Fields.h"
#include "inventory/Occupancy.h"
#include "inventory/Values.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

using namespace netvia;
using namespace netvia::inventory;

namespace {

// Builds module settings in memory, passes them to the inventory checks and compares the fault,
// verdict, field and wording of the findings. The shared cases go through the command line's own
// parsers first, so a value reaches CheckChange as a user's would. What a check knows of other
// modules and of the PC comes in as lists, so each test decides what there is to conflict with.
// The last tests hold the field table to its lookups, to the keys of a changed event and to a
// Python file in the source tree.
ModuleSettings Module(std::uint8_t last, std::array<std::uint8_t, 4> ip)
{
    ModuleSettings s;
    s.mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, last};
    s.ip = ip;
    s.mask = {255, 255, 255, 0};
    s.gateway = {192, 168, 10, 1};
    s.serverPort = 2101;
    s.baudRate = 9600;
    s.protocol = 1;
    return s;
}

// The values of a case's options on the module.
ModuleSettings Proposed(const ModuleSettings &current, const test::CheckCase &c)
{
    // Starting from the current settings leaves whatever the case does not name unchanged, so
    // CheckChange sees just the case's own edits as differences.
    ModuleSettings next = current;
    // An option without a branch below fails the test instead of being skipped, so a new option in
    // the shared table needs its branch here. A value the parser refuses throws ValueError before
    // any check sees it.
    for (const auto &[option, value] : c.values) {
        if (option == "--ip")
            next.ip = ParseDotted(option, value);
        else if (option == "--mask")
            next.mask = ParseDotted(option, value);
        else if (option == "--gateway")
            next.gateway = ParseDotted(option, value);
        else if (option == "--port")
            next.serverPort = ParseServerPort(option, value);
        else if (option == "--new-mac")
            next.mac = ParseMac(option, value);
        else
            ADD_FAILURE() << option;
    }
    return next;
}

// Tries the verdicts from the most to the least severe and returns the first that some finding
// carries, so a Refuse beside a Warn gives Refuse. No findings give nullopt, which is what a case
// without a verdict compares equal to. The order of the list is what makes the result the
// strongest.
std::optional<Verdict> Strongest(const std::vector<ValueFinding> &findings)
{
    for (const Verdict verdict : {Verdict::Refuse, Verdict::Ask, Verdict::Warn}) {
        if (First(findings, verdict))
            return verdict;
    }
    return std::nullopt;
}

} // namespace

TEST(Checks, EveryCaseOfTheSharedTable)
{
    const ModuleSettings module = Module(0x01, {192, 168, 10, 50});
    const std::vector<ModuleSettings> answers = {module, Module(0x02, {192, 168, 10, 51})};
    const std::vector<PcNetwork> pc = {{{192, 168, 10, 1}, {255, 255, 255, 0}, "eth0"}};
    for (const test::CheckCase &c : test::CheckCases()) {
        SCOPED_TRACE(c.name);
        const auto findings = CheckChange(module, Proposed(module, c), {answers, pc});
        EXPECT_EQ(Strongest(findings), c.verdict);
        // The expected fault may come with others, so it is searched for anywhere in the findings.
        // A case without a fault allows no finding at all, not even a warning, and prints those it
        // gets.
        if (c.fault) {
            EXPECT_TRUE(std::any_of(findings.begin(), findings.end(),
                                    [&](const ValueFinding &f) { return f.fault == *c.fault; }));
        } else {
            for (const auto &f : findings)
                ADD_FAILURE() << f.message;
        }
        // A module that holds the values already is never refused for them, nor asked about.
        const ModuleSettings after = Proposed(module, c);
        EXPECT_TRUE(CheckSettings(after, &after).empty());
    }
}

TEST(Checks, PortsAboveTheModulesLimitAreRefusedEverywhere)
{
    // 65000 is the last port accepted, and nullopt means there is nothing to object to.
    EXPECT_EQ(CheckPort(65000), std::nullopt);
    ASSERT_TRUE(CheckPort(65100));
    EXPECT_EQ(CheckPort(65100)->fault, Fault::PortRange);
    EXPECT_EQ(CheckPort(65100)->message, "65100 is out of the allowed range (1 to 65000)");
    // The parser applies the same limit whichever label it is given, an option or a column name.
    // 65535 fits in 16 bits and is still refused.
    EXPECT_THROW(ParseServerPort("--port", "65100"), ValueError);
    EXPECT_THROW(ParseServerPort("port", "65535"), ValueError);
}

TEST(Checks, ACloneIsAskedAboutForEveryChangeAndReset)
{
    const ModuleSettings module = Module(0x01, {192, 168, 10, 50});
    ModuleSettings twin = module;
    // Same MAC, different address: this alone makes the pair a clone.
    twin.ip = {192, 168, 10, 60};
    const std::vector<ModuleSettings> answers = {module, twin};
    ModuleSettings renamed = module;
    // Only the name changes, so the finding below cannot come from an edited value; it comes from
    // the two answers sharing a MAC.
    renamed.name[0] = 'X';
    const auto change = CheckChange(module, renamed, {answers, {}});
    ASSERT_EQ(change.size(), 1u);
    EXPECT_EQ(change.front().fault, Fault::MacCloned);
    EXPECT_EQ(change.front().verdict, Verdict::Ask);
    EXPECT_NE(change.front().message.find(
                  "00:1A:2B:3C:4D:01 answers from 192.168.10.50 and 192.168.10.60"),
              std::string::npos)
        << change.front().message;
    // A reset proposes no values, yet the same listing raises the same fault.
    const auto reset = CheckReset(module, {answers, {}});
    ASSERT_EQ(reset.size(), 1u);
    EXPECT_EQ(reset.front().fault, Fault::MacCloned);
    // Alone, it is neither.
    EXPECT_TRUE(CheckChange(module, renamed, {std::vector<ModuleSettings>{module}, {}}).empty());
}

TEST(Checks, ResetOfAModuleOnItsNetworksBroadcastOrNetworkAddressIsRefused)
{
    const auto broadcast = CheckReset(Module(0x01, {192, 168, 10, 255}), {});
    ASSERT_EQ(broadcast.size(), 1u);
    EXPECT_EQ(broadcast.front().verdict, Verdict::Refuse);
    EXPECT_EQ(broadcast.front().message,
              "the module's address 192.168.10.255 is the broadcast address of 192.168.10.0/24: "
              "a \"RESET\" there restarts every module of that network");
    const auto network = CheckReset(Module(0x01, {192, 168, 10, 0}), {});
    ASSERT_EQ(network.size(), 1u);
    EXPECT_EQ(network.front().fault, Fault::IpNetwork);
    EXPECT_TRUE(CheckReset(Module(0x01, {192, 168, 10, 50}), {}).empty());
}

TEST(Fields, EachFieldNamedOnceAndFoundByEveryName)
{
    for (const FieldInfo &info : Fields()) {
        SCOPED_TRACE(std::string(info.key));
        // Compares addresses, not contents: Field must return this very entry. Were a field in the
        // table twice, one of the two entries would fail here.
        EXPECT_EQ(&Field(info.field), &info);
        // A name shared by two fields would fail for one of them, since FieldByName can return
        // only one.
        for (const std::string_view name : {info.key, info.ansible, info.portuguese, info.english})
            EXPECT_EQ(FieldByName(name), info.field) << name;
        // The MAC is the one field whose key differs from its name: in a plan "mac" says which
        // module is meant, so the value to give it is "newMac".
        EXPECT_EQ(info.key, FieldName(info.field) == "mac" ? "newMac" : FieldName(info.field));
    }
    // The lookup ignores case, and a heading it does not know gives nullopt rather than a nearest
    // match.
    EXPECT_EQ(FieldByName("PORTA DE REDE"), SettingField::ServerPort);
    EXPECT_EQ(FieldByName("Observações"), std::nullopt);
}

// What the PC's networks say about a new address: off all of them, a warning with the way back;
// an address that does not change is asked about neither there nor on the segment.
TEST(Checks, AnAddressOffThePcsNetworksIsAWarningThatSaysHowToReachItAgain)
{
    const ModuleSettings module = Module(0x01, {192, 168, 10, 50});
    const std::vector<QuobitUtils::InterfaceEntry> cards = {
        {"127.0.0.1", "255.0.0.0", 1, "lo", true}, {"192.168.10.1", "255.255.255.0", 2, "eth0"}};
    ModuleSettings moved = module;
    moved.ip = {10, 9, 0, 5};
    const auto off = CheckPcReach(module, moved, cards);
    ASSERT_TRUE(off);
    EXPECT_EQ(off->fault, Fault::IpOffPcNetworks);
    EXPECT_EQ(off->verdict, Verdict::Warn);
    EXPECT_EQ(off->field, SettingField::Ip);
    // rfind with position 0 can match only at the start, so this tests the message's prefix.
    EXPECT_EQ(off->message.rfind("10.9.0.5 is on none of this PC's networks: ", 0), 0u)
        << off->message;
    EXPECT_NE(off->message.find("give this PC an address in 10.9.0.0/24"), std::string::npos);

    ModuleSettings near = module;
    near.ip = {192, 168, 10, 60};
    EXPECT_FALSE(CheckPcReach(module, near, cards));
    // Already there: nothing to warn about, nothing to probe (no card would be asked).
    EXPECT_FALSE(CheckPcReach(moved, moved, cards));
    // The card given is a usable one, so only the unchanged address can be the reason for no
    // finding.
    EXPECT_FALSE(CheckAddressHolder(moved, moved, cards[1], {}));
    // No card, or the loopback: nobody to ask.
    EXPECT_FALSE(CheckAddressHolder(module, near, std::nullopt, {}));
    EXPECT_FALSE(CheckAddressHolder(module, near, cards[0], {}));
}

// What watch names in a changed event: the listing's keys, the module's own MAC as "mac".
TEST(Fields, ChangedValuesAreNamedByTheirListingKeys)
{
    ModuleSettings before;
    ModuleSettings after = before;
    EXPECT_TRUE(ChangedKeys(before, after).empty());
    after.mac[5] = 1;
    after.firmware = {'1', '0', '6'};
    after.name[0] = 'X';
    after.gateway[0] = 10;
    after.serverPort = 4001;
    // The order is ChangedKeys' own, not that of the assignments above: the MAC was changed first
    // and is named fourth.
    EXPECT_EQ(ChangedKeys(before, after),
              (std::vector<std::string_view>{"gateway", "name", "serverPort", "mac", "firmware"}));
}

// The Ansible collection's option list is the field table's, as Python.
TEST(Fields, TheCollectionsOptionListIsTheFieldTable)
{
    // The text is compared byte for byte, header comments and line ends included, so a change to
    // the field table also needs the Python file updated.
    std::string expected = "# Generated from netvia-cli's field table (src/inventory/Fields.cpp); "
                           "a test holds them equal.\n"
                           "# Each setting of a module: (option, netvia-cli option, JSON key, "
                           "type, choices).\nFIELDS = (\n";
    for (const FieldInfo &info : Fields()) {
        // The baud rate is named separately because its kind is not Number, though Python must
        // still get an int. Being a number also leaves its choices unquoted: 9600, not '9600'.
        const bool number =
            info.kind == FieldKind::Number || info.field == SettingField::BaudRate;
        std::string choices = "None";
        if (!info.choices.empty()) {
            choices = "[";
            for (std::size_t i = 0; i < info.choices.size(); ++i)
                choices += (i ? ", " : "") +
                           (number ? std::string(info.choices[i])
                                   : "'" + std::string(info.choices[i]) + "'");
            choices += "]";
        }
        expected += "    ('" + std::string(info.ansible) + "', '" + std::string(info.option) +
                    "', '" + std::string(info.key) + "', '" + (number ? "int" : "str") + "', " +
                    choices + "),\n";
    }
    expected += ")\nMAX_SERVER_PORT = " + std::to_string(MaxServerPort) + "\n";
    // Binary mode keeps line ends as they are on disk, so a CRLF shows as a difference. If the
    // file cannot be opened, the text read is empty and the comparison fails, printing what the
    // file should hold.
    std::ifstream in(NETVIA_SOURCE_DIR "/ansible/ansible_collections/quobit/netvia/plugins/"
                                       "module_utils/netvia_fields.py",
                     std::ios::binary);
    const std::string actual{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(actual, expected) << "netvia_fields.py should read:\n" << expected;
}
