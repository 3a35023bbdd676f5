/*
 * Runs one thread that sleeps until the due time held under the mutex, while Set and the
 * destructor change that state and wake it.
 */
#include "discovery/Alarm.h"

namespace netvia {

Alarm::Alarm(std::function<void()> ring)
    : m_ring(std::move(ring))
    , m_thread([this] { Run(); })
{
}

Alarm::~Alarm()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_one();
    m_thread.join();
}

void Alarm::Set(std::optional<Clock::time_point> due)
{
    {
        std::lock_guard lock(m_mutex);
        m_due = due;
    }
    m_changed.notify_one();
}

void Alarm::Run()
{
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        if (!m_due) {
            m_changed.wait(lock);
            continue;
        }
        const Clock::time_point due = *m_due;
        if (Clock::now() < due) {
            m_changed.wait_until(lock, due); // and look again: it may have moved
            continue;
        }
        // Cleared before ringing, so a time set during m_ring survives; unlocked, because a ring
        // that calls Set would otherwise deadlock.
        m_due.reset();
        lock.unlock();
        m_ring();
        lock.lock();
    }
}

} // namespace netvia
