#include "protocol/Datagram.h"

#include "netutil/QuobitUtils.h"
#include "netutil/TextConv.h"

#include <algorithm>
#include <cstring>

namespace netvia {

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

HexByteText HexByte(std::uint8_t byte)
{
    const char digits[2] = {HexDigits[byte >> 4], HexDigits[byte & 0x0F]};
    return std::string_view(digits, 2);
}

// Decimal text of a number, without the heap.
template <typename Text> Text Decimal(unsigned value)
{
    char digits[Text::Capacity];
    std::size_t first = Text::Capacity;
    do {
        digits[--first] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && first > 0);
    return std::string_view(digits + first, Text::Capacity - first);
}

std::uint16_t ReadBigEndian(const std::uint8_t *bytes)
{
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

void WriteBigEndian(std::uint8_t *bytes, std::int64_t value)
{
    bytes[0] = LowByte(value / 256);
    bytes[1] = LowByte(value % 256);
}

template <std::size_t N>
void WriteDecimalTexts(std::uint8_t *out, const std::array<std::string, N> &texts)
{
    for (std::size_t i = 0; i < N; ++i)
        out[i] = LowByte(StrToInt(Trim(texts[i])));
}

template <std::size_t N>
void WriteHexTexts(std::uint8_t *out, const std::array<std::string, N> &texts)
{
    for (std::size_t i = 0; i < N; ++i)
        out[i] = LowByte(static_cast<std::int64_t>(QuobitUtils::HexToInt64(texts[i]) & 0xFF));
}

} // namespace

std::span<const std::uint8_t> AsBytes(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t *>(text.data()), text.size()};
}

TDevideInfo DecodeStatusReply(std::span<const std::uint8_t> datagram)
{
    namespace r = wire::reply;
    StatusReply buffer{};
    std::copy_n(datagram.begin(), std::min(datagram.size(), r::Size), buffer.begin());

    TDevideInfo device;
    for (std::size_t i = 0; i < 4; ++i) {
        device.Gateway[i] = Decimal<OctetText>(buffer[r::Gateway + i]);
        device.Mask[i] = Decimal<OctetText>(buffer[r::Mask + i]);
        device.Ip[i] = Decimal<OctetText>(buffer[r::Ip + i]);
    }
    for (std::size_t i = 0; i < 6; ++i)
        device.Mac[i] = HexByte(buffer[r::Mac + i]);
    device.BaudRate = Decimal<WordText>(ReadBigEndian(&buffer[r::BaudRate]));
    device.ServerPort = Decimal<WordText>(ReadBigEndian(&buffer[r::ServerPort]));
    for (std::size_t i = 0; i < 3; ++i)
        device.Firmware[i] =
            std::string_view(reinterpret_cast<const char *>(&buffer[r::Firmware + i]), 1);
    device.Protocol = buffer[r::Protocol];
    device.Name =
        std::string_view(reinterpret_cast<const char *>(&buffer[r::Name]), wire::NameLength);
    return device;
}

StatusReply EncodeStatusReply(const ModuleSettings &s)
{
    namespace r = wire::reply;
    StatusReply out{};
    std::copy(s.gateway.begin(), s.gateway.end(), &out[r::Gateway]);
    std::copy(s.mask.begin(), s.mask.end(), &out[r::Mask]);
    std::copy(s.mac.begin(), s.mac.end(), &out[r::Mac]);
    std::copy(s.ip.begin(), s.ip.end(), &out[r::Ip]);
    WriteBigEndian(&out[r::BaudRate], s.baudRate);
    WriteBigEndian(&out[r::ServerPort], s.serverPort);
    std::memcpy(&out[r::Firmware], s.firmware.data(), s.firmware.size());
    out[r::Protocol] = s.protocol;
    std::memcpy(&out[r::Name], s.name.data(), s.name.size());
    return out;
}

ChangeDatagram BuildChange(const ChangeFields &f)
{
    namespace c = wire::change;
    ChangeDatagram out{};
    std::memcpy(&out[c::Keyword], wire::ChangeKeyword.data(), wire::ChangeKeyword.size());
    WriteHexTexts(&out[c::CurrentMac], f.currentMac);
    WriteDecimalTexts(&out[c::Gateway], f.gateway);
    WriteDecimalTexts(&out[c::Mask], f.mask);
    WriteHexTexts(&out[c::NewMac], f.newMac);
    WriteDecimalTexts(&out[c::Ip], f.ip);
    WriteBigEndian(&out[c::BaudRate], StrToInt(Trim(f.baudRate)));
    WriteBigEndian(&out[c::ServerPort], StrToInt(Trim(f.serverPort)));
    out[c::Protocol] = LowByte(std::int64_t{f.protocolIndex} + 1);
    std::string name = f.name.substr(0, wire::NameLength);
    name.resize(wire::NameLength, ' ');
    std::memcpy(&out[c::Name], name.data(), wire::NameLength);
    return out;
}

std::optional<ChangeCommand> ParseChange(std::span<const std::uint8_t> d)
{
    namespace c = wire::change;
    if (d.size() != c::Size ||
        !std::equal(wire::ChangeKeyword.begin(), wire::ChangeKeyword.end(), d.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
        return std::nullopt;
    ChangeCommand cmd;
    std::copy_n(&d[c::CurrentMac], 6, cmd.currentMac.begin());
    auto &s = cmd.settings;
    std::copy_n(&d[c::Gateway], 4, s.gateway.begin());
    std::copy_n(&d[c::Mask], 4, s.mask.begin());
    std::copy_n(&d[c::NewMac], 6, s.mac.begin());
    std::copy_n(&d[c::Ip], 4, s.ip.begin());
    s.baudRate = ReadBigEndian(&d[c::BaudRate]);
    s.serverPort = ReadBigEndian(&d[c::ServerPort]);
    s.protocol = d[c::Protocol];
    std::memcpy(s.name.data(), &d[c::Name], wire::NameLength);
    return cmd;
}

ModuleSettings DecodeSettings(std::span<const std::uint8_t> datagram)
{
    namespace r = wire::reply;
    StatusReply b{};
    std::copy_n(datagram.begin(), std::min(datagram.size(), r::Size), b.begin());
    ModuleSettings s;
    std::copy_n(&b[r::Gateway], 4, s.gateway.begin());
    std::copy_n(&b[r::Mask], 4, s.mask.begin());
    std::copy_n(&b[r::Mac], 6, s.mac.begin());
    std::copy_n(&b[r::Ip], 4, s.ip.begin());
    s.baudRate = ReadBigEndian(&b[r::BaudRate]);
    s.serverPort = ReadBigEndian(&b[r::ServerPort]);
    std::memcpy(s.firmware.data(), &b[r::Firmware], s.firmware.size());
    s.protocol = b[r::Protocol];
    std::memcpy(s.name.data(), &b[r::Name], wire::NameLength);
    return s;
}

ChangeDatagram EncodeChange(const ChangeCommand &command)
{
    namespace c = wire::change;
    const ModuleSettings &s = command.settings;
    ChangeDatagram out{};
    std::memcpy(&out[c::Keyword], wire::ChangeKeyword.data(), wire::ChangeKeyword.size());
    std::copy(command.currentMac.begin(), command.currentMac.end(), &out[c::CurrentMac]);
    std::copy(s.gateway.begin(), s.gateway.end(), &out[c::Gateway]);
    std::copy(s.mask.begin(), s.mask.end(), &out[c::Mask]);
    std::copy(s.mac.begin(), s.mac.end(), &out[c::NewMac]);
    std::copy(s.ip.begin(), s.ip.end(), &out[c::Ip]);
    WriteBigEndian(&out[c::BaudRate], s.baudRate);
    WriteBigEndian(&out[c::ServerPort], s.serverPort);
    out[c::Protocol] = s.protocol;
    std::memcpy(&out[c::Name], s.name.data(), wire::NameLength);
    return out;
}

std::string_view FieldName(SettingField field)
{
    switch (field) {
    case SettingField::Mac:
        return "mac";
    case SettingField::Ip:
        return "ip";
    case SettingField::Mask:
        return "mask";
    case SettingField::Gateway:
        return "gateway";
    case SettingField::BaudRate:
        return "baudRate";
    case SettingField::ServerPort:
        return "serverPort";
    case SettingField::Protocol:
        return "protocol";
    case SettingField::Name:
        return "name";
    }
    return "?";
}

std::vector<SettingField> DifferingFields(const ModuleSettings &a, const ModuleSettings &b)
{
    std::vector<SettingField> fields;
    if (a.mac != b.mac)
        fields.push_back(SettingField::Mac);
    if (a.ip != b.ip)
        fields.push_back(SettingField::Ip);
    if (a.mask != b.mask)
        fields.push_back(SettingField::Mask);
    if (a.gateway != b.gateway)
        fields.push_back(SettingField::Gateway);
    if (a.baudRate != b.baudRate)
        fields.push_back(SettingField::BaudRate);
    if (a.serverPort != b.serverPort)
        fields.push_back(SettingField::ServerPort);
    if (a.protocol != b.protocol)
        fields.push_back(SettingField::Protocol);
    if (a.name != b.name)
        fields.push_back(SettingField::Name);
    return fields;
}

} // namespace netvia
