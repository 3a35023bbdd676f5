#include "discovery/UdpEndpoint.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace netvia {

namespace {

SocketError SystemError(int code)
{
    return SocketError(code, "Socket Error # " + std::to_string(code) + "\n" + std::strerror(code)
                                 + ".");
}

constexpr unsigned BatchSlots = 64;      // datagrams per recvmmsg call
constexpr std::size_t MaxPerHandoff = 8192; // bounds the latency of one handoff in a flood

} // namespace

UdpEndpoint::UdpEndpoint()
    : UdpEndpoint(Options{})
{
}

UdpEndpoint::UdpEndpoint(const Options &options)
    : m_options(options)
{
    m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0)
        throw SystemError(errno);

    const int on = 1;
    ::setsockopt(m_socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // Ask for a large queue; the kernel caps it at rmem_max, which is fine.
    ::setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &options.receiveBuffer,
                 sizeof options.receiveBuffer);

    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(options.port);
    if (::inet_pton(AF_INET, options.bindAddress.c_str(), &local.sin_addr) != 1) {
        ::close(m_socket);
        throw SocketError(EINVAL, "Invalid bind address: " + options.bindAddress);
    }
    if (::bind(m_socket, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        const int code = errno;
        ::close(m_socket);
        if (code == EADDRINUSE)
            throw SocketError(code, std::string(BindErrorMessage));
        throw SystemError(code);
    }
    socklen_t length = sizeof local;
    ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&local), &length);
    m_localPort = ntohs(local.sin_port);

    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int code = errno;
        ::close(m_socket);
        throw SystemError(code);
    }
    m_wakeRead = pipeEnds[0];
    m_wakeWrite = pipeEnds[1];
}

UdpEndpoint::~UdpEndpoint()
{
    Stop();
    ::close(m_wakeRead);
    ::close(m_wakeWrite);
    ::close(m_socket);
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
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(m_wakeWrite, &byte, 1);
    m_listener.join();
    char drain[16];
    while (::read(m_wakeRead, drain, sizeof drain) > 0) {
    }
}

int UdpEndpoint::ReceiveBufferSize() const
{
    int size = 0;
    socklen_t length = sizeof size;
    ::getsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &size, &length);
    return size;
}

void UdpEndpoint::SendUdpBroadcast(std::string_view address, std::span<const std::uint8_t> payload)
{
    if (payload.size() > 256)
        throw SocketError(EMSGSIZE, "Payload larger than 256 bytes");
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(m_options.destinationPort);
    const std::string text(address);
    if (::inet_pton(AF_INET, text.c_str(), &target.sin_addr) != 1)
        throw SocketError(EINVAL, "'" + text + "' is not a valid IPv4 address");
    const ssize_t sent = ::sendto(m_socket, payload.data(), payload.size(), 0,
                                  reinterpret_cast<const sockaddr *>(&target), sizeof target);
    if (sent < 0)
        throw SystemError(errno);
}

void UdpEndpoint::Listen()
{
    std::vector<std::uint8_t> buffers(BatchSlots * DatagramBatch::MaxDatagram);
    mmsghdr messages[BatchSlots];
    iovec vectors[BatchSlots];
    for (unsigned i = 0; i < BatchSlots; ++i) {
        vectors[i] = {buffers.data() + i * DatagramBatch::MaxDatagram, DatagramBatch::MaxDatagram};
        messages[i] = {};
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }

    pollfd waits[2] = {{m_socket, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
    for (;;) {
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (waits[1].revents != 0)
            return;

        // Drain everything queued, then hand it over in one piece.
        DatagramBatch batch;
        for (;;) {
            const int count = ::recvmmsg(m_socket, messages, BatchSlots, MSG_DONTWAIT, nullptr);
            if (count <= 0)
                break;
            if (batch.empty())
                batch.reserve(std::size_t(count) * 4, std::size_t(count) * 64);
            for (int i = 0; i < count; ++i) {
                batch.append({static_cast<const std::uint8_t *>(vectors[i].iov_base),
                              std::min<std::size_t>(messages[i].msg_len,
                                                    DatagramBatch::MaxDatagram)});
            }
            if (batch.size() >= MaxPerHandoff)
                break;
        }
        if (!batch.empty() && m_handler) {
            try {
                m_handler(std::move(batch));
            } catch (...) {
                // A failing handler loses its batch, never the listener.
            }
        }
    }
}

} // namespace netvia
