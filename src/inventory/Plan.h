#pragma once
// A provisioning plan: which module (by MAC) gets which settings. Read from CSV (a header row,
// "mac" plus any of ip, mask, gateway, name, port, baud, protocol, new_mac; an empty cell keeps
// the module's value) or from the JSON that `discover --json` writes, so a saved inventory is a
// plan that restores it. Every value is checked by the configuration dialog's rules (Values.h)
// and every finding keeps the place in the file it came from.

#include "Values.h"
#include "protocol/Datagram.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace netvia::inventory {

using MacAddress = std::array<std::uint8_t, 6>;
using Ipv4 = std::array<std::uint8_t, 4>;

// An error (nothing may be sent) or a warning about a plan.
struct PlanProblem
{
    std::size_t line = 0;   // 0: about the plan as a whole or an option
    std::size_t module = 0; // a JSON plan's module, from 1; 0 otherwise
    std::string message;
    bool warning = false;
    // An address or MAC another module or the PC holds: refused unless the user insists.
    bool conflict = false;
};

// A value the rules refuse that the plan may still give when the module holds it already (an
// inventory written by discover restores a module as it was): judged once the module is found.
struct HeldValue
{
    SettingField field;
    ModuleSettings value; // the field's member holds the value
    std::string message;  // the refusal, when the module holds another value
};

// One module of the plan.
struct PlanEntry
{
    std::size_t line = 0;  // where its row or object starts in the file
    std::size_t index = 0; // its place in the plan, from 1
    MacAddress mac{};      // the module's MAC now
    SettingEdits edits;    // what the plan sets; unset members keep the module's value
    bool ipFromPool = false;
    // Columns whose value was refused (an error each); the others are still checked.
    std::vector<std::string> refused;
    std::vector<HeldValue> held;
    // The site the row is for (a central plan's "site" column, read when asked); empty otherwise.
    std::string site;

    // The MAC the module has once the plan is applied.
    MacAddress PlannedMac() const { return edits.mac ? *edits.mac : mac; }
};

struct Plan
{
    std::string path;
    bool json = false;
    std::vector<PlanEntry> entries;
    std::vector<PlanProblem> problems;

    bool HasErrors() const;
    // A problem about an entry, at its place.
    PlanProblem About(const PlanEntry &entry, std::string message, bool warning = false) const;
    // The problems sorted by line, each as one line: "PLAN:LINE: error: ..." (a JSON plan's
    // module: "PLAN:LINE: module N: error: ..."; the plan as a whole: "PLAN: error: ...").
    std::vector<std::string> Report() const;
};

// Reads a plan (JSON when its first character other than white space is '{' or '['), checking
// its columns and every value. A value that is refused becomes a problem; the entry keeps the
// others, so that every mistake of the file is reported in one go. With siteColumn, a central
// plan's "site" column (and an inventory's "duplicate") is read too.
Plan ReadPlan(const std::string &path, std::string_view text, bool siteColumn = false);

// An address range "FIRST-LAST" (--pool).
struct AddressRange
{
    Ipv4 first{};
    Ipv4 last{};
};
// Throws ValueError("--pool", ...) when the text is not two addresses, the first not above the
// last.
AddressRange ParseRange(std::string_view text);

// Gives the entries without an address one each from the range, in the order of their MACs,
// skipping addresses the plan gives explicitly. The assignment depends on the plan alone, so a
// run that is repeated assigns the same addresses. Too small a range is a problem.
// Addresses in avoid (the PC's, those of listed modules outside the plan) are skipped too.
// Addresses given by an earlier call are given again.
void AssignPool(Plan &plan, const AddressRange &range, const std::vector<Ipv4> &avoid = {});

// Checks that need only the plan: a MAC (current or new) planned twice, an address planned
// twice, a mask that is not contiguous or leaves no host address, an address that is the
// network or broadcast address of its mask, a gateway outside the module's new network
// (a warning). Masks and addresses the plan leaves to the module are checked by CheckFound.
void CheckPlan(Plan &plan);

// The modules a sweep listed, seen against a plan: which module each entry stands for, and the
// checks that need the modules' current values.
class SweptModules
{
public:
    // pcAddresses: the PC's own, which no module may be given.
    // answers: every answer the sweep listed, a cloned MAC's from each address (Checks.h).
    SweptModules(const Plan &plan, std::vector<ModuleSettings> found,
                 std::vector<Ipv4> pcAddresses = {}, std::vector<ModuleSettings> answers = {});

    const std::vector<ModuleSettings> &Found() const { return m_found; }
    // The listed module the entry stands for: the one with its current MAC, or, when that one
    // did not answer, the one with its planned new MAC (a plan applied before).
    std::optional<std::size_t> Locate(const PlanEntry &entry) const;
    std::optional<std::size_t> Find(const MacAddress &mac) const;

    // For one entry: the address checks of CheckPlan on the values its module will have (those
    // that the plan alone could not tell); an address the plan gives that a listed module keeps
    // (not in the plan, or planned to stay where it is); a new MAC held by another listed module.
    // Entries whose module was not listed get the last two.
    std::vector<PlanProblem> Check(std::size_t entry) const;
    // Check for every entry, added to the plan.
    void CheckAll(Plan &plan) const;

private:
    const Plan &m_plan;
    std::vector<ModuleSettings> m_found;
    std::vector<std::pair<std::uint64_t, std::size_t>> m_byMac; // sorted by MAC
    std::vector<std::pair<std::uint32_t, std::size_t>> m_byIp;  // sorted by address
    std::vector<std::optional<std::size_t>> m_entryOf;          // per found module
    std::vector<Ipv4> m_pc;
    std::vector<ModuleSettings> m_answers;
};

// Whether planned is what a spreadsheet makes of current when it takes it for a number: "0012"
// -> "12", "1.500" -> "1500" or "1,5", "7,50" -> "7.5", "1E3" -> "1000".
bool SpreadsheetMadeOf(std::string_view current, std::string_view planned);
// Entries whose planned name is what a spreadsheet made of their module's current name: a
// warning each, and the current name is kept, unless force.
void KeepSpreadsheetNames(Plan &plan, const SweptModules &swept, bool force);

// Whether a plan's checks need the modules' current values: an entry that sets anything. A plan
// whose mistakes leave no such entry is refused without a sweep.
bool NeedsTheModules(const Plan &plan);

} // namespace netvia::inventory
