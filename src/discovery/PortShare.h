#pragma once
// Port 2106 shared between one user's programs. The program that binds the port first serves
// the others through a local socket (a Unix socket in the user's runtime folder on Linux): they
// hand it the datagrams to send, and it hands every datagram it receives to each of them, with
// the interface it arrived on and when it was read. So `netvia-cli set` works while `watch` runs
// or the window is open. When the program that holds the port ends, the others notice, and the
// first to bind the port serves the rest.
//
// Back-pressure: the holder never waits for another program. What a program does not read in
// time is dropped (whole relayed batches, counted), as the system drops datagrams that overflow
// a socket's queue; the holder and every other program go on.

#include "discovery/Socket.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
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

// The system's code for an address in use.
extern const int AddressInUseCode;

} // namespace netvia::detail
