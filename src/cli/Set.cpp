// netvia-cli set: changes one module's settings and waits until it confirms them.

#include "Answers.h"
#include "Session.h"
#include "Verdicts.h"
#include "inventory/Occupancy.h"

#include <span>

using namespace netvia;

namespace netvia::cli {

namespace {

// Registers the set subcommand and runs it: option texts become edits, edits applied to the
// settings a module answered with give the new settings, and these are sent and waited on.
// AddSetCommand binds the options to one shared SetArgs, which Set reads after parsing. Checks run
// from cheap to costly: the values by themselves, then against the sweep's answers, then against
// the PC's network, and only then is anything changed. Unchanged values and a dry run leave before
// the send. The engine's callback delivers the outcome while Set runs the session's loop, and the
// result document grows along the way until one of the exits prints it.
struct SetArgs
{
    Network network;
    std::string mac;
    // Per field of the field table, in its order: the option's text and the option.
    std::array<std::string, FieldCount> values;
    // Null until AddSetCommand registers the options. The option, not its text, tells whether the
    // user gave it.
    std::array<CLI::Option *, FieldCount> options{};
    bool dryRun = false;
    bool force = false;

    // The option's text, when given.
    std::optional<std::string_view> Given(SettingField field) const
    {
        // Finds the slot by field, so callers need not know the table's order. The view returned
        // points into values and is good as long as this SetArgs lives.
        for (std::size_t i = 0; i < options.size(); ++i) {
            if (Fields()[i].field == field && options[i] != nullptr && *options[i])
                return values[i];
        }
        return std::nullopt;
    }
};

// Two uppercase digits a byte with no separator: 0xA5 gives A (0xA5 >> 4 is 10) and then 5 (0xA5 &
// 15).
std::string Hex(std::span<const std::uint8_t> bytes)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string hex;
    for (const std::uint8_t b : bytes) {
        hex += Digits[b >> 4];
        hex += Digits[b & 15];
    }
    return hex;
}

int Set(const SetArgs &args)
{
    // Every value is checked before anything is sent.
    const auto mac = ParseMac("MAC", args.mac);
    SettingEdits edits;
    // Goes by the field table, so with several bad values the one reported follows the table's
    // order, not the command line's. A field without a case in the switch would be accepted and
    // dropped without a word, so a new field needs one here.
    for (const FieldInfo &info : Fields()) {
        const auto text = args.Given(info.field);
        if (!text)
            continue;
        const std::string_view option = info.option;
        switch (info.field) {
        case SettingField::Ip:
            edits.ip = ParseDotted(option, *text);
            break;
        case SettingField::Mask:
            edits.mask = ParseDotted(option, *text);
            break;
        case SettingField::Gateway:
            edits.gateway = ParseDotted(option, *text);
            break;
        case SettingField::Name:
            edits.name = ParseName(option, *text);
            break;
        case SettingField::ServerPort:
            edits.serverPort = ParseServerPort(option, *text);
            break;
        case SettingField::BaudRate:
            edits.baudRate = ParseBaudRate(option, *text);
            break;
        case SettingField::Protocol:
            edits.protocol = ParseProtocol(option, *text);
            break;
        case SettingField::Mac:
            edits.mac = ParseMac(option, *text);
            break;
        }
    }
    // No option was given. This differs from options that repeat the module's present values,
    // which end as "unchanged" after the sweep.
    if (edits.empty())
    {
        std::string options;
        for (const FieldInfo &info : Fields())
            options += (options.empty() ? "" : ", ") + std::string(info.option);
        throw UsageError("nothing to set: give at least one of " + options);
    }
    // What the given values are wrong in by themselves; the rest needs the module's own.
    if (edits.mask) {
        if (const auto finding = CheckMask(*edits.mask))
            throw ValueError("--mask", finding->message);
    }
    if (edits.mac) {
        if (const auto finding = CheckNewMac(*edits.mac))
            throw ValueError("--new-mac", finding->message);
    }
    if (edits.ip) {
        if (const auto finding = CheckHostAddress(*edits.ip))
            throw ValueError("--ip", finding->message);
        // The pair can be judged here only when both are given. With --ip alone the mask that
        // counts is the module's own, which is not known before the sweep.
        if (edits.mask) {
            if (const auto finding = CheckAddressInMask(*edits.ip, *edits.mask))
                throw ValueError("--ip", finding->message);
        }
    }

    Session session;
    // A value here means the session could not be used; it is the exit status to end with.
    if (const auto status = session.Open(args.network))
        return *status;
    DiscoveryEngine &engine = *session.engine;
    const milliseconds timeout(args.network.timeoutMs);
    Answers answers;
    // Attached before the first sweep, so that answers arriving while the module is looked for
    // count in the listing too.
    answers.Attach(engine);

    // The deadline is for this step alone. The listing and the confirmation below each start a new
    // one, so --timeout 2000 can mean about 6 seconds in all.
    const auto index = session.FindModule(mac, Clock::now() + timeout);
    if (!index) {
        Error("no module with MAC " + MacWithColons(mac) + " answered within " +
              std::to_string(timeout.count()) + " ms");
        return Failed;
    }
    // A copy: what the engine learns from later answers does not change the values that the edits
    // and the report start from.
    const ModuleSettings before = engine.Settings(*index);
    // The full settings, with the fields not given taken from the module. The command carries them
    // whole, not just the differences.
    const ModuleSettings after = ApplyEdits(before, edits);
    const auto changes = DifferingFields(before, after);

    // Every answer to the sweep is in before the values are judged: a clone answers late too.
    session.ListAll(Clock::now() + timeout);
    const std::vector<PcNetwork> pc = PcNetworksOf(QuobitUtils::ReadInterfaceList());
    const Listing listing{answers.Settings(), pc};
    // Comes before the network checks, so a change refused on the listing alone puts no address
    // probe on the segment.
    if (!ReportFindings(CheckChange(before, after, listing), args.force))
        return UsageStatus;
    // What the PC's network says about a new address: a host that is no module (a PC, a
    // printer) holding it, asked on the card the module answered on, as no sweep would find it;
    // an address the PC reaches by no network.
    std::vector<ValueFinding> network;
    if (auto off = CheckPcReach(before, after, QuobitUtils::ReadInterfaceList()))
        network.push_back(std::move(*off));
    if (auto holder = CheckAddressHolder(before, after, engine.Card(*index), listing))
        network.push_back(std::move(*holder));
    if (!ReportFindings(network, args.force))
        return UsageStatus;
    // Addressed by the MAC the module has now. With --new-mac the new one is inside after, and the
    // module does not answer to it yet.
    const ChangeCommand command{before.mac, after};
    // These bytes are for showing in a dry run; engine.Change below is given the command, not the
    // datagram.
    const ChangeDatagram datagram = EncodeChange(command);

    nlohmann::ordered_json result;
    result["schema"] = Schema;
    result["mac"] = MacWithColons(before.mac);
    // Both modules are rendered whole and the changed fields picked out by name below. FieldName
    // must therefore be a key of ModuleJson: operator[] on a const json does not add a missing
    // key.
    const auto beforeJson = ModuleJson({before, false});
    const auto afterJson = ModuleJson({after, false});
    result["changes"] = nlohmann::ordered_json::array();
    for (const SettingField field : changes) {
        const std::string key(FieldName(field));
        // A list of pairs that each begin with a string becomes a JSON object, so each change is
        // one object with field, before and after.
        result["changes"].push_back(
            {{"field", key}, {"before", beforeJson[key]}, {"after", afterJson[key]}});
    }
    // Left out with --json, where this text would mix with the document.
    if (!args.network.json) {
        Printf(stdout, "Module %s at %s (%s)\n", MacWithColons(before.mac).c_str(),
               DottedText(before.ip).c_str(), FieldText(before, SettingField::Name).c_str());
        for (const SettingField field : changes)
            Printf(stdout, "  %-10s  %s -> %s\n", std::string(FieldName(field)).c_str(),
                   FieldText(before, field).c_str(), FieldText(after, field).c_str());
    }
    // Captures the result by reference, so keys added further down, such as "change" or "module",
    // are in the document when an exit calls it.
    const auto finish = [&](std::string_view outcome, const std::string &line, int status) {
        return FinishWithOutcome(result, outcome, line, args.network.json, status);
    };

    // Tested before the dry run, so a dry run that would change nothing reports "unchanged" and
    // shows no datagram.
    if (changes.empty())
        return finish("unchanged", "The module has these values already; nothing sent.", Success);
    if (args.dryRun) {
        result["change"] = Hex(datagram);
        return finish("dry-run", "CHANGE (45 bytes): " + Hex(datagram) + "\nDry run: nothing sent.",
                      Success);
    }

    // Empty until the engine's callback fills it in, which is what the wait below tests.
    std::optional<ChangeReport> report;
    try {
        engine.Change(
            command, [&](const ChangeReport &r) { report = r; }, timeout);
    } catch (const std::exception &error) {
        Error(std::string("could not send the change: ") + error.what());
        return Failed;
    }
    session.progress.Show("Waiting for the module to confirm...");
    // The engine's own deadline ends the wait; the margin only guards against a lost timer.
    try {
        // With a timeout of 2000 ms this gives up after 7 seconds, well after the engine should
        // have reported silence itself.
        session.loop.RunUntil([&] { return report.has_value(); },
                              Clock::now() + timeout + std::chrono::seconds(5));
    } catch (const Stopped &) {
        session.progress.Clear();
        Error("the CHANGE was sent; stopped before the module confirmed it (discover shows "
              "its values)");
        // Passed on so that the program still ends with the signal's own status, 130 for SIGINT.
        // Only the message is added here, as the module may already have taken the values.
        throw;
    }
    session.progress.Clear();
    // The loop ran into the margin without a report, so nothing can be said about the module's
    // values.
    if (!report) {
        Error("the change was sent but its outcome never came");
        return Failed;
    }

    result["elapsedMs"] = report->elapsed.count();
    result["differing"] = nlohmann::ordered_json::array();
    for (const SettingField field : report->differing)
        result["differing"].push_back(FieldName(field));
    // Null when the module was not seen after the change. The test for an object below is needed
    // for that case, since erase on a null JSON value throws.
    result["module"] =
        report->lastSeen ? ModuleJson({*report->lastSeen, false}) : nlohmann::ordered_json(nullptr);
    if (result["module"].is_object()) {
        // Not judged for an answer to a change.
        result["module"].erase("onPcNetwork");
        result["module"].erase("interface");
    }
    switch (report->outcome) {
    case ChangeOutcome::Confirmed:
        return finish(OutcomeName(report->outcome),
                      "Confirmed: the module answers with the new values (after " +
                          std::to_string(report->elapsed.count()) + " ms).",
                      Success);
    // The loop below reads lastSeen without testing it: this outcome requires a last answer to
    // compare with.
    case ChangeOutcome::Different: {
        std::string line = "Not confirmed: the module answers with other values:";
        for (const SettingField field : report->differing)
            line += "\n  " + std::string(FieldName(field)) + " is " +
                    FieldText(*report->lastSeen, field) + ", asked " + FieldText(after, field);
        return finish(OutcomeName(report->outcome), line, Failed);
    }
    case ChangeOutcome::Silent:
        return finish(OutcomeName(report->outcome),
                      "Not confirmed: the module did not answer within " +
                          std::to_string(timeout.count()) + " ms.",
                      Failed);
    }
    // Reached only by an outcome without a case above; it counts as not confirmed.
    return Failed;
}

} // namespace

Command AddSetCommand(CLI::App &app)
{
    // Shared because the options write into it during parsing and the command reads it afterwards.
    // The lambda returned at the end holds a reference, so it outlives this function.
    auto args = std::make_shared<SetArgs>();
    SetArgs &set = *args;
    CLI::App *setCommand =
        app.add_subcommand("set", "Change a module's settings and wait until it confirms them");
    setCommand->footer(R"(The module is found by a sweep; each value is checked as the configuration
dialog checks it, and a refused value sends nothing (exit status 2). The fields that change are
printed before -> after, then the "CHANGE" goes out and the module is swept until it answers
with every new value (exit status 0), or --timeout passes: it answered with other values, or
not at all (exit status 1).

Refused, as a module given such a value is lost to its network (exit status 2): a mask that is
not contiguous, 0.0.0.0, or leaves no address for a host; an address in 0.0.0.0/8, loopback,
multicast or reserved, or the network or broadcast address of its mask; a port outside 1 to
65000 and the ports of the modules' own protocol (2102, 2103, 2106); a new MAC that is the
broadcast MAC, a multicast MAC or all zero. A gateway outside the new network, equal to the
module's address or to its network's broadcast address is a warning.
Refused unless --force, as two holders lose each other's traffic: an address held by another
listed module or by this PC, or by another host of the segment (a PC, a printer: asked with an
ARP probe on the card the module answered on), a new MAC held by another listed module, and
any change to a MAC that answers from more than one address (a cloned MAC: the "CHANGE" reaches
every device with it). An address on none of this PC's networks is a warning that says how to
reach the module again. A value the module has already is never a reason to refuse.

Examples:
  netvia-cli set 00:1A:2B:3C:4D:5E --ip 192.168.10.60 --mask 255.255.255.0
  netvia-cli set 001A2B3C4D5E --port 4001 --baud 57600 --protocol udp
  netvia-cli set 00-1A-2B-3C-4D-5E --name "Caldeira 2" --dry-run
  netvia-cli set 00:1A:2B:3C:4D:5E --new-mac 00:1A:2B:3C:4D:60 --json)");
    setCommand->add_option("MAC", set.mac, "The module's MAC address")->required();
    // Slot i of values and options must belong to Fields()[i], as Given looks a field up by that
    // index. The arrays have a fixed size, so the references handed to the parser stay valid.
    for (std::size_t i = 0; i < Fields().size(); ++i) {
        const FieldInfo &info = Fields()[i];
        // Only the placeholder shown in the help. Protocol is picked by field, as its kind is none
        // of the three named; the numeric fields fall through to N.
        const char *type = info.kind == FieldKind::Address ? "A.B.C.D"
                           : info.kind == FieldKind::Mac   ? "MAC"
                           : info.kind == FieldKind::Text  ? "TEXT"
                           : info.field == SettingField::Protocol ? "tcp|udp"
                                                                  : "N";
        set.options[i] =
            setCommand->add_option(std::string(info.option), set.values[i], std::string(info.help))
                ->type_name(type);
    }
    setCommand->add_flag("--dry-run", set.dryRun,
                         "Print the changes and the 45 bytes of the \"CHANGE\"; send nothing");
    setCommand->add_flag("--force", set.force,
                         "Send even when the new address is held by another listed module or "
                         "this PC, the new MAC by another listed module, or the MAC is cloned");
    setCommand->add_flag("--json", set.network.json, "Print the result as JSON");
    // From 1 ms to one hour. The empty description keeps the range out of the help text.
    setCommand
        ->add_option("--timeout", set.network.timeoutMs,
                     "How long to look for the module, then how long to wait for its "
                     "confirmation, in ms")
        ->type_name("MS")
        ->capture_default_str()
        ->check(CLI::Range(1, 3600000).description(""));
    AddNetworkOptions(*setCommand, set.network);
    return {setCommand, [args] { return Set(*args); }};
}

} // namespace netvia::cli
