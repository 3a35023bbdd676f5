#include "Plan.h"

#include "Fields.h"
#include "Output.h"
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

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

std::string Lower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

std::uint64_t MacKey(const MacAddress &mac)
{
    std::uint64_t key = 0;
    for (const std::uint8_t b : mac)
        key = key << 8 | b;
    return key;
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
            else if (column == "protocol" && (Trim(text) == "1" || Trim(text) == "2"))
                e.protocol = static_cast<std::uint8_t>(Trim(text)[0] - '0'); // as discover writes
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
        const std::string_view value = Trim(text);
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
    while (width > 1 && Trim(header.fields[width - 1]).empty())
        --width;
    for (std::size_t c = 0; c < width; ++c) {
        const std::string &name = header.fields[c];
        const std::string lower = Lower(Trim(name));
        auto known = siteColumn && lower == "site" ? std::optional<std::string_view>("site")
                                                   : ColumnOf(lower);
        if (!known) {
            // The captions of either language, as a spreadsheet's own header may have them.
            if (const auto field = FieldByName(Trim(name)))
                known = Field(*field).ansible;
        }
        const bool informative = ReadOnly(Trim(name));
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
                                     "column '" + std::string(Trim(name)) +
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
        while (fields > columns.size() && Trim(record.fields[fields - 1]).empty())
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
                entry.site = Trim(cell);
                continue;
            }
            if (Trim(cell).empty()) {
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

// --- Address checks --------------------------------------------------------------------------

// The module's settings with the held value in place.
ModuleSettings ApplyEditsOf(const ModuleSettings &current, const HeldValue &held)
{
    ModuleSettings next = current;
    switch (held.field) {
    case SettingField::Name:
        next.name = held.value.name;
        break;
    case SettingField::ServerPort:
        next.serverPort = held.value.serverPort;
        break;
    case SettingField::BaudRate:
        next.baudRate = held.value.baudRate;
        break;
    case SettingField::Protocol:
        next.protocol = held.value.protocol;
        break;
    default:
        break;
    }
    return next;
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
    const std::string_view content = Trim(text);
    plan.json = !content.empty() && (content.front() == '{' || content.front() == '[');
    if (plan.json)
        ReadJsonPlan(plan, text, siteColumn);
    else
        ReadCsvPlan(plan, text, siteColumn);
    return plan;
}

AddressRange ParseRange(std::string_view text)
{
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos)
        throw ValueError("--pool", "'" + std::string(text) +
                                       "' is not a range FIRST-LAST (10.1.0.10-10.1.0.250)");
    AddressRange range;
    range.first = ParseDotted("--pool", text.substr(0, dash));
    range.last = ParseDotted("--pool", text.substr(dash + 1));
    if (ToNumber(range.first) > ToNumber(range.last))
        throw ValueError("--pool", "the range " + std::string(text) + " ends before it starts");
    return range;
}

void AssignPool(Plan &plan, const AddressRange &range, const std::vector<Ipv4> &avoid)
{
    std::vector<PlanEntry *> waiting;
    std::set<std::uint32_t> taken;
    for (const Ipv4 &address : avoid)
        taken.insert(ToNumber(address));
    for (PlanEntry &entry : plan.entries) {
        if (entry.ipFromPool) {
            entry.edits.ip.reset(); // given again
            entry.ipFromPool = false;
        }
    }
    for (PlanEntry &entry : plan.entries) {
        if (entry.edits.ip)
            taken.insert(ToNumber(*entry.edits.ip));
        else if (std::find(entry.refused.begin(), entry.refused.end(), "ip") == entry.refused.end())
            waiting.push_back(&entry);
    }
    if (waiting.empty())
        return;
    std::stable_sort(waiting.begin(), waiting.end(), [](const PlanEntry *a, const PlanEntry *b) {
        return MacKey(a->mac) < MacKey(b->mac);
    });
    const std::uint32_t first = ToNumber(range.first);
    const std::uint32_t last = ToNumber(range.last);
    const std::uint64_t size = std::uint64_t(last) - first + 1;
    std::uint64_t takenInside = 0;
    for (const std::uint32_t address : taken)
        takenInside += address >= first && address <= last;
    if (size - takenInside < waiting.size()) {
        plan.problems.push_back(
            {0, 0,
             "--pool " + DottedText(range.first) + "-" + DottedText(range.last) + " holds " +
                 std::to_string(size) + (size == 1 ? " address" : " addresses") +
                 (takenInside
                      ? " (" + std::to_string(takenInside) +
                            " of them taken by the plan, this PC or modules outside the plan)"
                      : std::string()) +
                 ", too few for the " +
                 (waiting.size() == 1 ? std::string("module")
                                      : std::to_string(waiting.size()) + " modules") +
                 " without an ip"});
        return;
    }
    std::uint64_t next = first;
    for (PlanEntry *entry : waiting) {
        while (taken.count(static_cast<std::uint32_t>(next)))
            ++next;
        entry->edits.ip = ToOctets(static_cast<std::uint32_t>(next++));
        entry->ipFromPool = true;
    }
}

void CheckPlan(Plan &plan)
{
    // Every MAC, current or new, names one module of the plan.
    std::unordered_map<std::uint64_t, const PlanEntry *> macs;
    std::unordered_map<std::uint32_t, const PlanEntry *> addresses;
    const auto place = [&](const PlanEntry &other) {
        return plan.json ? "module " + std::to_string(other.index) + " (line " +
                               std::to_string(other.line) + ")"
                         : "line " + std::to_string(other.line);
    };
    for (const PlanEntry &entry : plan.entries) {
        const auto [at, fresh] = macs.emplace(MacKey(entry.mac), &entry);
        if (!fresh)
            plan.problems.push_back(plan.About(entry, "MAC " + MacWithColons(entry.mac) +
                                                          " is planned already on " +
                                                          place(*at->second)));
    }
    for (const PlanEntry &entry : plan.entries) {
        if (!entry.edits.mac || *entry.edits.mac == entry.mac)
            continue;
        const auto [at, fresh] = macs.emplace(MacKey(*entry.edits.mac), &entry);
        if (!fresh)
            plan.problems.push_back(plan.About(entry, "new_mac " + MacWithColons(*entry.edits.mac) +
                                                          " is planned already on " +
                                                          place(*at->second)));
    }

    for (const PlanEntry &entry : plan.entries) {
        const SettingEdits &e = entry.edits;
        if (e.ip) {
            const auto [at, fresh] = addresses.emplace(ToNumber(*e.ip), &entry);
            if (!fresh)
                plan.problems.push_back(plan.About(
                    entry, "ip " + DottedText(*e.ip) + (entry.ipFromPool ? " (from --pool)" : "") +
                               " is planned already on " + place(*at->second)));
        }
        // Every check the plan's own values allow, each reported: one mistake hides no other.
        const auto take = [&](const std::optional<ValueFinding> &finding) {
            if (finding)
                plan.problems.push_back(
                    plan.About(entry, std::string(Field(finding->field).ansible) + " " +
                                          finding->message,
                               finding->warning()));
            return finding.has_value();
        };
        if (e.mac && *e.mac != entry.mac)
            take(CheckNewMac(*e.mac));
        const bool maskBad = e.mask && take(CheckMask(*e.mask));
        const bool hostBad = e.ip && take(CheckHostAddress(*e.ip));
        if (e.ip && e.mask && !maskBad && !hostBad) {
            if (!take(CheckAddressInMask(*e.ip, *e.mask)) && e.gateway)
                take(CheckGateway(*e.gateway, *e.ip, *e.mask));
        }
    }
}

SweptModules::SweptModules(const Plan &plan, std::vector<ModuleSettings> found,
                           std::vector<Ipv4> pcAddresses, std::vector<ModuleSettings> answers)
    : m_plan(plan)
    , m_found(std::move(found))
    , m_entryOf(m_found.size())
    , m_pc(std::move(pcAddresses))
    , m_answers(std::move(answers))
{
    for (std::size_t i = 0; i < m_found.size(); ++i) {
        m_byMac.emplace_back(MacKey(m_found[i].mac), i);
        m_byIp.emplace_back(ToNumber(m_found[i].ip), i);
    }
    std::sort(m_byMac.begin(), m_byMac.end());
    std::sort(m_byIp.begin(), m_byIp.end());
    for (std::size_t e = 0; e < plan.entries.size(); ++e) {
        if (const auto module = Locate(plan.entries[e]))
            m_entryOf[*module] = e;
    }
}

std::optional<std::size_t> SweptModules::Find(const MacAddress &mac) const
{
    const std::uint64_t key = MacKey(mac);
    const auto at = std::lower_bound(m_byMac.begin(), m_byMac.end(),
                                     std::pair<std::uint64_t, std::size_t>{key, 0});
    if (at == m_byMac.end() || at->first != key)
        return std::nullopt;
    return at->second;
}

std::optional<std::size_t> SweptModules::Locate(const PlanEntry &entry) const
{
    if (const auto module = Find(entry.mac))
        return module;
    return Find(entry.PlannedMac());
}

std::vector<PlanProblem> SweptModules::Check(std::size_t e) const
{
    std::vector<PlanProblem> problems;
    const PlanEntry &entry = m_plan.entries[e];
    const SettingEdits &edits = entry.edits;
    const auto module = Locate(entry);

    // Values the rules refuse pass where the module holds them already.
    for (const HeldValue &held : entry.held) {
        if (!module)
            continue; // judged when it answers
        const ModuleSettings &current = m_found[*module];
        if (DifferingFields(current, ApplyEditsOf(current, held)).empty())
            continue;
        problems.push_back(m_plan.About(entry, held.message));
    }

    if (module) {
        // What the plan alone could not check, now that the module's own values are known: the
        // checks every front-end makes, less those CheckPlan made on the plan's values alone and
        // those about other holders, which know the plan's moves below.
        const ModuleSettings &current = m_found[*module];
        const ModuleSettings planned = ApplyEdits(current, edits);
        const auto byPlanAlone = [&](const ValueFinding &finding) {
            switch (finding.fault) {
            case Fault::MaskNotContiguous:
            case Fault::MaskNoNetwork:
            case Fault::MaskNoHost:
            case Fault::PortZero:
            case Fault::PortRange:
            case Fault::PortReserved:
            case Fault::MacBroadcast:
            case Fault::MacMulticast:
            case Fault::MacZero:
            case Fault::IpHeld:
            case Fault::IpOfPc:
            case Fault::MacHeld:
            case Fault::IpHeldByHost:
            case Fault::IpOffPcNetworks:
                return true;
            case Fault::IpThisNetwork:
            case Fault::IpLoopback:
            case Fault::IpMulticast:
            case Fault::IpReserved:
                return edits.ip.has_value();
            case Fault::IpNetwork:
            case Fault::IpBroadcast:
                return edits.ip && edits.mask;
            case Fault::GatewayOutside:
            case Fault::GatewayIsAddress:
            case Fault::GatewayIsBroadcast:
                return edits.ip && edits.mask && edits.gateway;
            case Fault::MacCloned:
                return false;
            }
            return false;
        };
        std::vector<ModuleSettings> answers = m_answers.empty() ? m_found : m_answers;
        const Listing listing{answers, {}};
        for (const ValueFinding &finding : CheckChange(current, planned, listing)) {
            if (byPlanAlone(finding) || (finding.fault == Fault::MacCloned && planned == current))
                continue;
            const std::string_view key =
                finding.fault == Fault::MacCloned ? "mac" : Field(finding.field).ansible;
            PlanProblem problem = m_plan.About(entry, std::string(key) + " " + finding.message,
                                               finding.verdict == Verdict::Warn);
            problem.conflict = finding.verdict == Verdict::Ask;
            problems.push_back(std::move(problem));
        }
    }

    if (edits.ip && !(module && m_found[*module].ip == *edits.ip) &&
        std::find(m_pc.begin(), m_pc.end(), *edits.ip) != m_pc.end()) {
        PlanProblem problem = m_plan.About(entry, "ip " + DottedText(*edits.ip) +
                                                      (entry.ipFromPool ? " (from --pool)" : "") +
                                                      " is this PC's address");
        problem.conflict = true;
        problems.push_back(std::move(problem));
    }
    if (edits.ip) {
        // A listed module that keeps this address: one the plan does not move.
        const std::uint32_t address = ToNumber(*edits.ip);
        for (auto at = std::lower_bound(m_byIp.begin(), m_byIp.end(),
                                        std::pair<std::uint32_t, std::size_t>{address, 0});
             at != m_byIp.end() && at->first == address; ++at) {
            const std::size_t i = at->second;
            const ModuleSettings &other = m_found[i];
            if (module && i == *module)
                continue;
            if (!m_entryOf[i]) {
                problems.push_back(m_plan.About(
                    entry, "ip " + DottedText(*edits.ip) + " is held by " +
                               MacWithColons(other.mac) + ", which is not in the plan"));
                problems.back().conflict = true;
                break;
            }
            const PlanEntry &owner = m_plan.entries[*m_entryOf[i]];
            if (!owner.edits.ip || *owner.edits.ip == other.ip) {
                problems.push_back(
                    m_plan.About(entry, "ip " + DottedText(*edits.ip) + " is held by " +
                                            MacWithColons(other.mac) +
                                            ", which the plan leaves at that address"));
                problems.back().conflict = true;
                break;
            }
        }
    }

    if (edits.mac && *edits.mac != entry.mac) {
        const auto holder = Find(*edits.mac);
        if (holder && Find(entry.mac)) {
            problems.push_back(m_plan.About(entry, "new_mac " + MacWithColons(*edits.mac) +
                                                       " is held by the module at " +
                                                       DottedText(m_found[*holder].ip)));
            problems.back().conflict = true;
        }
    }
    return problems;
}

namespace {

// The numbers a spreadsheet may read a text as: with either decimal mark, with either thousands
// separator, in scientific notation. None when it is no number.
std::vector<long double> Readings(std::string_view text)
{
    std::vector<long double> values;
    const auto plain = [](std::string digits) -> std::optional<long double> {
        // digits: sign, digits, at most one '.', an exponent.
        if (digits.empty())
            return std::nullopt;
        std::size_t i = 0;
        if (digits[i] == '+' || digits[i] == '-')
            ++i;
        bool any = false, point = false;
        for (; i < digits.size() && digits[i] != 'e' && digits[i] != 'E'; ++i) {
            if (digits[i] == '.' && !point)
                point = true;
            else if (std::isdigit(static_cast<unsigned char>(digits[i])))
                any = true;
            else
                return std::nullopt;
        }
        if (!any)
            return std::nullopt;
        if (i < digits.size()) {
            std::size_t k = i + 1;
            if (k < digits.size() && (digits[k] == '+' || digits[k] == '-'))
                ++k;
            if (k == digits.size())
                return std::nullopt;
            for (; k < digits.size(); ++k) {
                if (!std::isdigit(static_cast<unsigned char>(digits[k])))
                    return std::nullopt;
            }
        }
        try {
            return std::stold(digits);
        } catch (const std::exception &) {
            return std::nullopt;
        }
    };
    const std::string t(Trim(text));
    const auto take = [&](std::string candidate) {
        if (const auto value = plain(std::move(candidate)))
            values.push_back(*value);
    };
    take(t); // 7.5, 1E3, 0012
    std::string comma = t;
    std::replace(comma.begin(), comma.end(), ',', '.');
    if (std::count(t.begin(), t.end(), ',') == 1 && t.find('.') == std::string::npos)
        take(comma); // 7,50 where the decimal mark is a comma
    // Thousands: 1.500 (pt-BR) or 1,500, optionally with decimals of the other mark.
    for (const char group : {'.', ','}) {
        const char mark = group == '.' ? ',' : '.';
        const std::size_t end = std::min(t.find(mark), t.size());
        const std::string whole = t.substr(0, end);
        if (whole.find(group) == std::string::npos)
            continue;
        bool grouped = true;
        std::size_t digits = 0;
        for (std::size_t i = whole.size(); i-- > 0;) {
            if (whole[i] == group) {
                grouped &= digits == 3;
                digits = 0;
            } else {
                ++digits;
            }
        }
        if (!grouped || digits == 0 || digits > 3)
            continue;
        std::string joined;
        for (const char c : whole)
            if (c != group)
                joined += c;
        take(joined + (end < t.size() ? "." + t.substr(end + 1) : ""));
    }
    return values;
}

} // namespace

bool SpreadsheetMadeOf(std::string_view current, std::string_view planned)
{
    if (Trim(current) == Trim(planned))
        return false;
    const auto from = Readings(current);
    const auto to = Readings(planned);
    for (const long double a : from) {
        for (const long double b : to) {
            if (a == b || std::fabs(a - b) <= 1e-9L * std::max(std::fabs(a), 1.0L))
                return true;
        }
    }
    return false;
}

void KeepSpreadsheetNames(Plan &plan, const SweptModules &swept, bool force)
{
    for (PlanEntry &entry : plan.entries) {
        const auto module = swept.Locate(entry);
        if (!entry.edits.name || !module)
            continue;
        ModuleSettings planned;
        planned.name = *entry.edits.name;
        const std::string now = NameUtf8(swept.Found()[*module]);
        const std::string asked = NameUtf8(planned);
        if (!SpreadsheetMadeOf(now, asked))
            continue;
        std::string message = "name '" + asked + "' is what a spreadsheet makes of the module's "
                              "name '" + now + "' read as a number";
        if (force) {
            message += "; renamed anyway (--force)";
        } else {
            message += "; the name is kept (--force renames it)";
            entry.edits.name.reset();
        }
        plan.problems.push_back(plan.About(entry, message, true));
    }
}

bool NeedsTheModules(const Plan &plan)
{
    return std::any_of(plan.entries.begin(), plan.entries.end(), [](const PlanEntry &entry) {
        return !entry.edits.empty() || !entry.held.empty();
    });
}

void SweptModules::CheckAll(Plan &plan) const
{
    for (std::size_t e = 0; e < plan.entries.size(); ++e) {
        auto problems = Check(e);
        plan.problems.insert(plan.problems.end(), problems.begin(), problems.end());
    }
}

} // namespace netvia::inventory
