#pragma once
// The settings of a module, each described once: its names in every front-end (the command
// line's option, the key of JSON, CSV and a plan, the Ansible option, the window's captions),
// what kind of value it holds and its range. Options, plan columns, captions and the Ansible
// option list are made from this table, so that a field is named alike everywhere.

#include "protocol/Datagram.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace netvia::inventory {

enum class FieldKind {
    Address,  // four dotted octets
    Mac,      // six hex bytes
    Number,   // a decimal within [minimum, maximum]
    Choice,   // one of choices
    Text,     // up to maximum Windows-1252 characters
};

struct FieldInfo
{
    SettingField field;
    std::string_view key;       // JSON, CSV, NDJSON key and plan column: "serverPort"
    std::string_view option;    // netvia-cli option: "--port"
    std::string_view ansible;   // Ansible option and the plan's short column: "port"
    std::string_view portuguese; // the window's caption: "Porta de Rede"
    std::string_view english;    // "Server port"
    FieldKind kind;
    unsigned minimum = 0;
    unsigned maximum = 0;
    std::span<const std::string_view> choices{};
    std::string_view help; // one line, for the option's help
};

// The modules' upper limit of a server port: the configuration dialog's, the only statement of
// what the modules accept.
inline constexpr unsigned MaxServerPort = 65000;
inline constexpr unsigned NameCharacters = 10;

// In the order a module's settings are listed (the plan's columns, the CLI's options): ip,
// mask, gateway, name, serverPort, baudRate, protocol, newMac. The module's current MAC is no
// setting; it names the module ("mac").
inline constexpr std::size_t FieldCount = 8;
std::span<const FieldInfo, FieldCount> Fields();
const FieldInfo &Field(SettingField field);
// By JSON key, Ansible option or a plan column's header in either language, any case:
// "serverPort", "port", "Porta de Rede", "Server port". Nothing when no field has the name.
std::optional<SettingField> FieldByName(std::string_view name);

// The columns of a module's listing (discover's CSV, the window's export) that are no setting:
// the module's MAC, which names it in a plan, and what is written for people to read and a plan
// leaves to the module. Captioned in both languages as the fields are.
struct ColumnInfo
{
    std::string_view key;        // "onPcNetwork"
    std::string_view portuguese; // "Na rede do PC"
    std::string_view english;    // "On PC network"
};
inline constexpr std::size_t OtherColumnCount = 7;
// mac, firmware, nameHex, protocolName, onPcNetwork, interface, duplicate.
std::span<const ColumnInfo, OtherColumnCount> OtherColumns();
// By key or caption in either language, any case: the column's key. Nothing when no such column.
std::optional<std::string_view> OtherColumnByName(std::string_view name);

// The values in which two records of one module differ, by their keys: the settings in the
// table's order ("ip", "mask", "gateway", "name", "serverPort", "baudRate", "protocol"), then
// "mac" and "firmware". What watch names in its changed and returned events.
std::vector<std::string_view> ChangedKeys(const ModuleSettings &before, const ModuleSettings &after);

// How a listing's header names its columns: by their keys (what scripts read), or by their
// Portuguese captions (what the Portuguese window writes). A plan reads either.
enum class Header { Keys, Portuguese };
// The header of the column with this key (a field's or one of OtherColumns).
std::string_view ColumnHeader(std::string_view key, Header header);

} // namespace netvia::inventory
