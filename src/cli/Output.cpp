#include "Output.h"

#include "netutil/TextConv.h"

#include <algorithm>
#include <cctype>

namespace netvia::cli {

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

std::string DottedText(const std::array<std::uint8_t, 4> &o)
{
    return std::to_string(o[0]) + '.' + std::to_string(o[1]) + '.' + std::to_string(o[2]) + '.' +
           std::to_string(o[3]);
}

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

namespace {

// A UTF-8 text as a JSON string.
void AppendJsonString(std::string &out, std::string_view text)
{
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out += HexDigits[byte >> 4];
                out += HexDigits[byte & 15];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// One module as a JSON object; written by hand, as a list of thousands is printed at once.
// indent is the indentation of the object's own braces, or none for one line.
void AppendModule(std::string &out, const ModuleRow &row, std::optional<int> indent)
{
    const ModuleSettings &s = row.settings;
    const std::string open = indent ? "\n" + std::string(std::size_t(*indent) + 2, ' ') : "";
    const char *colon = indent ? ": " : ":";
    bool first = true;
    const auto key = [&](std::string_view name) {
        out += first ? "" : ",";
        out += open;
        out += '"';
        out += name;
        out += '"';
        out += colon;
        first = false;
    };
    out += '{';
    key("ip");
    AppendJsonString(out, DottedText(s.ip));
    key("mac");
    AppendJsonString(out, MacWithColons(s.mac));
    key("firmware");
    AppendJsonString(out, FirmwareUtf8(s));
    key("name");
    AppendJsonString(out, NameUtf8(s));
    key("nameHex");
    AppendJsonString(out, NameHex(s));
    key("mask");
    AppendJsonString(out, DottedText(s.mask));
    key("gateway");
    AppendJsonString(out, DottedText(s.gateway));
    key("serverPort");
    out += std::to_string(s.serverPort);
    key("baudRate");
    out += std::to_string(s.baudRate);
    key("protocol");
    out += std::to_string(s.protocol);
    key("protocolName");
    if (const auto name = ProtocolName(s.protocol))
        AppendJsonString(out, *name);
    else
        out += "null";
    key("onPcNetwork");
    out += row.onPcNetwork ? "true" : "false";
    if (indent)
        out += "\n" + std::string(std::size_t(*indent), ' ');
    out += '}';
}

} // namespace

nlohmann::ordered_json ModuleJson(const ModuleRow &row)
{
    std::string text;
    AppendModule(text, row, std::nullopt);
    return nlohmann::ordered_json::parse(text);
}

std::string JsonDocument(const std::vector<ModuleRow> &rows)
{
    std::string out = "{\n  \"schema\": " + std::to_string(Schema) + ",\n  \"modules\": [";
    out.reserve(out.size() + rows.size() * 420);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        out += i == 0 ? "\n    " : ",\n    ";
        AppendModule(out, rows[i], 4);
    }
    out += rows.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

std::string NdjsonLine(const ModuleRow &row)
{
    std::string line;
    AppendModule(line, row, std::nullopt);
    return line + "\n";
}

std::string CsvField(std::string_view text)
{
    if (text.find_first_of(std::string_view(",\"\r\n\0", 5)) == std::string_view::npos)
        return std::string(text);
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string CsvDocument(const std::vector<ModuleRow> &rows)
{
    std::string csv = "ip,mac,firmware,name,nameHex,mask,gateway,serverPort,baudRate,protocol,"
                      "protocolName,onPcNetwork\r\n";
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
                                      row.onPcNetwork ? "true" : "false"};
        for (std::size_t i = 0; i < std::size(fields); ++i) {
            if (i > 0)
                csv += ',';
            csv += CsvField(fields[i]);
        }
        csv += "\r\n";
    }
    return csv;
}

std::string Table(const std::vector<ModuleRow> &rows)
{
    const std::vector<std::string> header = {"IP",       "MAC",          "Firmware", "Name",
                                             "Mask",     "Gateway",      "Port",     "Baud",
                                             "Protocol", "On PC network"};
    const std::vector<bool> rightAligned = {false, false, false, false, false,
                                            false, true,  true,  false, false};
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

} // namespace netvia::cli
