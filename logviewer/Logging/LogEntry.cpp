#include "Logging/LogEntry.h"

#include <cstring>

#include "platform/LeadingInt.h"

namespace scentra {

int LeadingInt(std::string_view text, bool skipBlanks) {
    return platform::LeadingInt(text, skipBlanks ? " \t" : "");
}

void SplitEntry(std::string_view text, LogEntryFields& out) {
    // The working copy: up to the first NUL, at most kEntryWorkingSize - 1 characters.
    if (const void* nul = std::memchr(text.data(), '\0', text.size())) {
        text =
            text.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - text.data()));
    }
    text = text.substr(0, kEntryWorkingSize - 1);

    out.timestamp.clear();
    out.source = 0;
    out.description.clear();

    // Fields are short: plain loops beat a library search call per field.
    const std::size_t end = text.size();
    const auto spaceFrom = [&](std::size_t from) {
        while (from < end && text[from] != ' ') {
            ++from;
        }
        return from;
    };
    std::size_t i = 0;
    while (i < end && text[i] == ' ') {
        ++i;
    }
    std::size_t fieldEnd = spaceFrom(i);
    out.timestamp.assign(text.substr(i, fieldEnd - i));

    i = fieldEnd;
    while (i < end && text[i] == ' ') {
        ++i;
    }
    if (i == end) {
        return;  // no source field
    }
    fieldEnd = spaceFrom(i);
    out.source = LeadingInt(text.substr(i, fieldEnd - i));
    if (fieldEnd == end) {
        return;  // the source ends the text: no description
    }

    i = fieldEnd + 1;  // only the one space that ended the source belongs to no field
    while (i < end && text[i] == '\n') {
        ++i;
    }
    std::size_t lineEnd = text.find('\n', i);
    if (lineEnd == std::string_view::npos) {
        lineEnd = end;
    }
    std::string_view description = text.substr(i, lineEnd - i);
    if (description.find('\t') != std::string_view::npos) {
        const std::size_t start = description.find_first_not_of(" \t");
        description =
            start == std::string_view::npos ? std::string_view{} : description.substr(start);
        out.description.assign(kTabIndent);
        out.description.append(description);
    } else {
        out.description.assign(description);
    }
}

LogEntryFields SplitEntry(std::string_view text) {
    LogEntryFields fields;
    SplitEntry(text, fields);
    return fields;
}

}  // namespace scentra
