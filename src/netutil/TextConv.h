#pragma once
// Text conversions with the exact failure messages the user sees.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace netvia {

// A text that cannot be read as a number. what() is the message shown to the user.
class ConversionError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Removes leading and trailing spaces and control characters (every byte <= 0x20).
std::string_view Trim(std::string_view text);

// Decimal text to a 32-bit integer: optional sign, then digits, nothing else.
// Throws ConversionError("'<text>' is not a valid integer value").
std::int32_t StrToInt(std::string_view text);

// Lowest eight bits of an integer, as the datagrams carry octets.
constexpr std::uint8_t LowByte(std::int64_t value)
{
    return static_cast<std::uint8_t>(value & 0xFF);
}

} // namespace netvia
