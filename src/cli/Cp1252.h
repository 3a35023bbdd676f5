#pragma once
// Module names are Windows-1252 bytes; the command line reads and writes UTF-8.

#include <optional>
#include <string>
#include <string_view>

namespace netvia::cli {

// Each byte as its Windows-1252 character in UTF-8. The five bytes the code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) become the C1 controls of the same value, as Windows
// converts them, so every byte string comes back from Utf8ToCp1252 unchanged.
std::string Cp1252ToUtf8(std::string_view bytes);

// UTF-8 text as Windows-1252 bytes. Nothing when the text is not valid UTF-8 or holds a character
// the code page lacks; *offending then names the first such character (or byte, as \xNN).
std::optional<std::string> Utf8ToCp1252(std::string_view text, std::string *offending = nullptr);

} // namespace netvia::cli
