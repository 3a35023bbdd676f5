#include "HostileFlood.h"

#include "protocol/Datagram.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

namespace netvia::test {

namespace {

constexpr std::size_t MaxUdpPayload = 1472; // what fits one Ethernet frame

// Bytes that would end up in a name or a firmware field: NUL, control characters, DEL and
// everything above 0x7F.
std::uint8_t HostileByte(std::mt19937 &random)
{
    static constexpr std::uint8_t Picks[] = {0x00, 0x01, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C,
                                             0x0D, 0x1B, 0x1F, 0x7F, 0x80, 0x85, 0x9B, 0x9F,
                                             0xA0, 0xAD, 0xFF, 0xE9, 0xC3};
    return Picks[random() % std::size(Picks)];
}

} // namespace

std::vector<std::uint8_t> HostileDatagram(std::mt19937 &random, int n)
{
    std::vector<std::uint8_t> bytes;
    if (n % 4 == 0) {
        bytes.resize(wire::reply::Size);
        for (auto &b : bytes)
            b = static_cast<std::uint8_t>(random());
        for (std::size_t i = 0; i < 3; ++i)
            bytes[wire::reply::Firmware + i] = HostileByte(random);
        for (std::size_t i = 0; i < wire::NameLength; ++i)
            bytes[wire::reply::Name + i] = HostileByte(random);
    } else {
        bytes.resize(random() % (MaxUdpPayload + 1));
        for (auto &b : bytes)
            b = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

HostileFlood::HostileFlood(const std::string &ns, const std::string &target, int count)
{
    m_thread = std::thread([this, ns, target, count] { Run(ns, target, count); });
}

HostileFlood::~HostileFlood()
{
    Join();
}

void HostileFlood::Join()
{
    if (m_thread.joinable())
        m_thread.join();
}

void HostileFlood::Run(const std::string &ns, const std::string &target, int count)
{
    // This thread alone moves into the namespace.
    const int nsFd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (nsFd < 0 || ::setns(nsFd, CLONE_NEWNET) != 0) {
        m_error = "cannot enter " + ns + ": " + std::strerror(errno);
        if (nsFd >= 0)
            ::close(nsFd);
        m_done = true;
        return;
    }
    ::close(nsFd);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(wire::HostPort);
    ::inet_pton(AF_INET, target.c_str(), &to.sin_addr);
    std::mt19937 random(6);
    for (int n = 0; n < count && m_error.empty(); ++n) {
        const auto bytes = HostileDatagram(random, n);
        while (::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to),
                        sizeof to)
               < 0) {
            if (errno != ENOBUFS && errno != EAGAIN && errno != EINTR) {
                m_error = std::string("sendto: ") + std::strerror(errno);
                break;
            }
            std::this_thread::yield();
        }
        if (m_error.empty())
            ++m_sent;
    }
    ::close(fd);
    m_done = true;
}

} // namespace netvia::test
