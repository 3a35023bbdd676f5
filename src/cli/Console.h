#pragma once
// What the command line writes: results on stdout, one-line errors and warnings on stderr, and a
// progress line only when a person watches stderr.

#ifdef _WIN32
#include <io.h>
#define NETVIA_ISATTY(fd) _isatty(fd)
#else
#include <unistd.h>
#define NETVIA_ISATTY(fd) ::isatty(fd)
#endif

#include "discovery/Sweep.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace netvia::cli {

// Sets the console up for the run, once, at the entry. On Windows a console shows bytes in its own
// code page (850 or 1252), so text for a console is written as UTF-16 (Write below), and escape
// sequences are used on stderr only when the console has agreed to interpret them; its mode is
// restored at the end. A file or a pipe receives UTF-8 as the program writes it.
void PrepareConsole();

// Writes UTF-8 text to stdout or stderr. On a Windows console the text goes as UTF-16
// (WriteConsoleW), which shows every character whatever the console's code page; a file or a
// pipe receives the bytes. Returns whether all of it was written.
bool Write(std::FILE *stream, std::string_view text);

// printf into Write.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
bool Printf(std::FILE *stream, const char *format, ...);

// Whether stderr interprets "\x1b[K" (erase to the end of the line): a terminal on Linux; on
// Windows a console whose virtual terminal processing could be enabled.
bool &StderrTakesEscapes();

// What a script reading --json relies on: one JSON document on stdout whatever happens. A command
// that ends before printing its own document leaves an error document instead, made of the errors
// it told on stderr.
struct JsonOutput
{
    bool enabled = false;            // the command line asked for --json
    bool documentPrinted = false;    // a document went to stdout already
    std::vector<std::string> errors; // every error line, without the program's prefix
};

inline JsonOutput &JsonState()
{
    static JsonOutput state;
    return state;
}

// {"schema":1,"error":{"code":STATUS,"message":"..."}}: the code is the exit status; "details"
// holds every error line when there was more than one (a plan's mistakes, one each).
inline std::string ErrorDocument(int code, std::string_view message,
                                 const std::vector<std::string> &details = {})
{
    nlohmann::ordered_json error;
    error["code"] = code;
    error["message"] = std::string(message);
    if (details.size() > 1)
        error["details"] = details;
    nlohmann::ordered_json document;
    document["schema"] = 1;
    document["error"] = std::move(error);
    return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// Ends a command: with --json and no document printed yet, prints the error document for this
// exit status (the last error told is its message: the one that ended the command). Returns the
// status, so that main and every command can end with `return FinishJson(status);`.
inline int FinishJson(int status, std::string_view fallback = "the command failed")
{
    JsonOutput &state = JsonState();
    if (!state.enabled || state.documentPrinted || status == 0)
        return status;
    const std::string message = state.errors.empty() ? std::string(fallback) : state.errors.back();
    const std::string document = ErrorDocument(status, message, state.errors);
    Write(stdout, document);
    std::fflush(stdout);
    state.documentPrinted = true;
    return status;
}

// One line on stderr, prefixed with the program's name; kept for the error document.
inline void Error(std::string message)
{
    std::replace(message.begin(), message.end(), '\n', ' ');
    Printf(stderr, "netvia-cli: %s\n", message.c_str());
    JsonState().errors.push_back(std::move(message));
}

// The socket of port 2106 could not be bound: what the user can do about it.
inline std::string PortBusyText(std::string_view bindError)
{
    return std::string(bindError) +
           " (UDP port 2106: another Netvia or netvia-cli running on this PC may hold it)";
}

// A line on stderr that is neither an error nor a warning (a note about the journal, a plan's
// findings already marked "error:" or "warning:").
inline void Note(std::string message)
{
    std::replace(message.begin(), message.end(), '\n', ' ');
    Printf(stderr, "netvia-cli: %s\n", message.c_str());
}

inline void Warning(const std::string &message)
{
    Note("warning: " + message);
}

// Writes every byte: a CSV field may hold a NUL.
inline void Print(const std::string &text)
{
    Write(stdout, text);
}

// Prints the command's own JSON document (whole, with its newline).
inline void PrintDocument(const std::string &document)
{
    Print(document);
    JsonState().documentPrinted = true;
}

// The targets a sweep could not reach, one warning each; the others were sent.
inline void WarnSweepFailures(const SweepError &error)
{
    const std::string lines = error.what();
    std::size_t start = 0;
    while (start <= lines.size()) {
        const std::size_t end = std::min(lines.find('\n', start), lines.size());
        Warning("could not sweep " + lines.substr(start, end - start));
        start = end + 1;
    }
}

class Progress
{
public:
    using Clock = std::chrono::steady_clock;

    Progress()
        : m_enabled(NETVIA_ISATTY(2) != 0)
    {
    }
    ~Progress() { Clear(); }
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    // At most ten redraws a second.
    void Show(const std::string &text)
    {
        if (!m_enabled)
            return;
        const auto now = Clock::now();
        if (m_shown && now - m_last < std::chrono::milliseconds(100))
            return;
        m_last = now;
        const std::size_t width = Width(text);
        if (StderrTakesEscapes()) {
            Printf(stderr, "\r%s\x1b[K", text.c_str());
        } else {
            // Without escapes, spaces cover what the longer line before left.
            const std::string cover(m_width > width ? m_width - width : 0, ' ');
            Printf(stderr, "\r%s%s", text.c_str(), cover.c_str());
        }
        std::fflush(stderr);
        m_width = width;
        m_shown = true;
    }
    void Clear()
    {
        if (!m_shown)
            return;
        if (StderrTakesEscapes())
            Write(stderr, "\r\x1b[K");
        else
            Printf(stderr, "\r%s\r", std::string(m_width, ' ').c_str());
        std::fflush(stderr);
        m_shown = false;
        m_width = 0;
    }

private:
    // Characters, not bytes: a UTF-8 continuation byte adds none.
    static std::size_t Width(const std::string &text)
    {
        return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        }));
    }

    bool m_enabled;
    bool m_shown = false;
    std::size_t m_width = 0; // of the line on screen
    Clock::time_point m_last;
};

} // namespace netvia::cli
