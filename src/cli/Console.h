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

// What a script reading --json relies on: one JSON document on stdout whatever happens. A command
// that ends before printing its own document leaves an error document instead, made of the errors
// it told on stderr.
struct JsonOutput
{
    bool enabled = false;          // the command line asked for --json
    bool documentPrinted = false;  // a document went to stdout already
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
    std::fwrite(document.data(), 1, document.size(), stdout);
    std::fflush(stdout);
    state.documentPrinted = true;
    return status;
}

// One line on stderr, prefixed with the program's name; kept for the error document.
inline void Error(std::string message)
{
    std::replace(message.begin(), message.end(), '\n', ' ');
    std::fprintf(stderr, "netvia-cli: %s\n", message.c_str());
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
    std::fprintf(stderr, "netvia-cli: %s\n", message.c_str());
}

inline void Warning(const std::string &message)
{
    Note("warning: " + message);
}

// Writes every byte: a CSV field may hold a NUL.
inline void Print(const std::string &text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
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
        std::fprintf(stderr, "\r%s\x1b[K", text.c_str());
        std::fflush(stderr);
        m_shown = true;
    }
    void Clear()
    {
        if (!m_shown)
            return;
        std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
        m_shown = false;
    }

private:
    bool m_enabled;
    bool m_shown = false;
    Clock::time_point m_last;
};

} // namespace netvia::cli
