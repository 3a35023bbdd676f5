/*
 * Settles and checks a provisioning plan before anything is sent: it fills in pool addresses,
 * compares the plan's values with each other, then compares them with the modules a sweep listed.
 * Findings are collected as PlanProblem records instead of stopping the run; only a malformed pool
 * range throws. Pool addresses are written into the entries' edits, so AssignPool has to run
 * before CheckPlan and the sweep checks if those addresses are to be judged like typed ones.
 * SweptModules keeps a reference to the plan and remembers entries by index, so the plan must
 * outlive it and its entries must not be added, removed or reordered meanwhile. Name repair
 * against spreadsheets also edits the entries in place, which leaves those indices valid.
 */
#include "Plan.h"

#include "Fields.h"
#include "Output.h"
#include "Values.h"
#include "netutil/Addresses.h"
#include "netutil/TextConv.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>

namespace netvia::inventory {
namespace {

// --- Address checks --------------------------------------------------------------------------

// The module's settings with the held value in place.
ModuleSettings ApplyEditsOf(const ModuleSettings &current, const HeldValue &held)
{
    // Only the one held field is replaced, so comparing the result with current tells whether the
    // module already has exactly that value.
    ModuleSettings next = current;
    switch (held.field) {
    case SettingField::Name:
        next.name = held.value.name;
        break;
    case SettingField::ServerPort:
        next.serverPort = held.value.serverPort;
        break;
    case SettingField::BaudRate:
        next.baudRate = held.value.baudRate;
        break;
    case SettingField::Protocol:
        next.protocol = held.value.protocol;
        break;
    default:
        break;
    }
    return next;
}

} // namespace

AddressRange ParseRange(std::string_view text)
{
    // The split is at the first dash; a second one stays in the right-hand part and is left for
    // ParseDotted to judge.
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos)
        throw ValueError("--pool", "'" + std::string(text) +
                                       "' is not a range FIRST-LAST (10.1.0.10-10.1.0.250)");
    AddressRange range;
    range.first = ParseDotted("--pool", text.substr(0, dash));
    range.last = ParseDotted("--pool", text.substr(dash + 1));
    if (ToNumber(range.first) > ToNumber(range.last))
        throw ValueError("--pool", "the range " + std::string(text) + " ends before it starts");
    return range;
}

void AssignPool(Plan &plan, const AddressRange &range, const std::vector<Ipv4> &avoid)
{
    // Pointers into plan.entries, valid because nothing here adds or removes entries.
    std::vector<PlanEntry *> waiting;
    // A set, so an address given both in avoid and in the plan is counted once when the free
    // addresses are worked out.
    std::set<std::uint32_t> taken;
    for (const Ipv4 &address : avoid)
        taken.insert(ToNumber(address));
    // Addresses from an earlier call are withdrawn before the taken ones are collected. Otherwise
    // they would count as explicit, and their entries would not take part in the new assignment.
    for (PlanEntry &entry : plan.entries) {
        if (entry.ipFromPool) {
            entry.edits.ip.reset(); // given again
            entry.ipFromPool = false;
        }
    }
    for (PlanEntry &entry : plan.entries) {
        // An entry whose ip was refused has its error already and gets no pool address in place of
        // the mistyped one.
        if (entry.edits.ip)
            taken.insert(ToNumber(*entry.edits.ip));
        else if (std::find(entry.refused.begin(), entry.refused.end(), "ip") == entry.refused.end())
            waiting.push_back(&entry);
    }
    // With nobody waiting, even a range that is fully taken is no problem.
    if (waiting.empty())
        return;
    // Sorting by MAC makes the result independent of the order of rows in the file; rows with the
    // same MAC keep their file order.
    std::stable_sort(waiting.begin(), waiting.end(), [](const PlanEntry *a, const PlanEntry *b) {
        return MacNumber(a->mac) < MacNumber(b->mac);
    });
    const std::uint32_t first = ToNumber(range.first);
    const std::uint32_t last = ToNumber(range.last);
    const std::uint64_t size = std::uint64_t(last) - first + 1;
    std::uint64_t takenInside = 0;
    for (const std::uint32_t address : taken)
        takenInside += address >= first && address <= last;
    if (size - takenInside < waiting.size()) {
        plan.problems.push_back(
            {0, 0,
             "--pool " + DottedText(range.first) + "-" + DottedText(range.last) + " holds " +
                 std::to_string(size) + (size == 1 ? " address" : " addresses") +
                 (takenInside
                      ? " (" + std::to_string(takenInside) +
                            " of them taken by the plan, this PC or modules outside the plan)"
                      : std::string()) +
                 ", too few for the " +
                 (waiting.size() == 1 ? std::string("module")
                                      : std::to_string(waiting.size()) + " modules") +
                 " without an ip"});
        return;
    }
    std::uint64_t next = first;
    for (PlanEntry *entry : waiting) {
        while (taken.count(static_cast<std::uint32_t>(next)))
            ++next;
        // Addresses handed out need not be added to taken, since next only grows.
        entry->edits.ip = ToOctets(static_cast<std::uint32_t>(next++));
        entry->ipFromPool = true;
    }
}

void CheckPlan(Plan &plan)
{
    // Every MAC, current or new, names one module of the plan.
    std::unordered_map<std::uint64_t, const PlanEntry *> macs;
    // Holds only addresses the plan itself sets; those the modules keep are compared in
    // SweptModules::Check.
    std::unordered_map<std::uint32_t, const PlanEntry *> addresses;
    const auto place = [&](const PlanEntry &other) {
        return plan.json ? "module " + std::to_string(other.index) + " (line " +
                               std::to_string(other.line) + ")"
                         : "line " + std::to_string(other.line);
    };
    // Current MACs all go in before any new one, so a new_mac that is the current MAC of a later
    // row is caught as well. emplace keeps the first holder, which is the entry the message points
    // to.
    for (const PlanEntry &entry : plan.entries) {
        const auto [at, fresh] = macs.emplace(MacNumber(entry.mac), &entry);
        if (!fresh)
            plan.problems.push_back(plan.About(entry, "MAC " + MacWithColons(entry.mac) +
                                                          " is planned already on " +
                                                          place(*at->second)));
    }
    for (const PlanEntry &entry : plan.entries) {
        // A new_mac equal to the entry's own MAC changes nothing and would otherwise collide with
        // the entry itself.
        if (!entry.edits.mac || *entry.edits.mac == entry.mac)
            continue;
        const auto [at, fresh] = macs.emplace(MacNumber(*entry.edits.mac), &entry);
        if (!fresh)
            plan.problems.push_back(plan.About(entry, "new_mac " + MacWithColons(*entry.edits.mac) +
                                                          " is planned already on " +
                                                          place(*at->second)));
    }

    for (const PlanEntry &entry : plan.entries) {
        const SettingEdits &e = entry.edits;
        if (e.ip) {
            const auto [at, fresh] = addresses.emplace(ToNumber(*e.ip), &entry);
            if (!fresh)
                plan.problems.push_back(plan.About(
                    entry, "ip " + DottedText(*e.ip) + (entry.ipFromPool ? " (from --pool)" : "") +
                               " is planned already on " + place(*at->second)));
        }
        // Every check the plan's own values allow, each reported: one mistake hides no other.
        const auto take = [&](const std::optional<ValueFinding> &finding) {
            // Returns true for a warning as well as an error, so callers learn that something was
            // found, not how serious it is.
            if (finding)
                plan.problems.push_back(
                    plan.About(entry, std::string(Field(finding->field).ansible) + " " +
                                          finding->message,
                               finding->warning()));
            return finding.has_value();
        };
        if (e.mac && *e.mac != entry.mac)
            take(CheckNewMac(*e.mac));
        const bool maskBad = e.mask && take(CheckMask(*e.mask));
        const bool hostBad = e.ip && take(CheckHostAddress(*e.ip));
        // The pair is judged only when each value passed by itself, so one bad mask is not
        // reported a second time through the address. Likewise the gateway is judged only once the
        // address fits its mask. An entry lacking ip or mask waits for the module's own values.
        if (e.ip && e.mask && !maskBad && !hostBad) {
            if (!take(CheckAddressInMask(*e.ip, *e.mask)) && e.gateway)
                take(CheckGateway(*e.gateway, *e.ip, *e.mask));
        }
    }
}

// found is moved into m_found first, and m_entryOf is sized from the member; this relies on
// m_found being declared before m_entryOf in the class.
SweptModules::SweptModules(const Plan &plan, std::vector<ModuleSettings> found,
                           std::vector<Ipv4> pcAddresses, std::vector<ModuleSettings> answers)
    : m_plan(plan)
    , m_found(std::move(found))
    , m_entryOf(m_found.size())
    , m_pc(std::move(pcAddresses))
    , m_answers(std::move(answers))
{
    // Pairs of key and index, so modules sharing a MAC or an address each keep their own place,
    // and sorting puts them side by side.
    for (std::size_t i = 0; i < m_found.size(); ++i) {
        m_byMac.emplace_back(MacNumber(m_found[i].mac), i);
        m_byIp.emplace_back(ToNumber(m_found[i].ip), i);
    }
    std::sort(m_byMac.begin(), m_byMac.end());
    std::sort(m_byIp.begin(), m_byIp.end());
    // Locate searches m_byMac, so this must come after the sort. Modules that no entry stands for
    // keep an empty m_entryOf, which Check reads as outside the plan.
    for (std::size_t e = 0; e < plan.entries.size(); ++e) {
        if (const auto module = Locate(plan.entries[e]))
            m_entryOf[*module] = e;
    }
}

std::optional<std::size_t> SweptModules::Find(const MacAddress &mac) const
{
    // Index 0 in the search pair sorts before or equal to any real index, so the result is the
    // first pair with this MAC: for (key, 1) and (key, 4) it is module 1.
    const std::uint64_t key = MacNumber(mac);
    const auto at = std::lower_bound(m_byMac.begin(), m_byMac.end(),
                                     std::pair<std::uint64_t, std::size_t>{key, 0});
    if (at == m_byMac.end() || at->first != key)
        return std::nullopt;
    return at->second;
}

std::optional<std::size_t> SweptModules::Locate(const PlanEntry &entry) const
{
    if (const auto module = Find(entry.mac))
        return module;
    return Find(entry.PlannedMac());
}

std::vector<PlanProblem> SweptModules::Check(std::size_t e) const
{
    std::vector<PlanProblem> problems;
    const PlanEntry &entry = m_plan.entries[e];
    const SettingEdits &edits = entry.edits;
    const auto module = Locate(entry);

    // Values the rules refuse pass where the module holds them already.
    for (const HeldValue &held : entry.held) {
        if (!module)
            continue; // judged when it answers
        const ModuleSettings &current = m_found[*module];
        // No differing field means the module already holds the refused value, so the plan would
        // not change it and the refusal is dropped.
        if (DifferingFields(current, ApplyEditsOf(current, held)).empty())
            continue;
        problems.push_back(m_plan.About(entry, held.message));
    }

    if (module) {
        // What the plan alone could not check, now that the module's own values are known: the
        // checks every front-end makes, less those CheckPlan made on the plan's values alone and
        // those about other holders, which know the plan's moves below.
        const ModuleSettings &current = m_found[*module];
        // The module's values fill what the plan leaves unset, so a plan giving only a mask is
        // judged with the address the module has now.
        const ModuleSettings planned = ApplyEdits(current, edits);
        // True means the finding is left out here, because it is reported elsewhere or does not
        // concern this step.
        const auto byPlanAlone = [&](const ValueFinding &finding) {
            switch (finding.fault) {
            case Fault::MaskNotContiguous:
            case Fault::MaskNoNetwork:
            case Fault::MaskNoHost:
            case Fault::PortZero:
            case Fault::PortRange:
            case Fault::PortReserved:
            case Fault::MacBroadcast:
            case Fault::MacMulticast:
            case Fault::MacZero:
            case Fault::IpHeld:
            case Fault::IpOfPc:
            case Fault::MacHeld:
            case Fault::IpHeldByHost:
            case Fault::IpOffPcNetworks:
                return true;
            case Fault::IpThisNetwork:
            case Fault::IpLoopback:
            case Fault::IpMulticast:
            case Fault::IpReserved:
                // Without an ip in the plan the finding is about the module's present address,
                // which CheckPlan never saw, so it is kept.
                return edits.ip.has_value();
            case Fault::IpNetwork:
            case Fault::IpBroadcast:
                return edits.ip && edits.mask;
            case Fault::GatewayOutside:
            case Fault::GatewayIsAddress:
            case Fault::GatewayIsBroadcast:
                return edits.ip && edits.mask && edits.gateway;
            case Fault::MacCloned:
                return false;
            }
            return false;
        };
        // When the caller passed no separate answers, the found modules serve as the listing.
        std::vector<ModuleSettings> answers = m_answers.empty() ? m_found : m_answers;
        const Listing listing{answers, {}};
        for (const ValueFinding &finding : CheckChange(current, planned, listing)) {
            // A cloned MAC matters only if the plan would change something; an entry that leaves
            // the module as it is passes.
            if (byPlanAlone(finding) || (finding.fault == Fault::MacCloned && planned == current))
                continue;
            const std::string_view key =
                finding.fault == Fault::MacCloned ? "mac" : Field(finding.field).ansible;
            PlanProblem problem = m_plan.About(entry, std::string(key) + " " + finding.message,
                                               finding.verdict == Verdict::Warn);
            // Warn gives a warning; other verdicts stay errors, and Ask also marks a conflict,
            // which the user may insist on.
            problem.conflict = finding.verdict == Verdict::Ask;
            problems.push_back(std::move(problem));
        }
    }

    // A module already at that address is left alone, since the plan does not move it there. The
    // check also covers entries whose module was not listed.
    if (edits.ip && !(module && m_found[*module].ip == *edits.ip) &&
        std::find(m_pc.begin(), m_pc.end(), *edits.ip) != m_pc.end()) {
        PlanProblem problem = m_plan.About(entry, "ip " + DottedText(*edits.ip) +
                                                      (entry.ipFromPool ? " (from --pool)" : "") +
                                                      " is this PC's address");
        problem.conflict = true;
        problems.push_back(std::move(problem));
    }
    if (edits.ip) {
        // A listed module that keeps this address: one the plan does not move.
        const std::uint32_t address = ToNumber(*edits.ip);
        // Starts at the first listed module with this address and walks all that share it,
        // stopping at the first one that stays, since one conflict per entry is enough.
        for (auto at = std::lower_bound(m_byIp.begin(), m_byIp.end(),
                                        std::pair<std::uint32_t, std::size_t>{address, 0});
             at != m_byIp.end() && at->first == address; ++at) {
            const std::size_t i = at->second;
            const ModuleSettings &other = m_found[i];
            if (module && i == *module)
                continue;
            if (!m_entryOf[i]) {
                problems.push_back(m_plan.About(
                    entry, "ip " + DottedText(*edits.ip) + " is held by " +
                               MacWithColons(other.mac) + ", which is not in the plan"));
                problems.back().conflict = true;
                break;
            }
            const PlanEntry &owner = m_plan.entries[*m_entryOf[i]];
            // An owner planned to move away frees the address, so two modules may swap: .10 to .11
            // and .11 to .10 gives no conflict here.
            if (!owner.edits.ip || *owner.edits.ip == other.ip) {
                problems.push_back(
                    m_plan.About(entry, "ip " + DottedText(*edits.ip) + " is held by " +
                                            MacWithColons(other.mac) +
                                            ", which the plan leaves at that address"));
                problems.back().conflict = true;
                break;
            }
        }
    }

    if (edits.mac && *edits.mac != entry.mac) {
        const auto holder = Find(*edits.mac);
        // Both MACs must have answered for this to be two modules. If only the new one did, Locate
        // takes it for this entry's module with the plan already applied.
        if (holder && Find(entry.mac)) {
            problems.push_back(m_plan.About(entry, "new_mac " + MacWithColons(*edits.mac) +
                                                       " is held by the module at " +
                                                       DottedText(m_found[*holder].ip)));
            problems.back().conflict = true;
        }
    }
    return problems;
}

namespace {

// The numbers a spreadsheet may read a text as: with either decimal mark, with either thousands
// separator, in scientific notation. None when it is no number.
std::vector<long double> Readings(std::string_view text)
{
    // One text can have several readings: "1.500" gives 1.5 from the plain form and 1500 with the
    // point as thousands separator.
    std::vector<long double> values;
    // The whole text is checked before std::stold, which by itself would accept a numeric prefix
    // such as "12abc" and words such as "inf" or "nan".
    const auto plain = [](const std::string &digits) -> std::optional<long double> {
        // digits: sign, digits, at most one '.', an exponent.
        if (digits.empty())
            return std::nullopt;
        std::size_t i = 0;
        if (digits[i] == '+' || digits[i] == '-')
            ++i;
        bool any = false, point = false;
        for (; i < digits.size() && digits[i] != 'e' && digits[i] != 'E'; ++i) {
            if (digits[i] == '.' && !point)
                point = true;
            else if (std::isdigit(static_cast<unsigned char>(digits[i])))
                any = true;
            else
                return std::nullopt;
        }
        // A sign or a point alone is no number, while "5." and ".5" are.
        if (!any)
            return std::nullopt;
        if (i < digits.size()) {
            std::size_t k = i + 1;
            if (k < digits.size() && (digits[k] == '+' || digits[k] == '-'))
                ++k;
            // An exponent needs a digit, so "1E" and "1E+" are refused.
            if (k == digits.size())
                return std::nullopt;
            for (; k < digits.size(); ++k) {
                if (!std::isdigit(static_cast<unsigned char>(digits[k])))
                    return std::nullopt;
            }
        }
        // A well-formed number can still be out of range for long double; std::stold then throws,
        // and the text counts as no number.
        try {
            return std::stold(digits);
        } catch (const std::exception &) {
            return std::nullopt;
        }
    };
    const std::string t(TrimSpaces(text));
    const auto take = [&](const std::string &candidate) {
        if (const auto value = plain(candidate))
            values.push_back(*value);
    };
    take(t); // 7.5, 1E3, 0012
    std::string comma = t;
    std::replace(comma.begin(), comma.end(), ',', '.');
    // Exactly one comma and no point, so "1,234.5" is left to the thousands step below.
    if (std::count(t.begin(), t.end(), ',') == 1 && t.find('.') == std::string::npos)
        take(comma); // 7,50 where the decimal mark is a comma
    // Thousands: 1.500 (pt-BR) or 1,500, optionally with decimals of the other mark.
    for (const char group : {'.', ','}) {
        // The other character is the decimal mark: for "1,234.5" the group is ',' and the mark
        // '.', whole is "1,234", and the result is "1234" plus ".5".
        const char mark = group == '.' ? ',' : '.';
        const std::size_t end = std::min(t.find(mark), t.size());
        const std::string whole = t.substr(0, end);
        if (whole.find(group) == std::string::npos)
            continue;
        bool grouped = true;
        std::size_t digits = 0;
        // Counts from the right, because every separator must have exactly three characters after
        // it: "1.50" is no thousands form. Whether they are digits is left to plain.
        for (std::size_t i = whole.size(); i-- > 0;) {
            if (whole[i] == group) {
                grouped &= digits == 3;
                digits = 0;
            } else {
                ++digits;
            }
        }
        // What stands before the first separator must be one to three characters long.
        if (!grouped || digits == 0 || digits > 3)
            continue;
        std::string joined;
        for (const char c : whole)
            if (c != group)
                joined += c;
        take(joined + (end < t.size() ? "." + t.substr(end + 1) : ""));
    }
    return values;
}

} // namespace

bool SpreadsheetMadeOf(std::string_view current, std::string_view planned)
{
    // The same text apart from outer spaces is no change, even when it reads as a number.
    if (TrimSpaces(current) == TrimSpaces(planned))
        return false;
    const auto from = Readings(current);
    const auto to = Readings(planned);
    // One matching pair of readings is enough: "1.500" against "1,5" matches on 1.5, and against
    // "1500" on 1500. The tolerance is relative, but at least 1e-9, to absorb rounding. A text
    // that is no number has no readings and never matches.
    for (const long double a : from) {
        for (const long double b : to) {
            if (a == b || std::fabs(a - b) <= 1e-9L * std::max(std::fabs(a), 1.0L))
                return true;
        }
    }
    return false;
}

void KeepSpreadsheetNames(Plan &plan, const SweptModules &swept, bool force)
{
    for (PlanEntry &entry : plan.entries) {
        const auto module = swept.Locate(entry);
        // The module's present name is needed for the comparison, so entries whose module was not
        // listed are passed over.
        if (!entry.edits.name || !module)
            continue;
        // Only the name is filled in, so that both names go through the same conversion and
        // trimming in NameUtf8 before they are compared.
        ModuleSettings planned;
        planned.name = *entry.edits.name;
        const std::string now = NameUtf8(swept.Found()[*module]);
        const std::string asked = NameUtf8(planned);
        if (!SpreadsheetMadeOf(now, asked))
            continue;
        std::string message = "name '" + asked + "' is what a spreadsheet makes of the module's "
                              "name '" + now + "' read as a number";
        if (force) {
            message += "; renamed anyway (--force)";
        } else {
            message += "; the name is kept (--force renames it)";
            // Unsetting the edit is what keeps the name; code that reads the entry's edits
            // afterwards sees no rename.
            entry.edits.name.reset();
        }
        plan.problems.push_back(plan.About(entry, message, true));
    }
}

bool NeedsTheModules(const Plan &plan)
{
    // A held value counts even without edits, because only the module can tell whether it already
    // has that value.
    return std::any_of(plan.entries.begin(), plan.entries.end(), [](const PlanEntry &entry) {
        return !entry.edits.empty() || !entry.held.empty();
    });
}

void SweptModules::CheckAll(Plan &plan) const
{
    // Check reads the plan given to the constructor, so the plan passed here must have the same
    // entries in the same order. Each call appends its findings, so a second call would report
    // them twice.
    for (std::size_t e = 0; e < plan.entries.size(); ++e) {
        auto problems = Check(e);
        plan.problems.insert(plan.problems.end(), problems.begin(), problems.end());
    }
}

} // namespace netvia::inventory
