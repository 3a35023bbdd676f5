#pragma once
// Stray and hostile traffic for port 2106: random datagrams of 0 to 1,472 bytes, every fourth
// one reply sized with a name and firmware of NUL, control, DEL and high bytes, sent at full rate
// from a thread inside one of a lab's namespaces.

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace netvia::test {

// Datagram n of the flood.
std::vector<std::uint8_t> HostileDatagram(std::mt19937 &random, int n);

class HostileFlood
{
public:
    // Starts sending count datagrams to target:2106 from inside the named namespace.
    HostileFlood(const std::string &ns, const std::string &target, int count);
    ~HostileFlood();
    HostileFlood(const HostileFlood &) = delete;
    HostileFlood &operator=(const HostileFlood &) = delete;

    void Join();
    bool Done() const { return m_done; }
    int Sent() const { return m_sent; }
    // Why the flood stopped early; empty when every datagram went out. Read after Join().
    const std::string &Error() const { return m_error; }

private:
    void Run(const std::string &ns, const std::string &target, int count);

    std::thread m_thread;
    std::atomic<bool> m_done = false;
    std::atomic<int> m_sent = 0;
    std::string m_error;
};

} // namespace netvia::test
