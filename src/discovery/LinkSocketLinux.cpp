// A serial link's socket on Linux.

#include "discovery/LinkSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace netvia::detail {

// Polls the stop signal's handle until it becomes readable or the deadline passes. An interrupted
// or early poll just goes round again with the time left worked out afresh, so it neither ends the
// wait nor lengthens it.
bool WaitFor(const WakeSignal &stop, std::chrono::steady_clock::time_point until)
{
    for (;;) {
        // Rounded up, so 0.4 ms left polls for 1 ms; rounded down it would give 0 and end the wait
        // early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd wait{stop.WaitHandle(), POLLIN, 0};
        if (::poll(&wait, 1, int(left.count())) > 0)
            return true;
    }
}

// Non-blocking from the start, so that the wait for a TCP connection can watch the stop signal
// too. A throwing constructor runs no destructor, so each failure after the socket exists closes
// it first.
LinkSocket::LinkSocket(bool tcp, std::uint32_t address, std::uint16_t port, int timeoutMs,
                       const WakeSignal &stop)
    : m_tcp(tcp)
{
    m_socket = ::socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_socket < 0)
        throw SystemError(errno);
    if (tcp) {
        // Bytes of a serial line go out as they come: no coalescing.
        const int on = 1;
        ::setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(address);
    if (::connect(m_socket, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0)
        return;
    int code = errno;
    if (code == EINPROGRESS) {
        pollfd waits[2] = {{m_socket, POLLOUT, 0}, {stop.WaitHandle(), POLLIN, 0}};
        int ready;
        do
            ready = ::poll(waits, 2, timeoutMs);
        while (ready < 0 && errno == EINTR);
        // Stop is looked at before the connection's result, so it wins when both are ready.
        if (ready > 0 && (waits[1].revents & POLLIN)) {
            ::close(m_socket);
            throw SocketError(0, "stopped");
        }
        if (ready == 0)
            code = ETIMEDOUT;
        else {
            // Writable only means the attempt has ended; SO_ERROR tells how, with 0 for connected.
            socklen_t length = sizeof code;
            ::getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &code, &length);
        }
        if (code == 0)
            return;
    }
    ::close(m_socket);
    throw SystemError(code);
}

LinkSocket::~LinkSocket()
{
    ::close(m_socket);
}

void LinkSocket::Send(std::span<const std::uint8_t> bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // TCP may take part of the bytes: of 100, if 60 go, the next round sends 40 from offset
        // 60. MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would
        // end the process.
        const ssize_t n = ::send(m_socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n >= 0) {
            sent += static_cast<std::size_t>(n);
            if (!m_tcp)
                return;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN) {
            pollfd wait{m_socket, POLLOUT, 0};
            ::poll(&wait, 1, 1000);
            continue;
        }
        // A UDP module that is restarting refuses a datagram or two; the bytes are lost, as on
        // a line with nothing listening.
        if (!m_tcp && errno == ECONNREFUSED)
            return;
        throw SystemError(errno);
    }
}

// Timeout means nothing to read yet and can come before timeoutMs is up: after a signal, an empty
// datagram or a UDP refusal. size is written only with Data.
LinkSocket::Got LinkSocket::Receive(std::span<std::uint8_t> buffer, std::size_t &size,
                                    int timeoutMs, const WakeSignal &stop)
{
    pollfd waits[2] = {{m_socket, POLLIN, 0}, {stop.WaitHandle(), POLLIN, 0}};
    const int ready = ::poll(waits, 2, timeoutMs);
    if (ready < 0)
        return errno == EINTR ? Got::Timeout : throw SystemError(errno);
    if (ready == 0)
        return Got::Timeout;
    // Checked before the socket, so a steady stream of data cannot hold off a stop.
    if (waits[1].revents & POLLIN)
        return Got::Stopped;
    const ssize_t n = ::recv(m_socket, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n > 0) {
        size = static_cast<std::size_t>(n);
        return Got::Data;
    }
    // Zero bytes end a TCP stream, but over UDP they are just an empty datagram.
    if (n == 0 && m_tcp)
        return Got::Closed;
    if (n == 0 || errno == EAGAIN || errno == EINTR || (!m_tcp && errno == ECONNREFUSED))
        return Got::Timeout;
    throw SystemError(errno);
}

} // namespace netvia::detail
