#include "Arguments.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace netvia::cli {

namespace {

#ifdef _WIN32
std::string ToUtf8(const wchar_t *text)
{
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1)
        return {};
    std::string out(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
    out.pop_back(); // the terminating NUL
    return out;
}
#endif

} // namespace

Arguments::Arguments(int argc, char **argv)
{
#ifdef _WIN32
    int count = 0;
    if (wchar_t **words = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i)
            m_words.push_back(ToUtf8(words[i]));
        ::LocalFree(words);
    }
#endif
    if (m_words.empty())
        m_words.assign(argv, argv + argc);
    for (std::string &word : m_words)
        m_pointers.push_back(word.data());
    m_pointers.push_back(nullptr);
}

} // namespace netvia::cli
