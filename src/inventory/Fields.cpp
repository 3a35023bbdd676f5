#include "Fields.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace netvia::inventory {

namespace {

constexpr std::string_view BaudChoices[] = {"2400", "4800", "9600", "19200", "57600"};
constexpr std::string_view ProtocolChoices[] = {"tcp", "udp"};

constexpr std::array<FieldInfo, FieldCount> Table = {{
    {SettingField::Ip, "ip", "--ip", "ip", "Endereço de Rede", "Address", FieldKind::Address, 0,
     0, {}, "New address"},
    {SettingField::Mask, "mask", "--mask", "mask", "Mascara de Sub-Rede", "Netmask",
     FieldKind::Address, 0, 0, {}, "New netmask"},
    {SettingField::Gateway, "gateway", "--gateway", "gateway", "Gateway Padrão", "Gateway",
     FieldKind::Address, 0, 0, {}, "New default gateway"},
    {SettingField::Name, "name", "--name", "name", "Nome do módulo", "Name", FieldKind::Text, 0,
     NameCharacters, {}, "New name, at most 10 Windows-1252 characters"},
    {SettingField::ServerPort, "serverPort", "--port", "port", "Porta de Rede", "Server port",
     FieldKind::Number, 1, MaxServerPort, {},
     "New server port, 1 to 65000 (not 2102, 2103, 2106)"},
    {SettingField::BaudRate, "baudRate", "--baud", "baud", "Baud Rate", "Baud rate",
     FieldKind::Choice, 0, 0, BaudChoices, "New baud rate: 2400, 4800, 9600, 19200 or 57600"},
    {SettingField::Protocol, "protocol", "--protocol", "protocol", "Protocolo", "Protocol",
     FieldKind::Choice, 0, 0, ProtocolChoices, "New protocol: tcp or udp"},
    {SettingField::Mac, "newMac", "--new-mac", "new_mac", "Novo MAC", "New MAC", FieldKind::Mac,
     0, 0, {}, "New MAC address"},
}};

constexpr std::array<ColumnInfo, OtherColumnCount> Others = {{
    {"mac", "MAC", "MAC"},
    {"firmware", "Firmware", "Firmware"},
    {"nameHex", "Nome em hexadecimal", "Name in hex"},
    {"protocolName", "Nome do protocolo", "Protocol name"},
    {"onPcNetwork", "Na rede do PC", "On PC network"},
    {"interface", "Placa de rede", "Network card"},
    {"duplicate", "MAC duplicado", "Duplicate MAC"},
}};

bool SameName(std::string_view a, std::string_view b)
{
    // ASCII case only: the captions' accented letters are compared as written.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

std::span<const FieldInfo, FieldCount> Fields()
{
    return Table;
}

const FieldInfo &Field(SettingField field)
{
    return *std::find_if(Table.begin(), Table.end(),
                         [&](const FieldInfo &info) { return info.field == field; });
}

std::optional<SettingField> FieldByName(std::string_view name)
{
    for (const FieldInfo &info : Table) {
        if (SameName(name, info.key) || SameName(name, info.ansible) ||
            SameName(name, info.portuguese) || SameName(name, info.english))
            return info.field;
    }
    return std::nullopt;
}

std::span<const ColumnInfo, OtherColumnCount> OtherColumns()
{
    return Others;
}

std::optional<std::string_view> OtherColumnByName(std::string_view name)
{
    for (const ColumnInfo &info : Others) {
        if (SameName(name, info.key) || SameName(name, info.portuguese) ||
            SameName(name, info.english))
            return info.key;
    }
    return std::nullopt;
}

std::string_view ColumnHeader(std::string_view key, Header header)
{
    if (header == Header::Keys)
        return key;
    for (const FieldInfo &info : Table) {
        if (info.key == key)
            return info.portuguese;
    }
    for (const ColumnInfo &info : Others) {
        if (info.key == key)
            return info.portuguese;
    }
    return key;
}

static_assert(Others[0].key == "mac" && Others[1].key == "firmware");

std::vector<std::string_view> ChangedKeys(const ModuleSettings &before, const ModuleSettings &after)
{
    const std::vector<SettingField> differing = DifferingFields(before, after);
    std::vector<std::string_view> keys;
    // A module's own MAC changing is its "mac", not the "newMac" a change asks for.
    for (const FieldInfo &info : Table) {
        if (info.field != SettingField::Mac && std::ranges::count(differing, info.field) != 0)
            keys.push_back(info.key);
    }
    if (before.mac != after.mac)
        keys.push_back(Others[0].key);
    if (before.firmware != after.firmware)
        keys.push_back(Others[1].key);
    return keys;
}

} // namespace netvia::inventory
