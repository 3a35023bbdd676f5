// The endpoint's system calls on Windows: Winsock in place of the POSIX calls. The socket is
// non-blocking so the listener can drain it with recvfrom until it would block; a loopback
// socket pair stands in for the eventfd, since WSAPoll waits on sockets only.

#include "discovery/Socket.h"
#include "netutil/Addresses.h"

// winsock2.h first: the others build on it.
#include <winsock2.h>

#include <mswsock.h>
#include <windows.h>
#include <ws2tcpip.h>
// after the ones above, which it builds on
#include <iphlpapi.h>

#include <algorithm>
#include <cstring>
#include <vector>

#ifndef IP_UNICAST_IF
#define IP_UNICAST_IF 31
#endif

namespace netvia::detail {

static_assert(sizeof(SOCKET) == sizeof(Handle) && INVALID_SOCKET == ~Handle(0));

const int MessageTooLongCode = WSAEMSGSIZE;
const int InvalidArgumentCode = WSAEINVAL;
const int OutOfMemoryCode = WSA_NOT_ENOUGH_MEMORY;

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

// The first IPv4 address of the interface with this index, in network byte order; 0 (the
// system chooses) when it has none or the table cannot be read.
ULONG SourceAddressOf(unsigned interfaceIndex)
{
    const std::vector<std::uint64_t> buffer =
        ReadSystemTable([](void *table, unsigned long *size) {
            return ::GetIpAddrTable(static_cast<MIB_IPADDRTABLE *>(table), size, FALSE);
        });
    if (buffer.empty())
        return 0;
    const auto *table = reinterpret_cast<const MIB_IPADDRTABLE *>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_IPADDRROW &row = table->table[i];
        if (row.dwIndex == interfaceIndex && row.dwAddr != 0 &&
            (row.wType & (MIB_IPADDR_DISCONNECTED | MIB_IPADDR_DELETED)) == 0)
            return row.dwAddr;
    }
    return 0;
}

} // namespace

std::vector<std::uint64_t>
ReadSystemTable(const std::function<unsigned long(void *, unsigned long *)> &read)
{
    ULONG size = 0;
    std::vector<std::uint64_t> buffer;
    DWORD result = ERROR_INSUFFICIENT_BUFFER;
    for (int attempt = 0; attempt < 4 && result == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        buffer.assign(size / sizeof(std::uint64_t) + 1, 0);
        size = ULONG(buffer.size() * sizeof(std::uint64_t));
        result = read(buffer.data(), &size);
    }
    if (result != NO_ERROR)
        buffer.clear();
    return buffer;
}

SocketError SystemError(int code)
{
    return SocketError(code, "Socket Error # " + std::to_string(code) + "\n" + ErrorReason(code));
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

namespace {

// WSARecvMsg is an extension reached through a pointer the socket hands out.
LPFN_WSARECVMSG ReceiveMessageFunction(SOCKET socket)
{
    GUID id = WSAID_WSARECVMSG;
    LPFN_WSARECVMSG function = nullptr;
    DWORD unused = 0;
    if (::WSAIoctl(socket, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &function,
                   sizeof function, &unused, nullptr, nullptr) == SOCKET_ERROR)
        return nullptr;
    return function;
}

} // namespace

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
    // Lets a send carry its interface and source address (see Send), and a read tell the
    // interface a datagram arrived on (see ReadQueued).
    ::setsockopt(s, IPPROTO_IP, IP_PKTINFO, reinterpret_cast<const char *>(&on), sizeof on);

    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(options.port);
    const auto bindAddress = ParseDotted(options.bindAddress);
    if (!bindAddress) {
        CloseSocket(s);
        throw SocketError(WSAEINVAL, "Invalid bind address: " + options.bindAddress);
    }
    local.sin_addr.s_addr = htonl(ToNumber(*bindAddress));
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
    // Per socket: the provider behind a socket, and so the pointer, may differ between sockets.
    m_receiveMessage = reinterpret_cast<void *>(ReceiveMessageFunction(s));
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
                          std::span<const std::uint8_t> payload, unsigned interfaceIndex)
{
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(address);
    WSABUF data{ULONG(payload.size()),
                reinterpret_cast<char *>(const_cast<std::uint8_t *>(payload.data()))};
    WSAMSG message{};
    message.name = reinterpret_cast<sockaddr *>(&target);
    message.namelen = sizeof target;
    message.lpBuffers = &data;
    message.dwBufferCount = 1;
    // The interface goes with the datagram (IP_PKTINFO), not on the socket, so the listener and
    // other sends are not tied to it. Windows sends a limited broadcast out of the interface
    // that owns its source address, so that address goes along with the interface's index.
    alignas(WSACMSGHDR) char control[WSA_CMSG_SPACE(sizeof(IN_PKTINFO))] = {};
    if (interfaceIndex != 0) {
        message.Control = {ULONG(sizeof control), control};
        WSACMSGHDR *header = WSA_CMSG_FIRSTHDR(&message);
        header->cmsg_level = IPPROTO_IP;
        header->cmsg_type = IP_PKTINFO;
        header->cmsg_len = WSA_CMSG_LEN(sizeof(IN_PKTINFO));
        IN_PKTINFO info{};
        info.ipi_addr.s_addr = SourceAddressOf(interfaceIndex);
        info.ipi_ifindex = interfaceIndex;
        std::memcpy(WSA_CMSG_DATA(header), &info, sizeof info);
    }
    // Windows (and Wine, which ignores the index in IP_PKTINFO on a send) take a limited
    // broadcast's card from IP_UNICAST_IF on the socket: set for this send only. Sends all come
    // from the owner's thread, and the option does not touch receiving.
    struct UnicastInterface
    {
        SOCKET socket;
        bool set;
        ~UnicastInterface()
        {
            if (!set)
                return;
            const DWORD none = 0;
            ::setsockopt(socket, IPPROTO_IP, IP_UNICAST_IF, reinterpret_cast<const char *>(&none),
                         sizeof none);
        }
    } unicastInterface{m_socket, false};
    if (interfaceIndex != 0) {
        const DWORD index = htonl(interfaceIndex); // network byte order for IPv4
        unicastInterface.set =
            ::setsockopt(m_socket, IPPROTO_IP, IP_UNICAST_IF,
                         reinterpret_cast<const char *>(&index), sizeof index) == 0;
    }
    // The socket is non-blocking for the listener's sake; a send waits for room like a
    // blocking one would.
    for (;;) {
        DWORD sent = 0;
        if (::WSASendMsg(m_socket, &message, 0, &sent, nullptr, nullptr) != SOCKET_ERROR)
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
                           std::span<std::size_t, ReadSlots> lengths,
                           std::span<unsigned, ReadSlots> interfaces)
{
    const auto receiveMessage = reinterpret_cast<LPFN_WSARECVMSG>(m_receiveMessage);
    std::size_t count = 0;
    while (count < ReadSlots) {
        char *slot = reinterpret_cast<char *>(buffers.data() + count * DatagramBatch::MaxDatagram);
        alignas(WSACMSGHDR) char control[WSA_CMSG_SPACE(sizeof(IN_PKTINFO))] = {};
        WSABUF data{ULONG(DatagramBatch::MaxDatagram), slot};
        WSAMSG message{};
        message.lpBuffers = &data;
        message.dwBufferCount = 1;
        message.Control = {ULONG(sizeof control), control};
        int length = SOCKET_ERROR;
        if (receiveMessage != nullptr) {
            DWORD received = 0;
            if (receiveMessage(m_socket, &message, &received, nullptr, nullptr) != SOCKET_ERROR)
                length = int(received);
        } else {
            message.Control.len = 0;
            length =
                ::recvfrom(m_socket, slot, int(DatagramBatch::MaxDatagram), 0, nullptr, nullptr);
        }
        if (length == SOCKET_ERROR) {
            const int code = ::WSAGetLastError();
            if (code == WSAEMSGSIZE)
                length = int(DatagramBatch::MaxDatagram); // cut to the buffer, as the header says
            else if (code == WSAECONNRESET || code == WSAENETRESET)
                continue; // an ICMP report about an earlier send, not a datagram
            else
                break; // WSAEWOULDBLOCK: nothing left
        }
        interfaces[count] = 0;
        if (message.Control.len > 0) {
            for (WSACMSGHDR *c = WSA_CMSG_FIRSTHDR(&message); c != nullptr;
                 c = WSA_CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                    IN_PKTINFO info;
                    std::memcpy(&info, WSA_CMSG_DATA(c), sizeof info);
                    interfaces[count] = unsigned(info.ipi_ifindex);
                }
            }
        }
        lengths[count++] = std::size_t(length);
    }
    return count;
}

Wakeup Wait(Handle socket, const WakeSignal &stop, const WakeSignal &released, int timeoutMs,
            bool readable)
{
    // The signals first, so that leaving the socket out is leaving out the last entry.
    WSAPOLLFD waits[3] = {{stop.WaitHandle(), POLLRDNORM, 0},
                          {released.WaitHandle(), POLLRDNORM, 0},
                          {socket, POLLRDNORM, 0}};
    Wakeup woke;
    if (::WSAPoll(waits, readable ? 3 : 2, timeoutMs) == SOCKET_ERROR) {
        woke.failed = true;
        woke.error = ::WSAGetLastError();
        return woke;
    }
    woke.stop = waits[0].revents != 0;
    woke.released = waits[1].revents != 0;
    return woke;
}

} // namespace netvia::detail
