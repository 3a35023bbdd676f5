// Opening the port, the same on every system: bind it, or go through the program of this user
// that holds it. The local socket itself lives in PortShareLinux.cpp / PortShareWin.cpp.

#include "discovery/PortShare.h"

#include <thread>

namespace netvia::detail {

PortLost::PortLost()
    : SocketError(AddressInUseCode, "The program that held the UDP port ended.")
{
}

std::unique_ptr<PortLink> UnsharedPort(std::unique_ptr<DatagramSocket> socket)
{
    // The socket alone, as the endpoint always had it.
    class Bound final : public PortLink
    {
    public:
        explicit Bound(std::unique_ptr<DatagramSocket> socket)
            : m_socket(std::move(socket))
        {
        }
        std::uint16_t LocalPort() const override { return m_socket->LocalPort(); }
        int ReceiveBufferSize() const override { return m_socket->ReceiveBufferSize(); }
        void Send(std::uint32_t address, std::uint16_t port, std::span<const std::uint8_t> payload,
                  unsigned interfaceIndex) override
        {
            m_socket->Send(address, port, payload, interfaceIndex);
        }
        std::size_t ReadQueued(ReadBuffers &buffers) override
        {
            return ReadStamped(*m_socket, buffers);
        }
        Handle WaitHandle() const override { return m_socket->WaitHandle(); }

    private:
        std::unique_ptr<DatagramSocket> m_socket;
    };
    return std::make_unique<Bound>(std::move(socket));
}

std::size_t ReadStamped(DatagramSocket &socket, ReadBuffers &buffers)
{
    // Read before the call begins, so no datagram of it is stamped after it was read.
    const auto callAt = ReadBuffers::Clock::now();
    const std::size_t count = socket.ReadQueued(buffers.Bytes(), buffers.lengths,
                                                buffers.interfaces);
    // Read after the call returns, so no datagram of it is stamped before it was read.
    const auto readAt = ReadBuffers::Clock::now();
    for (std::size_t i = 0; i < count; ++i) {
        buffers.readAfter[i] = callAt;
        buffers.receivedAt[i] = readAt;
    }
    return count;
}

std::unique_ptr<PortLink> OpenPort(const UdpEndpoint::Options &options, bool share,
                                   std::chrono::milliseconds patience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        try {
            auto socket = std::make_unique<DatagramSocket>(options);
            if (!share)
                return UnsharedPort(std::move(socket));
            // Where the local socket cannot be made, the port still works, unshared.
            std::string unshared;
            return ServePort(std::move(socket), options, unshared);
        } catch (const PortBusyError &) {
            throw;
        } catch (const SocketError &error) {
            if (error.code() != AddressInUseCode)
                throw;
            if (!share)
                throw PortBusyError(error.code(), error.what());
        }
        // Another user's program is never asked, nor waited for.
        const std::string holder = HolderReason(options.port);
        if (!holder.empty())
            throw PortBusyError(AddressInUseCode, holder);
        std::string reason;
        if (auto link = JoinHolder(options, reason))
            return link;
        if (std::chrono::steady_clock::now() >= deadline)
            throw PortBusyError(AddressInUseCode, std::string(BindErrorMessage));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace netvia::detail
