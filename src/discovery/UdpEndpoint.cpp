#include "discovery/UdpEndpoint.h"

#include <arpa/inet.h>
#include <sys/eventfd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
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

constexpr unsigned BatchSlots = 64; // datagrams per recvmmsg call

} // namespace

// What the listener and the batches it handed over share: how many are still alive, and an
// eventfd that wakes the listener when one is released. Owned jointly, so a batch may outlive
// the endpoint.
struct UdpEndpoint::Handoff
{
    std::atomic<int> alive{0};
    int released = -1;

    ~Handoff()
    {
        if (released >= 0)
            ::close(released);
    }
};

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

    m_handoff = std::make_shared<Handoff>();
    m_handoff->released = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_handoff->released < 0) {
        const int code = errno;
        ::close(m_wakeRead);
        ::close(m_wakeWrite);
        ::close(m_socket);
        throw SystemError(code);
    }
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
    using Clock = std::chrono::steady_clock;
    std::vector<std::uint8_t> buffers(BatchSlots * DatagramBatch::MaxDatagram);
    mmsghdr messages[BatchSlots];
    iovec vectors[BatchSlots];
    for (unsigned i = 0; i < BatchSlots; ++i) {
        vectors[i] = {buffers.data() + i * DatagramBatch::MaxDatagram, DatagramBatch::MaxDatagram};
        messages[i] = {};
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }

    const std::shared_ptr<Handoff> handoff = m_handoff;
    DatagramBatch pending;
    Clock::time_point heldSince;
    pollfd waits[3] = {{m_socket, POLLIN, 0}, {m_wakeRead, POLLIN, 0}, {handoff->released, POLLIN, 0}};
    for (;;) {
        int timeout = -1;
        if (!pending.empty()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                heldSince + std::chrono::milliseconds(MaxHoldMs) - Clock::now());
            timeout = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
        }
        if (::poll(waits, 3, timeout) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (waits[1].revents != 0)
            return;
        if (waits[2].revents != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] auto got = ::read(handoff->released, &count, sizeof count);
        }

        // Drain everything queued: the kernel's queue is bounded, this one is not.
        for (;;) {
            const int count = ::recvmmsg(m_socket, messages, BatchSlots, MSG_DONTWAIT, nullptr);
            if (count <= 0)
                break;
            if (pending.empty()) {
                heldSince = Clock::now();
                pending.reserve(std::size_t(count) * 4, std::size_t(count) * 64);
            }
            for (int i = 0; i < count; ++i) {
                pending.append({static_cast<const std::uint8_t *>(vectors[i].iov_base),
                                std::min<std::size_t>(messages[i].msg_len,
                                                      DatagramBatch::MaxDatagram)});
            }
        }

        // Hand over when the receiver is done with the last batch, or has kept it too long.
        if (pending.empty())
            continue;
        if (!m_handler) {
            pending = DatagramBatch(); // nobody to take them
            continue;
        }
        if (handoff->alive.load() > 0
            && Clock::now() - heldSince < std::chrono::milliseconds(MaxHoldMs))
            continue;
        handoff->alive.fetch_add(1);
        pending.m_taken = std::shared_ptr<void>(static_cast<void *>(nullptr), [handoff](void *) {
            handoff->alive.fetch_sub(1);
            const std::uint64_t one = 1;
            [[maybe_unused]] auto written = ::write(handoff->released, &one, sizeof one);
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
