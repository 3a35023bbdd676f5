// The dotted and hexadecimal text helpers on any text.
//
// Input: a separator byte, then an address and a mask text (length-prefixed); the rest of the
// input is one more text for HexToInt64 and SplitString.

#include "FuzzInput.h"

#include "netutil/QuobitUtils.h"
#include "netutil/TextConv.h"

#include <charconv>
#include <stdexcept>
#include <string>
#include <string_view>

using namespace netvia;
using netvia::fuzz::Check;

namespace {

void CheckSplit(std::string_view text, char separator)
{
    const auto pieces = QuobitUtils::SplitString(text, separator);
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        Check(pieces[i].find(separator) == std::string::npos, "a piece holds the separator");
        if (i > 0)
            joined += separator;
        joined += pieces[i];
    }
    // Only a trailing separator is lost (its empty last piece is not appended).
    if (!text.empty() && text.back() == separator)
        joined += separator;
    Check(joined == text, "pieces do not make up the text");
    Check(pieces.empty() || !pieces.back().empty() || text.back() == separator,
          "empty last piece without a trailing separator");
}

bool IsHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

void CheckHex(std::string_view text)
{
    bool valid = true;
    for (const char c : text)
        valid = valid && IsHex(c);
    std::uint64_t value = 0;
    try {
        value = QuobitUtils::HexToInt64(text);
    } catch (const ConversionError &e) {
        Check(!valid, "hex digits refused");
        Check(std::string_view(e.what()) == "No Hex-Number", "wrong hex error message");
        return;
    }
    Check(valid, "a non-hex character accepted");
    // 64 bits keep the last sixteen digits.
    const std::string_view tail = text.size() > 16 ? text.substr(text.size() - 16) : text;
    std::uint64_t expected = 0;
    if (!tail.empty())
        std::from_chars(tail.data(), tail.data() + tail.size(), expected, 16);
    Check(value == expected, "hex value");
}

void CheckBroadcast(const std::string &address, const std::string &mask)
{
    std::string result;
    try {
        result = QuobitUtils::GetBroadcastAddress(address, mask);
    } catch (const ConversionError &) {
        return;
    } catch (const std::out_of_range &) {
        Check(QuobitUtils::SplitString(address, '.').size() < 4
                  || QuobitUtils::SplitString(mask, '.').size() < 4,
              "index error with four pieces on both sides");
        return;
    } catch (...) {
        fuzz::Fail("GetBroadcastAddress let an unexpected exception escape");
    }
    const auto a = QuobitUtils::SplitString(address, '.');
    const auto m = QuobitUtils::SplitString(mask, '.');
    const auto r = QuobitUtils::SplitString(result, '.');
    Check(r.size() == 4 && result.back() != '.', "result is not four octets");
    for (std::size_t i = 0; i < 4; ++i) {
        const std::int64_t octet = StrToInt(r[i]);
        Check(std::to_string(octet) == r[i], "result octet is not plain decimal");
        Check(octet == LowByte(StrToInt(a[i]) | ~std::int64_t(StrToInt(m[i]))),
              "octet is not address OR NOT mask");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::FuzzInput in(data, size);
    const char separator = static_cast<char>(in.Byte());
    const std::string address = in.Text();
    const std::string mask = in.Text();
    const auto rest = in.Bytes(size);
    const std::string tail(reinterpret_cast<const char *>(rest.data()), rest.size());

    CheckSplit(address, '.');
    CheckSplit(tail, separator);
    CheckHex(tail);
    CheckHex(address);
    CheckBroadcast(address, mask);
    return 0;
}
