#pragma once
// Reading CSV back as RFC 4180 has it, for checking what netvia-cli writes.

#include <string>
#include <vector>

namespace netvia::test {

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

} // namespace netvia::test
