#pragma once
// Byte layouts of the module protocol: the status reply, "SETUP", "RESET" and "CHANGE".

#include "protocol/DeviceInfo.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace netvia {

namespace wire {

inline constexpr std::uint16_t ModulePort = 2102; // modules listen here
inline constexpr std::uint16_t HostPort = 2106;   // replies come back here
inline constexpr std::string_view LimitedBroadcast = "255.255.255.255";
inline constexpr std::size_t MaxPayload = 256;    // largest datagram this program sends

inline constexpr std::string_view Setup = "SETUP";
inline constexpr std::string_view Reset = "RESET";
inline constexpr std::string_view ChangeKeyword = "CHANGE";

// Status reply, module -> port 2106.
namespace reply {
inline constexpr std::size_t Size = 36;
inline constexpr std::size_t Gateway = 0;    // 4 bytes
inline constexpr std::size_t Mask = 4;       // 4 bytes
inline constexpr std::size_t Mac = 8;        // 6 bytes
inline constexpr std::size_t Ip = 14;        // 4 bytes
inline constexpr std::size_t BaudRate = 18;  // 2 bytes, big-endian
inline constexpr std::size_t ServerPort = 20;// 2 bytes, big-endian
inline constexpr std::size_t Firmware = 22;  // 3 characters
inline constexpr std::size_t Protocol = 25;  // 1 byte
inline constexpr std::size_t Name = 26;      // 10 characters
} // namespace reply

// "CHANGE", this program -> 255.255.255.255:2102. Behind the keyword and the current MAC it
// follows the reply's layout without the firmware.
namespace change {
inline constexpr std::size_t Size = 45;
inline constexpr std::size_t Keyword = 0;     // 6 bytes "CHANGE"
inline constexpr std::size_t CurrentMac = 6;  // 6 bytes, selects the module
inline constexpr std::size_t Gateway = 12;    // 4 bytes
inline constexpr std::size_t Mask = 16;       // 4 bytes
inline constexpr std::size_t NewMac = 20;     // 6 bytes
inline constexpr std::size_t Ip = 26;         // 4 bytes
inline constexpr std::size_t BaudRate = 30;   // 2 bytes, big-endian
inline constexpr std::size_t ServerPort = 32; // 2 bytes, big-endian
inline constexpr std::size_t Protocol = 34;   // 1 byte
inline constexpr std::size_t Name = 35;       // 10 characters, space padded
} // namespace change

inline constexpr std::size_t NameLength = 10;

} // namespace wire

using StatusReply = std::array<std::uint8_t, wire::reply::Size>;
using ChangeDatagram = std::array<std::uint8_t, wire::change::Size>;

// A module's settings as numbers: what a module reports and what "CHANGE" sets.
struct ModuleSettings
{
    std::array<std::uint8_t, 6> mac{};
    std::array<std::uint8_t, 4> ip{};
    std::array<std::uint8_t, 4> mask{};
    std::array<std::uint8_t, 4> gateway{};
    std::uint16_t baudRate = 0;
    std::uint16_t serverPort = 0;
    std::array<char, 3> firmware{};
    std::uint8_t protocol = 0;
    std::array<char, wire::NameLength> name{};

    bool operator==(const ModuleSettings &) const = default;
};

// A module setting that a "CHANGE" sets (the firmware is not one of them).
enum class SettingField { Mac, Ip, Mask, Gateway, BaudRate, ServerPort, Protocol, Name };

// "mac", "ip", "mask", "gateway", "baudRate", "serverPort", "protocol", "name".
std::string_view FieldName(SettingField field);

// The settings in which a and b differ, in the order of SettingField.
std::vector<SettingField> DifferingFields(const ModuleSettings &a, const ModuleSettings &b);

// Any datagram is a status reply: the first 36 bytes are read, bytes a short datagram does not
// reach read as 0 (so a reply ending before the protocol byte reports protocol 0).
TDevideInfo DecodeStatusReply(std::span<const std::uint8_t> datagram);

// The reply a module with these settings sends.
StatusReply EncodeStatusReply(const ModuleSettings &settings);

// The dialog's texts that make up a "CHANGE".
struct ChangeFields
{
    std::array<std::string, 6> currentMac; // hex texts
    std::array<std::string, 4> gateway;    // decimal texts
    std::array<std::string, 4> mask;
    std::array<std::string, 6> newMac;     // hex texts
    std::array<std::string, 4> ip;
    std::string baudRate;
    std::string serverPort;
    int protocolIndex = 0;                 // selected index of the protocol box; sent as index + 1
    std::string name;                      // padded with spaces to ten characters
};

// Builds the 45-byte "CHANGE". Decimal texts are trimmed and converted, hex texts read with
// HexToInt64; the low byte of each value is sent. Throws ConversionError with the user's
// message on the first field that does not convert, in the datagram's field order. A name
// longer than ten characters is cut to ten so the datagram keeps its size.
ChangeDatagram BuildChange(const ChangeFields &fields);

// What a module reads from a "CHANGE": the MAC it is addressed to and the new settings
// (firmware is not carried). Nothing when the datagram is not a 45-byte "CHANGE".
struct ChangeCommand
{
    std::array<std::uint8_t, 6> currentMac{};
    ModuleSettings settings; // firmware left zero
};
std::optional<ChangeCommand> ParseChange(std::span<const std::uint8_t> datagram);

// The settings a status reply reports, read as DecodeStatusReply reads the datagram.
ModuleSettings DecodeSettings(std::span<const std::uint8_t> datagram);

// The "CHANGE" that gives the module command.currentMac these settings (firmware is not
// carried); ParseChange reads it back unchanged.
ChangeDatagram EncodeChange(const ChangeCommand &command);

std::span<const std::uint8_t> AsBytes(std::string_view text);

} // namespace netvia
