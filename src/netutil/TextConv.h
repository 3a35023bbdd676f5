#pragma once
// Text conversions with the exact failure messages the user sees.

#include <cstdint>
#include <optional>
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

// Module names and other single-byte texts of the modules are Windows-1252, the code page of the
// desktops that configured them.

// Every byte as its Windows-1252 character, in UTF-8. The five bytes the code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) become the control characters of the same number, as
// Windows converts them, so no byte is lost.
std::string Cp1252ToUtf8(std::string_view bytes);

// A single-byte text as the windows and the command line show it, in UTF-8: a NUL ends it, and
// control characters (C0 and DEL) and the undefined bytes are shown as spaces, so they cannot
// break a row's layout.
std::string ShownCp1252(std::string_view bytes);

// UTF-8 text to Windows-1252 bytes; nothing when a character has no byte there or the text is
// not valid UTF-8. The control characters U+0081, U+008D, U+008F, U+0090 and U+009D give their
// undefined bytes back.
std::optional<std::string> Utf8ToCp1252(std::string_view text);

} // namespace netvia
