#include "Console.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdarg>
#include <cstdlib>

namespace netvia::cli {

bool &StderrTakesEscapes()
{
#ifdef _WIN32
    static bool takes = false;
#else
    static bool takes = true;
#endif
    return takes;
}

#ifdef _WIN32

namespace {

struct ConsoleState
{
    HANDLE out = INVALID_HANDLE_VALUE; // the console handles among stdout and stderr
    HANDLE err = INVALID_HANDLE_VALUE;
    HANDLE restoreHandle = INVALID_HANDLE_VALUE;
    DWORD restoreMode = 0;
};

ConsoleState &State()
{
    static ConsoleState state;
    return state;
}

HANDLE ConsoleHandle(DWORD which)
{
    const HANDLE handle = ::GetStdHandle(which);
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode)
               ? handle
               : INVALID_HANDLE_VALUE;
}

// The console is shared with the shell that started the program: it gets back its mode.
void RestoreConsole()
{
    const ConsoleState &state = State();
    if (state.restoreHandle != INVALID_HANDLE_VALUE)
        ::SetConsoleMode(state.restoreHandle, state.restoreMode);
}

} // namespace

void PrepareConsole()
{
    static bool prepared = false;
    if (prepared)
        return;
    prepared = true;
    ConsoleState &state = State();
    state.out = ConsoleHandle(STD_OUTPUT_HANDLE);
    state.err = ConsoleHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (state.err == INVALID_HANDLE_VALUE || !::GetConsoleMode(state.err, &mode))
        return;
    if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) {
        StderrTakesEscapes() = true;
    } else if (::SetConsoleMode(state.err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
        state.restoreHandle = state.err;
        state.restoreMode = mode;
        StderrTakesEscapes() = true;
        std::atexit(RestoreConsole);
    }
}

bool Write(std::FILE *stream, std::string_view text)
{
    const ConsoleState &state = State();
    const HANDLE console = stream == stdout ? state.out : stream == stderr ? state.err
                                                                           : INVALID_HANDLE_VALUE;
    if (console == INVALID_HANDLE_VALUE)
        return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    if (text.empty())
        return true;
    std::fflush(stream); // what the runtime holds goes first
    const int size = static_cast<int>(text.size());
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    DWORD written = 0;
    return ::WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written,
                           nullptr) != 0;
}

#else

void PrepareConsole() {}

bool Write(std::FILE *stream, std::string_view text)
{
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

#endif

bool Printf(std::FILE *stream, const char *format, ...)
{
    char small[512];
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    bool written = false;
    if (length < 0) {
        written = false;
    } else if (static_cast<std::size_t>(length) < sizeof small) {
        written = Write(stream, std::string_view(small, static_cast<std::size_t>(length)));
    } else {
        std::string text(static_cast<std::size_t>(length) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, again);
        text.pop_back();
        written = Write(stream, text);
    }
    va_end(again);
    return written;
}

} // namespace netvia::cli
