#include "Output.h"

#include "netutil/TextConv.h"

#include <algorithm>
#include <cctype>

namespace netvia::inventory {

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

std::string_view Bytes(const std::array<char, wire::NameLength> &name)
{
    return {name.data(), name.size()};
}

std::string_view TrimTrailingSpaces(std::string_view text)
{
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

// A text as a person reads it in a list: a NUL ends it, control characters show as spaces.
std::string Shown(std::string_view bytes)
{
    std::string shown = ShownCp1252(bytes);
    return std::string(TrimTrailingSpaces(shown));
}

std::string RawFirmware(const ModuleSettings &s)
{
    return std::string{s.firmware[0], '.', s.firmware[1], s.firmware[2]};
}

// Characters, not bytes: every text here is valid UTF-8.
std::size_t Width(std::string_view text)
{
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

} // namespace

std::string MacWithColons(const std::array<std::uint8_t, 6> &mac)
{
    std::string text;
    for (std::size_t i = 0; i < mac.size(); ++i) {
        if (i > 0)
            text += ':';
        text += HexDigits[mac[i] >> 4];
        text += HexDigits[mac[i] & 15];
    }
    return text;
}

std::string FirmwareUtf8(const ModuleSettings &s)
{
    return Cp1252ToUtf8(RawFirmware(s));
}

std::optional<std::string_view> ProtocolName(std::uint8_t protocol)
{
    if (protocol == 1)
        return "tcp";
    if (protocol == 2)
        return "udp";
    return std::nullopt;
}

std::string NameUtf8(const ModuleSettings &s)
{
    return Cp1252ToUtf8(TrimTrailingSpaces(Bytes(s.name)));
}

std::string NameHex(const ModuleSettings &s)
{
    std::string hex;
    for (const char c : s.name) {
        const auto byte = static_cast<unsigned char>(c);
        hex += HexDigits[byte >> 4];
        hex += HexDigits[byte & 15];
    }
    return hex;
}

std::string FieldText(const ModuleSettings &s, SettingField field)
{
    switch (field) {
    case SettingField::Mac:
        return MacWithColons(s.mac);
    case SettingField::Ip:
        return DottedText(s.ip);
    case SettingField::Mask:
        return DottedText(s.mask);
    case SettingField::Gateway:
        return DottedText(s.gateway);
    case SettingField::BaudRate:
        return std::to_string(s.baudRate);
    case SettingField::ServerPort:
        return std::to_string(s.serverPort);
    case SettingField::Protocol: {
        const auto name = ProtocolName(s.protocol);
        return name ? std::string(*name) : "none (" + std::to_string(s.protocol) + ")";
    }
    case SettingField::Name:
        return "\"" + Shown(Bytes(s.name)) + "\"";
    }
    return {};
}

nlohmann::ordered_json ModuleJson(const ModuleRow &row)
{
    const ModuleSettings &s = row.settings;
    nlohmann::ordered_json module;
    module["ip"] = DottedText(s.ip);
    module["mac"] = MacWithColons(s.mac);
    module["firmware"] = FirmwareUtf8(s);
    module["name"] = NameUtf8(s);
    module["nameHex"] = NameHex(s);
    module["mask"] = DottedText(s.mask);
    module["gateway"] = DottedText(s.gateway);
    module["serverPort"] = s.serverPort;
    module["baudRate"] = s.baudRate;
    module["protocol"] = s.protocol;
    if (const auto name = ProtocolName(s.protocol))
        module["protocolName"] = std::string(*name);
    else
        module["protocolName"] = nullptr;
    module["onPcNetwork"] = row.onPcNetwork;
    if (row.interface.empty())
        module["interface"] = nullptr;
    else
        module["interface"] = row.interface;
    module["duplicate"] = row.duplicate;
    return module;
}

namespace {

std::string Dump(const nlohmann::ordered_json &json, int indent)
{
    // The texts are UTF-8 already; a byte that is not would be replaced, never thrown on.
    return json.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace

std::string JsonDocument(const std::vector<ModuleRow> &rows)
{
    nlohmann::ordered_json document;
    document["schema"] = Schema;
    auto &modules = document["modules"] = nlohmann::ordered_json::array();
    for (const ModuleRow &row : rows)
        modules.push_back(ModuleJson(row));
    return Dump(document, 2) + "\n";
}

std::string NdjsonLine(const ModuleRow &row)
{
    return Dump(ModuleJson(row), -1) + "\n";
}

std::string CsvField(std::string_view text, char separator)
{
    const char special[] = {separator, '"', '\r', '\n', '\0'};
    if (text.find_first_of(std::string_view(special, 5)) == std::string_view::npos)
        return std::string(text);
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string CsvDocument(const std::vector<ModuleRow> &rows, char separator, bool bom, Header header)
{
    std::string csv = bom ? "\xEF\xBB\xBF" : "";
    constexpr std::string_view columns[] = {"ip",        "mac",      "firmware",     "name",
                                            "nameHex",   "mask",     "gateway",      "serverPort",
                                            "baudRate",  "protocol", "protocolName", "onPcNetwork",
                                            "interface", "duplicate"};
    for (std::size_t i = 0; i < std::size(columns); ++i) {
        if (i > 0)
            csv += separator;
        csv += CsvField(ColumnHeader(columns[i], header), separator);
    }
    csv += "\r\n";
    for (const ModuleRow &row : rows) {
        const ModuleSettings &s = row.settings;
        const auto protocol = ProtocolName(s.protocol);
        const std::string fields[] = {DottedText(s.ip),
                                      MacWithColons(s.mac),
                                      FirmwareUtf8(s),
                                      NameUtf8(s),
                                      NameHex(s),
                                      DottedText(s.mask),
                                      DottedText(s.gateway),
                                      std::to_string(s.serverPort),
                                      std::to_string(s.baudRate),
                                      std::to_string(s.protocol),
                                      protocol ? std::string(*protocol) : std::string(),
                                      row.onPcNetwork ? "true" : "false",
                                      row.interface,
                                      row.duplicate ? "true" : "false"};
        for (std::size_t i = 0; i < std::size(fields); ++i) {
            if (i > 0)
                csv += separator;
            csv += CsvField(fields[i], separator);
        }
        csv += "\r\n";
    }
    return csv;
}

std::string Table(const std::vector<ModuleRow> &rows, bool withInterface)
{
    std::vector<std::string> header = {"IP",       "MAC",          "Firmware", "Name",
                                       "Mask",     "Gateway",      "Port",     "Baud",
                                       "Protocol", "On PC network"};
    std::vector<bool> rightAligned = {false, false, false, false, false,
                                      false, true,  true,  false, false};
    if (withInterface) {
        header.push_back("Interface");
        rightAligned.push_back(false);
    }
    const bool withDuplicate =
        std::any_of(rows.begin(), rows.end(), [](const ModuleRow &row) { return row.duplicate; });
    if (withDuplicate) {
        header.push_back("Duplicate MAC");
        rightAligned.push_back(false);
    }
    std::vector<std::vector<std::string>> cells{header};
    for (const ModuleRow &row : rows) {
        const ModuleSettings &s = row.settings;
        const auto protocol = ProtocolName(s.protocol);
        std::string protocolText = protocol ? std::string(*protocol) : "-";
        std::transform(protocolText.begin(), protocolText.end(), protocolText.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        cells.push_back({DottedText(s.ip), MacWithColons(s.mac), Shown(RawFirmware(s)),
                         Shown(Bytes(s.name)), DottedText(s.mask), DottedText(s.gateway),
                         std::to_string(s.serverPort), std::to_string(s.baudRate), protocolText,
                         row.onPcNetwork ? "yes" : "no"});
        if (withInterface)
            cells.back().push_back(row.interface.empty() ? "-" : row.interface);
        if (withDuplicate)
            cells.back().push_back(row.duplicate ? "yes" : "no");
    }
    std::vector<std::size_t> widths(header.size(), 0);
    for (const auto &line : cells) {
        for (std::size_t c = 0; c < line.size(); ++c)
            widths[c] = std::max(widths[c], Width(line[c]));
    }
    std::string table;
    for (const auto &line : cells) {
        std::string text;
        for (std::size_t c = 0; c < line.size(); ++c) {
            const std::string padding(widths[c] - Width(line[c]), ' ');
            if (c > 0)
                text += "  ";
            text += rightAligned[c] ? padding + line[c] : line[c] + padding;
        }
        table += std::string(TrimTrailingSpaces(text)) + "\n";
    }
    return table;
}

} // namespace netvia::inventory
