#pragma once
// A link to a module's serial side: a TCP connection to its server port when its protocol is 1
// ("TCP/IP"), UDP datagrams to it when 2. The link keeps itself up: when the module drops the
// connection (a "RESET", a "CHANGE") or cannot be reached, it tries again after a backoff that
// doubles from firstRetry up to maxRetry, and starts over at firstRetry once connected.
//
// Threads: the link runs its own thread, which connects, receives and calls both callbacks;
// they must not block for long and must not destroy the link. Send and State may be called
// from any thread. The destructor stops the thread; no callback runs after it returns.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>

namespace netvia {

namespace detail {
class LinkSocket;
class WakeSignal;
} // namespace detail

enum class LinkState {
    Connecting, // trying to connect (first time or again)
    Connected,  // bytes flow (over UDP: the socket is open)
    Waiting,    // lost or not reached; trying again after the backoff
    Stopped,    // gave up (reconnect off) or the link is being destroyed
};

// "connecting", "connected", "waiting", "stopped".
std::string_view LinkStateName(LinkState state);

struct LinkTarget
{
    std::array<std::uint8_t, 4> ip{};
    std::uint16_t port = 0;
    std::uint8_t protocol = 1; // 1 TCP, 2 UDP
};

// "192.168.0.100:2101/tcp".
std::string LinkTargetText(const LinkTarget &target);

// A change of the link's state, as facts: the front-ends word it in their own language.
struct LinkChange
{
    LinkState state = LinkState::Connecting;
    std::string target;          // LinkTargetText of the link's target
    std::string reason;          // the system's reason for a failure, as it words it; or empty
    bool closedByModule = false; // the module ended the connection (no reason then)
    std::chrono::milliseconds retryIn{0}; // Waiting: the delay until the next attempt
};

class SerialLink
{
public:
    using Clock = std::chrono::steady_clock;

    struct Options
    {
        std::chrono::milliseconds connectTimeout{3000};
        std::chrono::milliseconds firstRetry{250};
        std::chrono::milliseconds maxRetry{5000};
        bool reconnect = true;
    };

    // Bytes from the module, in order.
    using Received = std::function<void(std::span<const std::uint8_t>)>;
    // Every change of state.
    using StateChanged = std::function<void(const LinkChange &)>;

    // Starts connecting at once.
    SerialLink(LinkTarget target, Options options, Received received, StateChanged changed);
    ~SerialLink();
    SerialLink(const SerialLink &) = delete;
    SerialLink &operator=(const SerialLink &) = delete;

    // Sends the bytes to the module. False, and nothing sent, when not connected; a send that
    // fails drops the connection (the link reconnects).
    bool Send(std::span<const std::uint8_t> bytes);
    LinkState State() const { return m_state.load(); }
    const LinkTarget &Target() const { return m_target; }

private:
    void Run();
    void SetState(LinkChange change);

    LinkTarget m_target;
    Options m_options;
    Received m_received;
    StateChanged m_changed;
    std::atomic<LinkState> m_state{LinkState::Connecting};
    std::unique_ptr<detail::WakeSignal> m_stop;
    std::mutex m_socketMutex; // guards m_socket: Send runs on other threads
    std::shared_ptr<detail::LinkSocket> m_socket;
    std::thread m_thread;
};

} // namespace netvia
