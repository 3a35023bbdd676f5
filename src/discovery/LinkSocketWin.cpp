// A serial link's socket on Windows: Winsock in place of the POSIX calls, WSAPoll over the
// socket and the stop signal's socket.

#include "discovery/LinkSocket.h"

// winsock2.h first: the others build on it.
#include <winsock2.h>

#include <windows.h>
#include <ws2tcpip.h>

namespace netvia::detail {

namespace {

// The static's initializer runs once, even with several threads arriving together, and its result
// is kept: after a failed start every later call throws the same code. WSAStartup returns its
// error directly, not through WSAGetLastError.
void StartWinsock()
{
    static const int failure = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (failure != 0)
        throw SystemError(failure);
}

} // namespace

bool WaitFor(const WakeSignal &stop, std::chrono::steady_clock::time_point until)
{
    for (;;) {
        // Rounding up keeps the last fraction of a millisecond from becoming a zero wait that
        // returns before the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        WSAPOLLFD wait{static_cast<SOCKET>(stop.WaitHandle()), POLLRDNORM, 0};
        if (::WSAPoll(&wait, 1, int(left.count())) > 0)
            return true;
    }
}

// Winsock must be running before the first socket call. The socket is made non-blocking before
// connect, so a TCP attempt is waited for together with the stop signal. A UDP connect only fixes
// the peer and sends nothing. Failures close the socket here, as no destructor runs after a
// throwing constructor.
LinkSocket::LinkSocket(bool tcp, std::uint32_t address, std::uint16_t port, int timeoutMs,
                       const WakeSignal &stop)
    : m_tcp(tcp)
{
    StartWinsock();
    SOCKET s = ::socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, tcp ? IPPROTO_TCP : IPPROTO_UDP);
    if (s == INVALID_SOCKET)
        throw SystemError(::WSAGetLastError());
    m_socket = static_cast<Handle>(s);
    u_long on = 1;
    ::ioctlsocket(s, FIONBIO, &on);
    if (tcp) {
        const BOOL noDelay = TRUE;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&noDelay),
                     sizeof noDelay);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(address);
    if (::connect(s, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0)
        return;
    int code = ::WSAGetLastError();
    // Winsock's answer for a connection under way, where POSIX has EINPROGRESS.
    if (code == WSAEWOULDBLOCK) {
        WSAPOLLFD waits[2] = {{s, POLLWRNORM, 0},
                              {static_cast<SOCKET>(stop.WaitHandle()), POLLRDNORM, 0}};
        const int ready = ::WSAPoll(waits, 2, timeoutMs);
        // A raised stop wins even if the connection completed in the same wait.
        if (ready > 0 && (waits[1].revents & POLLRDNORM)) {
            ::closesocket(s);
            throw SocketError(0, "stopped");
        }
        if (ready == 0)
            code = WSAETIMEDOUT;
        else {
            int length = sizeof code;
            // Cleared because it still holds WSAEWOULDBLOCK from the connect.
            code = 0;
            ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&code), &length);
            // An error or hang-up flagged by the poll without a code in SO_ERROR counts as
            // refused; left at 0 it would pass for a connection.
            if (code == 0 && (waits[0].revents & (POLLERR | POLLHUP)))
                code = WSAECONNREFUSED;
        }
        if (code == 0)
            return;
    }
    ::closesocket(s);
    throw SystemError(code);
}

LinkSocket::~LinkSocket()
{
    ::closesocket(static_cast<SOCKET>(m_socket));
}

// Loops until TCP has taken every byte, moving on by what each send accepted; over UDP the first
// successful send carries the whole datagram. An empty span sends nothing.
void LinkSocket::Send(std::span<const std::uint8_t> bytes)
{
    const SOCKET s = static_cast<SOCKET>(m_socket);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const int n = ::send(s, reinterpret_cast<const char *>(bytes.data() + sent),
                             static_cast<int>(bytes.size() - sent), 0);
        if (n != SOCKET_ERROR) {
            sent += static_cast<std::size_t>(n);
            if (!m_tcp)
                return;
            continue;
        }
        const int code = ::WSAGetLastError();
        // The send buffer is full: wait up to a second for room, then try again either way.
        if (code == WSAEWOULDBLOCK) {
            WSAPOLLFD wait{s, POLLWRNORM, 0};
            ::WSAPoll(&wait, 1, 1000);
            continue;
        }
        // The refusal belongs to an earlier datagram; this one is dropped and the link stays
        // usable.
        if (!m_tcp && (code == WSAECONNREFUSED || code == WSAECONNRESET))
            return;
        throw SystemError(code);
    }
}

// size is set only with Data. Timeout also covers an early wake with nothing to hand over, so a
// caller must not take it as proof that timeoutMs has passed.
LinkSocket::Got LinkSocket::Receive(std::span<std::uint8_t> buffer, std::size_t &size,
                                    int timeoutMs, const WakeSignal &stop)
{
    const SOCKET s = static_cast<SOCKET>(m_socket);
    WSAPOLLFD waits[2] = {{s, POLLRDNORM, 0},
                          {static_cast<SOCKET>(stop.WaitHandle()), POLLRDNORM, 0}};
    const int ready = ::WSAPoll(waits, 2, timeoutMs);
    if (ready == SOCKET_ERROR)
        throw SystemError(::WSAGetLastError());
    if (ready == 0)
        return Got::Timeout;
    // Stop comes before waiting data, which stays unread in the socket.
    if (waits[1].revents & POLLRDNORM)
        return Got::Stopped;
    const int n = ::recv(s, reinterpret_cast<char *>(buffer.data()), static_cast<int>(buffer.size()), 0);
    if (n > 0) {
        size = static_cast<std::size_t>(n);
        return Got::Data;
    }
    // An empty datagram is not an end of connection, so only TCP reports Closed.
    if (n == 0)
        return m_tcp ? Got::Closed : Got::Timeout;
    const int code = ::WSAGetLastError();
    // Windows reports an earlier datagram's ICMP port unreachable on the next receive (10054).
    if (code == WSAEWOULDBLOCK || (!m_tcp && (code == WSAECONNRESET || code == WSAECONNREFUSED)))
        return Got::Timeout;
    // A reset or aborted connection is reported like an orderly close, so the caller gets Closed
    // here and not an exception.
    if (m_tcp && (code == WSAECONNRESET || code == WSAECONNABORTED))
        return Got::Closed;
    throw SystemError(code);
}

} // namespace netvia::detail
