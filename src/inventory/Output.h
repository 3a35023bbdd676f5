#pragma once
// What netvia-cli prints about modules: a table for people, JSON, NDJSON and CSV for programs.
// Texts are UTF-8; a module's name and firmware are Windows-1252 bytes and converted.

#include "inventory/Fields.h"
#include "netutil/Addresses.h"
#include "protocol/Datagram.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace netvia::inventory {

// Version of the JSON, NDJSON and CSV layouts; raised when a field changes meaning or goes.
inline constexpr int Schema = 1;

struct ModuleRow
{
    ModuleSettings settings;
    bool onPcNetwork = false;
    std::string interface{}; // the PC's card it answered on; empty when not known
    // Its MAC answered from another address too (a cloned MAC): each address is a row.
    bool duplicate = false;

    bool operator==(const ModuleRow &) const = default;
};

using netvia::DottedText;                                            // 192.168.0.10
std::string MacWithColons(const std::array<std::uint8_t, 6> &mac);   // 00:1A:2B:3C:4D:5E
std::string FirmwareUtf8(const ModuleSettings &s);                   // 1.05
std::optional<std::string_view> ProtocolName(std::uint8_t protocol); // tcp, udp or none
// The ten name bytes with trailing spaces trimmed; every other byte kept, NULs included.
std::string NameUtf8(const ModuleSettings &s);
std::string NameHex(const ModuleSettings &s); // the ten raw bytes, 20 uppercase hex digits
// A setting as the before -> after lines show it.
std::string FieldText(const ModuleSettings &s, SettingField field);

// One module with every field: ip, mac, firmware, name, nameHex, mask, gateway, serverPort,
// baudRate, protocol, protocolName (null when neither TCP nor UDP), onPcNetwork, interface
// (null when not known), duplicate.
nlohmann::ordered_json ModuleJson(const ModuleRow &row);
// {"schema": 1, "modules": [...]}, indented, with a final newline.
std::string JsonDocument(const std::vector<ModuleRow> &rows);
// One module on one line, with its newline.
std::string NdjsonLine(const ModuleRow &row);

// RFC 4180: a header row, then one row per module, CRLF line ends; a field holding a comma, a
// quote, CR, LF or NUL is quoted, with quotes doubled. Columns as the JSON's keys.
// separator: ',' (RFC 4180), ';' (what a spreadsheet opens in columns where the decimal mark
// is a comma, pt-BR among them) or a tab; bom: a UTF-8 byte order mark first, by which such a
// spreadsheet knows the text is UTF-8; header: the columns' keys, or their Portuguese captions
// (Fields.h). Any form reads back as a plan (Plan.h).
std::string CsvDocument(const std::vector<ModuleRow> &rows, char separator = ',', bool bom = false,
                        Header header = Header::Keys);
std::string CsvField(std::string_view text, char separator = ',');

// Aligned columns for people: IP, MAC, Firmware, Name, Mask, Gateway, Port, Baud, Protocol,
// On PC network, Interface when asked for (a PC with more than one card), and Duplicate MAC when
// a row has one. A name is shown
// as a list shows it: it ends at a NUL and control characters become spaces.
std::string Table(const std::vector<ModuleRow> &rows, bool withInterface = false);

} // namespace netvia::inventory
