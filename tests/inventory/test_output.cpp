// What netvia-cli prints for programs: every byte a module's name may hold comes back from the
// JSON and the CSV as the module sent it.

#include "Csv.h"
#include "inventory/Output.h"
#include "netutil/TextConv.h"

#include <gtest/gtest.h>

using namespace netvia;
using namespace netvia::inventory;
using json = nlohmann::ordered_json;

namespace {

// Modules whose names together hold every byte value, each name ending in a byte that is not a
// space (trailing spaces are trimmed).
std::vector<ModuleRow> EveryByte()
{
    std::vector<ModuleRow> rows;
    for (int first = 0; first < 256; first += 9) {
        ModuleRow row;
        for (std::size_t i = 0; i < 9; ++i)
            row.settings.name[i] = static_cast<char>((first + int(i)) % 256);
        row.settings.name[9] = 'x';
        row.settings.mac = {0, 0x1A, 0x2B, 0, 0, static_cast<std::uint8_t>(first)};
        row.settings.protocol = static_cast<std::uint8_t>(first % 3);
        row.onPcNetwork = first % 2 == 0;
        rows.push_back(row);
    }
    return rows;
}

std::string RawName(const ModuleRow &row)
{
    return {row.settings.name.begin(), row.settings.name.end()};
}

} // namespace

TEST(Output, EveryNameByteSurvivesJsonNdjsonAndCsv)
{
    const auto rows = EveryByte();

    const json document = json::parse(JsonDocument(rows));
    EXPECT_EQ(document["schema"], Schema);
    ASSERT_EQ(document["modules"].size(), rows.size());
    bool wellFormed = false;
    const auto csv = netvia::test::ReadCsv(CsvDocument(rows), &wellFormed);
    EXPECT_TRUE(wellFormed);
    ASSERT_EQ(csv.size(), rows.size() + 1);

    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const json &module = document["modules"][i];
        EXPECT_EQ(Utf8ToCp1252(module["name"].get<std::string>()), RawName(rows[i]));
        EXPECT_EQ(module, ModuleJson(rows[i])); // the indented and the one-line form agree
        EXPECT_EQ(json::parse(NdjsonLine(rows[i])), module);
        EXPECT_EQ(Utf8ToCp1252(csv[i + 1][3]), RawName(rows[i]));
        EXPECT_EQ(csv[i + 1][4], module["nameHex"]);
        EXPECT_EQ(csv[i + 1][10], module["protocolName"].is_null() ? "" : module["protocolName"]);
    }
    EXPECT_EQ(json::parse(JsonDocument({})), json::parse(R"({"schema": 1, "modules": []})"));
}
