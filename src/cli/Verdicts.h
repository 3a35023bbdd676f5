#pragma once
// How the command line words the checks' verdicts (inventory/Checks.h): a refusal is an error; a
// question is an error unless --force, then a warning; a warning is told and the command goes on.

#include "Console.h"
#include "inventory/Checks.h"
#include "inventory/Fields.h"

#include <string>
#include <vector>

namespace netvia::cli {

// The name a finding goes under: the option that gave the value, or what names the module.
inline std::string FindingSubject(const inventory::ValueFinding &finding)
{
    if (finding.fault == inventory::Fault::MacCloned)
        return "MAC";
    return std::string(inventory::Field(finding.field).option);
}

// Tells every finding on stderr, each under subject (by default its FindingSubject); returns
// whether the command may send.
inline bool ReportFindings(const std::vector<inventory::ValueFinding> &findings, bool force,
                           const std::string &subject = {})
{
    bool send = true;
    for (const inventory::ValueFinding &finding : findings) {
        const std::string line =
            (subject.empty() ? FindingSubject(finding) : subject) + ": " + finding.message;
        switch (finding.verdict) {
        case inventory::Verdict::Refuse:
            Error(line);
            send = false;
            break;
        case inventory::Verdict::Ask:
            if (force) {
                Warning(line + "; going ahead (--force)");
            } else {
                Error(line + " (--force sends it anyway)");
                send = false;
            }
            break;
        case inventory::Verdict::Warn:
            Warning(line);
            break;
        }
    }
    return send;
}

} // namespace netvia::cli
