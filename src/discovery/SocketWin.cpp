// The endpoint's system calls on Windows: Winsock in place of the POSIX calls. The socket is
// non-blocking so the listener can drain it with recvfrom until it would block; a loopback
// socket pair stands in for the eventfd, since WSAPoll waits on sockets only.

#include "discovery/Socket.h"

// winsock2.h first: the others build on it.
#include <winsock2.h>

#include <mswsock.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <algorithm>

namespace netvia::detail {

static_assert(sizeof(SOCKET) == sizeof(Handle) && INVALID_SOCKET == ~Handle(0));

const int MessageTooLongCode = WSAEMSGSIZE;
const int InvalidArgumentCode = WSAEINVAL;

namespace {

// The system's reason for a Winsock error, as UTF-8 without the trailing line break.
std::string ErrorReason(int code)
{
    wchar_t *text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, DWORD(code), 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string reason;
    if (length > 0) {
        const int bytes =
            ::WideCharToMultiByte(CP_UTF8, 0, text, int(length), nullptr, 0, nullptr, nullptr);
        reason.resize(std::size_t(bytes));
        ::WideCharToMultiByte(CP_UTF8, 0, text, int(length), reason.data(), bytes, nullptr,
                              nullptr);
    }
    if (text != nullptr)
        ::LocalFree(text);
    while (!reason.empty() &&
           (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' '))
        reason.pop_back();
    if (reason.empty())
        reason = "Unknown error";
    if (reason.back() != '.')
        reason += '.';
    return reason;
}

// Winsock is started once for the whole run and never cleaned up: sockets may be closed by
// batches that outlive every endpoint.
void StartWinsock()
{
    static const int failure = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (failure != 0)
        throw SystemError(failure);
}

void CloseSocket(SOCKET &s)
{
    if (s != INVALID_SOCKET)
        ::closesocket(s);
    s = INVALID_SOCKET;
}

bool SetNonBlocking(SOCKET s)
{
    u_long on = 1;
    return ::ioctlsocket(s, FIONBIO, &on) == 0;
}

// Two non-blocking UDP sockets on 127.0.0.1 connected to each other, so that a byte sent on
// writeEnd wakes a WSAPoll on readEnd and nothing from anyone else gets in. Returns 0 or the
// Winsock error.
int MakeWakePair(SOCKET &readEnd, SOCKET &writeEnd)
{
    SOCKET ends[2] = {INVALID_SOCKET, INVALID_SOCKET};
    sockaddr_in addresses[2] = {};
    int code = 0;
    for (int i = 0; i < 2 && code == 0; ++i) {
        ends[i] = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        addresses[i].sin_family = AF_INET;
        addresses[i].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof addresses[i];
        if (ends[i] == INVALID_SOCKET ||
            ::bind(ends[i], reinterpret_cast<const sockaddr *>(&addresses[i]), length) != 0 ||
            ::getsockname(ends[i], reinterpret_cast<sockaddr *>(&addresses[i]), &length) != 0)
            code = ::WSAGetLastError();
    }
    for (int i = 0; i < 2 && code == 0; ++i) {
        if (::connect(ends[i], reinterpret_cast<const sockaddr *>(&addresses[1 - i]),
                      sizeof addresses[1 - i]) != 0 ||
            !SetNonBlocking(ends[i]))
            code = ::WSAGetLastError();
    }
    if (code != 0) {
        CloseSocket(ends[0]);
        CloseSocket(ends[1]);
        return code;
    }
    readEnd = ends[0];
    writeEnd = ends[1];
    return 0;
}

} // namespace

SocketError SystemError(int code)
{
    return SocketError(code, "Socket Error # " + std::to_string(code) + "\n" + ErrorReason(code));
}

bool ParseIPv4(const std::string &text, std::uint32_t &address)
{
    StartWinsock();
    in_addr parsed{};
    if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1)
        return false;
    address = ntohl(parsed.s_addr);
    return true;
}

WakeSignal::WakeSignal()
{
    StartWinsock();
    SOCKET readEnd = INVALID_SOCKET;
    SOCKET writeEnd = INVALID_SOCKET;
    if (const int code = MakeWakePair(readEnd, writeEnd); code != 0)
        throw SystemError(code);
    m_read = readEnd;
    m_write = writeEnd;
}

WakeSignal::~WakeSignal()
{
    ::closesocket(m_read);
    ::closesocket(m_write);
}

void WakeSignal::Raise() noexcept
{
    const char byte = 1;
    ::send(m_write, &byte, 1, 0); // a full queue already holds a wake-up
}

void WakeSignal::Clear() noexcept
{
    char drain[16];
    while (::recv(m_read, drain, sizeof drain, 0) > 0) {}
}

DatagramSocket::DatagramSocket(const UdpEndpoint::Options &options)
{
    StartWinsock();
    SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET)
        throw SystemError(::WSAGetLastError());
    const auto fail = [&s](int code) {
        CloseSocket(s);
        return SystemError(code);
    };

    const BOOL on = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char *>(&on), sizeof on);
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&options.receiveBuffer),
                 sizeof options.receiveBuffer);
    // Nobody else may bind the port while we hold it, not even with address reuse.
    if (::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&on),
                     sizeof on) != 0)
        throw fail(::WSAGetLastError());
    // A request to an address where nothing listens would otherwise fail the next recvfrom
    // with WSAECONNRESET (the ICMP port-unreachable report).
    BOOL report = FALSE;
    DWORD unused = 0;
    ::WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &unused, nullptr, nullptr);

    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(options.port);
    if (::inet_pton(AF_INET, options.bindAddress.c_str(), &local.sin_addr) != 1) {
        CloseSocket(s);
        throw SocketError(WSAEINVAL, "Invalid bind address: " + options.bindAddress);
    }
    if (::bind(s, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        const int code = ::WSAGetLastError();
        CloseSocket(s);
        // WSAEACCES: another socket holds the port for exclusive use.
        if (code == WSAEADDRINUSE || code == WSAEACCES)
            throw SocketError(code, std::string(BindErrorMessage));
        throw SystemError(code);
    }
    int length = sizeof local;
    ::getsockname(s, reinterpret_cast<sockaddr *>(&local), &length);
    m_localPort = ntohs(local.sin_port);
    if (!SetNonBlocking(s))
        throw fail(::WSAGetLastError());
    m_socket = s;
}

DatagramSocket::~DatagramSocket()
{
    ::closesocket(m_socket);
}

int DatagramSocket::ReceiveBufferSize() const
{
    int size = 0;
    int length = sizeof size;
    ::getsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char *>(&size), &length);
    return size;
}

void DatagramSocket::Send(std::uint32_t address, std::uint16_t port,
                          std::span<const std::uint8_t> payload)
{
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(address);
    // The socket is non-blocking for the listener's sake; a send waits for room like a
    // blocking one would.
    for (;;) {
        if (::sendto(m_socket, reinterpret_cast<const char *>(payload.data()), int(payload.size()),
                     0, reinterpret_cast<const sockaddr *>(&target), sizeof target) != SOCKET_ERROR)
            return;
        const int code = ::WSAGetLastError();
        if (code != WSAEWOULDBLOCK)
            throw SystemError(code);
        WSAPOLLFD writable{m_socket, POLLWRNORM, 0};
        if (::WSAPoll(&writable, 1, -1) == SOCKET_ERROR)
            throw SystemError(::WSAGetLastError());
    }
}

std::size_t
DatagramSocket::ReadQueued(std::span<std::uint8_t, ReadSlots * DatagramBatch::MaxDatagram> buffers,
                           std::span<std::size_t, ReadSlots> lengths)
{
    std::size_t count = 0;
    while (count < ReadSlots) {
        char *slot = reinterpret_cast<char *>(buffers.data() + count * DatagramBatch::MaxDatagram);
        int length =
            ::recvfrom(m_socket, slot, int(DatagramBatch::MaxDatagram), 0, nullptr, nullptr);
        if (length == SOCKET_ERROR) {
            const int code = ::WSAGetLastError();
            if (code == WSAEMSGSIZE)
                length = int(DatagramBatch::MaxDatagram); // cut to the buffer, as the header says
            else if (code == WSAECONNRESET || code == WSAENETRESET)
                continue; // an ICMP report about an earlier send, not a datagram
            else
                break; // WSAEWOULDBLOCK: nothing left
        }
        lengths[count++] = std::size_t(length);
    }
    return count;
}

Wakeup Wait(const DatagramSocket &socket, const WakeSignal &stop, const WakeSignal &released,
            int timeoutMs)
{
    WSAPOLLFD waits[3] = {{socket.WaitHandle(), POLLRDNORM, 0},
                          {stop.WaitHandle(), POLLRDNORM, 0},
                          {released.WaitHandle(), POLLRDNORM, 0}};
    Wakeup woke;
    if (::WSAPoll(waits, 3, timeoutMs) == SOCKET_ERROR) {
        woke.failed = true;
        return woke;
    }
    woke.stop = waits[1].revents != 0;
    woke.released = waits[2].revents != 0;
    return woke;
}

} // namespace netvia::detail
