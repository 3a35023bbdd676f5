// The endpoint's system calls on Linux: recvmmsg drains the socket 64 datagrams a call, poll
// waits, and eventfds wake the wait.

#include "discovery/Socket.h"
#include "netutil/Addresses.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace netvia::detail {

const int MessageTooLongCode = EMSGSIZE;
const int InvalidArgumentCode = EINVAL;
const int OutOfMemoryCode = ENOMEM;

SocketError SystemError(int code)
{
    // Code 98 gives "Socket Error # 98", a newline and "Address already in use."; SerialLink.cpp's
    // Reason relies on that newline to find where the system's words begin.
    return SocketError(code,
                       "Socket Error # " + std::to_string(code) + "\n" + std::strerror(code) + ".");
}

WakeSignal::WakeSignal()
{
    // One eventfd serves as both ends, which is why the destructor closes a single descriptor:
    // closing m_write too could hit an unrelated file that had since been given the same number.
    m_read = m_write = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_read < 0)
        throw SystemError(errno);
}

WakeSignal::~WakeSignal()
{
    ::close(m_read);
}

void WakeSignal::Raise() noexcept
{
    // An eventfd takes writes of exactly eight bytes and adds them to its counter. The signal
    // stays readable until Clear, so a raise that comes before the wait is not lost.
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(m_write, &one, sizeof one);
}

void WakeSignal::Clear() noexcept
{
    // One read returns the whole counter and zeroes it: after three raises it yields 3 and the
    // signal is down. With nothing raised the non-blocking read fails at once and changes nothing.
    std::uint64_t count = 0;
    [[maybe_unused]] auto got = ::read(m_read, &count, sizeof count);
}

DatagramSocket::DatagramSocket(const UdpEndpoint::Options &options)
{
    // Left in blocking mode, so a send can wait for buffer room; ReadQueued asks for non-blocking
    // behaviour call by call instead.
    m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0)
        throw SystemError(errno);

    const int on = 1;
    ::setsockopt(m_socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // Each datagram read comes with the interface it arrived on.
    ::setsockopt(m_socket, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    // Ask for a large queue; the kernel caps it at rmem_max, which is fine.
    ::setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &options.receiveBuffer,
                 sizeof options.receiveBuffer);

    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(options.port);
    const auto bindAddress = ParseDotted(options.bindAddress);
    // From here on each failure closes the socket by hand, because the destructor does not run for
    // an object whose constructor throws.
    if (!bindAddress) {
        ::close(m_socket);
        throw SocketError(EINVAL, "Invalid bind address: " + options.bindAddress);
    }
    local.sin_addr.s_addr = htonl(ToNumber(*bindAddress));
    if (::bind(m_socket, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        // Saved first, since close may overwrite errno.
        const int code = errno;
        ::close(m_socket);
        if (code == EADDRINUSE)
            throw SocketError(code, std::string(BindErrorMessage));
        throw SystemError(code);
    }
    // Port 0 lets the kernel pick a free port, so the number is read back from the socket rather
    // than taken from the options.
    socklen_t length = sizeof local;
    ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&local), &length);
    m_localPort = ntohs(local.sin_port);
}

DatagramSocket::~DatagramSocket()
{
    ::close(m_socket);
}

int DatagramSocket::ReceiveBufferSize() const
{
    // Linux reports twice the size it was asked for, to cover its own bookkeeping, so this can
    // exceed options.receiveBuffer. It stays 0 if the call fails.
    int size = 0;
    socklen_t length = sizeof size;
    ::getsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &size, &length);
    return size;
}

void DatagramSocket::Send(std::uint32_t address, std::uint16_t port,
                          std::span<const std::uint8_t> payload, unsigned interfaceIndex)
{
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(address);
    // iovec has no const form; sendmsg only reads through the pointer.
    iovec data{const_cast<std::uint8_t *>(payload.data()), payload.size()};
    msghdr message{};
    message.msg_name = &target;
    message.msg_namelen = sizeof target;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    // The interface goes with the datagram (IP_PKTINFO), not on the socket, so the listener and
    // other sends are not tied to it. The source address becomes that interface's own.
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    // With index 0 no control data is attached and the routing table chooses the interface.
    if (interfaceIndex != 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr *header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = IPPROTO_IP;
        header->cmsg_type = IP_PKTINFO;
        // CMSG_LEN leaves out the trailing padding that CMSG_SPACE counts: on a 64-bit system the
        // 12-byte in_pktinfo gives 28 here and 32 for the buffer.
        header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_ifindex = static_cast<int>(interfaceIndex);
        std::memcpy(CMSG_DATA(header), &info, sizeof info);
    }
    // A datagram goes out whole or not at all, so there is no partial send to continue.
    if (::sendmsg(m_socket, &message, 0) < 0)
        throw SystemError(errno);
}

std::size_t
DatagramSocket::ReadQueued(std::span<std::uint8_t, ReadSlots * DatagramBatch::MaxDatagram> buffers,
                           std::span<std::size_t, ReadSlots> lengths,
                           std::span<unsigned, ReadSlots> interfaces)
{
    constexpr std::size_t ControlSize = CMSG_SPACE(sizeof(in_pktinfo));
    mmsghdr messages[ReadSlots];
    iovec vectors[ReadSlots];
    alignas(cmsghdr) unsigned char controls[ReadSlots][ControlSize];
    for (std::size_t i = 0; i < ReadSlots; ++i) {
        // Slot i gets its own MaxDatagram bytes of the shared buffer, so slot 2 starts at 2 *
        // MaxDatagram; the caller finds datagram i by the same sum.
        vectors[i] = {buffers.data() + i * DatagramBatch::MaxDatagram, DatagramBatch::MaxDatagram};
        messages[i] = {};
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_control = controls[i];
        // The kernel overwrites this with the length it used, so the headers are built afresh on
        // each call.
        messages[i].msg_hdr.msg_controllen = ControlSize;
    }
    const int count = ::recvmmsg(m_socket, messages, ReadSlots, MSG_DONTWAIT, nullptr);
    // An empty queue and a failed read both come back as 0; the caller cannot tell them apart.
    if (count <= 0)
        return 0;
    for (int i = 0; i < count; ++i) {
        lengths[i] = std::min<std::size_t>(messages[i].msg_len, DatagramBatch::MaxDatagram);
        // Stays 0 unless an IP_PKTINFO message is found below, as Socket.h promises for an unknown
        // interface.
        interfaces[i] = 0;
        msghdr &header = messages[i].msg_hdr;
        for (cmsghdr *c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info;
                // Copied out rather than cast, as CMSG_DATA is not guaranteed to be aligned for
                // in_pktinfo.
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                interfaces[i] = static_cast<unsigned>(info.ipi_ifindex);
            }
        }
    }
    return static_cast<std::size_t>(count);
}

Wakeup Wait(Handle socket, const WakeSignal &stop, const WakeSignal &released, int timeoutMs,
            bool readable)
{
    // poll skips an entry whose descriptor is negative.
    pollfd waits[3] = {{readable ? socket : -1, POLLIN, 0},
                       {stop.WaitHandle(), POLLIN, 0},
                       {released.WaitHandle(), POLLIN, 0}};
    // Nothing here says that the socket is readable: a return with no flag set may mean data, a
    // timeout or an interruption, so the caller has to try a read.
    Wakeup woke;
    if (::poll(waits, 3, timeoutMs) < 0) {
        // A signal handler cutting the wait short (EINTR) does not count as a failure.
        woke.failed = errno != EINTR;
        woke.error = errno;
        return woke;
    }
    // Any event counts, including the error bits poll reports unasked. Both flags can be set by
    // the same wait, and neither signal is cleared here.
    woke.stop = waits[1].revents != 0;
    woke.released = waits[2].revents != 0;
    return woke;
}

} // namespace netvia::detail
