/*
 * Turns the outcomes of an apply run into JSON documents and console text, leaving the outcomes
 * unchanged and the writing out to the caller. Both dry-run forms sort the modules through Group
 * and take their counts from its three lists. For a real run, ApplySummary and ApplyText count
 * states through CountOf, so document and text agree. ApplyDocument takes its summary ready made,
 * so ApplySummary has to run before it. Outcomes are held by plain pointers: they must outlive the
 * call, and each needs its entry set.
 */
#include "inventory/ApplyReport.h"

#include "inventory/Output.h"
#include "netutil/Addresses.h"

#include <algorithm>
#include <cstdio>

namespace netvia::inventory {

namespace {

// Characters, not bytes: every text here is valid UTF-8.
std::size_t Width(std::string_view text)
{
    // A UTF-8 continuation byte has the form 10xxxxxx, so counting the other bytes counts code
    // points: "São" is four bytes but gives 3.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// Works in two passes, since no cell can be padded until the widest one of its column is known.
std::string Aligned(const std::vector<std::vector<std::string>> &cells)
{
    std::vector<std::size_t> widths;
    for (const auto &row : cells) {
        // The table only grows here, with new columns starting at 0, so rows may differ in length.
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], Width(row[c]));
    }
    std::string text;
    for (const auto &row : cells) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (c > 0)
                line += "  ";
            // Padding goes by Width, because size() would pad accented names too little. The
            // subtraction cannot wrap: the first pass made widths[c] at least as wide as this
            // cell.
            line += row[c] + std::string(widths[c] - Width(row[c]), ' ');
        }
        // Padding after the last cell is dropped, and with an empty last cell the separator before
        // it goes too.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        text += line + "\n";
    }
    return text;
}

std::string Seconds(std::chrono::steady_clock::duration d)
{
    // One decimal is kept, rounded by snprintf: 1260 ms reads "1.3 s".
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(d).count());
    return text;
}

std::string LineOf(const ApplyOutcome &m)
{
    return "line " + std::to_string(m.entry->line);
}

struct DryRunGroups
{
    ApplyOutcomes changing, already, absent;
};

DryRunGroups Group(const ApplyOutcomes &modules)
{
    // Absent is tested before already, so a module lands in exactly one list and the three sizes
    // add up to modules.size(). Each list keeps the order of the input.
    DryRunGroups groups;
    for (const ApplyOutcome *module : modules) {
        if (module->state == ApplyState::Absent)
            groups.absent.push_back(module);
        else if (module->already)
            groups.already.push_back(module);
        else
            groups.changing.push_back(module);
    }
    return groups;
}

std::size_t CountOf(const ApplyOutcomes &modules, ApplyState state)
{
    return static_cast<std::size_t>(std::count_if(
        modules.begin(), modules.end(), [state](const ApplyOutcome *m) { return m->state == state; }));
}

} // namespace

std::string_view ApplyStateName(ApplyState state)
{
    // There is no default label, which lets a compiler warn when a new state has no name here. The
    // "?" after the switch is reached only by a value outside the enumeration.
    switch (state) {
    case ApplyState::Planned:
        return "planned";
    case ApplyState::Sent:
        return "sent";
    case ApplyState::Confirmed:
        return "confirmed";
    case ApplyState::Different:
        return "different";
    case ApplyState::Silent:
        return "silent";
    case ApplyState::Absent:
        return "absent";
    case ApplyState::Refused:
        return "refused";
    }
    return "?";
}

std::string Counted(std::size_t n, std::string_view one, std::string_view many)
{
    // Only exactly 1 takes the singular, so zero reads "0 modules".
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

nlohmann::ordered_json ChangeSettingsJson(const ModuleSettings &settings)
{
    // Erasing a key that is not there does nothing, so a key renamed in ModuleJson would stay in
    // this output without any error.
    nlohmann::ordered_json json = ModuleJson({settings, false});
    json.erase("firmware");
    json.erase("onPcNetwork");
    json.erase("interface");
    json.erase("duplicate");
    return json;
}

nlohmann::ordered_json DryRunDocument(const std::string &plan, const ApplyOutcomes &modules)
{
    // The groups serve only the summary; the modules themselves are listed in the order given.
    const DryRunGroups groups = Group(modules);
    nlohmann::ordered_json report;
    report["schema"] = Schema;
    report["plan"] = plan;
    report["dryRun"] = true;
    report["modules"] = nlohmann::ordered_json::array();
    for (const ApplyOutcome *module : modules) {
        nlohmann::ordered_json m;
        m["line"] = module->entry->line;
        m["mac"] = MacWithColons(module->entry->mac);
        // The word comes from Absent and the already flag, not from ApplyStateName: a module that
        // already holds its values reads "confirmed" although nothing was sent.
        m["state"] = module->state == ApplyState::Absent ? "absent"
                     : module->already                   ? "confirmed"
                                                         : "planned";
        m["already"] = module->already;
        // An absent module has no settings to compare, so it gets no "changes" key at all, rather
        // than an empty array.
        if (module->state != ApplyState::Absent) {
            const auto before = ChangeSettingsJson(module->before);
            const auto after = ChangeSettingsJson(module->planned);
            m["changes"] = nlohmann::ordered_json::array();
            for (const SettingField field : DifferingFields(module->before, module->planned)) {
                // The field's name doubles as the key into both objects. They are const, and
                // reading a missing key from a const object is undefined, so every name
                // DifferingFields can lead to must be a key that ChangeSettingsJson keeps.
                const std::string key(FieldName(field));
                m["changes"].push_back(
                    {{"field", key}, {"before", before[key]}, {"after", after[key]}});
            }
        }
        report["modules"].push_back(m);
    }
    // "planned" is the whole plan and equals the other three together: 10 planned may be 6 to
    // change, 3 already and 1 absent.
    report["summary"] = {{"planned", modules.size()},
                         {"change", groups.changing.size()},
                         {"already", groups.already.size()},
                         {"absent", groups.absent.size()}};
    return report;
}

std::string DryRunText(const std::string &plan, const ApplyOutcomes &modules)
{
    const DryRunGroups groups = Group(modules);
    std::string out = "Plan " + plan + ": " + Counted(modules.size(), "module", "modules") + ", " +
                      std::to_string(modules.size() - groups.absent.size()) + " found.\n";
    // A module is headed by the MAC and address it has now, even when the plan changes them; the
    // new values appear in the rows below.
    for (const ApplyOutcome *m : groups.changing) {
        out += MacWithColons(m->before.mac) + " (" + LineOf(*m) + ") at " +
               DottedText(m->before.ip) + "\n";
        for (const SettingField field : DifferingFields(m->before, m->planned)) {
            char row[256];
            // Names are padded to 10 columns so the old values line up. The temporary strings
            // behind the c_str pointers live until the call returns.
            std::snprintf(
                row, sizeof row, "  %-10s  %s -> %s\n", std::string(FieldName(field)).c_str(),
                FieldText(m->before, field).c_str(), FieldText(m->planned, field).c_str());
            out += row;
        }
    }
    if (!groups.already.empty()) {
        out += "Already as planned (" + std::to_string(groups.already.size()) + "):\n";
        for (const ApplyOutcome *m : groups.already)
            out += "  " + MacWithColons(m->before.mac) + " (" + LineOf(*m) + ") at " +
                   DottedText(m->before.ip) + "\n";
    }
    if (!groups.absent.empty()) {
        out += "Not found (" + std::to_string(groups.absent.size()) + "):\n";
        // No answer was recorded for these, so the MAC comes from the plan's entry instead of
        // before.
        for (const ApplyOutcome *m : groups.absent)
            out += "  " + MacWithColons(m->entry->mac) + " (" + LineOf(*m) + ")\n";
    }
    out += "Dry run: " + Counted(groups.changing.size(), "module", "modules") +
           " would get a CHANGE; nothing sent.\n";
    return out;
}

nlohmann::ordered_json ApplySummary(const ApplyOutcomes &modules, const ApplyTotals &totals)
{
    // Counted by the flag and not by a state, so this number overlaps the state counts and must
    // not be added to them.
    const std::size_t already = static_cast<std::size_t>(std::count_if(
        modules.begin(), modules.end(), [](const ApplyOutcome *m) { return m->already; }));
    nlohmann::ordered_json summary;
    summary["planned"] = modules.size();
    summary["confirmed"] = CountOf(modules, ApplyState::Confirmed);
    summary["already"] = already;
    summary["different"] = CountOf(modules, ApplyState::Different);
    summary["silent"] = CountOf(modules, ApplyState::Silent);
    summary["absent"] = CountOf(modules, ApplyState::Absent);
    summary["refused"] = CountOf(modules, ApplyState::Refused);
    // A module still Planned when the run ends never had its "CHANGE" sent, hence the key. One
    // left in Sent appears in none of these counts, so they add up to "planned" only when no
    // module is in that state.
    summary["notSent"] = CountOf(modules, ApplyState::Planned);
    summary["changesSent"] = totals.changesSent;
    summary["sweeps"] = totals.sweeps;
    // The cast drops the fraction: 1999.9 ms becomes 1999.
    summary["elapsedMs"] =
        std::chrono::duration_cast<std::chrono::milliseconds>(totals.elapsed).count();
    return summary;
}

nlohmann::ordered_json ApplyDocument(const std::string &plan, const std::string &journal,
                                     const ApplyOutcomes &modules,
                                     const nlohmann::ordered_json &summary)
{
    nlohmann::ordered_json report;
    report["schema"] = Schema;
    report["plan"] = plan;
    report["journal"] = journal;
    report["modules"] = nlohmann::ordered_json::array();
    for (const ApplyOutcome *module : modules) {
        nlohmann::ordered_json m;
        m["line"] = module->entry->line;
        m["mac"] = MacWithColons(module->entry->mac);
        m["state"] = ApplyStateName(module->state);
        m["already"] = module->already;
        m["changes"] = module->sends;
        // With 1 sent now and 2 recorded earlier, "changes" is 1 and "changesInAll" is 3.
        m["changesInAll"] = module->sends + module->earlierSends;
        // A default-built json is null, so the key is present even for a module that was not
        // found.
        m["planned"] =
            module->found ? ChangeSettingsJson(module->planned) : nlohmann::ordered_json();
        // Falls back in steps: the latest counted answer, else the settings as found, else null.
        m["seen"] = module->seen    ? ChangeSettingsJson(*module->seen)
                    : module->found ? ChangeSettingsJson(module->before)
                                    : nlohmann::ordered_json();
        m["differing"] = nlohmann::ordered_json::array();
        // The array stays empty unless the state is Different and there is an answer to compare
        // with the plan.
        if (module->seen && module->state == ApplyState::Different) {
            for (const SettingField field : DifferingFields(*module->seen, module->planned))
                m["differing"].push_back(FieldName(field));
        }
        m["detail"] = module->detail;
        report["modules"].push_back(m);
    }
    report["summary"] = summary;
    return report;
}

std::string ApplyText(const ApplyOutcomes &modules, const ApplyTotals &totals)
{
    // The headings are an ordinary row, so they count towards the column widths.
    std::vector<std::vector<std::string>> cells = {
        {"Line", "MAC", "IP", "Name", "State", "CHANGEs", "Detail"}};
    std::size_t already = 0;
    for (const ApplyOutcome *module : modules) {
        already += module->already;
        const bool known = module->found;
        const PlanEntry &entry = *module->entry;
        // A found module is shown with the values it is meant to end up with. Otherwise only the
        // plan is known: its MAC, its address if the plan sets one, and "-" for the rest.
        cells.push_back({std::to_string(entry.line),
                         MacWithColons(known ? module->planned.mac : entry.PlannedMac()),
                         known ? DottedText(module->planned.ip)
                               : (entry.edits.ip ? DottedText(*entry.edits.ip) : "-"),
                         known ? NameUtf8(module->planned) : "-",
                         std::string(ApplyStateName(module->state)),
                         std::to_string(module->sends), module->detail});
    }
    const auto count = [&](ApplyState s) { return std::to_string(CountOf(modules, s)); };
    std::string line = "Summary: " + std::to_string(modules.size()) + " planned, " +
                       count(ApplyState::Confirmed) + " confirmed (" + std::to_string(already) +
                       " already as planned), " + count(ApplyState::Different) + " different, " +
                       count(ApplyState::Silent) + " silent, " + count(ApplyState::Absent) +
                       " absent";
    // Refused and unsent modules are mentioned only when there are some, unlike the counts above,
    // which are shown even at zero.
    if (CountOf(modules, ApplyState::Refused))
        line += ", " + count(ApplyState::Refused) + " refused";
    if (CountOf(modules, ApplyState::Planned))
        line += ", " + count(ApplyState::Planned) + " not sent";
    line += "; " + Counted(totals.changesSent, "CHANGE", "CHANGEs") + " sent, " +
            Counted(totals.sweeps, "sweep", "sweeps") + ", " + Seconds(totals.elapsed) + ".\n";
    // The summary is added after alignment; as a table row its length would stretch the first
    // column.
    return Aligned(cells) + line;
}

} // namespace netvia::inventory
