#pragma once
// A thread that waits for the next due time and then rings once; the engine posts its timer work
// to the owner from there, so the owner needs no timer of its own.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace netvia {

class Alarm
{
public:
    using Clock = std::chrono::steady_clock;

    // ring runs on the alarm's own thread, each time a due time set is reached.
    explicit Alarm(std::function<void()> ring);
    ~Alarm();

    // The next due time, replacing the last; nothing, to ring no more until set again.
    void Set(std::optional<Clock::time_point> due);

private:
    void Run();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<Clock::time_point> m_due;
    bool m_stop = false;
    std::function<void()> m_ring;
    std::thread m_thread;
};

} // namespace netvia
