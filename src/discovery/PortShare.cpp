// Opening the port, the same on every system: bind it, or go through the program of this user
// that holds it; and the messages between the holder and the others. The local socket itself
// lives in PortShareLinux.cpp / PortShareWin.cpp.

#include "discovery/PortShare.h"

#include <cstring>
#include <thread>

namespace netvia::detail {

namespace share {

namespace {

constexpr char Magic[4] = {'N', 'V', 'P', 'S'};
constexpr std::uint8_t Version = 1;

class Writer
{
public:
    explicit Writer(char kind) { m_bytes.push_back(std::uint8_t(kind)); }
    template <typename T> Writer &Put(T value)
    {
        const auto *raw = reinterpret_cast<const std::uint8_t *>(&value);
        m_bytes.insert(m_bytes.end(), raw, raw + sizeof value);
        return *this;
    }
    Writer &Bytes(const void *data, std::size_t size)
    {
        const auto *raw = static_cast<const std::uint8_t *>(data);
        m_bytes.insert(m_bytes.end(), raw, raw + size);
        return *this;
    }
    Message Take() { return std::move(m_bytes); }

private:
    Message m_bytes;
};

class Reader
{
public:
    explicit Reader(std::span<const std::uint8_t> message)
        : m_data(message.data())
        , m_size(message.size())
    {
    }
    template <typename T> bool Get(T &value)
    {
        if (m_size - m_at < sizeof value)
            return false;
        std::memcpy(&value, m_data + m_at, sizeof value);
        m_at += sizeof value;
        return true;
    }
    const std::uint8_t *Take(std::size_t size)
    {
        if (m_size - m_at < size)
            return nullptr;
        const std::uint8_t *at = m_data + m_at;
        m_at += size;
        return at;
    }
    std::string Rest()
    {
        return std::string(reinterpret_cast<const char *>(m_data + m_at), m_size - m_at);
    }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

} // namespace

std::string RefusedText(std::uint16_t port)
{
    return "UDP port " + std::to_string(port) +
           " is held by another user's Netvia, which serves only its own user's programs.";
}

Message Hello(std::uint8_t role)
{
    return Writer('H').Bytes(Magic, 4).Put(Version).Put(role).Take();
}

std::uint8_t HelloRole(std::span<const std::uint8_t> message)
{
    Reader in(message);
    char kind = 0;
    char magic[4] = {};
    std::uint8_t version = 0, role = 0;
    if (!in.Get(kind) || kind != 'H' || !in.Get(magic) || std::memcmp(magic, Magic, 4) != 0 ||
        !in.Get(version) || version != Version || !in.Get(role) ||
        (role != RoleDatagrams && role != RoleSends))
        return 0;
    return role;
}

Message Welcome(std::uint16_t port, std::int32_t receiveBuffer)
{
    return Writer('W').Put(port).Put(receiveBuffer).Take();
}

Message Refused(const std::string &text)
{
    return Writer('R').Bytes(text.data(), text.size()).Take();
}

Greeting ReadGreeting(std::span<const std::uint8_t> message)
{
    Reader in(message);
    Greeting greeting;
    char kind = 0;
    std::uint16_t port = 0;
    if (!in.Get(kind))
        return greeting;
    if (kind == 'R') {
        greeting.kind = Greeting::Kind::Refused;
        greeting.refusal = in.Rest();
    } else if (kind == 'W' && in.Get(port) && in.Get(greeting.receiveBuffer)) {
        greeting.kind = Greeting::Kind::Welcome;
    }
    return greeting;
}

Message SendRequest(std::uint32_t address, std::uint16_t port, unsigned interfaceIndex,
                    std::span<const std::uint8_t> payload)
{
    return Writer('S')
        .Put(address)
        .Put(port)
        .Put(std::uint32_t(interfaceIndex))
        .Bytes(payload.data(), payload.size())
        .Take();
}

std::optional<Message> CarryOut(DatagramSocket &socket, std::span<const std::uint8_t> message)
{
    Reader in(message);
    char kind = 0;
    std::uint32_t address = 0, interfaceIndex = 0;
    std::uint16_t port = 0;
    if (!in.Get(kind) || kind != 'S' || !in.Get(address) || !in.Get(port) ||
        !in.Get(interfaceIndex))
        return std::nullopt;
    const std::string payload = in.Rest();
    std::int32_t code = 0;
    std::string text;
    try {
        socket.Send(address, port,
                    {reinterpret_cast<const std::uint8_t *>(payload.data()), payload.size()},
                    interfaceIndex);
    } catch (const SocketError &error) {
        code = error.code();
        text = error.what();
    }
    return Writer('r').Put(code).Bytes(text.data(), text.size()).Take();
}

bool TakeResult(std::span<const std::uint8_t> answer)
{
    Reader in(answer);
    char kind = 0;
    std::int32_t code = 0;
    if (!in.Get(kind) || kind != 'r' || !in.Get(code))
        return false;
    if (code != 0)
        throw SocketError(code, in.Rest());
    return true;
}

Message Batch(const ReadBuffers &buffers, std::size_t count)
{
    Writer message('D');
    message.Put(std::uint64_t(0)).Put(std::uint32_t(count));
    for (std::size_t i = 0; i < count; ++i) {
        message.Put(std::int64_t(buffers.readAfter[i].time_since_epoch().count()))
            .Put(std::int64_t(buffers.receivedAt[i].time_since_epoch().count()))
            .Put(std::uint32_t(buffers.interfaces[i]))
            .Put(std::uint16_t(buffers.lengths[i]))
            .Bytes(buffers.Datagram(i).data(), buffers.lengths[i]);
    }
    return message.Take();
}

void SetDropped(Message &batch, std::uint64_t dropped)
{
    std::memcpy(batch.data() + 1, &dropped, sizeof dropped);
}

std::size_t ReadBatch(std::span<const std::uint8_t> message, ReadBuffers &buffers,
                      std::uint64_t &dropped)
{
    using Clock = ReadBuffers::Clock;
    Reader in(message);
    char kind = 0;
    std::uint32_t count = 0;
    dropped = 0;
    if (!in.Get(kind) || kind != 'D' || !in.Get(dropped) || !in.Get(count) ||
        count > ReadBuffers::Slots)
        return 0;
    std::size_t read = 0;
    for (; read < count; ++read) {
        std::int64_t after = 0, received = 0;
        std::uint32_t interfaceIndex = 0;
        std::uint16_t length = 0;
        if (!in.Get(after) || !in.Get(received) || !in.Get(interfaceIndex) || !in.Get(length) ||
            length > DatagramBatch::MaxDatagram)
            break;
        const std::uint8_t *bytes = in.Take(length);
        if (bytes == nullptr)
            break;
        std::memcpy(buffers.Bytes().data() + read * DatagramBatch::MaxDatagram, bytes, length);
        buffers.lengths[read] = length;
        buffers.interfaces[read] = interfaceIndex;
        // The holder's clock is this one (steady, the same for every program of the PC).
        buffers.readAfter[read] = Clock::time_point(Clock::duration(after));
        buffers.receivedAt[read] = Clock::time_point(Clock::duration(received));
    }
    return read;
}

} // namespace share

PortLost::PortLost()
    : SocketError(AddressInUseCode, "The program that held the UDP port ended.")
{
}

BoundPort::BoundPort(std::unique_ptr<DatagramSocket> socket)
    : m_socket(std::move(socket))
{
}

std::uint16_t BoundPort::LocalPort() const
{
    return m_socket->LocalPort();
}

int BoundPort::ReceiveBufferSize() const
{
    return m_socket->ReceiveBufferSize();
}

void BoundPort::Send(std::uint32_t address, std::uint16_t port,
                     std::span<const std::uint8_t> payload, unsigned interfaceIndex)
{
    m_socket->Send(address, port, payload, interfaceIndex);
}

std::size_t BoundPort::ReadQueued(ReadBuffers &buffers)
{
    const std::size_t count = ReadStamped(*m_socket, buffers);
    if (count > 0)
        Relay(buffers, count);
    return count;
}

Handle BoundPort::WaitHandle() const
{
    return m_socket->WaitHandle();
}

std::unique_ptr<PortLink> UnsharedPort(std::unique_ptr<DatagramSocket> socket)
{
    // The socket alone, as the endpoint always had it.
    return std::make_unique<BoundPort>(std::move(socket));
}

HolderLink::HolderLink(std::uint16_t port, int receiveBuffer)
    : m_port(port)
    , m_receiveBuffer(receiveBuffer)
    , m_answer(share::MaxMessage)
{
}

void HolderLink::Send(std::uint32_t address, std::uint16_t port,
                      std::span<const std::uint8_t> payload, unsigned interfaceIndex)
{
    std::lock_guard lock(m_sending);
    if (m_lost.load())
        throw PortLost();
    const long got = Exchange(share::SendRequest(address, port, interfaceIndex, payload), m_answer);
    if (got == 0) {
        m_lost = true;
        throw PortLost();
    }
    if (!share::TakeResult({m_answer.data(), got < 0 ? 0 : std::size_t(got)})) {
        m_lost = true;
        throw SocketError(TimedOutCode, "The program holding UDP port " + std::to_string(m_port) +
                                            " did not answer.");
    }
}

std::size_t HolderLink::TakeBatch(std::span<const std::uint8_t> message, ReadBuffers &buffers)
{
    std::uint64_t dropped = 0;
    const std::size_t read = share::ReadBatch(message, buffers, dropped);
    m_dropped += dropped;
    return read;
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
