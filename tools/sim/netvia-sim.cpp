// netvia-sim: emulates one or many converter modules on UDP port 2102, so Netvia can be tried
// and tested without hardware. Run it only inside a network namespace of the lab.

#include "NetviaVersion.h"
#include "SerialSide.h"
#include "protocol/Datagram.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace netvia;

namespace {

// Printed on stdout by ParseArguments for --help. The defaults quoted here are typed by hand and
// repeat the initialisers in Config, so a default changed in one place has to be changed in the
// other too.
constexpr const char *Usage = R"(Usage: netvia-sim [options]
Emulates converter modules: answers "SETUP" on UDP port 2102 with one status reply per module,
applies "CHANGE" to the module whose MAC it names, and keeps a module silent after "RESET".

  --count N            number of modules (default 1); module i has the first address + i and
                       the first MAC + i
  --ip A.B.C.D         first module address (default 192.168.0.100)
  --mask M             netmask (default 255.255.255.0)
  --gateway G          default gateway (default 0.0.0.0)
  --mac XX:XX:XX:XX:XX:XX
                       first MAC; ':', '.', '-' or no separators (default 00:1A:2B:00:00:01)
  --name TEXT          name, at most 10 bytes, padded with spaces; "%n" becomes the module's
                       number counted from 1 (default "Modulo %n")
  --name-hex HEX       the ten name bytes as 20 hex digits (any bytes, NUL included)
  --firmware ABC       three firmware characters (default 105, shown as 1.05)
  --baud N             serial baud rate (default 9600)
  --port N             server port (default 2101)
  --protocol N         1 = TCP/IP, 2 = UDP, other values = none (default 1)
  --reset-silence SEC  seconds a module stays silent after "RESET" to its address (default 5)
  --burst              send all replies back to back (default: 100 us apart)
  --spread MS          spread the replies to one "SETUP" evenly over MS milliseconds (what
                       arrives meanwhile waits until they are sent)
  --reply-delay MS     answer each "SETUP" MS milliseconds after it arrived (default 0); what
                       arrives meanwhile is still heard at once
  --ignore-change LIST
                       a "CHANGE" leaves these fields of the module as they were and applies
                       the rest; LIST is comma separated: mac, ip, mask, gateway, baud, port,
                       protocol, name
  --log FILE           one line per datagram received:
                       "<seconds.micros> <source ip>:<port> <destination ip> <payload hex>"
  --sent-log FILE      one line per "SETUP" received, once answered (0 replies when no module
                       took it):
                       "<replies sent> <first send seconds.micros> <last send seconds.micros>"
  --device KIND        what sits behind each module's serial side: "echo" (default) sends
                       every byte back; "modbus" is a Modbus RTU slave (functions 3, 4, 6
                       and 16 over 100 registers, holding register i = 1000 + i, input
                       register i = 2000 + i; an exception for other functions, nothing for
                       a bad CRC or another unit); "none" serves nothing on the server
                       port, which then refuses connections
  --unit N             the Modbus slave's unit (default 1)
  --ready FILE         create FILE once listening
  --help               this text
  --version            the version

A module hears what its IP stack would take: "SETUP" and "RESET" sent to its own address, to
its network's broadcast address or to 255.255.255.255; "CHANGE" sent to its network's broadcast
address or to 255.255.255.255. A directed broadcast of another network goes unheard (it is
still logged). A reply goes to the requester's address, port 2106, when the requester is on the
module's network, and otherwise to 255.255.255.255:2106.

Each module of a fleet of at most 256 also serves its serial side on its own address: its server
port over TCP (protocol 1) or UDP (protocol 2, answers to the last sender), with bytes paced at
its baud rate (10 bits a byte) both ways, and a status page on TCP port 80 (HTTP/1.0). "CHANGE"
moves both to the new address, port and protocol; "RESET" drops the connections, and neither
answers until the module is back.
)";

// Fields of a module that "CHANGE" may be told to leave alone (--ignore-change).
enum ChangeField : unsigned {
    FieldMac = 1u << 0,
    FieldIp = 1u << 1,
    FieldMask = 1u << 2,
    FieldGateway = 1u << 3,
    FieldBaud = 1u << 4,
    FieldPort = 1u << 5,
    FieldProtocol = 1u << 6,
    FieldName = 1u << 7,
};

// One emulated module as the datagram side knows it. Its position in the vector is its identity:
// the serial side and the queue of delayed answers refer to it by that index, so modules are not
// reordered or removed while running.
struct Module
{
    ModuleSettings settings;
    // Starts at the clock's epoch, which has already passed, so a module answers from the start.
    // "RESET" moves it into the future.
    std::chrono::steady_clock::time_point silentUntil{};
};

// The options after parsing, with the defaults for those not given. Addresses are in host byte
// order, so that adding a module's index and masking work as plain arithmetic.
struct Config
{
    int count = 1;
    std::uint32_t ip = 0xC0A80064; // 192.168.0.100
    std::uint32_t mask = 0xFFFFFF00;
    std::uint32_t gateway = 0;
    std::uint64_t mac = 0x001A2B000001;
    std::string name = "Modulo %n";
    // When set, it wins over name and is copied as it is: no "%n" replacement and no padding.
    std::optional<std::array<char, wire::NameLength>> rawName;
    std::string firmware = "105";
    unsigned baud = 9600;
    unsigned port = 2101;
    unsigned protocol = 1;
    double resetSilence = 5;
    // Has an effect only while spreadMs is 0, since a spread sets its own spacing between replies.
    bool burst = false;
    unsigned spreadMs = 0;
    unsigned replyDelayMs = 0;
    unsigned ignoredChangeFields = 0; // ChangeField bits
    std::string log, sentLog, ready;
    sim::Device device = sim::Device::Echo;
    unsigned unit = 1;
};

// Reports on stderr and ends the process with status 2, for bad arguments as well as for socket
// errors at run time. As it never returns, callers carry on after the check without an else
// branch.
[[noreturn]] void Fail(const std::string &message)
{
    std::fprintf(stderr, "netvia-sim: %s\n", message.c_str());
    std::exit(2);
}

// Returns the address in host byte order. inet_pton takes only the full dotted form, so a
// shorthand such as "10.1" is refused.
std::uint32_t ParseIp(const std::string &text)
{
    in_addr a{};
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1)
        Fail("not an IPv4 address: " + text);
    return ntohl(a.s_addr);
}

// The inverse of ParseIp: takes host byte order and swaps to network order before formatting.
std::string IpString(std::uint32_t ip)
{
    in_addr a{htonl(ip)};
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// Drops the separators wherever they stand and packs the twelve digits into the low 48 bits, first
// byte highest, so that "00:1A:2B:00:00:01" becomes 0x001A2B000001 and the next module's MAC is
// simply one more.
std::uint64_t ParseMac(const std::string &text)
{
    std::string digits;
    for (char c : text) {
        if (c == ':' || c == '.' || c == '-')
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            Fail("not a MAC address: " + text);
        digits += c;
    }
    if (digits.size() != 12)
        Fail("not a MAC address: " + text);
    return std::stoull(digits, nullptr, 16);
}

// Parses a decimal number from 0 to max. The limit also protects the narrowing casts made later: a
// baud rate or port capped at 65535 fits the 16 bit field it ends up in. A caller for which 0 is
// invalid has to check that itself.
unsigned ParseNumber(const std::string &text, unsigned max)
{
    char *end = nullptr;
    // strtoul sets errno on overflow but does not clear it on success, so a value left over from
    // an earlier call would look like a failure here.
    errno = 0;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    // Anything left after the digits, as in "96x", makes *end differ from the terminator and is
    // refused.
    if (text.empty() || *end != '\0' || errno != 0 || value > max)
        Fail("not a number up to " + std::to_string(max) + ": " + text);
    return static_cast<unsigned>(value);
}

// Turns a comma separated list into ChangeField bits: "ip,name" gives FieldIp | FieldName = 2 +
// 128 = 130. Naming a field twice changes nothing. An empty entry, from a doubled or trailing
// comma, matches no name and ends the program.
unsigned ParseChangeFields(const std::string &list)
{
    static const std::pair<const char *, unsigned> Names[] = {
        {"mac", FieldMac},   {"ip", FieldIp},     {"mask", FieldMask},         {"gateway", FieldGateway},
        {"baud", FieldBaud}, {"port", FieldPort}, {"protocol", FieldProtocol}, {"name", FieldName},
    };
    unsigned fields = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = list.find(',', start);
        // For the last entry the length passed is npos, which substr reads as "to the end".
        const std::string name = list.substr(start, comma == std::string::npos ? comma : comma - start);
        const auto *found = std::find_if(std::begin(Names), std::end(Names),
                                         [&](const auto &entry) { return name == entry.first; });
        if (found == std::end(Names))
            Fail("--ignore-change: unknown field '" + name + "' (see --help)");
        fields |= found->second;
        if (comma == std::string::npos)
            return fields;
        start = comma + 1;
    }
}

// Reads the options from left to right, so a repeated option replaces its earlier value; this
// holds for --ignore-change too, whose lists are not merged. The options without a value are
// handled first, and whatever gets past them consumes the following argument.
Config ParseArguments(int argc, char **argv)
{
    Config config;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            std::fputs(Usage, stdout);
            std::exit(0);
        }
        if (option == "--version") {
            std::puts("netvia-sim " NETVIA_VERSION);
            std::exit(0);
        }
        if (option == "--burst") {
            config.burst = true;
            continue;
        }
        if (i + 1 >= argc)
            Fail("missing value for " + option + " (see --help)");
        // Advancing i here skips the value on the next pass. It is taken whatever it looks like,
        // even if it starts with dashes.
        const std::string value = argv[++i];
        if (option == "--count")
            config.count = static_cast<int>(ParseNumber(value, 1'000'000));
        else if (option == "--ip")
            config.ip = ParseIp(value);
        else if (option == "--mask")
            config.mask = ParseIp(value);
        else if (option == "--gateway")
            config.gateway = ParseIp(value);
        else if (option == "--mac")
            config.mac = ParseMac(value);
        else if (option == "--name")
            config.name = value;
        else if (option == "--name-hex") {
            // With the length fixed at two digits per byte, each substr below stays inside the
            // string; byte k comes from digits 2k and 2k + 1.
            if (value.size() != 2 * wire::NameLength)
                Fail("--name-hex takes 20 hex digits");
            std::array<char, wire::NameLength> bytes{};
            for (std::size_t k = 0; k < bytes.size(); ++k)
                bytes[k] = static_cast<char>(std::stoul(value.substr(2 * k, 2), nullptr, 16));
            config.rawName = bytes;
        } else if (option == "--firmware") {
            // MakeModules copies the whole string into the settings' firmware array without a
            // length check of its own, so the length is settled here.
            if (value.size() != 3)
                Fail("--firmware takes three characters");
            config.firmware = value;
        } else if (option == "--baud")
            config.baud = ParseNumber(value, 65535);
        else if (option == "--port")
            config.port = ParseNumber(value, 65535);
        else if (option == "--protocol")
            config.protocol = ParseNumber(value, 255);
        else if (option == "--reset-silence")
            config.resetSilence = std::stod(value);
        else if (option == "--spread")
            config.spreadMs = ParseNumber(value, 600'000);
        else if (option == "--reply-delay")
            config.replyDelayMs = ParseNumber(value, 600'000);
        else if (option == "--ignore-change")
            config.ignoredChangeFields = ParseChangeFields(value);
        else if (option == "--log")
            config.log = value;
        else if (option == "--sent-log")
            config.sentLog = value;
        else if (option == "--device") {
            if (value == "echo")
                config.device = sim::Device::Echo;
            else if (value == "modbus")
                config.device = sim::Device::Modbus;
            else if (value == "none")
                config.device = sim::Device::None;
            else
                Fail("--device takes echo, modbus or none");
        } else if (option == "--unit") {
            config.unit = ParseNumber(value, 247);
            // ParseNumber has only an upper limit. Unit 0 is the Modbus broadcast address, which
            // no slave may have as its own.
            if (config.unit == 0)
                Fail("--unit takes 1 to 247");
        } else if (option == "--ready")
            config.ready = value;
        else
            Fail("unknown option " + option + " (see --help)");
    }
    if (config.count < 1)
        Fail("--count must be at least 1");
    return config;
}

// Builds the fleet from one configuration. Modules differ in MAC, address and, where the name
// contains "%n", name; everything else is the same for all of them.
std::vector<Module> MakeModules(const Config &c)
{
    std::vector<Module> modules(static_cast<std::size_t>(c.count));
    for (int i = 0; i < c.count; ++i) {
        ModuleSettings &s = modules[static_cast<std::size_t>(i)].settings;
        const std::uint64_t mac = c.mac + static_cast<std::uint64_t>(i);
        // Splits the number into bytes, highest first: k = 0 shifts by 40, k = 5 by 0. Since the
        // index was added to the whole number, it carries across bytes: from 00:1A:2B:00:00:01,
        // the module at index 255 gets 00:1A:2B:00:01:00.
        for (int k = 0; k < 6; ++k)
            s.mac[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(mac >> (40 - 8 * k));
        const auto octets = [](std::uint32_t v) {
            return std::array<std::uint8_t, 4>{std::uint8_t(v >> 24), std::uint8_t(v >> 16),
                                               std::uint8_t(v >> 8), std::uint8_t(v)};
        };
        s.ip = octets(c.ip + static_cast<std::uint32_t>(i));
        s.mask = octets(c.mask);
        s.gateway = octets(c.gateway);
        s.baudRate = static_cast<std::uint16_t>(c.baud);
        s.serverPort = static_cast<std::uint16_t>(c.port);
        s.protocol = static_cast<std::uint8_t>(c.protocol);
        std::copy(c.firmware.begin(), c.firmware.end(), s.firmware.begin());
        if (c.rawName) {
            s.name = *c.rawName;
        } else {
            std::string name = c.name;
            // Only the first "%n" is replaced, and by i + 1, as names count from 1 while indexes
            // count from 0.
            if (const auto at = name.find("%n"); at != std::string::npos)
                name.replace(at, 2, std::to_string(i + 1));
            // Brings the name to exactly the field's length, padding or cutting at the end.
            // "Modulo %n" gives "Modulo 1" and two spaces for the first module; for the
            // thousandth, "Modulo 1000" is cut to "Modulo 100".
            name.resize(wire::NameLength, ' ');
            std::copy(name.begin(), name.end(), s.name.begin());
        }
    }
    return modules;
}

// Packs octets into host byte order, the reverse of the octets lambda in MakeModules. Each octet
// is widened before the shift, because an octet of 128 or more shifted by 24 would not fit the
// signed int it otherwise promotes to.
std::uint32_t Address(const std::array<std::uint8_t, 4> &o)
{
    return std::uint32_t(o[0]) << 24 | std::uint32_t(o[1]) << 16 | std::uint32_t(o[2]) << 8 | o[3];
}

// Wall clock time for the log files, as seconds since the epoch with six padded decimals:
// 1,000,042 microseconds print as "1.000042". Scheduling uses the steady clock instead, which does
// not jump when the system time is set.
std::string Now()
{
    const auto t = std::chrono::system_clock::now().time_since_epoch();
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(t).count();
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(us / 1'000'000),
                  static_cast<long long>(us % 1'000'000));
    return text;
}

// Opens a datagram socket on the module port, bound to one address or, for INADDR_ANY, to all of
// them. Returns -1 only when a specific address is not local; every other failure ends the
// program.
int OpenSocket(std::uint32_t address, bool wildcard)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        Fail(std::string("socket: ") + std::strerror(errno));
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(wire::ModulePort);
    local.sin_addr.s_addr = htonl(address);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        // Saved first, since close may overwrite errno.
        const int code = errno;
        ::close(fd);
        if (!wildcard && code == EADDRNOTAVAIL)
            return -1; // the address is not in this namespace; the wildcard socket hears it
        Fail("bind " + IpString(address) + ":2102: " + std::strerror(code));
    }
    return fd;
}

// Runs the whole fleet in one thread. Run waits on the datagram sockets and the serial side
// together; Receive logs a datagram and sends it on to AnswerSetup, Silence or Apply, and each of
// these asks Hears which modules would have taken it. Answers go out at once or wait in m_delayed
// until Run finds them due. The modules' settings are shared by all of this, and changes to them
// are passed on to the serial side. Because there is one thread, the pauses in Answer hold up
// everything else.
class Simulator
{
public:
    explicit Simulator(const Config &config)
        : m_config(config)
        , m_modules(MakeModules(config))
    {
        // Has to be the first element: Answer sends through m_sockets.front(), and Run walks the
        // list backwards so that this socket is read last.
        m_sockets.push_back(OpenSocket(INADDR_ANY, true));
        // Own sockets for the modules' addresses, so a unicast reaches this simulator even
        // when others share the namespace. Large fleets rely on the wildcard socket.
        if (m_modules.size() <= 256) {
            for (const Module &module : m_modules) {
                const int fd = OpenSocket(Address(module.settings.ip), false);
                if (fd >= 0)
                    m_sockets.push_back(fd);
            }
            // Created before the first Serve and only for fleets of this size; elsewhere an empty
            // m_serial means there is no serial side.
            m_serial.emplace(config.device, static_cast<std::uint8_t>(config.unit));
            for (std::size_t i = 0; i < m_modules.size(); ++i)
                m_serial->Serve(i, m_modules[i].settings);
        }
        if (!config.log.empty())
            m_log = std::fopen(config.log.c_str(), "a");
        if (!config.sentLog.empty())
            m_sentLog = std::fopen(config.sentLog.c_str(), "a");
        // Written last, when the sockets are bound and the servers set up, so whoever waits for it
        // can send straight away. It holds the process id, which can be used to stop the
        // simulator.
        if (!config.ready.empty())
            std::ofstream(config.ready) << ::getpid() << '\n';
    }

    // Loops until the process is ended. Each pass waits for a datagram, for serial side activity
    // or for the earliest due time, then handles datagrams, the serial side and delayed answers,
    // in that order.
    void Run()
    {
        // The modules' own sockets come first: a "RESET" sent just before a sweep must silence
        // its module before the sweep's broadcast is answered.
        std::vector<pollfd> fds;
        for (;;) {
            // Rebuilt on each pass, because the descriptors the serial side wants to wait on may
            // differ after every Handle or Serve.
            fds.clear();
            for (auto fd = m_sockets.rbegin(); fd != m_sockets.rend(); ++fd)
                fds.push_back({*fd, POLLIN, 0});
            // Marks the border in fds: entries below it are datagram sockets, those from it on
            // belong to the serial side.
            const std::size_t own = fds.size();
            std::optional<std::chrono::steady_clock::time_point> due;
            if (!m_delayed.empty())
                due = m_delayed.front().due;
            if (m_serial) {
                m_serial->AddWaits(fds);
                if (const auto serialDue = m_serial->NextDue(); serialDue && (!due || *serialDue < *due))
                    due = serialDue;
            }
            // A negative timeout makes poll wait without limit, which is right only when nothing
            // is due.
            int timeout = -1;
            if (due) {
                // Rounded up, as poll counts whole milliseconds: with 0.4 ms left, rounding down
                // would give 0 and the loop would spin until the time came.
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                    *due - std::chrono::steady_clock::now());
                // An entry already overdue gives a negative number, which poll would take as "wait
                // forever"; 0 makes it return at once.
                timeout = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
            }
            if (::poll(fds.data(), fds.size(), timeout) < 0) {
                // A signal interrupted the wait and the results are not valid, so start over with
                // a fresh list and timeout.
                if (errno == EINTR)
                    continue;
                Fail(std::string("poll: ") + std::strerror(errno));
            }
            for (std::size_t k = 0; k < own; ++k) {
                // Takes one datagram per socket and pass. If more are queued, poll reports the
                // socket again right away.
                if (fds[k].revents & POLLIN)
                    Receive(fds[k].fd);
            }
            // Called even when none of its descriptors is ready, since the wait may have ended
            // because something on the serial side fell due.
            if (m_serial)
                m_serial->Handle({fds.begin() + static_cast<long>(own), fds.end()});
            while (!m_delayed.empty() && m_delayed.front().due <= std::chrono::steady_clock::now()) {
                // Taken out of the queue before it is answered. The clock is read again for each
                // entry, so answers that fall due while this one is being sent follow in the same
                // loop.
                const Delayed answer = std::move(m_delayed.front());
                m_delayed.pop_front();
                Answer(answer.requester, answer.modules);
            }
        }
    }

private:
    enum class Request { Setup, Reset, Change };

    // Whether a module's IP stack takes a request sent to destination.
    static bool Hears(const Module &module, std::uint32_t destination, Request request)
    {
        const std::uint32_t ip = Address(module.settings.ip);
        const std::uint32_t mask = Address(module.settings.mask);
        if (destination == INADDR_BROADCAST || destination == (ip | ~mask))
            return true;
        // A "CHANGE" sent to the module's own address is ignored; the other two requests are taken
        // there as well.
        return request != Request::Change && destination == ip;
    }

    // Reads one datagram, logs it and dispatches it by its content. A payload that is none of the
    // three requests is logged and otherwise ignored.
    void Receive(int fd)
    {
        // A longer datagram is cut to this size by recvmsg, and the rest is discarded.
        std::uint8_t buffer[2048];
        sockaddr_in source{};
        char control[CMSG_SPACE(sizeof(in_pktinfo))];
        iovec iov{buffer, sizeof buffer};
        msghdr message{};
        message.msg_name = &source;
        message.msg_namelen = sizeof source;
        message.msg_iov = &iov;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // Does not block even if the datagram poll announced is gone by now, for instance dropped
        // for a bad checksum; blocking would stop the whole loop.
        const ssize_t size = ::recvmsg(fd, &message, MSG_DONTWAIT);
        if (size < 0)
            return;
        // The address the datagram was sent to, as its IP header says.
        std::uint32_t destination = 0;
        for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                // ipi_addr is the destination from the header, so a broadcast shows up as such;
                // ipi_spec_dst would give the local address instead. Without this control message
                // destination stays 0.
                destination = ntohl(info.ipi_addr.s_addr);
            }
        }
        const std::span<const std::uint8_t> payload(buffer, static_cast<std::size_t>(size));
        const std::uint32_t from = ntohl(source.sin_addr.s_addr);
        // Comes before any decision about the request, so datagrams that no module hears are in
        // the log too.
        Log(from, ntohs(source.sin_port), destination, payload);

        const std::string_view text(reinterpret_cast<const char *>(buffer), payload.size());
        // The whole payload has to match; extra bytes, even a trailing newline, make it a
        // different request.
        if (text == wire::Setup)
            AnswerSetup(from, destination);
        else if (text == wire::Reset)
            Silence(destination);
        else if (const auto change = ParseChange(payload))
            Apply(*change, destination);
    }

    void Log(std::uint32_t from, unsigned port, std::uint32_t to, std::span<const std::uint8_t> d)
    {
        if (!m_log)
            return;
        std::string hex;
        hex.reserve(d.size() * 2);
        static constexpr char Digits[] = "0123456789ABCDEF";
        for (std::uint8_t b : d) {
            // High half first, so "SETUP" is logged as 5345545550.
            hex += Digits[b >> 4];
            hex += Digits[b & 15];
        }
        std::fprintf(m_log, "%s %s:%u %s %s\n", Now().c_str(), IpString(from).c_str(), port,
                     IpString(to).c_str(), hex.c_str());
        // Flushed line by line, so a test can read the log while the simulator runs, and because
        // the signal handlers leave without flushing open streams.
        std::fflush(m_log);
    }

    void AnswerSetup(std::uint32_t requester, std::uint32_t destination)
    {
        // Which modules answer is settled when the request arrives; what they answer, when
        // they do.
        const auto now = std::chrono::steady_clock::now();
        std::vector<std::size_t> answering;
        for (std::size_t i = 0; i < m_modules.size(); ++i) {
            if (m_modules[i].silentUntil <= now && Hears(m_modules[i], destination, Request::Setup))
                answering.push_back(i);
        }
        // Without a delay the answer goes out before the next datagram is read. With one, even an
        // empty list is queued, so that the sent log still gets its line for the request.
        if (m_config.replyDelayMs == 0) {
            Answer(requester, answering);
            return;
        }
        m_delayed.push_back({now + std::chrono::milliseconds(m_config.replyDelayMs), requester,
                             std::move(answering)});
    }

    // Sends one status reply for each listed module, encoded from its settings at this moment, and
    // then writes one line to the sent log. It returns only after the last reply, including all
    // pauses.
    void Answer(std::uint32_t requester, const std::vector<std::size_t> &modules)
    {
        std::size_t sent = 0;
        std::string first, last;
        const auto start = std::chrono::steady_clock::now();
        // The spread divided by the number of replies; the empty case is separate to avoid
        // dividing by zero. 100 ms over 4 modules gives 25 ms, so replies start at 0, 25, 50 and
        // 75 ms.
        const auto step = modules.empty() ? std::chrono::steady_clock::duration{}
                                          : std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                std::chrono::milliseconds(m_config.spreadMs)) /
                                                static_cast<long>(modules.size());
        for (const std::size_t index : modules) {
            const Module &module = m_modules[index];
            const std::uint32_t ip = Address(module.settings.ip);
            const std::uint32_t mask = Address(module.settings.mask);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(wire::HostPort);
            to.sin_addr.s_addr = (requester & mask) == (ip & mask) ? htonl(requester)
                                                                   : htonl(INADDR_BROADCAST);
            const StatusReply reply = EncodeStatusReply(module.settings);
            // Each reply is timed from the common start, so the time spent sending does not add up
            // over a large fleet.
            if (m_config.spreadMs != 0)
                std::this_thread::sleep_until(start + step * static_cast<long>(sent));
            else if (sent != 0 && !m_config.burst)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            // Replies leave through the wildcard socket, so their source port is the module port
            // and the kernel picks the source address. A full send queue is retried after a short
            // pause, so that large bursts lose no replies here; another error is reported and ends
            // the attempts for this module only.
            while (::sendto(m_sockets.front(), reply.data(), reply.size(), 0,
                            reinterpret_cast<sockaddr *>(&to), sizeof to)
                   < 0) {
                if (errno != ENOBUFS && errno != EAGAIN) {
                    std::fprintf(stderr, "netvia-sim: send to %s: %s\n",
                                 IpString(ntohl(to.sin_addr.s_addr)).c_str(), std::strerror(errno));
                    break;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
            if (sent++ == 0)
                first = Now();
        }
        // Taken even if there was nothing to send; the sent log then shows this time in both
        // columns.
        last = Now();
        if (m_sentLog) {
            std::fprintf(m_sentLog, "%zu %s %s\n", sent, first.empty() ? last.c_str() : first.c_str(),
                         last.c_str());
            std::fflush(m_sentLog);
        }
    }

    // Applies "RESET" to every module that hears it, which for a broadcast can be the whole fleet.
    // Another "RESET" during the silence counts the time anew.
    void Silence(std::uint32_t destination)
    {
        // The option may have a fraction, such as 0.5 for 500 ms, and converting a floating point
        // duration to the clock's own unit needs the explicit cast.
        const auto until = std::chrono::steady_clock::now()
                           + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(m_config.resetSilence));
        for (std::size_t i = 0; i < m_modules.size(); ++i) {
            if (Hears(m_modules[i], destination, Request::Reset)) {
                m_modules[i].silentUntil = until;
                // Given the same end time, so the serial side comes back together with the "SETUP"
                // answers.
                if (m_serial)
                    m_serial->Restart(i, until);
            }
        }
    }

    // Finds the module by the MAC the command names and replaces its settings, apart from the
    // fields to be ignored. The first match ends the search, whether or not that module hears the
    // destination.
    void Apply(const ChangeCommand &change, std::uint32_t destination)
    {
        for (std::size_t index = 0; index < m_modules.size(); ++index) {
            Module &module = m_modules[index];
            if (module.settings.mac != change.currentMac)
                continue;
            if (!Hears(module, destination, Request::Change))
                return;
            // A reference into the module, not a copy: next has to be complete before it is
            // assigned below, or the old values would be lost.
            const ModuleSettings &old = module.settings;
            ModuleSettings next = change.settings;
            // The firmware is a property of the module, so it is kept whatever the command holds.
            next.firmware = old.firmware;
            const unsigned keep = m_config.ignoredChangeFields;
            if (keep & FieldMac)
                next.mac = old.mac;
            if (keep & FieldIp)
                next.ip = old.ip;
            if (keep & FieldMask)
                next.mask = old.mask;
            if (keep & FieldGateway)
                next.gateway = old.gateway;
            if (keep & FieldBaud)
                next.baudRate = old.baudRate;
            if (keep & FieldPort)
                next.serverPort = old.serverPort;
            if (keep & FieldProtocol)
                next.protocol = old.protocol;
            if (keep & FieldName)
                next.name = old.name;
            // In force at once: later requests are matched against the new address and mask, and
            // the next "CHANGE" has to name the new MAC.
            module.settings = next;
            // Passes on the merged settings rather than the command's, so ignored fields stay
            // unchanged on the serial side as well.
            if (m_serial)
                m_serial->Serve(index, next);
            return;
        }
    }

    // A "SETUP" waiting for --reply-delay: who asked and which modules heard it.
    struct Delayed
    {
        std::chrono::steady_clock::time_point due;
        std::uint32_t requester = 0;
        // Indexes into m_modules instead of copies, which is why a "CHANGE" during the delay shows
        // up in the reply.
        std::vector<std::size_t> modules;
    };

    Config m_config;
    std::vector<Module> m_modules;
    // Filled by the constructor only. The wildcard socket is the first, followed by one for each
    // module address found in this namespace.
    std::vector<int> m_sockets;
    std::FILE *m_log = nullptr;
    std::FILE *m_sentLog = nullptr;
    // The order holds because the delay is the same for every request; Run relies on it when it
    // looks at the front alone.
    std::deque<Delayed> m_delayed; // in arrival order, so also in order of when they are due
    std::optional<sim::SerialSide> m_serial;
};

} // namespace

int main(int argc, char **argv)
{
    const Config config = ParseArguments(argc, argv);
    // _Exit may be called from a signal handler, unlike exit. It runs no destructors and flushes
    // no streams; the kernel closes the sockets.
    std::signal(SIGTERM, [](int) { std::_Exit(0); });
    std::signal(SIGINT, [](int) { std::_Exit(0); });
    Simulator simulator(config);
    simulator.Run();
}
