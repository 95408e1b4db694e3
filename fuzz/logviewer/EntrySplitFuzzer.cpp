/*
 * Splits any bytes as one log entry and traps when a field outgrows the split's bounded working
 * copy (the description may carry one tab indent more); then checks the fields and reads a leading
 * integer.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Logging/LogEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const scentra::LogEntryFields fields = scentra::SplitEntry(text);
    // Every field comes from a working copy of at most 1023 characters.
    if (fields.timestamp.size() > 1023 ||
        fields.description.size() > 1023 + scentra::kTabIndent.size()) {
        __builtin_trap();
    }
    static_cast<void>(scentra::IsWellFormed(fields));
    static_cast<void>(scentra::LeadingInt(text, true));
    return 0;
}
