#pragma once
// The system's side of a serial link, kept thin as Socket.h is: one TCP connection or one
// connected UDP socket to a module's server port. LinkSocketLinux.cpp and LinkSocketWin.cpp
// implement it; the link's reconnecting (SerialLink.cpp) is written once over it.

#include "discovery/Socket.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

namespace netvia::detail {

// Waits until stop is raised (true) or the time comes (false).
bool WaitFor(const WakeSignal &stop, std::chrono::steady_clock::time_point until);

class LinkSocket
{
public:
    // Connects to address:port (host byte order): a TCP connection, or a UDP socket that sends
    // there and takes datagrams from there only. Throws SocketError when the connection fails,
    // does not complete within timeoutMs, or stop is raised meanwhile (code 0).
    LinkSocket(bool tcp, std::uint32_t address, std::uint16_t port, int timeoutMs,
               const WakeSignal &stop);
    ~LinkSocket();
    LinkSocket(const LinkSocket &) = delete;
    LinkSocket &operator=(const LinkSocket &) = delete;

    // Sends every byte (one datagram over UDP). Throws SocketError.
    void Send(std::span<const std::uint8_t> bytes);

    enum class Got { Data, Closed, Timeout, Stopped };
    // Waits up to timeoutMs (-1: no limit) for bytes, the peer closing the connection, or stop.
    // Data sets size. Throws SocketError when the connection fails; over UDP a refusal by the
    // module's host (ICMP port unreachable) is no failure: a module restarting is silent again.
    Got Receive(std::span<std::uint8_t> buffer, std::size_t &size, int timeoutMs,
                const WakeSignal &stop);

private:
    Handle m_socket;
    bool m_tcp;
};

} // namespace netvia::detail
