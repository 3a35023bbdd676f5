// The endpoint's logic, the same on every system: sends, and the listener that drains the
// socket and hands batches over. The system calls live in SocketLinux.cpp / SocketWin.cpp.

#include "discovery/UdpEndpoint.h"

#include "discovery/PortShare.h"
#include "discovery/Socket.h"
#include "netutil/Addresses.h"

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
    , m_link(detail::OpenPort(options, options.share, std::chrono::milliseconds(500)))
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
    return Link()->LocalPort();
}

int UdpEndpoint::ReceiveBufferSize() const
{
    return Link()->ReceiveBufferSize();
}

bool UdpEndpoint::Relayed() const
{
    return Link()->Relayed();
}

std::uint64_t UdpEndpoint::RelayDropped() const
{
    return Link()->Dropped();
}

std::shared_ptr<detail::PortLink> UdpEndpoint::Link() const
{
    std::lock_guard lock(m_linkMutex);
    return m_link;
}

bool UdpEndpoint::Relink(const std::shared_ptr<detail::PortLink> &lost)
{
    std::lock_guard relinking(m_relinkMutex);
    if (Link() != lost)
        return true; // the other thread did it
    if (!m_linkError.empty())
        return false;
    try {
        // The holder closes its local socket before its UDP socket: the port may take a moment
        // to come free, and another program may bind it first and serve a moment later.
        auto fresh = detail::OpenPort(m_options, true, std::chrono::seconds(3));
        std::lock_guard lock(m_linkMutex);
        m_link = std::move(fresh);
        return true;
    } catch (const std::exception &error) {
        m_linkError = error.what();
        return false;
    }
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
    const auto octets = ParseDotted(text);
    if (!octets)
        throw SocketError(detail::InvalidArgumentCode,
                          "'" + text + "' is not a valid IPv4 address");
    const std::uint32_t target = ToNumber(*octets);
    auto link = Link();
    try {
        link->Send(target, m_options.destinationPort, payload, interfaceIndex);
    } catch (const detail::PortLost &lost) {
        // The holder ended under this send: sent again through whoever holds the port now.
        {
            std::lock_guard relinking(m_relinkMutex);
            if (Link() == link && !m_linkError.empty())
                throw PortBusyError(lost.code(), m_linkError);
        }
        if (!Relink(link))
            throw PortBusyError(lost.code(), m_linkError);
        Link()->Send(target, m_options.destinationPort, payload, interfaceIndex);
    }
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
    detail::ReadBuffers buffers;

    const std::shared_ptr<Handoff> handoff = m_handoff;
    std::shared_ptr<detail::PortLink> link = Link();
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
            detail::Wait(link->WaitHandle(), *m_stop, handoff->released, timeout, readable);
        if (woke.stop)
            return 0;
        if (woke.failed)
            return woke.error != 0 ? woke.error : detail::InvalidArgumentCode;
        if (woke.released)
            handoff->released.Clear();

        // Drain everything queued: the system's queue is bounded, this one is not.
        for (;;) {
            // Each datagram comes with the clock read right before the call that read it began
            // and right after it returned (the holder's call, when relayed).
            const std::size_t count = link->ReadQueued(buffers);
            if (count == 0)
                break;
            if (pending.empty()) {
                heldSince = Clock::now();
                pending.reserve(count * 4, count * 64);
            }
            for (std::size_t i = 0; i < count; ++i)
                pending.append(buffers.Datagram(i), buffers.receivedAt[i], buffers.readAfter[i],
                               buffers.interfaces[i]);
        }
        // The program that held the port ended: this one holds it now, or goes through the one
        // that does. Neither possible, the listener ends and sends say why.
        if (link->Lost()) {
            if (!Relink(link))
                return 0; // sends say why
            link = Link();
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
