#pragma once
// File names arrive as UTF-8 (the command line's words are converted at the entry). On Windows a
// narrow file name is read in the ANSI code page, so names are opened through a path made from
// the UTF-8 text, which Windows receives as UTF-16; elsewhere the bytes are the name.

#include <filesystem>
#include <string>
#include <string_view>

namespace netvia {

inline std::filesystem::path PathFromUtf8(std::string_view text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

} // namespace netvia
