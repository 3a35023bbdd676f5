// netvia-cli modbus: reads holding or input registers of a Modbus RTU device behind a module.

#include "Serial.h"

#include "protocol/ModbusRtu.h"

namespace netvia::cli {

namespace {

struct ModbusArgs
{
    SerialArgs serial;
    int unit = 1;
    std::string read;
    bool input = false;
    int waitMs = 1000;
};

// "ADDR" or "ADDR:COUNT", addresses as on the wire (0-based).
std::pair<std::uint16_t, std::uint16_t> ParseRange(const std::string &text)
{
    const auto number = [&](const std::string &piece, unsigned max) -> unsigned {
        if (piece.empty() || piece.size() > 5 ||
            piece.find_first_not_of("0123456789") != std::string::npos || std::stoul(piece) > max)
            throw UsageError("--read: '" + text + "' is not ADDR or ADDR:COUNT (address 0-65535, "
                             "count 1-125)");
        return unsigned(std::stoul(piece));
    };
    const auto colon = text.find(':');
    const unsigned address = number(text.substr(0, colon), 65535);
    const unsigned count = colon == std::string::npos ? 1 : number(text.substr(colon + 1), 125);
    if (count == 0)
        throw UsageError("--read: a count of 1 to 125 registers");
    if (address + count - 1 > 65535)
        throw UsageError("--read: the registers end past address 65535");
    return {std::uint16_t(address), std::uint16_t(count)};
}

int ReadRegisters(const ModbusArgs &args)
{
    // Named, not bound: a lambda below takes the count.
    const auto range = ParseRange(args.read);
    const std::uint16_t address = range.first;
    const std::uint16_t count = range.second;
    const auto function = args.input ? modbus::ReadInputRegisters : modbus::ReadHoldingRegisters;
    const auto unit = static_cast<std::uint8_t>(args.unit);
    const modbus::Bytes request = modbus::ReadRequest(unit, function, address, count);

    auto found = FindSerialModule(args.serial);
    if (const int *status = std::get_if<int>(&found))
        return *status;
    const SerialModule &module = std::get<SerialModule>(found);
    OneLink link(module.target);
    if (!link.Open(milliseconds(args.serial.network.timeoutMs)))
        return Failed;
    if (!link.Send(request)) {
        Error("could not send to " + LinkTargetText(module.target));
        return Failed;
    }
    const auto sentAt = Clock::now();
    modbus::ReadAnswer answer;
    link.WaitFor(
        [&](const std::vector<std::uint8_t> &got) {
            answer = modbus::ParseReadAnswer(got, unit, function, count);
            return answer.kind != modbus::ReadAnswer::Incomplete;
        },
        sentAt + milliseconds(args.waitMs));

    nlohmann::ordered_json result;
    DescribeModule(result, module);
    result["unit"] = args.unit;
    result["function"] = int(function);
    result["address"] = address;
    result["count"] = count;
    const bool json = args.serial.network.json;
    switch (answer.kind) {
    case modbus::ReadAnswer::Values: {
        result["values"] = answer.values;
        result["ms"] = std::chrono::duration_cast<milliseconds>(link.LastByteAt() - sentAt).count();
        result["outcome"] = "values";
        if (json) {
            PrintDocument(result.dump(2) + "\n");
        } else {
            for (std::size_t i = 0; i < answer.values.size(); ++i)
                std::printf("%zu: %u\n", address + i, unsigned(answer.values[i]));
        }
        return Success;
    }
    case modbus::ReadAnswer::Exception: {
        const std::string name = modbus::ExceptionName(answer.exception);
        nlohmann::ordered_json exception;
        exception["code"] = answer.exception;
        exception["name"] = name;
        result["exception"] = exception;
        char line[96];
        std::snprintf(line, sizeof line, "Exception %02X: %s", answer.exception, name.c_str());
        return FinishWithOutcome(result, "exception", line, json, Failed);
    }
    case modbus::ReadAnswer::Invalid: {
        const auto bytes = link.Take();
        result["received"] = HexText(bytes, false);
        return FinishWithOutcome(result, "invalid",
                                 "Not an answer to the request: " + HexText(bytes, true), json,
                                 Failed);
    }
    case modbus::ReadAnswer::Incomplete:
        break;
    }
    const auto bytes = link.Take();
    if (!bytes.empty())
        result["received"] = HexText(bytes, false);
    return FinishWithOutcome(result, "silent",
                             bytes.empty() ? "no answer"
                                           : "no answer (an incomplete frame: " +
                                                 HexText(bytes, true) + ")",
                             json, SilentStatus);
}

} // namespace

Command AddModbusCommand(CLI::App &app)
{
    auto args = std::make_shared<ModbusArgs>();
    ModbusArgs &modbus = *args;
    CLI::App *command =
        app.add_subcommand("modbus", "Read registers of a Modbus RTU device behind a module");
    command->footer(
        R"(Sends one Modbus RTU request (function 03, or 04 with --input) through the module's
server port and prints each register as "ADDRESS: VALUE", the device's exception by name, or
"no answer". Addresses are as on the wire, from 0 (mbpoll's -r counts from 1 unless -0).

The same targets as talk are refused (exit status 2).

Exit status: 0 values; 1 an exception, an answer that does not fit the request, or no
connection; 2 refused or usage error; 3 no answer within --wait (or port 2106 was busy for the
sweep).

Examples:
  netvia-cli modbus 00:1A:2B:3C:4D:5E --unit 1 --read 0:10
  netvia-cli modbus 192.168.10.50 --port 4001 --unit 17 --read 107:3 --input --json)");
    AddSerialOptions(*command, modbus.serial);
    command->add_option("--unit", modbus.unit, "The device's unit (slave) address")
        ->type_name("N")
        ->capture_default_str()
        ->check(CLI::Range(1, 247).description(""));
    command->add_option("--read", modbus.read, "First register and how many (1-125)")
        ->type_name("ADDR[:COUNT]")
        ->required();
    command->add_flag("--input", modbus.input, "Input registers (function 04), not holding (03)");
    command->add_option("--wait", modbus.waitMs, "How long to wait for the answer, in ms")
        ->type_name("MS")
        ->capture_default_str()
        ->check(CLI::Range(1, 3600000).description(""));
    return {command, [args] { return ReadRegisters(*args); }};
}

} // namespace netvia::cli
