#pragma once
// A plain event loop for an owner without one (the command line, tests): closures posted from any
// thread run on the thread that runs the loop, in the order they were posted.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace netvia {

// Runs a closure on the owner's thread, later; may be called from any thread.
using PostFunction = std::function<void(std::function<void()>)>;

class OwnerLoop
{
public:
    using Clock = std::chrono::steady_clock;

    OwnerLoop();
    OwnerLoop(const OwnerLoop &) = delete;
    OwnerLoop &operator=(const OwnerLoop &) = delete;

    // Posts to this loop. The function may outlive the loop; what it posts then is dropped.
    PostFunction Poster() const;
    void Post(std::function<void()> task) const;

    // Waits until a closure is posted or the deadline passes, then runs everything posted so far.
    // Returns whether anything ran.
    bool RunOnce(Clock::time_point deadline);

    // Runs posted closures until done() holds (checked first and after each round) or the
    // deadline passes; returns done().
    bool RunUntil(const std::function<bool()> &done, Clock::time_point deadline);

private:
    struct Queue
    {
        std::mutex mutex;
        std::condition_variable posted;
        std::deque<std::function<void()>> tasks;
    };
    std::shared_ptr<Queue> m_queue;
};

} // namespace netvia
