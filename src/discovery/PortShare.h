#pragma once
// Port 2106 shared between one user's programs. The program that binds the port first serves
// the others through a local socket (a Unix socket in the user's runtime folder on Linux, a named
// pipe only the user may open on Windows): they hand it the datagrams to send, and it hands every
// datagram it receives to each of them, with the interface it arrived on and when it was read. So
// `netvia-cli set` works while `watch` runs or the window is open. When the program that holds the
// port ends, the others notice, and the first to bind the port serves the rest.
//
// Back-pressure: the holder never waits for another program. What a program does not read in
// time is dropped (whole relayed batches, counted), as the system drops datagrams that overflow
// a socket's queue; the holder and every other program go on.

#include "discovery/Socket.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace netvia::detail {

// Where a read puts what it read: datagram i in bytes[i * MaxDatagram, ...), its length, the
// interface it arrived on, and the clock around the read (readAfter before the call began,
// receivedAt after it returned; for a relayed datagram, the holder's read).
struct ReadBuffers
{
    static constexpr std::size_t Slots = DatagramSocket::ReadSlots;
    using Clock = DatagramBatch::Clock;

    std::vector<std::uint8_t> storage = std::vector<std::uint8_t>(Slots * DatagramBatch::MaxDatagram);
    std::array<std::size_t, Slots> lengths{};
    std::array<unsigned, Slots> interfaces{};
    std::array<Clock::time_point, Slots> readAfter{};
    std::array<Clock::time_point, Slots> receivedAt{};

    std::span<std::uint8_t, Slots * DatagramBatch::MaxDatagram> Bytes()
    {
        return std::span<std::uint8_t, Slots * DatagramBatch::MaxDatagram>(storage);
    }
    std::span<const std::uint8_t> Datagram(std::size_t i) const
    {
        return {storage.data() + i * DatagramBatch::MaxDatagram, lengths[i]};
    }
};

// The endpoint's way to the port: the socket it bound, or the program of this user that holds
// it. The listener thread reads and waits; any thread sends.
class PortLink
{
public:
    virtual ~PortLink() = default;

    virtual std::uint16_t LocalPort() const = 0;
    virtual int ReceiveBufferSize() const = 0;
    // Throws SocketError as DatagramSocket::Send does, or PortLost.
    virtual void Send(std::uint32_t address, std::uint16_t port,
                      std::span<const std::uint8_t> payload, unsigned interfaceIndex) = 0;
    // Reads what is queued without waiting; returns how many datagrams, 0 when none.
    virtual std::size_t ReadQueued(ReadBuffers &buffers) = 0;
    virtual Handle WaitHandle() const = 0;

    // Relayed by another program (which may end: then Lost()).
    virtual bool Relayed() const { return false; }
    virtual bool Lost() const { return false; }
    // Relayed datagrams the holder dropped because this program did not read them in time.
    virtual std::uint64_t Dropped() const { return 0; }
};

// The bound socket as the endpoint's link: what the listener reads goes to Relay too (on the
// listener thread), where the holder hands it to the programs it serves.
class BoundPort : public PortLink
{
public:
    explicit BoundPort(std::unique_ptr<DatagramSocket> socket);
    std::uint16_t LocalPort() const override;
    int ReceiveBufferSize() const override;
    void Send(std::uint32_t address, std::uint16_t port, std::span<const std::uint8_t> payload,
              unsigned interfaceIndex) override;
    std::size_t ReadQueued(ReadBuffers &buffers) override;
    Handle WaitHandle() const override;

protected:
    virtual void Relay(const ReadBuffers &, std::size_t) {}

    std::unique_ptr<DatagramSocket> m_socket;
};

// The program that held the port ended while this one was sending through it.
class PortLost : public SocketError
{
public:
    PortLost();
};

// Binds the port; with share, serves this user's other programs from it, or, when one of them
// holds it already, goes through that one. Throws PortBusyError when the port is taken and cannot
// be shared (with the reason), SocketError otherwise. patience: how long a taken port whose
// holder does not serve yet (it is starting, or ending) is tried again.
std::unique_ptr<PortLink> OpenPort(const UdpEndpoint::Options &options, bool share,
                                   std::chrono::milliseconds patience);

// The bound socket alone, unshared.
std::unique_ptr<PortLink> UnsharedPort(std::unique_ptr<DatagramSocket> socket);

// Reads what the socket has queued into buffers, each datagram stamped with the clock around the
// call.
std::size_t ReadStamped(DatagramSocket &socket, ReadBuffers &buffers);

// --- The messages between the holder and the programs it serves ---------------------------------
//
// The same on every system; only the local socket differs (a Unix socket of SOCK_SEQPACKET on
// Linux, a message-mode named pipe on Windows): one message a packet. Native byte order: both
// ends are on one machine, and the hello names the version.
//   hello    'H' "NVPS" version:u8 role:u8 (1 datagrams, 2 sends)
//   welcome  'W' port:u16 receiveBuffer:i32
//   refused  'R' text
//   send     'S' address:u32 port:u16 interface:u32 payload
//   result   'r' code:i32 text (empty when sent)
//   batch    'D' droppedBefore:u64 count:u32, then per datagram
//            readAfter:i64 receivedAt:i64 (steady clock, ns) interface:u32 length:u16 bytes
//
// Each program that goes through the holder opens two connections: one on which the holder
// relays what it receives, read by the listener thread, and one for sends, each answered with
// its outcome, so a send reports the holder's error as its own would.
namespace share {

using Message = std::vector<std::uint8_t>;

constexpr std::uint8_t RoleDatagrams = 1;
constexpr std::uint8_t RoleSends = 2;
// A caller of another user: told why, then kept until it hangs up (at most MaxRefused of them).
// Closing at once would throw away its hello unread, and the system then drops the answer
// before the caller reads why.
constexpr std::uint8_t RoleRefused = 0xFF;
constexpr std::size_t MaxRefused = 8;
// How long a program waits for the holder's answer.
constexpr int AnswerTimeoutMs = 3000;
// The largest message: a batch of ReadSlots whole datagrams.
constexpr std::size_t MaxMessage =
    1 + 8 + 4 + ReadBuffers::Slots * (8 + 8 + 4 + 2 + DatagramBatch::MaxDatagram);

// What a program of another user is told.
std::string RefusedText(std::uint16_t port);

Message Hello(std::uint8_t role);
// The role a hello asks for; 0 when the message is no hello of this version.
std::uint8_t HelloRole(std::span<const std::uint8_t> message);
Message Welcome(std::uint16_t port, std::int32_t receiveBuffer);
Message Refused(const std::string &text);

// The holder's answer to a hello.
struct Greeting
{
    enum class Kind { None, Welcome, Refused } kind = Kind::None;
    std::int32_t receiveBuffer = 0;
    std::string refusal;
};
Greeting ReadGreeting(std::span<const std::uint8_t> message);

Message SendRequest(std::uint32_t address, std::uint16_t port, unsigned interfaceIndex,
                    std::span<const std::uint8_t> payload);
// The holder's side of a send: sends as the request says, and returns the result to answer
// with; nullopt when the message is no send request.
std::optional<Message> CarryOut(DatagramSocket &socket, std::span<const std::uint8_t> message);
// The caller's side: returns when the holder sent, throws the holder's SocketError when it did
// not; false when the answer is no result at all.
bool TakeResult(std::span<const std::uint8_t> answer);

// What the holder read, as one message to relay; SetDropped stamps, per program, how many
// datagrams were dropped for it since the last batch it got.
Message Batch(const ReadBuffers &buffers, std::size_t count);
void SetDropped(Message &batch, std::uint64_t dropped);
// The datagrams of a batch into buffers; how many, and the holder's count of dropped ones.
std::size_t ReadBatch(std::span<const std::uint8_t> message, ReadBuffers &buffers,
                      std::uint64_t &dropped);

} // namespace share

// A program's link through the holder, the same on every system: its sends, each answered with
// the holder's outcome, and the batches the holder relays.
class HolderLink : public PortLink
{
public:
    HolderLink(std::uint16_t port, int receiveBuffer);
    std::uint16_t LocalPort() const override { return m_port; }
    int ReceiveBufferSize() const override { return m_receiveBuffer; }
    bool Relayed() const override { return true; }
    bool Lost() const override { return m_lost.load(); }
    std::uint64_t Dropped() const override { return m_dropped.load(); }
    void Send(std::uint32_t address, std::uint16_t port, std::span<const std::uint8_t> payload,
              unsigned interfaceIndex) override;

protected:
    // Hands the request to the holder on the connection for sends and waits for its answer (up
    // to AnswerTimeoutMs): the answer's size, 0 when the holder is gone, -1 when it did not
    // answer in time.
    virtual long Exchange(const share::Message &request, std::vector<std::uint8_t> &answer) = 0;
    // A relayed batch into buffers, the holder's count of dropped datagrams added to Dropped.
    std::size_t TakeBatch(std::span<const std::uint8_t> message, ReadBuffers &buffers);

    std::atomic<bool> m_lost{false};

private:
    std::uint16_t m_port;
    int m_receiveBuffer;
    std::atomic<std::uint64_t> m_dropped{0};
    std::mutex m_sending;
    std::vector<std::uint8_t> m_answer; // guarded by m_sending
};

// --- Per system (PortShareLinux.cpp, PortShareWin.cpp) -----------------------------------------

// Serves this user's other programs from the bound socket. Where it cannot (no private folder
// for the local socket, say) the socket is used unshared and reason tells why.
std::unique_ptr<PortLink> ServePort(std::unique_ptr<DatagramSocket> socket,
                                    const UdpEndpoint::Options &options, std::string &reason);

// Goes through this user's program that holds the port. nullptr when none serves it (reason says
// what was found); throws PortBusyError when the holder refuses this program.
std::unique_ptr<PortLink> JoinHolder(const UdpEndpoint::Options &options, std::string &reason);

// Why a port held by another program cannot be shared, when the system can tell (another user's
// program holds it); empty otherwise.
std::string HolderReason(std::uint16_t port);

// The system's codes for an address in use, and for a wait that timed out.
extern const int AddressInUseCode;
extern const int TimedOutCode;

} // namespace netvia::detail
