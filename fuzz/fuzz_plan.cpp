// The plan reader on any file: CSV with any separator and encoding, or JSON, then the checks
// that need only the plan.
//
// Input: the file's bytes.

#include "FuzzInput.h"

#include "inventory/Plan.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace netvia::inventory;
using netvia::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    Plan plan = ReadPlan("plan", text);
    CheckPlan(plan);
    for (const PlanEntry &entry : plan.entries) {
        Check(entry.line >= 1, "an entry without its line");
        if (entry.edits.serverPort)
            Check(!CheckPort(*entry.edits.serverPort), "a refused port read as a value");
    }
    for (const std::string &line : plan.Report())
        Check(line.find('\n') == std::string::npos, "a report line holds a line break");
    return 0;
}
