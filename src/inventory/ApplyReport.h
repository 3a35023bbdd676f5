#pragma once
// What an apply run tells: each planned module's outcome and the run's totals, written as the dry
// run's and the run's text and JSON documents. The run itself (sweeps, "CHANGE"s, the journal)
// is the command's; this is only what it reports.

#include "inventory/Plan.h"
#include "protocol/Datagram.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace netvia::inventory {

enum class ApplyState { Planned, Sent, Confirmed, Different, Silent, Absent, Refused };

std::string_view ApplyStateName(ApplyState state);

// One module of the plan, as the run leaves it.
struct ApplyOutcome
{
    const PlanEntry *entry = nullptr;
    ApplyState state = ApplyState::Absent;
    bool already = false;               // held its planned values when found
    bool found = false;                 // answered the run's sweeps
    ModuleSettings before;              // as found
    ModuleSettings planned;             // before, with the plan's values
    std::optional<ModuleSettings> seen; // its latest answer that counted after its "CHANGE"
    std::size_t earlierSends = 0;       // "CHANGE"s earlier runs recorded
    std::size_t sends = 0;              // sent by this run
    std::string detail;
};

using ApplyOutcomes = std::vector<const ApplyOutcome *>;

struct ApplyTotals
{
    std::size_t changesSent = 0;
    std::size_t sweeps = 0;
    std::chrono::steady_clock::duration elapsed{};
};

// "1 CHANGE", "3 CHANGEs".
std::string Counted(std::size_t n, std::string_view one, std::string_view many);

// A module's settings in the journal and the JSON report: as discover writes them, without what a
// "CHANGE" does not set.
nlohmann::ordered_json ChangeSettingsJson(const ModuleSettings &settings);

// The dry run: what each module found would get, as a document or as text.
nlohmann::ordered_json DryRunDocument(const std::string &plan, const ApplyOutcomes &modules);
std::string DryRunText(const std::string &plan, const ApplyOutcomes &modules);

// The run's counts, for the journal's end and the report.
nlohmann::ordered_json ApplySummary(const ApplyOutcomes &modules, const ApplyTotals &totals);
// The run's report: a document, or a table and a summary line.
nlohmann::ordered_json ApplyDocument(const std::string &plan, const std::string &journal,
                                     const ApplyOutcomes &modules,
                                     const nlohmann::ordered_json &summary);
std::string ApplyText(const ApplyOutcomes &modules, const ApplyTotals &totals);

} // namespace netvia::inventory
