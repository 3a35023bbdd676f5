#pragma once
// What the command line tests share: the program's path, reading its CSV back, and parsing the
// simulator's log.

#include "Lab.h"
#include "Process.h"

#include <sstream>
#include <string>
#include <vector>

namespace netvia::test {

inline std::string CliPath()
{
    return NETVIA_CLI_PATH;
}

// netvia-cli with these arguments in the lab's PC namespace, run to its end.
inline ProcessResult RunCli(const Lab &lab, std::vector<std::string> args,
                            std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    args.insert(args.begin(), CliPath());
    return RunProcess(lab.PcNamespace(), args, lab.Directory(), timeout);
}

// RFC 4180: fields separated by commas, records by CRLF; a quoted field may hold commas,
// quotes (doubled), line breaks and any other byte.
inline std::vector<std::vector<std::string>> ReadCsv(const std::string &text, bool *wellFormed)
{
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    bool quoted = false;
    bool ok = true;
    std::size_t i = 0;
    const auto endField = [&] {
        record.push_back(field);
        field.clear();
    };
    while (i < text.size()) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                i += 2;
            } else if (c == '"') {
                quoted = false;
                ++i;
                if (i < text.size() && text[i] != ',' && text[i] != '\r')
                    ok = false; // text after a closing quote
            } else {
                field += c;
                ++i;
            }
        } else if (c == '"' && field.empty()) {
            quoted = true;
            ++i;
        } else if (c == ',') {
            endField();
            ++i;
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            endField();
            records.push_back(std::move(record));
            record.clear();
            i += 2;
        } else {
            if (c == '"' || c == '\n' || c == '\r')
                ok = false; // must have been quoted
            field += c;
            ++i;
        }
    }
    if (quoted || !field.empty() || !record.empty())
        ok = false; // the last record must end with CRLF
    if (wellFormed)
        *wellFormed = ok;
    return records;
}

// One line of a simulator's log.
struct Received
{
    double time = 0;
    std::string source;
    std::string destination;
    std::string hex;
};

inline std::vector<Received> ParseLog(const std::vector<std::string> &lines)
{
    std::vector<Received> out;
    for (const auto &line : lines) {
        std::istringstream in(line);
        Received r;
        in >> r.time >> r.source >> r.destination >> r.hex;
        out.push_back(r);
    }
    return out;
}

inline constexpr const char *ChangeHexPrefix = "4348414E4745"; // "CHANGE"
inline constexpr const char *SetupHex = "5345545550";

} // namespace netvia::test
