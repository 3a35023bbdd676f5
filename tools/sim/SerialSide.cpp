/*
 * Simulates modules that sit between the network and a serial line, with either an echo device or
 * a Modbus slave at the far end. AddWaits and NextDue give a poll loop its descriptors and its
 * deadline, and Handle then does the ready reads followed by the timed work. Bytes read go through
 * Receive, which books their time on the line, and the device's answer is queued by DeviceAnswer
 * until Handle passes it to Deliver. No real serial port is involved: the per-module times
 * inFreeAt and outFreeAt stand for the two directions of the line. Each module also has a status
 * page on port 80.
 */
#include "SerialSide.h"

#include "protocol/ModbusRtu.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace netvia::sim {

namespace {

// How far ahead of the line a reader may be before the server stops reading: what the module's
// buffer holds, so a fast sender is held back by TCP's window (or loses datagrams) as it would be.
constexpr auto Backlog = std::chrono::milliseconds(50);
// A Modbus frame whose function tells no length ends when the line is silent this long (at least
// 3.5 characters; network delivery adds jitter of its own).
constexpr auto MinimumSilence = std::chrono::milliseconds(20);
constexpr std::size_t RegisterCount = 100;

std::uint32_t Address(const std::array<std::uint8_t, 4> &o)
{
    return std::uint32_t(o[0]) << 24 | std::uint32_t(o[1]) << 16 | std::uint32_t(o[2]) << 8 | o[3];
}

std::string IpText(const std::array<std::uint8_t, 4> &o)
{
    return std::to_string(o[0]) + "." + std::to_string(o[1]) + "." + std::to_string(o[2]) + "." +
           std::to_string(o[3]);
}

// A socket bound to address:port whether or not the address is in the namespace yet: a module
// given a new address by "CHANGE" serves there once the lab adds it.
int Bind(std::uint32_t address, std::uint16_t port, int type)
{
    // Non-blocking, so that an accept on a connection that has vanished since poll returns at once
    // instead of stalling the loop.
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    // Address reuse lets a module closed and opened again take the same port while old connections
    // linger in TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_IP, IP_FREEBIND, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(address);
    // Only a stream socket listens. The message is printed before the close, which could overwrite
    // errno, and the caller gets -1, the value used elsewhere for "no socket".
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
        (type == SOCK_STREAM && ::listen(fd, 8) != 0)) {
        std::fprintf(stderr, "netvia-sim: serve %u.%u.%u.%u:%u: %s\n", address >> 24,
                     (address >> 16) & 255, (address >> 8) & 255, address & 255, port,
                     std::strerror(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

// Setting -1 makes a second call harmless; otherwise it could close an unrelated descriptor that
// had been given the same number.
void CloseFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

std::string HtmlText(const char *bytes, std::size_t size)
{
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else if (c >= 0x20 && c < 0x7F)
            out += static_cast<char>(c);
        else if (c != 0)
            out += '?';
    }
    return out;
}

} // namespace

SerialSide::SerialSide(Device device, std::uint8_t unit)
    : m_device(device)
    , m_unit(unit)
{
}

SerialSide::~SerialSide()
{
    for (Module &module : m_modules)
        Close(module);
}

// At 9600 baud a byte takes about 1.04 ms. A baud rate of 0 counts as 1, which avoids a division
// by zero and gives ten seconds a byte.
SteadyClock::duration SerialSide::CharTime(const Module &module) const
{
    // Ten bits a byte: start, eight data bits, stop.
    const unsigned baud = std::max<unsigned>(module.settings.baudRate, 1);
    return std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(10.0 / baud));
}

// The first call for a new index creates the module and its registers; a later call replaces the
// settings and keeps the register values.
void SerialSide::Serve(std::size_t index, const ModuleSettings &settings)
{
    if (index >= m_modules.size()) {
        m_modules.resize(index + 1);
        Module &fresh = m_modules[index];
        fresh.settings = settings;
        fresh.holding.resize(RegisterCount);
        fresh.input.resize(RegisterCount);
        // Values a test can tell apart: holding register i holds 1000 + i, input register 2000 + i.
        for (std::size_t i = 0; i < RegisterCount; ++i) {
            fresh.holding[i] = static_cast<std::uint16_t>(1000 + i);
            fresh.input[i] = static_cast<std::uint16_t>(2000 + i);
        }
        Open(fresh);
        return;
    }
    Module &module = m_modules[index];
    // Copied before the overwrite, for the comparison below. A change of baud rate alone keeps the
    // sockets and connections, since CharTime reads the rate afresh for each calculation.
    const ModuleSettings old = module.settings;
    module.settings = settings;
    if (old.ip != settings.ip || old.serverPort != settings.serverPort ||
        old.protocol != settings.protocol) {
        // Closing comes first because the old listeners would still hold their ports. During a
        // restart the module stays closed, and Handle opens it later with the settings stored
        // here.
        Close(module);
        if (SteadyClock::now() >= module.restartUntil)
            Open(module);
    }
}

// Connections and queued data go at once, while settings and registers survive. Handle opens the
// module again at the first pass after the given time.
void SerialSide::Restart(std::size_t index, SteadyClock::time_point until)
{
    if (index >= m_modules.size())
        return;
    Module &module = m_modules[index];
    Close(module);
    module.restartUntil = until;
}

// Expects the module's sockets to be closed already, since it overwrites the descriptors. A
// protocol other than 1 (TCP) or 2 (UDP) leaves the server port closed, but the page is served in
// any case.
void SerialSide::Open(Module &module)
{
    const std::uint32_t ip = Address(module.settings.ip);
    // With no device nothing listens on the server port, so a connection there is refused.
    const bool served = m_device != Device::None;
    if (served && module.settings.protocol == 1)
        module.server = Bind(ip, module.settings.serverPort, SOCK_STREAM);
    else if (served && module.settings.protocol == 2)
        module.server = Bind(ip, module.settings.serverPort, SOCK_DGRAM);
    module.page = Bind(ip, 80, SOCK_STREAM);
}

// Drops unsent answers and a half-received frame along with the sockets, so nothing from before a
// restart reaches a later client. Forgetting the UDP peer means no datagram goes out until a new
// one has come in.
void SerialSide::Close(Module &module)
{
    CloseFd(module.server);
    CloseFd(module.page);
    for (int &client : module.clients)
        CloseFd(client);
    module.clients.clear();
    module.udpPeerKnown = false;
    module.out.clear();
    module.frame.clear();
}

void SerialSide::AddWaits(std::vector<pollfd> &fds) const
{
    const auto now = SteadyClock::now();
    for (const Module &module : m_modules) {
        // At 9600 baud a 512-byte read books about 533 ms of line time, so reading pauses for
        // about 483 ms, until only the backlog is left.
        const bool reading = module.inFreeAt <= now + Backlog;
        if (module.page >= 0)
            fds.push_back({module.page, POLLIN, 0});
        // A TCP listener is watched even while the line is busy, because accepting puts no bytes
        // on it. A UDP server socket carries the data itself and has to wait.
        if (module.server >= 0 && (module.settings.protocol == 1 || reading))
            fds.push_back({module.server, POLLIN, 0});
        // A held-back client stays in the list with no events asked for; poll still reports its
        // errors and hang-ups.
        for (const int client : module.clients)
            fds.push_back({client, static_cast<short>(reading ? POLLIN : 0), 0});
    }
}

// Empty when no timed work is pending, so the caller may wait on descriptors alone.
std::optional<SteadyClock::time_point> SerialSide::NextDue() const
{
    std::optional<SteadyClock::time_point> due;
    const auto earlier = [&](SteadyClock::time_point t) {
        if (!due || t < *due)
            due = t;
    };
    const auto now = SteadyClock::now();
    for (const Module &module : m_modules) {
        // The front is the earliest: DeviceAnswer never lets outFreeAt go back, so the queue is in
        // order of due time.
        if (!module.out.empty())
            earlier(module.out.front().due);
        if (!module.frame.empty())
            earlier(module.frameEnd);
        if (module.server < 0 && module.restartUntil > now)
            earlier(module.restartUntil);
        // A reader held back by the line reads again once the line has caught up.
        if (module.inFreeAt > now + Backlog)
            earlier(module.inFreeAt - Backlog);
    }
    return due;
}

void SerialSide::Handle(const std::vector<pollfd> &fds)
{
    // The list may hold descriptors that belong to no module here; these match nothing below and
    // are passed over.
    for (const pollfd &p : fds) {
        if (p.revents == 0)
            continue;
        for (Module &module : m_modules) {
            if (p.fd == module.page) {
                AnswerPage(module, p.fd);
            } else if (p.fd == module.server && module.settings.protocol == 1) {
                // The accepted socket is a blocking one, as Linux does not hand down the
                // listener's non-blocking mode. The send timeout below therefore takes effect, and
                // reads have to ask for MSG_DONTWAIT.
                const int client = ::accept4(p.fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    const int on = 1;
                    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                    timeval limit{1, 0}; // a client that stops reading cannot stall the others
                    ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
                    module.clients.push_back(client);
                }
            } else if (p.fd == module.server) {
                std::uint8_t buffer[2048];
                sockaddr_in from{};
                socklen_t length = sizeof from;
                const ssize_t size = ::recvfrom(p.fd, buffer, sizeof buffer, MSG_DONTWAIT,
                                                reinterpret_cast<sockaddr *>(&from), &length);
                if (size > 0) {
                    // The latest sender gets the answers, including those queued for an earlier
                    // one. Address and port stay in network order, as Deliver puts them back
                    // unconverted.
                    module.udpPeerKnown = true;
                    module.udpPeer = from.sin_addr.s_addr;
                    module.udpPeerPort = from.sin_port;
                    Receive(module, buffer, static_cast<std::size_t>(size));
                }
            } else {
                auto client = std::find(module.clients.begin(), module.clients.end(), p.fd);
                if (client == module.clients.end())
                    continue;
                // A read at a time no larger than the line takes in a few milliseconds, so
                // the pacing holds a fast sender back.
                std::uint8_t buffer[512];
                // Zero means the peer has closed. EAGAIN and EINTR only mean nothing was read this
                // time, so the client is kept.
                const ssize_t size = ::recv(p.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (size > 0) {
                    Receive(module, buffer, static_cast<std::size_t>(size));
                } else if (size == 0 || (errno != EAGAIN && errno != EINTR)) {
                    ::close(*client);
                    module.clients.erase(client);
                }
            }
            break;
        }
    }
    // Taken after the reads, which may have lasted a while when a page was served.
    const auto now = SteadyClock::now();
    for (Module &module : m_modules) {
        if (module.server < 0 && module.page < 0 && module.restartUntil != SteadyClock::time_point{} &&
            module.restartUntil <= now) {
            // Cleared before opening, so a failed bind is reported once and not tried again on
            // every pass.
            module.restartUntil = {};
            Open(module);
        }
        if (!module.frame.empty() && module.frameEnd <= now)
            TakeFrames(module, true);
        while (!module.out.empty() && module.out.front().due <= now) {
            const Delivery delivery = std::move(module.out.front());
            module.out.pop_front();
            Deliver(module, delivery.bytes);
        }
    }
}

// Bytes arrive from the network in a lump but are booked at line speed behind those before them.
// At 9600 baud, 8 bytes at time 0 occupy an idle line until 8.3 ms, and 8 more at 5 ms occupy it
// until 16.7 ms.
void SerialSide::Receive(Module &module, const std::uint8_t *bytes, std::size_t size)
{
    const auto now = SteadyClock::now();
    const auto start = std::max(now, module.inFreeAt);
    module.inFreeAt = start + CharTime(module) * static_cast<long>(size);
    // The whole chunk returns as one delivery when its last byte is back: 10 bytes at 9600 baud
    // are due 11 character times after the start, about 11.5 ms.
    if (m_device == Device::Echo) {
        // Each byte comes back as soon as the device has it whole.
        DeviceAnswer(module, std::vector<std::uint8_t>(bytes, bytes + size), start + CharTime(module));
        return;
    }
    // All clients of a module feed the same buffer, as they share one line. The silence counts
    // from the last byte's end on the line: 3.5 characters are 3.6 ms at 9600 baud, so the 20 ms
    // minimum applies, but 29 ms at 1200 baud.
    module.frame.insert(module.frame.end(), bytes, bytes + size);
    module.frameEnd = module.inFreeAt + std::max<SteadyClock::duration>(
                                            CharTime(module) * 7 / 2, MinimumSilence);
    TakeFrames(module, false);
}

// Splits off as many requests as the buffer holds. An incomplete one, or one of unknown length,
// stays until Handle calls with silence set, and then the whole remainder counts as one request.
void SerialSide::TakeFrames(Module &module, bool silence)
{
    const auto now = SteadyClock::now();
    while (!module.frame.empty()) {
        const auto length = modbus::RequestLength(module.frame);
        std::size_t take = 0;
        if (length && module.frame.size() >= *length)
            take = *length;
        else if (silence)
            take = module.frame.size();
        else
            return;
        const std::vector<std::uint8_t> request(module.frame.begin(),
                                                module.frame.begin() + static_cast<long>(take));
        module.frame.erase(module.frame.begin(), module.frame.begin() + static_cast<long>(take));
        // The second byte is the function code. A frame ended by silence may be a single byte,
        // hence the size test; anything but a read of input registers works on the holding
        // registers.
        auto &registers = request.size() > 1 && request[1] == modbus::ReadInputRegisters
                              ? module.input
                              : module.holding;
        // The frame is complete here as soon as the network delivers it, often before the line
        // would have carried it, so the answer starts from the later of the two times. For 8 bytes
        // at 9600 baud that is 8.3 ms plus 4.2 ms.
        if (auto answer = modbus::Serve(request, m_unit, registers)) {
            // The slave answers after the request's last byte and a short turnaround.
            DeviceAnswer(module, std::move(*answer),
                         std::max(now, module.inFreeAt) + CharTime(module) * 4);
        }
    }
}

// Answers queue behind each other on the outgoing direction, which runs independently of the
// incoming one. Each is due when its last byte has left the device.
void SerialSide::DeviceAnswer(Module &module, std::vector<std::uint8_t> bytes,
                              SteadyClock::time_point from)
{
    const auto start = std::max(from, module.outFreeAt);
    module.outFreeAt = start + CharTime(module) * static_cast<long>(bytes.size());
    module.out.push_back({module.outFreeAt, std::move(bytes)});
}

// UDP answers go to the last sender only, TCP answers to every connected client, whichever of them
// asked.
void SerialSide::Deliver(Module &module, const std::vector<std::uint8_t> &bytes)
{
    if (module.settings.protocol == 2) {
        if (!module.udpPeerKnown || module.server < 0)
            return;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = module.udpPeer;
        to.sin_port = module.udpPeerPort;
        ::sendto(module.server, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to),
                 sizeof to);
        return;
    }
    for (auto client = module.clients.begin(); client != module.clients.end();) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
            // that would end the process.
            const ssize_t n = ::send(*client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
        // A client that took only part of the bytes is dropped, since later answers would follow a
        // gap in its stream.
        if (sent < bytes.size()) {
            ::close(*client);
            client = module.clients.erase(client);
        } else {
            ++client;
        }
    }
}

void SerialSide::AnswerPage(Module &module, int listener)
{
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
        return;
    // The request is read (a browser resets a connection closed on unread bytes) but not used:
    // the module has one page.
    std::string request;
    char buffer[2048];
    pollfd wait{client, POLLIN, 0};
    // Stops at the blank line that ends the headers, at the size limit, after a second without
    // data, or when the peer closes. The page is sent in each case.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384 &&
           ::poll(&wait, 1, 1000) > 0) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    const ModuleSettings &s = module.settings;
    // Six pairs of digits, five dots and the terminating zero make 18.
    char mac[18];
    std::snprintf(mac, sizeof mac, "%02X.%02X.%02X.%02X.%02X.%02X", s.mac[0], s.mac[1], s.mac[2],
                  s.mac[3], s.mac[4], s.mac[5]);
    const std::string name = HtmlText(s.name.data(), s.name.size());
    std::string body = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + name +
                       "</title></head>\n<body>\n<h1 id=\"name\">" + name + "</h1>\n<table>\n";
    const auto add = [&](const char *label, const std::string &id, const std::string &value) {
        body += "<tr><th>" + std::string(label) + "</th><td id=\"" + id + "\">" + value +
                "</td></tr>\n";
    };
    add("MAC", "mac", mac);
    add("IP", "ip", IpText(s.ip));
    add("Netmask", "mask", IpText(s.mask));
    add("Gateway", "gateway", IpText(s.gateway));
    add("Baud rate", "baud", std::to_string(s.baudRate));
    add("Server port", "port", std::to_string(s.serverPort));
    // The same values that Open tests; "-" marks a module without a server port.
    add("Protocol", "protocol", s.protocol == 1 ? "TCP/IP" : s.protocol == 2 ? "UDP" : "-");
    // Three characters form the version: '1', '0', '3' show as "1.03".
    add("Firmware", "firmware",
        std::string(1, s.firmware[0]) + "." + std::string(1, s.firmware[1]) +
            std::string(1, s.firmware[2]));
    body += "</table>\n</body></html>\n";
    // A HEAD request gets the same headers, with the length of the full page, but no body.
    const bool head = request.rfind("HEAD ", 0) == 0;
    const std::string response = "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                                 "Content-Length: " +
                                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                                 (head ? std::string() : body);
    // One send may take only part of the response, so the loop goes on from where it stopped and
    // gives up on an error.
    std::size_t sent = 0;
    while (sent < response.size()) {
        const ssize_t n =
            ::send(client, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(client, SHUT_WR);
    ::close(client);
}

} // namespace netvia::sim
