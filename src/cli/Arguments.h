#pragma once
// The words of the command line, in UTF-8 on every platform. Windows hands main() its argv in the
// ANSI code page (Windows-1252 or 850), where "ção" is not UTF-8 and a character outside that
// page is lost; the words as typed are in the wide command line, converted here once.

#include <string>
#include <vector>

namespace netvia::cli {

class Arguments
{
public:
    Arguments(int argc, char **argv);
    Arguments(const Arguments &) = delete;
    Arguments &operator=(const Arguments &) = delete;

    int Count() const { return static_cast<int>(m_words.size()); }
    char **Values() { return m_pointers.data(); }

private:
    std::vector<std::string> m_words;
    std::vector<char *> m_pointers; // into m_words, then a null pointer as argv has
};

} // namespace netvia::cli
