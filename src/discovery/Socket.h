#pragma once
// The system's side of the endpoint, kept thin: one bound UDP socket, wake-up signals, and a
// wait over the three. SocketLinux.cpp and SocketWin.cpp implement it; the listener's batching
// and handoff (UdpEndpoint.cpp) is written once over it, so what runs on Windows is what the
// Linux tests exercise.

#include "discovery/UdpEndpoint.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace netvia::detail {

#ifdef _WIN32
using Handle = std::uintptr_t; // SOCKET, without <winsock2.h> in every includer
#else
using Handle = int;
#endif

// Error codes the portable part reports itself (EMSGSIZE/EINVAL or their Winsock twins).
extern const int MessageTooLongCode;
extern const int InvalidArgumentCode;
extern const int OutOfMemoryCode;

// "Socket Error # <code>" and the system's reason, as the user sees it.
SocketError SystemError(int code);

// A flag another thread raises to end a wait: an eventfd or pipe on Linux, a connected pair of
// loopback sockets on Windows (WSAPoll waits on sockets only).
class WakeSignal
{
public:
    WakeSignal(); // throws SocketError
    ~WakeSignal();
    WakeSignal(const WakeSignal &) = delete;
    WakeSignal &operator=(const WakeSignal &) = delete;

    void Raise() noexcept; // any thread; never blocks (a full queue already holds a wake-up)
    void Clear() noexcept; // takes back every raise so far
    Handle WaitHandle() const { return m_read; }

private:
    Handle m_read;
    Handle m_write;
};

// The endpoint's socket, bound at construction.
class DatagramSocket
{
public:
    // How many datagrams one ReadQueued call may return.
    static constexpr std::size_t ReadSlots = 64;

    // Throws SocketError: BindErrorMessage when the port is taken, the system's reason otherwise.
    explicit DatagramSocket(const UdpEndpoint::Options &options);
    ~DatagramSocket();
    DatagramSocket(const DatagramSocket &) = delete;
    DatagramSocket &operator=(const DatagramSocket &) = delete;

    std::uint16_t LocalPort() const { return m_localPort; }
    int ReceiveBufferSize() const;

    // Sends one datagram from the bound port to address:port (host byte order). A non-zero
    // interfaceIndex sends it out of that interface whatever the routing table says, as a
    // limited broadcast needs on a PC with several cards. Throws SocketError.
    void Send(std::uint32_t address, std::uint16_t port, std::span<const std::uint8_t> payload,
              unsigned interfaceIndex);

    // Reads what is queued without waiting: datagram i into
    // buffers[i * MaxDatagram, (i + 1) * MaxDatagram) with its length (cut to MaxDatagram) in
    // lengths[i] and the index of the interface it arrived on (0 when the system did not say) in
    // interfaces[i]. Returns how many were read, 0 when nothing is queued.
    std::size_t ReadQueued(std::span<std::uint8_t, ReadSlots * DatagramBatch::MaxDatagram> buffers,
                           std::span<std::size_t, ReadSlots> lengths,
                           std::span<unsigned, ReadSlots> interfaces);

    Handle WaitHandle() const { return m_socket; }

private:
    Handle m_socket;
    std::uint16_t m_localPort = 0;
#ifdef _WIN32
    void *m_receiveMessage = nullptr; // this socket's WSARecvMsg, null when it has none
#endif
};

#ifdef _WIN32
// A table the system fills in (GetIpAddrTable, GetExtendedUdpTable), read(buffer, size) asking
// for a larger buffer with ERROR_INSUFFICIENT_BUFFER; empty when it cannot be read.
std::vector<std::uint64_t>
ReadSystemTable(const std::function<unsigned long(void *, unsigned long *)> &read);
#endif

// What woke a wait.
struct Wakeup
{
    bool failed = false;   // the wait itself failed; the listener ends
    int error = 0;         // then: the system's error code
    bool stop = false;     // the stop signal was raised
    bool released = false; // the released signal was raised
};

// Waits until the socket (the endpoint's own, or its connection to the program that holds the
// port) has something to read or was closed (unless readable is false: then the socket is left
// alone), a signal is raised, or timeoutMs pass (-1: no limit). An interrupted wait returns
// with nothing set.
Wakeup Wait(Handle socket, const WakeSignal &stop, const WakeSignal &released, int timeoutMs,
            bool readable = true);

} // namespace netvia::detail
