#pragma once
// One discovered module, kept as the texts the list and the dialog show.

#include "protocol/FixedText.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace netvia {

using OctetText = FixedText<3>;   // 0 to 255
using HexByteText = FixedText<2>; // 00 to FF
using WordText = FixedText<5>;    // 0 to 65535
using NameText = FixedText<10>;

// Arrays are 0-based here: Mac[0] is the first MAC byte, Ip[0] the first octet. Every text has a
// small known width and is kept inline, so a table of thousands of records stays compact.
struct TDevideInfo
{
    std::array<HexByteText, 6> Mac; // two uppercase hex digits each
    std::array<OctetText, 4> Ip;    // decimal, no leading zeros
    std::array<OctetText, 4> Mask;
    std::array<OctetText, 4> Gateway;
    std::array<FixedText<1>, 3> Firmware; // one character each, the raw reply byte
    WordText BaudRate;
    WordText ServerPort;
    std::uint8_t Protocol = 0; // 1 = TCP/IP, 2 = UDP, anything else: not reported
    NameText Name;             // always the ten reply bytes, NULs and spaces kept

    bool operator==(const TDevideInfo &) const = default;
};
static_assert(sizeof(TDevideInfo) <= 128, "a record stays within two cache lines");

std::string IpText(const TDevideInfo &device);   // 192.168.0.10
std::string MaskText(const TDevideInfo &device); // 255.255.255.0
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
