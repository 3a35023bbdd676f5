// "CHANGE" built from whatever texts the dialog could hold.
//
// Input: 27 length-prefixed texts in the order current MAC (6), gateway (4), mask (4), new MAC
// (6), IP (4), baud rate, server port, name; then four bytes of the protocol index.

#include "FuzzInput.h"

#include "netutil/QuobitUtils.h"
#include "netutil/TextConv.h"
#include "protocol/Datagram.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>

using namespace netvia;
using netvia::fuzz::Check;

namespace {

template<std::size_t N>
void ReadTexts(fuzz::FuzzInput &in, std::array<std::string, N> &texts)
{
    for (auto &text : texts)
        text = in.Text();
}

// The message of the first field, in datagram order, that does not convert; nothing when all do.
std::optional<std::string> FirstFailure(const ChangeFields &f)
{
    std::optional<std::string> failure;
    auto hex = [&](const std::string &text) {
        if (failure)
            return;
        try {
            QuobitUtils::HexToInt64(text);
        } catch (const ConversionError &e) {
            failure = e.what();
        }
    };
    auto decimal = [&](const std::string &text) {
        if (failure)
            return;
        try {
            StrToInt(Trim(text));
        } catch (const ConversionError &e) {
            failure = e.what();
        }
    };
    std::for_each(f.currentMac.begin(), f.currentMac.end(), hex);
    std::for_each(f.gateway.begin(), f.gateway.end(), decimal);
    std::for_each(f.mask.begin(), f.mask.end(), decimal);
    std::for_each(f.newMac.begin(), f.newMac.end(), hex);
    std::for_each(f.ip.begin(), f.ip.end(), decimal);
    decimal(f.baudRate);
    decimal(f.serverPort);
    return failure;
}

template<std::size_t N>
void CheckDecimal(const std::array<std::uint8_t, N> &sent, const std::array<std::string, N> &texts)
{
    for (std::size_t i = 0; i < N; ++i)
        Check(sent[i] == LowByte(StrToInt(Trim(texts[i]))), "decimal field is not the low byte");
}

template<std::size_t N>
void CheckHex(const std::array<std::uint8_t, N> &sent, const std::array<std::string, N> &texts)
{
    for (std::size_t i = 0; i < N; ++i)
        Check(sent[i] == (QuobitUtils::HexToInt64(texts[i]) & 0xFF), "hex field is not the low byte");
}

void CheckWord(std::uint16_t sent, const std::string &text)
{
    const std::int32_t value = StrToInt(Trim(text));
    if (value >= 0 && value <= 65535)
        Check(sent == value, "16-bit field is not big-endian");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::FuzzInput in(data, size);
    ChangeFields f;
    ReadTexts(in, f.currentMac);
    ReadTexts(in, f.gateway);
    ReadTexts(in, f.mask);
    ReadTexts(in, f.newMac);
    ReadTexts(in, f.ip);
    f.baudRate = in.Text();
    f.serverPort = in.Text();
    f.name = in.Text();
    f.protocolIndex = in.Int32();

    const auto expectedFailure = FirstFailure(f);
    ChangeDatagram datagram;
    try {
        datagram = BuildChange(f);
    } catch (const ConversionError &e) {
        Check(expectedFailure.has_value(), "ConversionError although every field converts");
        Check(*expectedFailure == e.what(), "error is not that of the first bad field");
        return 0;
    } catch (...) {
        fuzz::Fail("BuildChange let something other than ConversionError escape");
    }
    Check(!expectedFailure, "a field that does not convert was accepted");

    static_assert(std::tuple_size_v<ChangeDatagram> == wire::change::Size);
    const auto parsed = ParseChange(datagram);
    Check(parsed.has_value(), "the datagram does not read back as CHANGE");
    const ModuleSettings &s = parsed->settings;
    CheckHex(parsed->currentMac, f.currentMac);
    CheckDecimal(s.gateway, f.gateway);
    CheckDecimal(s.mask, f.mask);
    CheckHex(s.mac, f.newMac);
    CheckDecimal(s.ip, f.ip);
    CheckWord(s.baudRate, f.baudRate);
    CheckWord(s.serverPort, f.serverPort);
    Check(s.protocol == LowByte(std::int64_t(f.protocolIndex) + 1), "protocol is not index + 1");

    std::string name = f.name.substr(0, wire::NameLength);
    name.resize(wire::NameLength, ' ');
    Check(std::equal(name.begin(), name.end(), s.name.begin()), "name is not cut and padded");
    return 0;
}
