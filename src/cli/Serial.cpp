// What tty, talk and modbus share: finding the module, the rule for where bytes may go, and a
// link opened once.

#include "Serial.h"

#include "inventory/SerialTarget.h"

#include <variant>

namespace netvia::cli {

void AddSerialOptions(CLI::App &command, SerialArgs &args)
{
    command.add_option("MODULE", args.module,
                       "The module: its MAC (found by a sweep) or its address")
        ->required();
    args.portOption =
        command.add_option("--port", args.port,
                           "The module's server port, for an address: no sweep is made then")
            ->type_name("N");
    args.protocolOption =
        command.add_option("--protocol", args.protocol,
                           "tcp or udp: how the server port is reached (default: as the module "
                           "reports it; tcp for an address with --port)")
            ->type_name("tcp|udp");
    command.add_flag("--json", args.network.json, "Print the result as JSON");
    command
        .add_option("--timeout", args.network.timeoutMs,
                    "How long to look for the module, and to wait for its connection, in ms")
        ->type_name("MS")
        ->capture_default_str()
        ->check(CLI::Range(1, 3600000).description(""));
    AddNetworkOptions(command, args.network);
}

std::variant<SerialModule, int> FindSerialModule(const SerialArgs &args)
{
    std::optional<std::array<std::uint8_t, 4>> ip;
    std::optional<std::array<std::uint8_t, 6>> mac;
    try {
        ip = ParseDotted("MODULE", args.module);
    } catch (const ValueError &) {
        try {
            mac = ParseMac("MODULE", args.module);
        } catch (const ValueError &) {
            throw UsageError("'" + args.module + "' is neither an IPv4 address nor a MAC address");
        }
    }
    std::optional<std::uint16_t> port;
    std::optional<std::uint8_t> protocol;
    if (*args.portOption)
        port = ParseServerPort("--port", args.port);
    if (*args.protocolOption)
        protocol = ParseProtocol("--protocol", args.protocol);
    const auto cards = QuobitUtils::ReadInterfaceList();
    // What is wrong whatever answers is refused before anything goes out.
    if (ip) {
        if (const std::string refusal = SerialTargetRefusal(*ip, cards); !refusal.empty())
            throw UsageError("the serial side is reached at one module's address; " + refusal);
    }

    SerialModule found;
    if (ip && port) {
        found.target = {*ip, *port, protocol.value_or(1)};
        found.who = DottedText(*ip);
        return found;
    }

    Session session;
    if (const auto status = session.Open(args.network))
        return *status;
    const milliseconds timeout(args.network.timeoutMs);
    std::optional<std::size_t> index;
    if (mac) {
        index = session.FindModule(*mac, Clock::now() + timeout);
        if (!index) {
            Error("no module with MAC " + MacWithColons(*mac) + " answered within " +
                  std::to_string(timeout.count()) + " ms");
            return Failed;
        }
    } else {
        session.progress.Show("Looking for the module at " + DottedText(*ip) + "...");
        session.Sweep();
        session.ListAll(Clock::now() + timeout);
        session.progress.Clear();
        for (std::size_t i = 0; i < session.engine->Devices().size(); ++i) {
            if (session.engine->Settings(i).ip == *ip) {
                index = i;
                break;
            }
        }
        if (!index) {
            Error("no module answered at " + DottedText(*ip) +
                  "; give its --port (and --protocol) to reach it without a sweep");
            return Failed;
        }
    }
    const ModuleSettings module = session.engine->Settings(*index);
    const std::string name = NameUtf8(module);
    found.listed = module;
    found.who = MacWithColons(module.mac) + " at " + DottedText(module.ip) +
                (name.empty() ? "" : " (" + name + ")");
    if (const std::string refusal = ListedModuleRefusal(
            module, session.engine->Image(*index) == RowImage::OnNetwork,
            session.engine->InterfaceName(*index), cards);
        !refusal.empty()) {
        Error(found.who + ": " + refusal);
        return UsageStatus;
    }
    const std::uint8_t reported = module.protocol;
    if (!protocol && reported != 1 && reported != 2) {
        Error(found.who + " reports no protocol (" + std::to_string(reported) +
              "); give --protocol tcp or udp");
        return UsageStatus;
    }
    found.target = {module.ip, port.value_or(module.serverPort), protocol.value_or(reported)};
    if (module.baudRate != 0)
        found.baudRate = module.baudRate;
    return found;
}

void DescribeModule(nlohmann::ordered_json &result, const SerialModule &module)
{
    result["schema"] = Schema;
    if (module.listed) {
        result["mac"] = MacWithColons(module.listed->mac);
        result["ip"] = DottedText(module.listed->ip);
        result["name"] = NameUtf8(*module.listed);
    } else {
        result["mac"] = nullptr;
        result["ip"] = DottedText(module.target.ip);
        result["name"] = nullptr;
    }
    result["port"] = module.target.port;
    result["protocol"] = module.target.protocol == 2 ? "udp" : "tcp";
}

std::string LinkCause(const LinkChange &change)
{
    return change.closedByModule ? "closed by the module" : change.reason;
}

OneLink::OneLink(const LinkTarget &target)
{
    SerialLink::Options options;
    options.reconnect = false;
    m_link = std::make_unique<SerialLink>(
        target, options,
        [this](std::span<const std::uint8_t> bytes) {
            std::lock_guard lock(m_mutex);
            m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
            m_lastByte = Clock::now();
            m_changed.notify_all();
        },
        [this](const LinkChange &change) {
            std::lock_guard lock(m_mutex);
            m_state = change.state;
            m_why = LinkCause(change);
            m_changed.notify_all();
        });
}

bool OneLink::Open(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, timeout, [&] {
        return m_state == LinkState::Connected || m_state == LinkState::Stopped;
    });
    if (m_state == LinkState::Connected)
        return true;
    Error("could not connect to " + LinkTargetText(m_link->Target()) + ": " +
          (m_state == LinkState::Stopped ? m_why : "no connection within " +
                                                      std::to_string(timeout.count()) + " ms"));
    return false;
}

std::vector<std::uint8_t>
OneLink::WaitFor(const std::function<bool(const std::vector<std::uint8_t> &)> &done,
                 Clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait_until(lock, deadline,
                         [&] { return done(m_bytes) || m_state == LinkState::Stopped; });
    return m_bytes;
}

std::vector<std::uint8_t> OneLink::Take()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_bytes, {});
}

Clock::time_point OneLink::LastByteAt()
{
    std::lock_guard lock(m_mutex);
    return m_lastByte;
}

bool OneLink::Closed()
{
    std::lock_guard lock(m_mutex);
    return m_state == LinkState::Stopped;
}

std::chrono::milliseconds QuietAfterAnswer(std::uint16_t baudRate)
{
    const auto characters = milliseconds(20 * 10 * 1000 / std::max<unsigned>(baudRate, 1));
    return std::max(characters, milliseconds(100));
}

std::string HexText(std::span<const std::uint8_t> bytes, bool spaced)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string hex;
    for (const std::uint8_t b : bytes) {
        if (spaced && !hex.empty())
            hex += ' ';
        hex += Digits[b >> 4];
        hex += Digits[b & 15];
    }
    return hex;
}

} // namespace netvia::cli
