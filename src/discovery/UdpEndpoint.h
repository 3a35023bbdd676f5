#pragma once
// The one UDP socket of the program: bound to 0.0.0.0:2106, sends every request from there and
// drains replies on a listener thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace netvia {

// A failure of the socket. what() is the text shown to the user.
class SocketError : public std::runtime_error
{
public:
    SocketError(int code, const std::string &message)
        : std::runtime_error(message)
        , m_code(code)
    {
    }
    int code() const { return m_code; }

private:
    int m_code;
};

inline constexpr std::string_view BindErrorMessage =
    "Could not bind socket. Address and port are already in use.";

// The port is taken and cannot be shared: what() is BindErrorMessage, or, where sharing was
// asked for, why it failed (another user's program holds the port, say).
class PortBusyError : public SocketError
{
public:
    using SocketError::SocketError;
};

// Received datagrams, stored back to back. Each entry is one whole datagram (up to
// DatagramBatch::MaxDatagram bytes; longer ones are cut, which no reply reaches).
//
// A batch handed over by the endpoint counts as taken once it (and every copy of it) is
// destroyed; until then the endpoint gathers what arrives into the next batch, so a receiver
// that is busy gets one large batch instead of many small ones.
class DatagramBatch
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t MaxDatagram = 2048;

    std::size_t size() const { return m_ends.size(); }
    bool empty() const { return m_ends.empty(); }
    std::span<const std::uint8_t> operator[](std::size_t i) const
    {
        const std::size_t begin = i == 0 ? 0 : m_ends[i - 1];
        return {m_bytes.data() + begin, m_ends[i] - begin};
    }
    // When the listener read datagram i: the clock as it stood right after the call that read
    // it returned, so never earlier than the read. A datagram whose time lies before a request
    // was sent was read before that request left.
    Clock::time_point receivedAt(std::size_t i) const { return m_receivedAt[i]; }
    // The clock as it stood right before the call that read datagram i began, so never later
    // than the read: a datagram whose readAfter is past the time a request was sent was read
    // after that request left.
    Clock::time_point readAfter(std::size_t i) const { return m_readAfter[i]; }
    // The system's index of the interface datagram i arrived on; 0 when not known.
    unsigned interfaceIndex(std::size_t i) const { return m_interfaces[i]; }

    void append(std::span<const std::uint8_t> datagram, Clock::time_point receivedAt = Clock::now())
    {
        append(datagram, receivedAt, receivedAt);
    }
    void append(std::span<const std::uint8_t> datagram, Clock::time_point receivedAt,
                Clock::time_point readAfter, unsigned interfaceIndex = 0)
    {
        m_bytes.insert(m_bytes.end(), datagram.begin(), datagram.end());
        m_ends.push_back(m_bytes.size());
        m_receivedAt.push_back(receivedAt);
        m_readAfter.push_back(readAfter);
        m_interfaces.push_back(interfaceIndex);
    }
    void reserve(std::size_t datagrams, std::size_t bytes)
    {
        m_ends.reserve(datagrams);
        m_receivedAt.reserve(datagrams);
        m_readAfter.reserve(datagrams);
        m_interfaces.reserve(datagrams);
        m_bytes.reserve(bytes);
    }

private:
    friend class UdpEndpoint;
    std::vector<std::uint8_t> m_bytes;
    std::vector<std::size_t> m_ends;
    std::vector<Clock::time_point> m_receivedAt;
    std::vector<Clock::time_point> m_readAfter;
    std::vector<unsigned> m_interfaces;
    std::shared_ptr<void> m_taken; // released when the receiver is done with the batch
};

namespace detail {
class DatagramSocket;
class WakeSignal;
class PortLink;
} // namespace detail

class UdpEndpoint
{
public:
    // Called on the listener thread with every datagram received since the last call. While an
    // earlier batch is still alive (queued for another thread, say) the listener keeps draining
    // the socket and holds what it reads for up to MaxHoldMs, then hands it over in one piece.
    using BatchHandler = std::function<void(DatagramBatch &&)>;
    static constexpr int MaxHoldMs = 25;

    struct Options
    {
        std::string bindAddress = "0.0.0.0";
        std::uint16_t port = 2106;
        std::uint16_t destinationPort = 2102;
        int receiveBuffer = 4 * 1024 * 1024; // bursts of thousands of replies fit
        // Share the port with this user's other programs (PortShare.h): bound, it serves them;
        // held by one of them, the endpoint sends and receives through that one, and takes the
        // port over when that one ends.
        bool share = false;
    };

    // Binds at once; throws PortBusyError when the port is taken and not shared (no address
    // reuse is set, so a second copy of the program cannot bind it too; on Windows the port is
    // also held for exclusive use, so no other program can take it over with address reuse).
    UdpEndpoint();
    explicit UdpEndpoint(const Options &options);
    ~UdpEndpoint(); // stops and joins the listener, closes the socket

    UdpEndpoint(const UdpEndpoint &) = delete;
    UdpEndpoint &operator=(const UdpEndpoint &) = delete;

    // Called on the listener thread, once, when the listener ends on a failure of its own (the
    // wait failed, or memory ran out) rather than by Stop: the system's error code.
    using FailureHandler = std::function<void(int code)>;

    // Starts the listener thread. The handlers must not throw; the listener drops what they do.
    void Start(BatchHandler handler, FailureHandler failed = {});
    void Stop();

    // How long the listener gathers what arrives before handing a batch over even when the
    // receiver is idle (0, the default: at once). A receiver that takes replies spread over
    // seconds wakes far less often, at the price of that much latency. Any thread.
    void SetGather(std::chrono::milliseconds gather);

    // Sends the payload once to address:2102 from the bound socket. Throws SocketError with the
    // system's reason when the address is not dotted IPv4 text or the send fails.
    void SendUdpBroadcast(std::string_view address, std::span<const std::uint8_t> payload);

    // Sends the payload once to address:2102 out of the given interface (the system's index, as
    // QuobitUtils::InterfaceEntry::index holds it) whatever the routing table would choose, with
    // that interface's address as source: how a limited broadcast reaches every card of the PC.
    // Index 0 sends as SendUdpBroadcast does. Throws SocketError like SendUdpBroadcast.
    void SendTo(std::string_view address, std::span<const std::uint8_t> payload,
                unsigned interfaceIndex);

    std::uint16_t LocalPort() const;
    int ReceiveBufferSize() const; // as granted by the kernel (the holder's, when relayed)

    // Whether another program of this user holds the port and relays for this one.
    bool Relayed() const;
    // Relayed datagrams that the holder dropped because this program did not read them in time.
    std::uint64_t RelayDropped() const;

private:
    struct Handoff;
    void Listen();
    // Drains the socket until stopped (returns 0) or the wait fails (returns the error code).
    int ListenUntilStopped();
    std::shared_ptr<detail::PortLink> Link() const;
    // The holder ended: binds the port or joins the new holder. False when neither worked.
    bool Relink(const std::shared_ptr<detail::PortLink> &lost);

    Options m_options;
    mutable std::mutex m_linkMutex;
    std::shared_ptr<detail::PortLink> m_link; // replaced only by Relink
    std::mutex m_relinkMutex;                 // one relink at a time
    std::string m_linkError;                  // why the last relink failed
    std::unique_ptr<detail::WakeSignal> m_stop; // ends the listener's wait
    BatchHandler m_handler;
    FailureHandler m_failed;
    std::shared_ptr<Handoff> m_handoff; // shared with the batches handed over
    std::atomic<int> m_gatherMs{0};
    std::thread m_listener;
};

} // namespace netvia
