// The shared port on Linux: a SOCK_SEQPACKET Unix socket, mode 0600, in the user's runtime folder
// ($XDG_RUNTIME_DIR, else /tmp/netvia-<uid> made private), one per network namespace and port.
// The holder checks every caller's credentials (SO_PEERCRED) and the caller the holder's.
//
// The messages are PortShare.h's, one a packet.

#include "discovery/PortShare.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

namespace netvia::detail {

const int AddressInUseCode = EADDRINUSE;
const int TimedOutCode = ETIMEDOUT;

namespace {

using namespace share;

std::string UserName(uid_t uid)
{
    passwd entry{};
    passwd *found = nullptr;
    char buffer[1024];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        return found->pw_name;
    return "uid " + std::to_string(uid);
}

// The folder of this user's local sockets, made private if it is the fallback; empty (and the
// reason) when it is not this user's alone.
std::string RuntimeFolder(std::string &reason)
{
    const uid_t uid = ::geteuid();
    std::string folder;
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        folder = runtime;
    } else {
        folder = "/tmp/netvia-" + std::to_string(uid);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            reason = folder + ": " + std::strerror(errno);
            return {};
        }
    }
    // Not a link, this user's, and nobody else may put a socket of theirs in it.
    struct stat status{};
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != uid || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        reason = "the folder " + folder + " is not this user's alone";
        return {};
    }
    return folder;
}

// One socket per network namespace: a program in another one holds another port 2106.
std::string SocketPath(const std::string &folder, std::uint16_t port)
{
    struct stat ns{};
    const unsigned long long id =
        ::stat("/proc/thread-self/ns/net", &ns) == 0 ? static_cast<unsigned long long>(ns.st_ino)
                                                     : 0ULL;
    return folder + "/netvia-" + std::to_string(port) + "-" + std::to_string(id);
}

bool SendMessage(int fd, const Message &message, int flags = 0)
{
    return ::send(fd, message.data(), message.size(), flags | MSG_NOSIGNAL) ==
           static_cast<ssize_t>(message.size());
}

// Waits for one message; its size, 0 when the other end closed, -1 on a timeout or error.
ssize_t ReceiveMessage(int fd, std::vector<std::uint8_t> &buffer, int timeoutMs)
{
    pollfd wait{fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, timeoutMs);
    if (ready <= 0)
        return -1;
    const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got < 0 && (errno == ECONNRESET || errno == EPIPE))
        return 0;
    return got;
}

std::optional<uid_t> PeerUser(int fd)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
        return std::nullopt;
    return peer.uid;
}

// --- The holder's side -------------------------------------------------------------------------

class ServedPort final : public BoundPort
{
public:
    ServedPort(std::unique_ptr<DatagramSocket> socket, int listening, std::string path)
        : BoundPort(std::move(socket))
        , m_listening(listening)
        , m_path(std::move(path))
    {
        struct stat status{};
        if (::stat(m_path.c_str(), &status) == 0)
            m_inode = status.st_ino;
        m_server = std::thread([this] { Serve(); });
    }

    ~ServedPort() override
    {
        // The local socket goes first, so that whoever binds the port next finds none of this
        // one's (and this one never removes the next holder's), then the connections, which
        // tells every program relayed that the port is about to come free, then the port.
        struct stat status{};
        if (::stat(m_path.c_str(), &status) == 0 && status.st_ino == m_inode)
            ::unlink(m_path.c_str());
        m_stop.Raise();
        m_server.join();
        ::close(m_listening);
        for (const Client &client : m_clients)
            ::close(client.fd);
        m_socket.reset();
    }

private:
    struct Client
    {
        int fd = -1;
        std::uint8_t role = 0; // until its hello
        std::uint64_t dropped = 0;
    };

    // On the listener thread: the batch to every program relayed, never waiting for one.
    void Relay(const ReadBuffers &buffers, std::size_t count) override
    {
        Message bytes = Batch(buffers, count);
        std::lock_guard lock(m_mutex);
        for (Client &client : m_clients) {
            if (client.role != RoleDatagrams)
                continue;
            SetDropped(bytes, client.dropped);
            // Its queue full, the batch is dropped for it alone, and counted.
            if (SendMessage(client.fd, bytes, MSG_DONTWAIT))
                client.dropped = 0;
            else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)
                client.dropped += count;
        }
    }

    void Serve()
    {
        std::vector<std::uint8_t> buffer(MaxMessage);
        std::vector<pollfd> waits;
        for (;;) {
            waits.clear();
            waits.push_back({m_stop.WaitHandle(), POLLIN, 0});
            waits.push_back({m_listening, POLLIN, 0});
            std::vector<int> fds;
            {
                std::lock_guard lock(m_mutex);
                for (const Client &client : m_clients)
                    fds.push_back(client.fd);
            }
            for (int fd : fds)
                waits.push_back({fd, POLLIN, 0});
            if (::poll(waits.data(), waits.size(), -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (waits[0].revents != 0)
                return;
            if (waits[1].revents != 0)
                Accept();
            for (std::size_t i = 2; i < waits.size(); ++i) {
                if (waits[i].revents != 0)
                    Answer(waits[i].fd, buffer);
            }
        }
    }

    void Accept()
    {
        const int fd = ::accept4(m_listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        // The folder and the mode keep other users out; a caller that got in all the same
        // (one allowed to pass any file mode) is told, and not served.
        const auto user = PeerUser(fd);
        if (!user || *user != ::geteuid()) {
            SendMessage(fd, Refused(RefusedText(m_socket->LocalPort())), MSG_DONTWAIT);
            ::shutdown(fd, SHUT_WR);
            std::lock_guard lock(m_mutex);
            const auto isRefused = [](const Client &c) { return c.role == RoleRefused; };
            if (std::size_t(std::count_if(m_clients.begin(), m_clients.end(), isRefused)) >=
                MaxRefused) {
                const auto oldest = std::find_if(m_clients.begin(), m_clients.end(), isRefused);
                ::close(oldest->fd);
                m_clients.erase(oldest);
            }
            m_clients.push_back({fd, RoleRefused, 0});
            return;
        }
        // The queue to one program: room for a sweep of thousands of replies while it is busy
        // (the system doubles it, within net.core.wmem_max); beyond it, batches are dropped.
        const int room = 512 * 1024;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
        std::lock_guard lock(m_mutex);
        m_clients.push_back({fd, 0, 0});
    }

    // A message from a client, or its end.
    void Answer(int fd, std::vector<std::uint8_t> &buffer)
    {
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        std::unique_lock lock(m_mutex);
        auto client = std::find_if(m_clients.begin(), m_clients.end(),
                                   [fd](const Client &c) { return c.fd == fd; });
        if (client == m_clients.end())
            return;
        const auto drop = [&] {
            ::close(fd);
            m_clients.erase(client);
        };
        if (got <= 0)
            return drop();
        if (client->role == RoleRefused)
            return; // read only to be let go of
        const std::span<const std::uint8_t> message(buffer.data(), std::size_t(got));
        if (client->role == 0) {
            client->role = HelloRole(message);
            if (client->role == 0)
                return drop();
            if (!SendMessage(fd,
                             Welcome(m_socket->LocalPort(),
                                     std::int32_t(m_socket->ReceiveBufferSize())),
                             MSG_DONTWAIT))
                drop();
            return;
        }
        if (client->role != RoleSends)
            return drop();
        lock.unlock(); // the listener relays meanwhile
        const std::optional<Message> result = CarryOut(*m_socket, message);
        if (!result) {
            lock.lock();
            client = std::find_if(m_clients.begin(), m_clients.end(),
                                  [fd](const Client &c) { return c.fd == fd; });
            if (client != m_clients.end())
                drop();
            return;
        }
        // A caller waits for its answer; one that does not read it is let go.
        if (!SendMessage(fd, *result, MSG_DONTWAIT)) {
            lock.lock();
            client = std::find_if(m_clients.begin(), m_clients.end(),
                                  [fd](const Client &c) { return c.fd == fd; });
            if (client != m_clients.end())
                drop();
        }
    }

    int m_listening;
    std::string m_path;
    ino_t m_inode = 0;
    WakeSignal m_stop;
    std::mutex m_mutex;
    std::vector<Client> m_clients; // guarded by m_mutex
    std::thread m_server;
};

// --- A program that goes through the holder ----------------------------------------------------

class RelayedPort final : public HolderLink
{
public:
    RelayedPort(int datagrams, int sends, std::uint16_t port, int receiveBuffer)
        : HolderLink(port, receiveBuffer)
        , m_datagrams(datagrams)
        , m_sends(sends)
        , m_message(MaxMessage)
    {
    }
    ~RelayedPort() override
    {
        ::close(m_datagrams);
        ::close(m_sends);
    }

    Handle WaitHandle() const override { return m_datagrams; }

    std::size_t ReadQueued(ReadBuffers &buffers) override
    {
        if (m_lost.load())
            return 0;
        const ssize_t got = ::recv(m_datagrams, m_message.data(), m_message.size(), MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return 0;
        if (got <= 0) {
            m_lost = true;
            return 0;
        }
        return TakeBatch({m_message.data(), std::size_t(got)}, buffers);
    }

private:
    long Exchange(const Message &request, std::vector<std::uint8_t> &answer) override
    {
        if (!SendMessage(m_sends, request))
            return 0;
        return long(ReceiveMessage(m_sends, answer, AnswerTimeoutMs));
    }

    int m_datagrams;
    int m_sends;
    std::vector<std::uint8_t> m_message; // the listener's
};

sockaddr_un Address(const std::string &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(),
                std::min(path.size() + 1, sizeof address.sun_path - 1));
    return address;
}

// One connection to the holder in the given role; -1 and the reason when none serves there.
int Connect(const std::string &path, std::uint8_t role, std::uint16_t port, int &receiveBuffer,
            std::string &reason)
{
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw SystemError(errno);
    const sockaddr_un address = Address(path);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        const int code = errno;
        ::close(fd);
        if (code == EACCES || code == EPERM)
            throw PortBusyError(AddressInUseCode, RefusedText(port));
        reason = path + ": " + std::strerror(code); // gone, or not serving yet
        return -1;
    }
    // The holder must be this user's program too.
    const auto user = PeerUser(fd);
    if (!user || *user != ::geteuid()) {
        ::close(fd);
        throw PortBusyError(AddressInUseCode, RefusedText(port));
    }
    std::vector<std::uint8_t> answer(MaxMessage);
    const ssize_t got =
        SendMessage(fd, Hello(role)) ? ReceiveMessage(fd, answer, AnswerTimeoutMs) : 0;
    const Greeting greeting = ReadGreeting({answer.data(), got < 0 ? 0 : std::size_t(got)});
    if (greeting.kind == Greeting::Kind::Refused) {
        ::close(fd);
        throw PortBusyError(AddressInUseCode, greeting.refusal);
    }
    if (greeting.kind != Greeting::Kind::Welcome) {
        ::close(fd);
        reason = path + ": no answer";
        return -1;
    }
    receiveBuffer = greeting.receiveBuffer;
    return fd;
}

} // namespace

std::unique_ptr<PortLink> ServePort(std::unique_ptr<DatagramSocket> socket,
                                    const UdpEndpoint::Options &options, std::string &reason)
{
    const std::string folder = RuntimeFolder(reason);
    if (folder.empty())
        return UnsharedPort(std::move(socket));
    const std::string path = SocketPath(folder, options.port);
    if (path.size() >= sizeof(sockaddr_un::sun_path)) {
        reason = path + ": too long a path for a local socket";
        return UnsharedPort(std::move(socket));
    }
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        reason = std::strerror(errno);
        return UnsharedPort(std::move(socket));
    }
    // Holding the port, this program is the one to serve there: what is left at the path is a
    // program's that ended without removing it.
    ::unlink(path.c_str());
    const sockaddr_un address = Address(path);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
        reason = path + ": " + std::strerror(errno);
        ::close(fd);
        return UnsharedPort(std::move(socket));
    }
    return std::make_unique<ServedPort>(std::move(socket), fd, path);
}

std::unique_ptr<PortLink> JoinHolder(const UdpEndpoint::Options &options, std::string &reason)
{
    const std::string folder = RuntimeFolder(reason);
    if (folder.empty())
        return nullptr;
    const std::string path = SocketPath(folder, options.port);
    struct stat status{};
    if (::lstat(path.c_str(), &status) != 0) {
        reason = "no program serves the port at " + path;
        return nullptr;
    }
    if (!S_ISSOCK(status.st_mode) || status.st_uid != ::geteuid())
        throw PortBusyError(AddressInUseCode, path + " is not this user's local socket.");
    int receiveBuffer = 0;
    const int datagrams = Connect(path, RoleDatagrams, options.port, receiveBuffer, reason);
    if (datagrams < 0)
        return nullptr;
    int unused = 0;
    int sends = -1;
    try {
        sends = Connect(path, RoleSends, options.port, unused, reason);
    } catch (...) {
        ::close(datagrams);
        throw;
    }
    if (sends < 0) {
        ::close(datagrams);
        return nullptr;
    }
    return std::make_unique<RelayedPort>(datagrams, sends, options.port, receiveBuffer);
}

std::string HolderReason(std::uint16_t port)
{
    // The sockets of this thread's network namespace: "sl local_address rem_address st ...
    // uid ...", the port in hexadecimal.
    std::ifstream table("/proc/thread-self/net/udp");
    std::string line;
    std::getline(table, line);
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", unsigned(port));
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        unsigned long uid = 0;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid))
            continue;
        if (local.size() < 5 || local.compare(local.size() - 5, 5, wanted) != 0)
            continue;
        if (uid != ::geteuid())
            return "UDP port " + std::to_string(port) + " is held by a program of another user (" +
                   UserName(static_cast<uid_t>(uid)) +
                   "); Netvia shares the port only among one user's programs.";
    }
    return {};
}

} // namespace netvia::detail
