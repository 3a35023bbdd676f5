#include "discovery/OwnerLoop.h"

namespace netvia {

OwnerLoop::OwnerLoop()
    : m_queue(std::make_shared<Queue>())
{
}

PostFunction OwnerLoop::Poster() const
{
    return [queue = std::weak_ptr<Queue>(m_queue)](std::function<void()> task) {
        if (const auto q = queue.lock()) {
            std::lock_guard lock(q->mutex);
            q->tasks.push_back(std::move(task));
            q->posted.notify_one();
        }
    };
}

void OwnerLoop::Post(std::function<void()> task) const
{
    Poster()(std::move(task));
}

bool OwnerLoop::RunOnce(Clock::time_point deadline)
{
    std::deque<std::function<void()>> ready;
    {
        std::unique_lock lock(m_queue->mutex);
        m_queue->posted.wait_until(lock, deadline, [&] { return !m_queue->tasks.empty(); });
        ready.swap(m_queue->tasks);
    }
    const bool any = !ready.empty();
    // Each closure goes as soon as it has run: a batch it holds is then released to the
    // listener at once.
    while (!ready.empty()) {
        const std::function<void()> task = std::move(ready.front());
        ready.pop_front();
        task();
    }
    return any;
}

bool OwnerLoop::RunUntil(const std::function<bool()> &done, Clock::time_point deadline)
{
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        RunOnce(deadline);
    }
    return true;
}

} // namespace netvia
