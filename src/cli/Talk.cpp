// netvia-cli talk: sends a line to the device behind a module and prints its answer, or bridges
// stdin and stdout to it as nc does.

#include "Serial.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
// Sends bytes to the device behind a module and collects what comes back, in one of two modes.
// Talk builds the payload, finds the module and opens a link; with --send or --send-hex it sends
// once and gathers one answer, otherwise Bridge takes over. In both modes silence on the line
// marks the end, since the link gives no other sign that an answer is whole. Bridge reads stdin on
// a second thread, which reports to the main loop through two atomic flags.
#define NETVIA_READ(fd, buffer, size) _read(fd, buffer, unsigned(size))
#else
#include <unistd.h>
#define NETVIA_READ(fd, buffer, size) ::read(fd, buffer, size)
#endif

#include <atomic>
#include <thread>

namespace netvia::cli {

namespace {

struct TalkArgs
{
    SerialArgs serial;
    std::string text;
    std::string hex;
    // Set by AddTalkCommand. Talk dereferences both without a test, so the options must be
    // registered before it runs.
    CLI::Option *textOption = nullptr;
    CLI::Option *hexOption = nullptr;
    std::string eol = "none";
    // For a single send, the time in which the answer must begin. In a bridge, the least quiet
    // time after stdin ends.
    int waitMs = 1000;
    bool hexOutput = false;
};

// Separators are dropped before the digits are paired, so they need not fall between bytes: "1 23
// 4" becomes 1234 and gives 0x12 0x34. A prefix such as 0x is refused, as x is not a hex digit.
std::vector<std::uint8_t> ParseHexBytes(const std::string &text)
{
    std::string digits;
    for (const char c : text) {
        if (c == ' ' || c == ':' || c == '-' || c == ',')
            continue;
        // The cast is needed because isxdigit is undefined for a negative char, which a byte above
        // 0x7F can be.
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            throw UsageError("--send-hex: '" + text + "' is not hexadecimal bytes");
        digits += c;
    }
    if (digits.empty() || digits.size() % 2 != 0)
        throw UsageError("--send-hex: '" + text + "' is not a whole number of bytes");
    std::vector<std::uint8_t> bytes;
    // Neither substr nor stoul can fail here: the count is even and each character was checked
    // above.
    for (std::size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string LineEnding(const std::string &eol)
{
    if (eol == "cr")
        return "\r";
    if (eol == "lf")
        return "\n";
    if (eol == "crlf")
        return "\r\n";
    // For "none". The option's own check lets no other name through.
    return {};
}

// Text that shows what came, control bytes as escapes, for the JSON document.
std::string PrintableText(std::span<const std::uint8_t> bytes)
{
    std::string text;
    for (const std::uint8_t b : bytes) {
        if (b == '\r')
            text += "\\r";
        else if (b == '\n')
            text += "\\n";
        else if (b == '\t')
            text += "\\t";
        else if (b >= 0x20 && b < 0x7F)
            text += static_cast<char>(b);
        else {
            // An escape takes four characters and the terminator, as in \x1B, so eight are enough.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", b);
            text += escape;
        }
    }
    return text;
}

// The device's bytes pass unchanged: on Windows a stream in text mode writes LF as CR LF, reads
// CR LF as LF and ends at Ctrl+Z.
void PassBytes([[maybe_unused]] int fd)
{
#ifdef _WIN32
    // Flushed first, so that text already buffered is still written in the mode it was printed in.
    if (fd == 1)
        std::fflush(stdout);
    ::_setmode(fd, _O_BINARY);
#endif
}

int Bridge(OneLink &link, const TalkArgs &args, std::uint16_t baudRate)
{
    PassBytes(0);
    // Hex output is text with line ends, so stdout then keeps its mode.
    if (!args.hexOutput)
        PassBytes(1);
    // stdin is read on a thread of its own (a console on Windows cannot be waited on with the
    // sockets); the answers are written here as they come.
    std::atomic<bool> inputEnded{false};
    std::atomic<bool> sendFailed{false};
    std::thread reader([&] {
        char buffer[4096];
        for (;;) {
            // Returns as soon as some input is there, so a typed line goes out without waiting for
            // the buffer to fill.
            const auto n = NETVIA_READ(0, buffer, sizeof buffer);
            // Zero is the end of the input and a negative value a failed read; both end the input
            // in the same way.
            if (n <= 0)
                break;
            if (!link.Send({reinterpret_cast<const std::uint8_t *>(buffer), std::size_t(n)})) {
                sendFailed = true;
                break;
            }
        }
        inputEnded = true;
    });
    reader.detach(); // a read of a terminal cannot be interrupted; the process ends it
    // The longer of the two, so a device slow to answer the last input gets at least --wait.
    const auto quiet = std::max(QuietAfterAnswer(baudRate), milliseconds(args.waitMs));
    // The zero time point stands for "stdin has not ended yet".
    Clock::time_point endedAt{};
    for (;;) {
        // Waits in steps of 50 ms, so the reader's flags and a closed link are noticed even while
        // the device says nothing.
        const auto bytes = link.WaitFor([](const auto &got) { return !got.empty(); },
                                        Clock::now() + milliseconds(50));
        if (!bytes.empty()) {
            const auto taken = link.Take();
            if (args.hexOutput) {
                const std::string hex = HexText(taken, true) + "\n";
                Print(hex);
            } else {
                std::fwrite(taken.data(), 1, taken.size(), stdout);
            }
            // Without this, short answers would sit in the buffer when stdout is a pipe.
            std::fflush(stdout);
        }
        // Tested after the output, so bytes that came just before the close are still written.
        if (link.Closed()) {
            Note("the module closed the connection");
            return Success;
        }
        // Must come before the test of inputEnded: the reader sets that flag after a failed send
        // too, and the bridge would end as a success.
        if (sendFailed) {
            Error("could not send: the connection is gone");
            return Failed;
        }
        if (inputEnded) {
            // What the module still answers to the last input is let in.
            if (endedAt == Clock::time_point{})
                endedAt = Clock::now();
            // Counts from the later of the end of input and the last byte. With quiet at 1000 ms,
            // input ending at 0 and a byte at 700 ms, the bridge ends at about 1700 ms.
            if (Clock::now() >= std::max(endedAt, link.LastByteAt()) + quiet)
                return Success;
        }
    }
}

int Talk(const TalkArgs &args)
{
    if (*args.textOption && *args.hexOption)
        throw UsageError("--send and --send-hex: give one of them");
    std::vector<std::uint8_t> payload;
    const bool once = *args.textOption || *args.hexOption;
    if (*args.textOption)
        payload.assign(args.text.begin(), args.text.end());
    if (*args.hexOption)
        payload = ParseHexBytes(args.hex);
    const std::string eol = LineEnding(args.eol);
    // Added to hex bytes as well as to text: --send-hex 52 with --eol cr sends 52 0D.
    payload.insert(payload.end(), eol.begin(), eol.end());

    auto found = FindSerialModule(args.serial);
    // The variant holds either an exit status, when no module can be used, or the module. The
    // reference taken below points into found, which must stay in scope.
    if (const int *status = std::get_if<int>(&found))
        return *status;
    const SerialModule &module = std::get<SerialModule>(found);
    OneLink link(module.target);
    if (!link.Open(milliseconds(args.serial.network.timeoutMs)))
        return Failed;
    if (!once)
        return Bridge(link, args, module.baudRate);

    if (!link.Send(payload)) {
        Error("could not send to " + LinkTargetText(module.target));
        return Failed;
    }
    // The deadline and the reported "ms" both count from here, after the send has returned.
    const auto sentAt = Clock::now();
    const auto quiet = QuietAfterAnswer(module.baudRate);
    const auto deadline = sentAt + milliseconds(args.waitMs);
    // The answer begins within --wait and is whole once the line has been quiet a while.
    std::vector<std::uint8_t> answer =
        link.WaitFor([](const auto &got) { return !got.empty(); }, deadline);
    // Nothing is taken from the link, so each wait returns the answer so far and growth shows in
    // its size: 5 bytes, then 8, then still 8 ends it. Each new piece moves the limit on, so a
    // long answer may run past --wait, which bounds only its start.
    while (!answer.empty() && !link.Closed()) {
        const std::size_t had = answer.size();
        answer = link.WaitFor([had](const auto &got) { return got.size() > had; },
                              link.LastByteAt() + quiet);
        if (answer.size() == had)
            break;
    }

    nlohmann::ordered_json result;
    DescribeModule(result, module);
    result["sent"] = HexText(payload, false);
    // Silence is a result with a status of its own, apart from a failed connection or send.
    if (answer.empty()) {
        result["answer"] = nullptr;
        return FinishWithOutcome(result, "silent",
                                 "No answer within " + std::to_string(args.waitMs) + " ms.",
                                 args.serial.network.json, SilentStatus);
    }
    nlohmann::ordered_json got;
    got["hex"] = HexText(answer, false);
    got["text"] = PrintableText(answer);
    // Time to the last byte received, not to the first, and without the quiet time that followed.
    got["ms"] = std::chrono::duration_cast<milliseconds>(link.LastByteAt() - sentAt).count();
    result["answer"] = got;
    result["outcome"] = "answered";
    // With --json the document is printed even if --hex is given too; it holds the answer as both
    // hex and text.
    if (args.serial.network.json) {
        PrintDocument(result.dump(2) + "\n");
    } else if (args.hexOutput) {
        Print(HexText(answer, true) + "\n");
    } else {
        PassBytes(1);
        // The bytes as they came, with no line end added.
        std::fwrite(answer.data(), 1, answer.size(), stdout);
    }
    return Success;
}

} // namespace

Command AddTalkCommand(CLI::App &app)
{
    // Shared with the lambda returned below, because the parser writes into it after this function
    // has returned.
    auto args = std::make_shared<TalkArgs>();
    TalkArgs &talk = *args;
    CLI::App *command = app.add_subcommand("talk", "Send to the device behind a module and print its answer");
    command->footer(
        R"(Connects to the module's server port (TCP for protocol TCP/IP, UDP for UDP), sends
--send or --send-hex with the line ending, and prints what the device answers within --wait
(as it came, or as hex). The answer is taken as whole once the line has been quiet for 20
characters at the module's baud rate (100 ms at least). Without --send it is a bridge: stdin
goes to the module and its answers to stdout, until stdin ends.

Only a listed module or an address that is not the network or broadcast address of one of the
PC's networks: 255.255.255.255, 0.0.0.0, loopback and multicast addresses are refused (exit
status 2) and nothing is sent. A module that answers a sweep from off the PC's network is
refused too: bring it to the PC's network first.

Exit status: 0 it answered (or the bridge ended); 1 no connection; 2 refused or usage error;
3 the module stayed silent (or port 2106 was busy for the sweep).

Examples:
  netvia-cli talk 00:1A:2B:3C:4D:5E --send "*IDN?" --eol crlf
  netvia-cli talk 192.168.10.50 --port 4001 --protocol udp --send-hex "01 03 00 00 00 01 84 0A" --hex
  printf 'R\r' | netvia-cli talk 192.168.10.50)");
    AddSerialOptions(*command, talk.serial);
    talk.textOption = command->add_option("--send", talk.text, "Text to send")->type_name("TEXT");
    talk.hexOption =
        command->add_option("--send-hex", talk.hex, "Bytes to send, as hex (\"01 03 00 00\")")
            ->type_name("HEX");
    // The names accepted here must match those LineEnding knows, as it turns an unknown one into
    // no line ending.
    command->add_option("--eol", talk.eol, "Line ending sent after the text")
        ->check(CLI::IsMember({"none", "cr", "lf", "crlf"}))
        ->capture_default_str();
    command->add_option("--wait", talk.waitMs, "How long to wait for the answer, in ms")
        ->type_name("MS")
        ->capture_default_str()
        ->check(CLI::Range(1, 3600000).description(""));
    command->add_flag("--hex", talk.hexOutput, "Print the answer as hex");
    return {command, [args] { return Talk(*args); }};
}

} // namespace netvia::cli
