// netvia-cli tty: a pseudo-terminal bridged to a module's serial side, for serial software
// (Modbus masters, terminal programs) to use as if the device were on a local port. Linux only.

#include "Serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace netvia::cli {

namespace {

struct TtyArgs
{
    SerialArgs serial;
    // Empty when --link is not given; Tty then neither makes nor removes a symbolic link.
    std::string link;
};

// OnSignal writes to end 1 and the poll loop in Tty watches end 0, so a signal wakes the loop like
// any other input.
int SignalPipe[2] = {-1, -1};

void OnSignal(int signal)
{
    const char byte = static_cast<char>(signal);
    // write is among the few calls allowed in a signal handler. The pipe does not block, so a full
    // one loses this byte, which does no harm: those already in it end the loop.
    [[maybe_unused]] auto written = ::write(SignalPipe[1], &byte, 1);
}

// SIGINT and SIGTERM end the bridge in order, also when the shell started it with them ignored.
void CatchSignals()
{
    if (::pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    struct sigaction action{};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // Without this, a write to a closed pipe or socket would kill the process before its link is
    // removed.
    std::signal(SIGPIPE, SIG_IGN);
    // The program's stop unit keeps them blocked for its own waiting thread; the bridge takes
    // them here instead, so that it ends in order and removes its link.
    sigset_t signals;
    // Unblocked only once the handlers stand, so a signal already pending reaches OnSignal and not
    // the default action.
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

// termios takes coded constants, not plain numbers. 9600 and every rate not listed, such as 1200,
// become B9600.
speed_t Speed(std::uint16_t baud)
{
    switch (baud) {
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    default:
        return B9600;
    }
}

// Writes every byte to the terminal, or gives up after a second of a full buffer (nothing reads
// the terminal): a serial line drops what nobody takes, too.
bool WriteAll(int fd, std::span<const std::uint8_t> bytes)
{
    // A write may take only a part: if it accepts 6 of 10 bytes, the next round offers the 4 from
    // offset 6. An empty span returns true at once.
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n > 0) {
            written += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd wait{fd, POLLOUT, 0};
            if (::poll(&wait, 1, 1000) > 0)
                continue;
        }
        return false;
    }
    return true;
}

int Tty(const TtyArgs &args)
{
    auto found = FindSerialModule(args.serial);
    if (const int *status = std::get_if<int>(&found))
        return *status;
    const SerialModule &module = std::get<SerialModule>(found);

    // Done before the link is made, so that from then on a signal leads through the loop to the
    // clean-up.
    CatchSignals();
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        Error(std::string("could not open a pseudo-terminal: ") + std::strerror(errno));
        return Failed;
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    // Copied, because ptsname returns a static buffer that a later call may overwrite.
    const std::string path = ::ptsname(master);
    // The terminal is kept open here too: the master then never sees a hang-up between two
    // programs that use it, and its settings stay put. Raw, no echo, at the module's speed.
    const int slave = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave >= 0) {
        // Raw mode matters for binary protocols: the usual defaults would turn a byte 0x0D into
        // 0x0A for the reading program and echo the module's bytes back to it.
        termios settings{};
        ::tcgetattr(slave, &settings);
        ::cfmakeraw(&settings);
        ::cfsetispeed(&settings, Speed(module.baudRate));
        ::cfsetospeed(&settings, Speed(module.baudRate));
        ::tcsetattr(slave, TCSANOW, &settings);
    }
    if (!args.link.empty()) {
        // lstat looks at the link itself, so a dangling one left by a killed run is found and
        // replaced too.
        struct stat existing{};
        if (::lstat(args.link.c_str(), &existing) == 0) {
            if (!S_ISLNK(existing.st_mode)) {
                Error("--link: " + args.link + " exists and is not a symbolic link");
                return UsageStatus;
            }
            ::unlink(args.link.c_str());
        }
        if (::symlink(path.c_str(), args.link.c_str()) != 0) {
            Error("--link: could not make " + args.link + ": " + std::strerror(errno));
            return Failed;
        }
    }

    if (args.serial.network.json) {
        nlohmann::ordered_json result;
        DescribeModule(result, module);
        result["tty"] = path;
        result["link"] = args.link.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(args.link);
        PrintDocument(result.dump(2) + "\n");
    } else {
        std::printf("%s\n", path.c_str());
    }
    // The program goes on running, so the path would otherwise sit in the buffer of a piped
    // stdout. The link exists by now, so a reader can use either at once.
    std::fflush(stdout);
    Note("bridging " + path + (args.link.empty() ? "" : " (" + args.link + ")") + " to " +
         module.who + ", " + LinkTargetText(module.target) + "; Ctrl+C ends");

    // Keeps the warning to one: exchange returns the old value, so only the first failed write
    // tells it. The loop clears it when a program's bytes are sent.
    std::atomic<bool> dropping{false};
    // Its callbacks hold references to master, path and dropping, so it is declared after them and
    // destroyed before them.
    SerialLink link(
        module.target, {},
        [&](std::span<const std::uint8_t> bytes) {
            if (!WriteAll(master, bytes) && !dropping.exchange(true))
                Warning("nothing reads " + path + ": the module's bytes are dropped");
        },
        [&](const LinkChange &change) {
            const std::string why = LinkCause(change);
            switch (change.state) {
            case LinkState::Connecting:
                Note("connecting to " + change.target);
                break;
            case LinkState::Connected:
                Note("connected to " + change.target);
                break;
            case LinkState::Waiting:
                Note("connection lost: " + why + "; again in " +
                     std::to_string(change.retryIn.count()) + " ms");
                break;
            case LinkState::Stopped:
                Note("stopped" + (why.empty() ? std::string() : ": " + why));
                break;
            }
        });

    bool warnedDown = false;
    std::uint8_t buffer[4096];
    for (;;) {
        // Built anew each round: when a signal interrupts poll, revents stay 0 and the next round
        // finds the byte in the pipe.
        pollfd waits[2] = {{master, POLLIN, 0}, {SignalPipe[0], POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0 && errno != EINTR)
            break;
        // Looked at before the terminal, so bytes still waiting there are not sent once a stop is
        // asked for.
        if (waits[1].revents & POLLIN)
            break;
        if (waits[0].revents & POLLIN) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) {
                // Bytes that Send refuses are not kept for later. warnedDown holds back further
                // warnings until a Send succeeds.
                if (link.Send({buffer, std::size_t(n)})) {
                    warnedDown = false;
                    dropping = false;
                } else if (!warnedDown) {
                    Warning("not connected: bytes written to " + path + " are dropped");
                    warnedDown = true;
                }
            }
        }
    }
    Note("stopping");
    // Another bridge may have replaced the link meanwhile, so it is removed only while it still
    // points to this terminal.
    if (!args.link.empty()) {
        char target[4096];
        const ssize_t length = ::readlink(args.link.c_str(), target, sizeof target - 1);
        if (length > 0 && std::string(target, std::size_t(length)) == path)
            ::unlink(args.link.c_str());
    }
    return Success;
}

} // namespace

Command AddTtyCommand(CLI::App &app)
{
    // The options write into these fields at parsing, after this function has returned; the
    // pointer copied into the returned lambda keeps them alive.
    auto args = std::make_shared<TtyArgs>();
    TtyArgs &tty = *args;
    CLI::App *command = app.add_subcommand(
        "tty", "Bridge a pseudo-terminal to a module's serial side (a virtual serial port)");
    command->footer(
        R"(Opens a pseudo-terminal and prints its path; what serial software writes there goes to
the module's server port (a TCP connection for protocol TCP/IP, UDP datagrams for UDP) and the
device's answers come back. The terminal is raw, at the module's baud rate. --link makes a
symbolic link to it (as socat's link= does), removed at the end.

When the module drops the connection (RESET, CHANGE) or cannot be reached, the bridge connects
again by itself, after 250 ms and then twice as long each time up to 5 s; each change of state
is told on stderr. SIGINT or SIGTERM end it with exit status 0.

The same targets as talk are refused (exit status 2).

Examples:
  netvia-cli tty 00:1A:2B:3C:4D:5E --link /tmp/meter
  mbpoll -m rtu -b 9600 -P none -a 1 -r 1 -c 10 /tmp/meter
  netvia-cli tty 192.168.10.50 --port 4001 --protocol udp)");
    AddSerialOptions(*command, tty.serial);
    command->add_option("--link", tty.link, "Make a symbolic link PATH to the terminal")
        ->type_name("PATH");
    return {command, [args] { return Tty(*args); }};
}

} // namespace netvia::cli
