#pragma once
// A line on stderr that keeps changing, only when a person watches it (stderr is a terminal).

#ifdef _WIN32
#include <io.h>
#define NETVIA_ISATTY(fd) _isatty(fd)
#else
#include <unistd.h>
#define NETVIA_ISATTY(fd) ::isatty(fd)
#endif

#include <chrono>
#include <cstdio>
#include <string>

namespace netvia::cli {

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
