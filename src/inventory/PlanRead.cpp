// Reading a plan: CSV as spreadsheets write it (the separator, a byte order mark,
// Windows-1252, headers in either language) and JSON as discover writes it, into entries
// with their lines, every refused value a problem of its own.

#include "Plan.h"

#include "Fields.h"
#include "Output.h"
#include "Values.h"
#include "netutil/Addresses.h"
#include "netutil/TextConv.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>

namespace netvia::inventory {
namespace {

// A plan's columns by the names discover writes; the plan's own older names are read too.
constexpr std::string_view Columns[] = {"mac",        "ip",       "mask",     "gateway", "name",
                                        "serverPort", "baudRate", "protocol", "newMac"};
// Lower-case column name -> the column a value is read as.
std::optional<std::string_view> ColumnOf(std::string_view lower)
{
    static const std::map<std::string, std::string_view, std::less<>> Names = {
        {"mac", "mac"},           {"ip", "ip"},          {"mask", "mask"},
        {"gateway", "gateway"},   {"name", "name"},      {"serverport", "port"},
        {"port", "port"},         {"baudrate", "baud"},  {"baud", "baud"},
        {"protocol", "protocol"}, {"newmac", "new_mac"}, {"new_mac", "new_mac"}};
    const auto at = Names.find(lower);
    if (at == Names.end())
        return std::nullopt;
    return at->second;
}

// Written by discover and the window for people to read, by key or caption: no "CHANGE" sets
// it, so a plan made from a listing leaves it to the module.
bool ReadOnly(std::string_view name)
{
    const auto column = OtherColumnByName(name);
    return column && *column != "mac";
}

std::string ColumnList()
{
    std::string list;
    for (const std::string_view column : Columns)
        list += (list.empty() ? "" : ", ") + std::string(column);
    return list;
}

std::string Lower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}
// Well-formed UTF-8: no stray continuation byte, no overlong form, no surrogate.
bool IsUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, code = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = code << 6 | (next & 0x3F);
        }
        if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
            (length == 4 && (code < 0x10000 || code > 0x10FFFF)))
            return false;
        i += length;
    }
    return true;
}

std::size_t LineAt(std::string_view text, std::size_t offset)
{
    offset = std::min(offset, text.size());
    return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + offset, '\n'));
}

// --- CSV -------------------------------------------------------------------------------------

struct CsvRecord
{
    std::size_t line = 0; // where the record starts
    std::vector<std::string> fields;
};

// RFC 4180, leniently: CRLF or LF ends a record, a quoted field may hold commas, doubled quotes
// and line breaks. Records with nothing in them (blank lines, commas alone) are left out.
std::vector<CsvRecord> ReadCsv(std::string_view text, char separator,
                               std::vector<PlanProblem> &problems)
{
    std::vector<CsvRecord> records;
    CsvRecord record;
    std::string field;
    bool quoted = false;    // inside a quoted field
    bool wasQuoted = false; // the current field was quoted
    bool recordHasText = false;
    std::size_t line = 1;
    record.line = 1;
    const auto endField = [&] {
        record.fields.push_back(std::move(field));
        field.clear();
        wasQuoted = false;
    };
    const auto endRecord = [&] {
        endField();
        if (recordHasText)
            records.push_back(std::move(record));
        record = CsvRecord();
        recordHasText = false;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                if (c == '\n')
                    ++line;
                field += c;
            }
            continue;
        }
        if (c == '"' && field.empty() && !wasQuoted) {
            quoted = true;
            wasQuoted = true;
            recordHasText = true;
        } else if (c == separator) {
            endField();
        } else if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            if (c == '\r')
                ++i;
            endRecord();
            ++line;
            record.line = line;
        } else {
            if (wasQuoted) {
                problems.push_back({line, 0, "text after the closing quote of a field"});
                wasQuoted = false; // reported once; the rest of the field is kept
            }
            if (!std::isspace(static_cast<unsigned char>(c)))
                recordHasText = true;
            field += c;
        }
    }
    if (quoted)
        problems.push_back({record.line, 0, "a quoted field is not closed before the end"});
    endRecord();
    return records;
}

// --- Values ----------------------------------------------------------------------------------

// The value of one cell or key into the entry's edits; refused values become problems.
class EntryReader
{
public:
    EntryReader(Plan &plan, PlanEntry &entry)
        : m_plan(plan)
        , m_entry(entry)
    {
    }

    // column is one of Columns; the message names it as field.
    void Set(std::string_view column, std::string_view field, std::string_view text)
    {
        try {
            SettingEdits &e = m_entry.edits;
            if (column == "mac")
                m_entry.mac = ParseMac(field, text);
            else if (column == "ip")
                e.ip = ParseDotted(field, text);
            else if (column == "mask")
                e.mask = ParseDotted(field, text);
            else if (column == "gateway")
                e.gateway = ParseDotted(field, text);
            else if (column == "name")
                e.name = ParseName(field, text);
            else if (column == "port")
                e.serverPort = ParseServerPort(field, text);
            else if (column == "baud")
                e.baudRate = ParseBaudRate(field, text);
            else if (column == "protocol" && (TrimSpaces(text) == "1" || TrimSpaces(text) == "2"))
                e.protocol = static_cast<std::uint8_t>(TrimSpaces(text)[0] - '0'); // as discover writes
            else if (column == "protocol")
                e.protocol = ParseProtocol(field, text);
            else if (column == "new_mac")
                e.mac = ParseMac(field, text);
        } catch (const ValueError &error) {
            if (column == "mac")
                Error(error.what());
            else if (!Held(column, text, error.what()))
                Refuse(column, error.what());
        }
    }

    // A value the rules refuse, but one a module may hold (discover wrote it): kept to compare
    // with the module once it is found.
    bool Held(std::string_view column, std::string_view text, const std::string &message)
    {
        HeldValue held{SettingField::Name, {}, message};
        const std::string_view value = TrimSpaces(text);
        const auto number = [&](unsigned limit) -> std::optional<unsigned> {
            if (value.empty() || value.size() > 6 ||
                !std::all_of(value.begin(), value.end(),
                             [](char c) { return c >= '0' && c <= '9'; }))
                return std::nullopt;
            const unsigned n = static_cast<unsigned>(std::stoul(std::string(value)));
            return n <= limit ? std::optional<unsigned>(n) : std::nullopt;
        };
        if (column == "name") {
            const auto bytes = Utf8ToCp1252(text);
            if (!bytes || bytes->size() > wire::NameLength)
                return false;
            held.value.name.fill(' ');
            std::copy(bytes->begin(), bytes->end(), held.value.name.begin());
        } else if (column == "port") {
            const auto n = number(65535);
            if (!n)
                return false;
            held.field = SettingField::ServerPort;
            held.value.serverPort = static_cast<std::uint16_t>(*n);
        } else if (column == "baud") {
            const auto n = number(65535);
            if (!n)
                return false;
            held.field = SettingField::BaudRate;
            held.value.baudRate = static_cast<std::uint16_t>(*n);
        } else if (column == "protocol") {
            const auto n = number(255);
            if (!n)
                return false;
            held.field = SettingField::Protocol;
            held.value.protocol = static_cast<std::uint8_t>(*n);
        } else {
            return false;
        }
        m_entry.held.push_back(std::move(held));
        return true;
    }

    // A refused value: the entry stays in the plan, for the checks between modules.
    void Refuse(std::string_view column, std::string message)
    {
        m_plan.problems.push_back(m_plan.About(m_entry, std::move(message)));
        m_entry.refused.emplace_back(column);
    }

    // The entry cannot stand for a module (no MAC, a broken row): it leaves the plan.
    void Error(std::string message)
    {
        m_plan.problems.push_back(m_plan.About(m_entry, std::move(message)));
        m_valid = false;
    }
    bool Valid() const { return m_valid; }

private:
    Plan &m_plan;
    PlanEntry &m_entry;
    bool m_valid = true;
};

// The separator of the header line, outside quotes: ',', ';' (spreadsheets where the decimal
// mark is a comma, pt-BR among them) or a tab, whichever comes first; ',' when none does.
char CsvSeparator(std::string_view text)
{
    bool quoted = false;
    for (const char c : text) {
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && (c == ',' || c == ';' || c == '\t'))
            return c;
        else if (!quoted && c == '\n')
            break;
    }
    return ',';
}

// Excel's first line "sep=;" names the separator; it is no row of the plan.
std::optional<char> SeparatorLine(std::string_view text)
{
    if (text.size() >= 5 && Lower(text.substr(0, 4)) == "sep=" &&
        (text.size() == 5 || text[5] == '\r' || text[5] == '\n'))
        return text[4];
    return std::nullopt;
}

void ReadCsvPlan(Plan &plan, std::string_view text, bool siteColumn)
{
    const std::optional<char> given = SeparatorLine(text);
    std::vector<CsvRecord> records =
        ReadCsv(text, given ? *given : CsvSeparator(text), plan.problems);
    if (given && !records.empty())
        records.erase(records.begin());
    if (records.empty()) {
        plan.problems.push_back({0, 0,
                                 "the plan is empty: a header row (" + ColumnList() +
                                     ") and one row per module are expected"});
        return;
    }
    const CsvRecord &header = records.front();
    std::vector<std::string> columns;
    bool headerValid = true;
    std::size_t width = header.fields.size();
    // A spreadsheet's empty last column (mac,ip,name,) is no column.
    while (width > 1 && TrimSpaces(header.fields[width - 1]).empty())
        --width;
    for (std::size_t c = 0; c < width; ++c) {
        const std::string &name = header.fields[c];
        const std::string lower = Lower(TrimSpaces(name));
        auto known = siteColumn && lower == "site" ? std::optional<std::string_view>("site")
                                                   : ColumnOf(lower);
        if (!known) {
            // The captions of either language, as a spreadsheet's own header may have them.
            if (const auto field = FieldByName(TrimSpaces(name)))
                known = Field(*field).ansible;
        }
        const bool informative = ReadOnly(TrimSpaces(name));
        const std::string column = known         ? std::string(*known)
                                   : informative ? std::string()
                                                 : lower;
        if (column.empty()) {
            columns.push_back(column); // written by discover for people: left to the module
            continue;
        }
        if (!known) {
            // A spreadsheet's notes and the like: left out, and told.
            plan.problems.push_back({header.line, 0,
                                     "column '" + std::string(TrimSpaces(name)) +
                                         "' is ignored (a plan's columns: " + ColumnList() + ")",
                                     true});
            columns.emplace_back();
            continue;
        } else if (std::find(columns.begin(), columns.end(), column) != columns.end()) {
            plan.problems.push_back({header.line, 0, "column '" + column + "' appears twice"});
            headerValid = false;
        }
        columns.push_back(column);
    }
    if (std::find(columns.begin(), columns.end(), "mac") == columns.end()) {
        plan.problems.push_back({header.line, 0, "the header has no 'mac' column"});
        headerValid = false;
    }
    if (!headerValid)
        return;

    if (records.size() == 1)
        plan.problems.push_back({header.line, 0, "the plan lists no modules, only its header"});
    for (std::size_t r = 1; r < records.size(); ++r) {
        const CsvRecord &record = records[r];
        PlanEntry entry;
        entry.line = record.line;
        entry.index = plan.entries.size() + 1;
        EntryReader reader(plan, entry);
        std::size_t fields = record.fields.size();
        while (fields > columns.size() && TrimSpaces(record.fields[fields - 1]).empty())
            --fields; // the empty last column again
        if (fields != columns.size()) {
            reader.Error("the row has " + std::to_string(fields) + " fields, the header " +
                         std::to_string(columns.size()));
            continue;
        }
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (columns[c].empty())
                continue;
            const std::string_view cell = record.fields[c];
            if (columns[c] == "site") {
                entry.site = TrimSpaces(cell);
                continue;
            }
            if (TrimSpaces(cell).empty()) {
                if (columns[c] == "mac")
                    reader.Error("mac: empty; every row needs the module's MAC");
                continue; // keeps the module's value
            }
            reader.Set(columns[c], columns[c], cell);
        }
        if (reader.Valid())
            plan.entries.push_back(std::move(entry));
    }
}

// --- JSON ------------------------------------------------------------------------------------

// Where each object that is an element of an array starts: in discover's JSON, the modules.
std::vector<std::size_t> ArrayObjectLines(std::string_view text)
{
    std::vector<std::size_t> lines;
    std::vector<char> open;
    std::size_t line = 1;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n')
            ++line;
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (c == '{' && !open.empty() && open.back() == '[')
                lines.push_back(line);
            open.push_back(c);
        } else if ((c == '}' || c == ']') && !open.empty()) {
            open.pop_back();
        }
    }
    return lines;
}

// The text of a JSON number or string, for the checks that read texts.
std::optional<std::string> ScalarText(const nlohmann::json &value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number())
        return value.dump();
    return std::nullopt;
}

void ReadJsonPlan(Plan &plan, std::string_view text, bool siteColumn)
{
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error &error) {
        std::string message = error.what();
        // "[json.exception.parse_error.101] parse error at line 3, column 5: ..." -> the reason.
        if (const auto colon = message.find(": "); colon != std::string::npos)
            message = message.substr(colon + 2);
        plan.problems.push_back(
            {LineAt(text, error.byte == 0 ? 0 : error.byte - 1), 0, "not valid JSON: " + message});
        return;
    }
    const nlohmann::json *modules = &document;
    if (document.is_object()) {
        if (const auto schema = document.find("schema");
            schema != document.end() && (!schema->is_number_integer() || *schema != 1)) {
            plan.problems.push_back(
                {1, 0, "schema " + schema->dump() + " is not one this program reads (1)"});
            return;
        }
        const auto found = document.find("modules");
        if (found == document.end() || !found->is_array()) {
            plan.problems.push_back(
                {1, 0, "a JSON plan holds a \"modules\" array, as discover --json writes"});
            return;
        }
        modules = &*found;
    } else if (!document.is_array()) {
        plan.problems.push_back(
            {1, 0, "a JSON plan holds a \"modules\" array, as discover --json writes"});
        return;
    }
    if (modules->empty()) {
        plan.problems.push_back({1, 0, "the plan lists no modules"});
        return;
    }

    const std::vector<std::size_t> lines = ArrayObjectLines(text);
    // JSON key -> plan column; the keys of discover --json and the CSV columns' names alike.
    static const std::map<std::string, std::string_view> Keys = {
        {"mac", "mac"},   {"ip", "ip"},           {"mask", "mask"},       {"gateway", "gateway"},
        {"name", "name"}, {"serverPort", "port"}, {"port", "port"},       {"baudRate", "baud"},
        {"baud", "baud"}, {"newMac", "new_mac"},  {"new_mac", "new_mac"}, {"protocol", "protocol"}};
    // Written by discover, read by people: the plan leaves them to the module.
    static const std::set<std::string> Informative = [] {
        std::set<std::string> keys;
        for (const ColumnInfo &column : OtherColumns()) {
            if (column.key != "mac")
                keys.emplace(column.key);
        }
        return keys;
    }();

    for (std::size_t m = 0; m < modules->size(); ++m) {
        const nlohmann::json &module = (*modules)[m];
        PlanEntry entry;
        entry.index = m + 1;
        entry.line = m < lines.size() ? lines[m] : 0;
        EntryReader reader(plan, entry);
        if (!module.is_object()) {
            reader.Error("a module is a JSON object");
            continue;
        }
        if (!module.contains("mac"))
            reader.Error("mac: missing; every module needs its MAC");
        for (const auto &[key, value] : module.items()) {
            if (Informative.count(key) || (siteColumn && key == "duplicate"))
                continue;
            if (siteColumn && key == "site") {
                entry.site = value.is_string() ? value.get<std::string>() : value.dump();
                continue;
            }
            const auto known = Keys.find(key);
            if (known == Keys.end()) {
                reader.Refuse(key, "unknown key '" + key + "'");
                continue;
            }
            if (value.is_null()) {
                if (known->second == "mac")
                    reader.Error("mac: null; every module needs its MAC");
                continue; // keeps the module's value
            }
            if (known->second == "protocol" && value.is_number_integer()) {
                // discover writes the number: 1 is TCP, 2 UDP.
                const auto number = value.get<long long>();
                if (number == 1 || number == 2)
                    entry.edits.protocol = static_cast<std::uint8_t>(number);
                else if (!reader.Held("protocol", value.dump(),
                                      "protocol: " + value.dump() +
                                          " is neither 1 (tcp) nor 2 (udp)"))
                    reader.Refuse("protocol",
                                  "protocol: " + value.dump() + " is neither 1 (tcp) nor 2 (udp)");
                continue;
            }
            const auto scalar = ScalarText(value);
            if (!scalar) {
                if (known->second == "mac")
                    reader.Error("mac: " + value.dump() + " is not a text");
                else
                    reader.Refuse(known->second,
                                  key + ": " + value.dump() + " is neither a text nor a number");
                continue;
            }
            reader.Set(known->second, key, *scalar);
        }
        if (reader.Valid())
            plan.entries.push_back(std::move(entry));
    }
}

} // namespace

bool Plan::HasErrors() const
{
    return std::any_of(problems.begin(), problems.end(),
                       [](const PlanProblem &p) { return !p.warning; });
}

PlanProblem Plan::About(const PlanEntry &entry, std::string message, bool warning) const
{
    return {entry.line, json ? entry.index : 0, std::move(message), warning};
}

std::vector<std::string> Plan::Report() const
{
    std::vector<const PlanProblem *> sorted;
    for (const PlanProblem &problem : problems)
        sorted.push_back(&problem);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto *a, const auto *b) { return a->line < b->line; });
    std::vector<std::string> lines;
    for (const PlanProblem *p : sorted) {
        std::string line = path;
        if (p->line > 0)
            line += ":" + std::to_string(p->line);
        line += ": ";
        if (p->module > 0)
            line += "module " + std::to_string(p->module) + ": ";
        line += p->warning ? "warning: " : "error: ";
        line += p->message;
        std::replace(line.begin(), line.end(), '\n', ' ');
        lines.push_back(line);
    }
    return lines;
}

Plan ReadPlan(const std::string &path, std::string_view text, bool siteColumn)
{
    Plan plan;
    plan.path = path;
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3); // a byte order mark, as spreadsheets write
    // A spreadsheet saving "CSV" on a Windows PC writes Windows-1252: a text that is not UTF-8
    // is read as that.
    std::string converted;
    if (!IsUtf8(text)) {
        converted = Cp1252ToUtf8(text);
        text = converted;
        plan.problems.push_back({0, 0, "the plan is not UTF-8 text; read as Windows-1252", true});
    }
    const std::string_view content = TrimSpaces(text);
    plan.json = !content.empty() && (content.front() == '{' || content.front() == '[');
    if (plan.json)
        ReadJsonPlan(plan, text, siteColumn);
    else
        ReadCsvPlan(plan, text, siteColumn);
    return plan;
}

} // namespace netvia::inventory
