// The endpoint's logic, the same on every system: sends, and the listener that drains the
// socket and hands batches over. The system calls live in SocketLinux.cpp / SocketWin.cpp.

#include "discovery/UdpEndpoint.h"

#include "discovery/Socket.h"

#include <algorithm>
#include <array>
#include <atomic>

namespace netvia {

// What the listener and the batches it handed over share: how many are still alive, and the
// signal that wakes the listener when one is released. Owned jointly, so a batch may outlive
// the endpoint.
struct UdpEndpoint::Handoff
{
    std::atomic<int> alive{0};
    detail::WakeSignal released;
};

UdpEndpoint::UdpEndpoint()
    : UdpEndpoint(Options{})
{
}

UdpEndpoint::UdpEndpoint(const Options &options)
    : m_options(options)
    , m_socket(std::make_unique<detail::DatagramSocket>(options))
    , m_stop(std::make_unique<detail::WakeSignal>())
    , m_handoff(std::make_shared<Handoff>())
{
}

UdpEndpoint::~UdpEndpoint()
{
    Stop();
}

void UdpEndpoint::Start(BatchHandler handler, FailureHandler failed)
{
    if (m_listener.joinable())
        return;
    m_handler = std::move(handler);
    m_failed = std::move(failed);
    m_listener = std::thread([this] { Listen(); });
}

void UdpEndpoint::SetGather(std::chrono::milliseconds gather)
{
    m_gatherMs.store(static_cast<int>(std::clamp<std::int64_t>(gather.count(), 0, MaxHoldMs)));
}

void UdpEndpoint::Stop()
{
    if (!m_listener.joinable())
        return;
    m_stop->Raise();
    m_listener.join();
    m_stop->Clear();
}

std::uint16_t UdpEndpoint::LocalPort() const
{
    return m_socket->LocalPort();
}

int UdpEndpoint::ReceiveBufferSize() const
{
    return m_socket->ReceiveBufferSize();
}

void UdpEndpoint::SendUdpBroadcast(std::string_view address, std::span<const std::uint8_t> payload)
{
    SendTo(address, payload, 0);
}

void UdpEndpoint::SendTo(std::string_view address, std::span<const std::uint8_t> payload,
                         unsigned interfaceIndex)
{
    if (payload.size() > 256)
        throw SocketError(detail::MessageTooLongCode, "Payload larger than 256 bytes");
    const std::string text(address);
    std::uint32_t target = 0;
    if (!detail::ParseIPv4(text, target))
        throw SocketError(detail::InvalidArgumentCode,
                          "'" + text + "' is not a valid IPv4 address");
    m_socket->Send(target, m_options.destinationPort, payload, interfaceIndex);
}

void UdpEndpoint::Listen()
{
    // Nothing the listener does may end the program: a failure ends the listener and is told.
    int code = 0;
    try {
        code = ListenUntilStopped();
    } catch (...) {
        code = detail::OutOfMemoryCode; // what allocating a batch throws
    }
    if (code == 0 || !m_failed)
        return;
    try {
        m_failed(code);
    } catch (...) {
    }
}

int UdpEndpoint::ListenUntilStopped()
{
    using Clock = DatagramBatch::Clock;
    constexpr std::size_t Slots = detail::DatagramSocket::ReadSlots;
    std::vector<std::uint8_t> storage(Slots * DatagramBatch::MaxDatagram);
    const std::span<std::uint8_t, Slots * DatagramBatch::MaxDatagram> buffers(storage);
    std::array<std::size_t, Slots> lengths{};
    std::array<unsigned, Slots> interfaces{};

    const std::shared_ptr<Handoff> handoff = m_handoff;
    DatagramBatch pending;
    Clock::time_point heldSince;
    for (;;) {
        // A batch is held while the receiver has the last one (up to MaxHoldMs), and for the
        // gathering time in any case.
        const auto holdFor = [&](bool receiverBusy) {
            return std::chrono::milliseconds(receiverBusy ? MaxHoldMs : m_gatherMs.load());
        };
        int timeout = -1;
        bool readable = true;
        if (!pending.empty()) {
            const bool receiverBusy = handoff->alive.load() > 0;
            const auto hold = holdFor(receiverBusy);
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(heldSince + hold - Clock::now());
            timeout = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
            // Gathering for an idle receiver, the listener sleeps the gathering time out and
            // then drains at once, instead of waking for every datagram (the queue holds
            // thousands); holding for a busy one, it keeps draining.
            readable = receiverBusy || hold.count() == 0;
        }
        const detail::Wakeup woke =
            detail::Wait(*m_socket, *m_stop, handoff->released, timeout, readable);
        if (woke.stop)
            return 0;
        if (woke.failed)
            return woke.error != 0 ? woke.error : detail::InvalidArgumentCode;
        if (woke.released)
            handoff->released.Clear();

        // Drain everything queued: the system's queue is bounded, this one is not.
        for (;;) {
            // Read before the call begins, so no datagram of it is stamped after it was read.
            const Clock::time_point callAt = Clock::now();
            const std::size_t count = m_socket->ReadQueued(buffers, lengths, interfaces);
            if (count == 0)
                break;
            // Read after the call returns, so no datagram of it is stamped before it was read.
            const Clock::time_point readAt = Clock::now();
            if (pending.empty()) {
                heldSince = readAt;
                pending.reserve(count * 4, count * 64);
            }
            for (std::size_t i = 0; i < count; ++i)
                pending.append(buffers.subspan(i * DatagramBatch::MaxDatagram, lengths[i]), readAt,
                               callAt, interfaces[i]);
        }

        // Hand over when the receiver is done with the last batch, or has kept it too long.
        if (pending.empty())
            continue;
        if (!m_handler) {
            pending = DatagramBatch(); // nobody to take them
            continue;
        }
        if (Clock::now() - heldSince < holdFor(handoff->alive.load() > 0))
            continue;
        handoff->alive.fetch_add(1);
        pending.m_taken = std::shared_ptr<void>(static_cast<void *>(nullptr), [handoff](void *) {
            handoff->alive.fetch_sub(1);
            handoff->released.Raise();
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
