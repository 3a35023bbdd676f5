#pragma once
// What the commands that reach a module's serial side share (tty, talk, modbus): the MODULE
// argument and its options, finding the module and the rule for where bytes may go, and a link
// opened once.

#include "Session.h"
#include "discovery/SerialLink.h"

#include <condition_variable>
#include <variant>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace netvia::cli {

// The module did not answer (a status of its own for scripts; 3 is also "port 2106 busy", which
// only a sweep meets).
inline constexpr int SilentStatus = 3;

struct SerialArgs
{
    Network network;
    std::string module;
    std::string port;
    std::string protocol;
    CLI::Option *portOption = nullptr;
    CLI::Option *protocolOption = nullptr;
};

// MODULE, --port, --protocol, --json, --timeout and the sweep's options.
void AddSerialOptions(CLI::App &command, SerialArgs &args);

// The module a command talks to.
struct SerialModule
{
    LinkTarget target;
    std::optional<ModuleSettings> listed; // as its sweep reply said, when it answered one
    std::uint16_t baudRate = 9600;        // for the pacing of answers; 9600 when unknown
    std::string who;                      // "00:1A:2B:3C:4D:5E at 192.168.10.50 (Name)"
};

// Finds the module: a MAC by a sweep; an address with --port as given, without a sweep;
// an address without --port by a sweep. Refusals (exit status 2) and failures are told on stderr;
// returns the exit status then.
std::variant<SerialModule, int> FindSerialModule(const SerialArgs &args);

// The "module" and "target" members of a result document.
void DescribeModule(nlohmann::ordered_json &result, const SerialModule &module);

// Why the link went down, in the command line's words: "closed by the module" or the system's
// reason; empty when there is none.
std::string LinkCause(const LinkChange &change);

// A link opened once, with no reconnecting, for a command that asks and waits for the answer:
// what arrives is kept and waited on.
class OneLink
{
public:
    explicit OneLink(const LinkTarget &target);
    // Waits until connected. Tells why not on stderr and returns false otherwise.
    bool Open(std::chrono::milliseconds timeout);
    bool Send(std::span<const std::uint8_t> bytes) { return m_link->Send(bytes); }
    // Waits until done(bytes so far) holds, or the deadline passes, or the module closes the
    // connection. Returns the bytes so far.
    std::vector<std::uint8_t> WaitFor(const std::function<bool(const std::vector<std::uint8_t> &)> &done,
                                      Clock::time_point deadline);
    // Bytes that came at once; when the last came (the steady clock).
    std::vector<std::uint8_t> Take();
    Clock::time_point LastByteAt();
    bool Closed();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::uint8_t> m_bytes;
    Clock::time_point m_lastByte{};
    LinkState m_state = LinkState::Connecting;
    std::string m_why;
    std::unique_ptr<SerialLink> m_link;
};

// How long the line stays quiet after an answer before it is taken as whole: 20 characters, and
// 100 ms at least (the network's own jitter).
std::chrono::milliseconds QuietAfterAnswer(std::uint16_t baudRate);

std::string HexText(std::span<const std::uint8_t> bytes, bool spaced);

Command AddTtyCommand(CLI::App &app);
Command AddTalkCommand(CLI::App &app);
Command AddModbusCommand(CLI::App &app);

} // namespace netvia::cli
