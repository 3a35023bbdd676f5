/*
 * Keeps one TCP or UDP link to a target alive from a thread of its own. The constructor starts
 * Run, which loops through connecting, receiving and, after a loss, waiting out a backoff;
 * SetState reports these steps to the owner's callback, while a stop by the destructor is only
 * stored. Send runs on its caller's thread and meets Run at the atomic state and at the socket
 * pointer behind m_socketMutex. The stop signal is handed to the connect, the receive and the
 * backoff wait alike.
 */
#include "discovery/SerialLink.h"

#include "discovery/LinkSocket.h"

#include <algorithm>

namespace netvia {

std::string_view LinkStateName(LinkState state)
{
    switch (state) {
    case LinkState::Connecting:
        return "connecting";
    case LinkState::Connected:
        return "connected";
    case LinkState::Waiting:
        return "waiting";
    case LinkState::Stopped:
        return "stopped";
    }
    return "?";
}

std::string LinkTargetText(const LinkTarget &target)
{
    // Octets are promoted to int, so they print as digits. Any protocol other than 2 shows as tcp,
    // the same test Run uses to pick the transport.
    return std::to_string(target.ip[0]) + "." + std::to_string(target.ip[1]) + "." +
           std::to_string(target.ip[2]) + "." + std::to_string(target.ip[3]) + ":" +
           std::to_string(target.port) + (target.protocol == 2 ? "/udp" : "/tcp");
}

namespace {

// The system's reason without the "Socket Error # N" line, for one line of state.
std::string Reason(const SocketError &error)
{
    // "Socket Error # 111", a newline and "Connection refused." come out as "Connection refused";
    // a text without a newline only loses its trailing dots.
    std::string text = error.what();
    if (const auto newline = text.find('\n'); newline != std::string::npos)
        text = text.substr(newline + 1);
    while (!text.empty() && (text.back() == '.' || text.back() == '\n'))
        text.pop_back();
    return text;
}

// A change with nothing to tell but the state (and the target, which SetState adds).
LinkChange Plain(LinkState state)
{
    LinkChange change;
    change.state = state;
    return change;
}

} // namespace

SerialLink::SerialLink(LinkTarget target, Options options, Received received, StateChanged changed)
    : m_target(target)
    , m_options(options)
    , m_received(std::move(received))
    , m_changed(std::move(changed))
    , m_stop(std::make_unique<detail::WakeSignal>())
{
    m_thread = std::thread([this] { Run(); });
}

SerialLink::~SerialLink()
{
    // Must precede the join: Run may sit in a Receive without a time limit, and only this signal
    // ends it on a quiet link.
    m_stop->Raise();
    m_thread.join();
}

void SerialLink::SetState(LinkChange change)
{
    // Stored before the callback runs, so State() and Send called from inside it already see the
    // new state.
    m_state = change.state;
    change.target = LinkTargetText(m_target);
    if (m_changed)
        m_changed(change);
}

bool SerialLink::Send(std::span<const std::uint8_t> bytes)
{
    std::shared_ptr<detail::LinkSocket> socket;
    {
        // The copied pointer keeps the socket alive through the send even if Run resets m_socket
        // meanwhile; the lock covers just the copy, not the send.
        std::lock_guard lock(m_socketMutex);
        socket = m_socket;
    }
    if (!socket || m_state != LinkState::Connected)
        return false;
    try {
        socket->Send(bytes);
        return true;
    } catch (const SocketError &) {
        // The receiving thread sees the same failure and reconnects.
        return false;
    }
}

void SerialLink::Run()
{
    using std::chrono::milliseconds;
    milliseconds backoff = m_options.firstRetry;
    const std::uint32_t address = std::uint32_t(m_target.ip[0]) << 24 |
                                  std::uint32_t(m_target.ip[1]) << 16 |
                                  std::uint32_t(m_target.ip[2]) << 8 | m_target.ip[3];
    const bool tcp = m_target.protocol != 2;
    std::array<std::uint8_t, 4096> buffer{};
    for (;;) {
        SetState(Plain(LinkState::Connecting));
        LinkChange lost; // why the connection ended or was not made
        try {
            auto socket = std::make_shared<detail::LinkSocket>(
                tcp, address, m_target.port, int(m_options.connectTimeout.count()), *m_stop);
            {
                // Published before Connected is announced, so the callback can Send at once, and
                // unlocked by then, since Send takes the same mutex.
                std::lock_guard lock(m_socketMutex);
                m_socket = socket;
            }
            SetState(Plain(LinkState::Connected));
            backoff = m_options.firstRetry;
            for (;;) {
                std::size_t size = 0;
                const auto got = socket->Receive(buffer, size, -1, *m_stop);
                if (got == detail::LinkSocket::Got::Data) {
                    // The span points into the buffer that the next Receive reuses, so a callback
                    // that needs the bytes later must copy them.
                    if (m_received)
                        m_received({buffer.data(), size});
                } else if (got == detail::LinkSocket::Got::Closed) {
                    lost.closedByModule = true;
                    break;
                } else if (got == detail::LinkSocket::Got::Stopped) {
                    std::lock_guard lock(m_socketMutex);
                    m_socket.reset();
                    m_state = LinkState::Stopped;
                    return;
                }
            }
        } catch (const SocketError &error) {
            if (error.code() == 0) { // stopped while connecting
                m_state = LinkState::Stopped;
                return;
            }
            lost.reason = Reason(error);
        }
        {
            std::lock_guard lock(m_socketMutex);
            m_socket.reset();
        }
        if (!m_options.reconnect) {
            lost.state = LinkState::Stopped;
            SetState(lost);
            return;
        }
        lost.state = LinkState::Waiting;
        lost.retryIn = backoff;
        SetState(lost);
        // Waits out the backoff unless stopped: a socket-less wait on the stop signal.
        const auto until = Clock::now() + backoff;
        if (detail::WaitFor(*m_stop, until)) {
            m_state = LinkState::Stopped;
            return;
        }
        // With the default options the delays run 250, 500, 1000, 2000, 4000 and then 5000 ms,
        // where 8000 is cut to maxRetry.
        backoff = std::min(backoff * 2, m_options.maxRetry);
    }
}

} // namespace netvia
