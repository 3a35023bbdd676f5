// Replies as they may arrive on port 2106: any length, any bytes, merged into one table.
//
// Input: an interface count byte (0..3), then per interface an address and a mask text
// (length-prefixed), then datagrams, each a length byte and that many bytes; the length 255
// empties the table instead, as a new sweep does.

#include "FuzzInput.h"

#include "discovery/DeviceTable.h"
#include "netutil/TextConv.h"
#include "protocol/Datagram.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace netvia;
using netvia::fuzz::Check;

namespace {

// The settings a record's texts stand for, read back without the decoder's helpers.
StatusReply Reencode(const TDevideInfo &d)
{
    ModuleSettings s;
    auto octet = [](const std::string &text) {
        Check(!text.empty() && text.size() <= 3, "octet text length");
        Check(text.size() == 1 || text[0] != '0', "octet text has a leading zero");
        const auto value = StrToInt(text);
        Check(value >= 0 && value <= 255, "octet text out of range");
        return static_cast<std::uint8_t>(value);
    };
    for (std::size_t i = 0; i < 4; ++i) {
        s.gateway[i] = octet(d.Gateway[i]);
        s.mask[i] = octet(d.Mask[i]);
        s.ip[i] = octet(d.Ip[i]);
    }
    for (std::size_t i = 0; i < 6; ++i) {
        const std::string &hex = d.Mac[i];
        Check(hex.size() == 2, "MAC text is not two digits");
        for (const char c : hex)
            Check((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'), "MAC text not uppercase hex");
        s.mac[i] = static_cast<std::uint8_t>(std::stoi(hex, nullptr, 16));
    }
    const auto word = [](const std::string &text) {
        const auto value = StrToInt(text);
        Check(value >= 0 && value <= 65535, "16-bit text out of range");
        return static_cast<std::uint16_t>(value);
    };
    s.baudRate = word(d.BaudRate);
    s.serverPort = word(d.ServerPort);
    for (std::size_t i = 0; i < 3; ++i) {
        Check(d.Firmware[i].size() == 1, "firmware text is not one character");
        s.firmware[i] = d.Firmware[i][0];
    }
    s.protocol = d.Protocol;
    Check(d.Name.size() == wire::NameLength, "name is not ten bytes");
    std::copy_n(d.Name.begin(), wire::NameLength, s.name.begin());
    return EncodeStatusReply(s);
}

// What a row shows holds no control character (C0, DEL, C1 as Latin-1) and ends at a NUL.
void CheckShown(const std::string &shown, const std::string &text)
{
    for (const char c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        Check(byte >= 0x20 && (byte < 0x7F || byte > 0x9F), "shown text holds a control character");
    }
    const auto nul = text.find('\0');
    Check(shown.size() == (nul == std::string::npos ? text.size() : nul),
          "shown text does not end at the first NUL");
}

void CheckDisplayName(const TDevideInfo &d)
{
    CheckShown(DisplayName(d), d.Name);
    CheckShown(DisplayFirmware(d), FirmwareText(d));
}

void CheckTable(const DeviceTable &table, std::size_t repliesSinceClear)
{
    Check(table.size() <= repliesSinceClear, "more records than replies");
    for (std::size_t i = 0; i < table.size(); ++i) {
        const std::string key = MacKey(table[i]);
        Check(table.macExists(key) == static_cast<int>(i), "MAC index does not find its record");
    }
    Check(table.GetInfo(0, -1) == "0.0.0.0" && table.GetInfo(3, -1) == "00.00.00.00.00.00",
          "details without a selection");
    Check(table.GetInfo(0, static_cast<int>(table.size())) == "0.0.0.0",
          "details past the last record");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::FuzzInput in(data, size);

    std::vector<QuobitUtils::InterfaceEntry> entries(in.Byte() % 4);
    for (auto &entry : entries) {
        entry.ip = in.Text();
        entry.mask = in.Text();
    }
    const InterfaceSnapshot interfaces(entries);

    DeviceTable table;
    std::size_t replies = 0;
    while (!in.empty()) {
        const std::uint8_t length = in.Byte();
        if (length == 255) {
            CheckTable(table, replies);
            table.Clear();
            replies = 0;
            Check(table.size() == 0, "table not empty after Clear");
            continue;
        }
        const auto datagram = in.Bytes(length);
        const std::size_t before = table.size();
        const ReplyResult result = table.HandleReply(datagram, interfaces);
        ++replies;

        Check(result.index < table.size(), "reply result points past the table");
        Check(result.isNew == (table.size() == before + 1), "isNew does not match the growth");
        Check(result.isNew ? result.index == before : table.size() == before,
              "a reply added a record somewhere else");
        if (entries.empty())
            Check(result.image == RowImage::OffNetwork, "no interfaces, yet not off the network");

        const TDevideInfo &record = table[result.index];
        Check(record == DecodeStatusReply(datagram), "record is not the latest reply");
        StatusReply padded{};
        std::copy_n(datagram.begin(), std::min(datagram.size(), padded.size()), padded.begin());
        Check(Reencode(record) == padded, "record does not hold the reply's bytes");
        CheckDisplayName(record);
        for (int kind = 0; kind < 4; ++kind)
            Check(!table.GetInfo(kind, static_cast<int>(result.index)).empty(), "empty details");
        Check(table.macExists(MacKey(record)) == static_cast<int>(result.index),
              "MAC index does not find the record just written");
    }
    CheckTable(table, replies);
    return 0;
}
