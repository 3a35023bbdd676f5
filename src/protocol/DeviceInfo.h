#pragma once
// One discovered module, kept as the texts the list and the dialog show.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace netvia {

// Arrays are 0-based here: Mac[0] is the first MAC byte, Ip[0] the first octet.
struct TDevideInfo
{
    std::array<std::string, 6> Mac;      // two uppercase hex digits each
    std::array<std::string, 4> Ip;       // decimal, no leading zeros
    std::array<std::string, 4> Mask;
    std::array<std::string, 4> Gateway;
    std::array<std::string, 3> Firmware; // one character each, the raw reply byte
    std::string BaudRate;
    std::string ServerPort;
    std::uint8_t Protocol = 0;           // 1 = TCP/IP, 2 = UDP, anything else: not reported
    std::string Name;                    // always the ten reply bytes, NULs and spaces kept

    bool operator==(const TDevideInfo &) const = default;
};

std::string IpText(const TDevideInfo &device);       // 192.168.0.10
std::string MaskText(const TDevideInfo &device);     // 255.255.255.0
std::string GatewayText(const TDevideInfo &device);
std::string MacText(const TDevideInfo &device);      // 00.1A.2B.3C.4D.5E
std::string MacKey(const TDevideInfo &device);       // 001A2B3C4D5E
std::string FirmwareText(const TDevideInfo &device); // 1.05

// A text as a list shows it: a NUL ends the text, as the native list controls did, and any
// other control character (C0, DEL and, as texts are shown as Latin-1, C1) is shown as a space
// so it cannot break a row's layout.
std::string ShownText(std::string_view text);
std::string DisplayName(const TDevideInfo &device);
std::string DisplayFirmware(const TDevideInfo &device); // the firmware text, shown likewise

} // namespace netvia
