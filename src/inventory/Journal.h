#pragma once
// The journal of `netvia-cli apply`: one JSON object per line, appended as each module's state
// changes, so that an installer can see what a run did and a run that was cut short can be
// resumed. Each line goes out whole in one write() on a file opened for appending, and the file
// is flushed to disk (fdatasync) a few times a second and at the end: a crash at any moment
// leaves whole lines, and at worst a torn last line, which a reader leaves out.
//
// Lines: {"at": "<UTC time>", "event": "run", ...} when a run starts; {"at", "mac", "state",
// ...} for a module (states planned, sent, confirmed, different, silent, absent, refused);
// {"at", "event": "end", "summary": {...}} when a run ends.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <map>
#include <string>

namespace netvia::inventory {

class Journal
{
public:
    using Clock = std::chrono::steady_clock;

    // What earlier runs wrote.
    struct Module
    {
        std::string state; // the last one recorded
        std::size_t sends = 0;
    };
    struct History
    {
        std::size_t runs = 0;
        std::map<std::string, Module> modules; // by the plan's MAC text
        std::size_t unreadable = 0;            // lines left out (a torn one, say)
    };
    // Nothing when the file does not exist. Throws std::runtime_error when it cannot be read.
    static History Read(const std::string &path);

    // Opens the file for appending, creating it. A torn last line gets its line end first, so
    // that what follows starts on a line of its own. Throws std::runtime_error.
    explicit Journal(std::string path);
    ~Journal();
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;

    // Appends {"at": now, ...record} as one line with one write(). Throws std::runtime_error.
    void Append(const nlohmann::ordered_json &record);
    // Flushes what was appended to disk: now when force, else when the last flush is older
    // than FlushEvery.
    void Flush(bool force = false);

    const std::string &Path() const { return m_path; }

    static constexpr std::chrono::milliseconds FlushEvery{200};

private:
    std::string m_path;
    int m_fd = -1;
    bool m_dirty = false;
    Clock::time_point m_flushed;
};

// The wall clock as "2026-03-01T14:02:03.123Z".
std::string UtcNow();

} // namespace netvia::inventory
