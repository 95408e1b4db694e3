#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace scentra {

// An entry is one line of text: a timestamp (no spaces), one or more spaces, the source number,
// one space, and the description up to the end of the line.
//
// The split works on a copy of at most kEntryWorkingSize - 1 characters of the text, which ends
// at its first NUL; longer entries (only a live channel with wide slots can hold them) are cut.
inline constexpr std::size_t kEntryWorkingSize = 1024;

// The ten spaces put in front of a description that holds a tab.
inline constexpr std::string_view kTabIndent = "          ";

struct LogEntryFields {
    std::string timestamp;    // empty when the text holds nothing but spaces
    int source = 0;           // 0 when absent or not a number
    std::string description;  // empty when absent
};

// Splits `text` into `out`, reusing its storage (the grid splits every entry of a log).
void SplitEntry(std::string_view text, LogEntryFields& out);
LogEntryFields SplitEntry(std::string_view text);

// A well-formed entry has a timestamp of at least three characters.
inline bool IsWellFormed(const LogEntryFields& fields) {
    return fields.timestamp.size() >= 3;
}

// Decimal value of the leading digits of `text` after an optional sign; 0 when there are no
// digits; what follows the digits is ignored. Values beyond the int range saturate, so no text
// can wrap round into a small number. With `skipBlanks`, leading spaces and tabs are skipped first.
int LeadingInt(std::string_view text, bool skipBlanks = false);

}  // namespace scentra
