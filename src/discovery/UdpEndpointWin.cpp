// The endpoint on Windows: Winsock in place of the POSIX calls. The socket is non-blocking so
// the listener can drain it with recvfrom until it would block; a loopback socket pair stands in
// for the self-pipe and the eventfd, since WSAPoll waits on sockets only.

#include "discovery/UdpEndpoint.h"

// winsock2.h first: the others build on it.
#include <winsock2.h>

#include <mswsock.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace netvia {

namespace {

static_assert(sizeof(SOCKET) == sizeof(std::uintptr_t) && INVALID_SOCKET == ~std::uintptr_t(0));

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

SocketError SystemError(int code)
{
    return SocketError(code, "Socket Error # " + std::to_string(code) + "\n" + ErrorReason(code));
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

void Signal(SOCKET writeEnd)
{
    const char byte = 1;
    ::send(writeEnd, &byte, 1, 0); // a full queue already holds a wake-up
}

void Drain(SOCKET readEnd)
{
    char drain[16];
    while (::recv(readEnd, drain, sizeof drain, 0) > 0) {}
}

} // namespace

// What the listener and the batches it handed over share: how many are still alive, and the
// socket pair that wakes the listener when one is released. Owned jointly, so a batch may
// outlive the endpoint.
struct UdpEndpoint::Handoff
{
    std::atomic<int> alive{0};
    SOCKET releasedRead = INVALID_SOCKET;
    SOCKET releasedWrite = INVALID_SOCKET;

    ~Handoff()
    {
        CloseSocket(releasedRead);
        CloseSocket(releasedWrite);
    }
};

UdpEndpoint::UdpEndpoint()
    : UdpEndpoint(Options{})
{
}

UdpEndpoint::UdpEndpoint(const Options &options)
    : m_options(options)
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

    SOCKET wakeRead = INVALID_SOCKET;
    SOCKET wakeWrite = INVALID_SOCKET;
    if (const int code = MakeWakePair(wakeRead, wakeWrite); code != 0)
        throw fail(code);

    m_handoff = std::make_shared<Handoff>();
    if (const int code = MakeWakePair(m_handoff->releasedRead, m_handoff->releasedWrite);
        code != 0) {
        CloseSocket(wakeRead);
        CloseSocket(wakeWrite);
        throw fail(code);
    }
    m_socket = s;
    m_wakeRead = wakeRead;
    m_wakeWrite = wakeWrite;
}

UdpEndpoint::~UdpEndpoint()
{
    Stop();
    ::closesocket(m_wakeRead);
    ::closesocket(m_wakeWrite);
    ::closesocket(m_socket);
}

void UdpEndpoint::Start(BatchHandler handler)
{
    if (m_listener.joinable())
        return;
    m_handler = std::move(handler);
    m_listener = std::thread([this] { Listen(); });
}

void UdpEndpoint::Stop()
{
    if (!m_listener.joinable())
        return;
    Signal(m_wakeWrite);
    m_listener.join();
    Drain(m_wakeRead);
}

int UdpEndpoint::ReceiveBufferSize() const
{
    int size = 0;
    int length = sizeof size;
    ::getsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char *>(&size), &length);
    return size;
}

void UdpEndpoint::SendUdpBroadcast(std::string_view address, std::span<const std::uint8_t> payload)
{
    if (payload.size() > 256)
        throw SocketError(WSAEMSGSIZE, "Payload larger than 256 bytes");
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(m_options.destinationPort);
    const std::string text(address);
    if (::inet_pton(AF_INET, text.c_str(), &target.sin_addr) != 1)
        throw SocketError(WSAEINVAL, "'" + text + "' is not a valid IPv4 address");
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

void UdpEndpoint::Listen()
{
    using Clock = std::chrono::steady_clock;
    std::vector<char> buffer(DatagramBatch::MaxDatagram);

    const std::shared_ptr<Handoff> handoff = m_handoff;
    DatagramBatch pending;
    Clock::time_point heldSince;
    WSAPOLLFD waits[3] = {{m_socket, POLLRDNORM, 0},
                          {m_wakeRead, POLLRDNORM, 0},
                          {handoff->releasedRead, POLLRDNORM, 0}};
    for (;;) {
        int timeout = -1;
        if (!pending.empty()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                heldSince + std::chrono::milliseconds(MaxHoldMs) - Clock::now());
            timeout = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
        }
        if (::WSAPoll(waits, 3, timeout) == SOCKET_ERROR)
            return;
        if (waits[1].revents != 0)
            return;
        if (waits[2].revents != 0)
            Drain(handoff->releasedRead);

        // Drain everything queued: the system's queue is bounded, this one is not.
        for (;;) {
            int length =
                ::recvfrom(m_socket, buffer.data(), int(buffer.size()), 0, nullptr, nullptr);
            if (length == SOCKET_ERROR) {
                const int code = ::WSAGetLastError();
                if (code == WSAEMSGSIZE)
                    length = int(buffer.size()); // cut to the buffer, as the header says
                else if (code == WSAECONNRESET || code == WSAENETRESET)
                    continue; // an ICMP report about an earlier send, not a datagram
                else
                    break; // WSAEWOULDBLOCK: nothing left
            }
            if (pending.empty()) {
                heldSince = Clock::now();
                pending.reserve(256, 256 * 64);
            }
            pending.append(
                {reinterpret_cast<const std::uint8_t *>(buffer.data()), std::size_t(length)});
        }

        // Hand over when the receiver is done with the last batch, or has kept it too long.
        if (pending.empty())
            continue;
        if (!m_handler) {
            pending = DatagramBatch(); // nobody to take them
            continue;
        }
        if (handoff->alive.load() > 0 &&
            Clock::now() - heldSince < std::chrono::milliseconds(MaxHoldMs))
            continue;
        handoff->alive.fetch_add(1);
        pending.m_taken = std::shared_ptr<void>(static_cast<void *>(nullptr), [handoff](void *) {
            handoff->alive.fetch_sub(1);
            Signal(handoff->releasedWrite);
        });
        try {
            m_handler(std::move(pending));
        } catch (...) {
            // A failing handler loses its batch, never the listener.
        }
        pending = DatagramBatch();
    }
}

} // namespace netvia
