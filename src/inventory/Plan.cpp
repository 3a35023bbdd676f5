#include "Plan.h"

#include "Output.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cctype>
#include <map>
#include <set>
#include <unordered_map>

namespace netvia::cli {

namespace {

constexpr std::string_view Columns[] = {"mac",  "ip",   "mask",     "gateway", "name",
                                        "port", "baud", "protocol", "new_mac"};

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
std::vector<CsvRecord> ReadCsv(std::string_view text, std::vector<PlanProblem> &problems)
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
        } else if (c == ',') {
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
            else if (column == "protocol")
                e.protocol = ParseProtocol(field, text);
            else if (column == "new_mac")
                e.mac = ParseMac(field, text);
        } catch (const ValueError &error) {
            if (column == "mac")
                Error(error.what());
            else
                Refuse(column, error.what());
        }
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

void ReadCsvPlan(Plan &plan, std::string_view text)
{
    const std::vector<CsvRecord> records = ReadCsv(text, plan.problems);
    if (records.empty()) {
        plan.problems.push_back({0, 0,
                                 "the plan is empty: a header row (" + ColumnList() +
                                     ") and one row per module are expected"});
        return;
    }
    const CsvRecord &header = records.front();
    std::vector<std::string> columns;
    bool headerValid = true;
    for (const std::string &name : header.fields) {
        const std::string column = Lower(Trim(name));
        if (std::find(std::begin(Columns), std::end(Columns), column) == std::end(Columns)) {
            plan.problems.push_back({header.line, 0,
                                     "unknown column '" + std::string(name) +
                                         "' (a plan's columns: " + ColumnList() +
                                         "; an inventory is restored from discover --json)"});
            headerValid = false;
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
        if (record.fields.size() != columns.size()) {
            reader.Error("the row has " + std::to_string(record.fields.size()) +
                         " fields, the header " + std::to_string(columns.size()));
            continue;
        }
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const std::string_view cell = record.fields[c];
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

void ReadJsonPlan(Plan &plan, std::string_view text)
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
    static const std::set<std::string> Informative = {"firmware", "nameHex", "protocolName",
                                                      "onPcNetwork"};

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
            if (Informative.count(key))
                continue;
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
                else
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

struct AddressFindings
{
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
};

// The checks of one module's address, mask and gateway: the mask, when checkMask; the address
// against the mask, when checkAddress; the gateway against both, when checkGateway.
AddressFindings CheckAddresses(const Ipv4 &ip, const Ipv4 &mask, const Ipv4 &gateway,
                               bool checkMask, bool checkAddress, bool checkGateway)
{
    AddressFindings findings;
    const std::uint32_t m = ToNumber(mask);
    const bool contiguous = ((~m) & (~m + 1)) == 0;
    const int prefix = std::popcount(m);
    if (!contiguous || prefix > 30) {
        if (checkMask) {
            findings.errors.push_back(
                "mask " + DottedText(mask) +
                (contiguous ? " leaves no address for a host" : " is not contiguous"));
        }
        return findings; // the address checks make no sense with it
    }
    const std::uint32_t a = ToNumber(ip);
    const std::uint32_t network = a & m;
    if (checkAddress) {
        if (a == network)
            findings.errors.push_back("ip " + DottedText(ip) + " is the network address of " +
                                      NetworkText(ip, mask));
        else if (a == (network | ~m))
            findings.errors.push_back("ip " + DottedText(ip) + " is the broadcast address of " +
                                      NetworkText(ip, mask));
    }
    const std::uint32_t g = ToNumber(gateway);
    if (checkGateway && g != 0 && (g & m) != network)
        findings.warnings.push_back("gateway " + DottedText(gateway) +
                                    " is outside the module's network " + NetworkText(ip, mask));
    return findings;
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

Plan ReadPlan(const std::string &path, std::string_view text)
{
    Plan plan;
    plan.path = path;
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3); // a byte order mark, as spreadsheets write
    const std::string_view content = Trim(text);
    plan.json = !content.empty() && (content.front() == '{' || content.front() == '[');
    if (plan.json)
        ReadJsonPlan(plan, text);
    else
        ReadCsvPlan(plan, text);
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

void AssignPool(Plan &plan, const AddressRange &range)
{
    std::vector<PlanEntry *> waiting;
    std::set<std::uint32_t> taken;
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
                 (takenInside ? " (" + std::to_string(takenInside) +
                                    " of them given to modules in the plan)"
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
        const AddressFindings findings =
            CheckAddresses(e.ip.value_or(Ipv4{}), e.mask.value_or(Ipv4{255, 255, 255, 255}),
                           e.gateway.value_or(Ipv4{}), e.mask.has_value(),
                           e.ip.has_value() && e.mask.has_value(), e.ip && e.mask && e.gateway);
        for (const std::string &error : findings.errors)
            plan.problems.push_back(plan.About(entry, error));
        for (const std::string &warning : findings.warnings)
            plan.problems.push_back(plan.About(entry, warning, true));
    }
}

SweptModules::SweptModules(const Plan &plan, std::vector<ModuleSettings> found)
    : m_plan(plan)
    , m_found(std::move(found))
    , m_entryOf(m_found.size())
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

    if (module) {
        // What the plan alone could not check, now that the module's own values are known.
        const ModuleSettings planned = ApplyEdits(m_found[*module], edits);
        const bool setsAddress = edits.ip || edits.mask;
        const AddressFindings findings = CheckAddresses(
            planned.ip, planned.mask, planned.gateway, false,
            setsAddress && !(edits.ip && edits.mask),
            (setsAddress || edits.gateway) && !(edits.ip && edits.mask && edits.gateway));
        for (const std::string &error : findings.errors)
            problems.push_back(m_plan.About(entry, error));
        for (const std::string &warning : findings.warnings)
            problems.push_back(m_plan.About(entry, warning, true));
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
                break;
            }
            const PlanEntry &owner = m_plan.entries[*m_entryOf[i]];
            if (!owner.edits.ip || *owner.edits.ip == other.ip) {
                problems.push_back(
                    m_plan.About(entry, "ip " + DottedText(*edits.ip) + " is held by " +
                                            MacWithColons(other.mac) +
                                            ", which the plan leaves at that address"));
                break;
            }
        }
    }

    if (edits.mac && *edits.mac != entry.mac) {
        const auto holder = Find(*edits.mac);
        if (holder && Find(entry.mac))
            problems.push_back(m_plan.About(entry, "new_mac " + MacWithColons(*edits.mac) +
                                                       " is held by the module at " +
                                                       DottedText(m_found[*holder].ip)));
    }
    return problems;
}

void SweptModules::CheckAll(Plan &plan) const
{
    for (std::size_t e = 0; e < plan.entries.size(); ++e) {
        auto problems = Check(e);
        plan.problems.insert(plan.problems.end(), problems.begin(), problems.end());
    }
}

} // namespace netvia::cli
