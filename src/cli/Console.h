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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace netvia::cli {

inline void Error(std::string message)
{
    std::replace(message.begin(), message.end(), '\n', ' ');
    std::fprintf(stderr, "netvia-cli: %s\n", message.c_str());
}

inline void Warning(const std::string &message)
{
    Error("warning: " + message);
}

// Writes every byte: a CSV field may hold a NUL.
inline void Print(const std::string &text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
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
