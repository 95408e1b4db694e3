#pragma once

#include <cstdio>
#include <string>

// Entries of the cross-process tests: each one says its own sequence number twice and is padded
// with a letter derived from it, so a snapshot can tell a whole entry from a torn one.
inline std::string PatternEntry(long seq, int slotSize) {
    char head[64];
    std::snprintf(head, sizeof head, "12:00:00.%06ld 2 #%ld ", seq % 1000000, seq);
    std::string text = head;
    const auto length = static_cast<std::size_t>(slotSize > 1 ? slotSize - 1 : 0);
    if (text.size() < length) {
        text.append(length - text.size(), static_cast<char>('a' + seq % 26));
    }
    text.resize(length);
    return text;
}

// The sequence number of a pattern entry, or -1 when the text is not one whole pattern entry.
inline long PatternSeq(const std::string& text, int slotSize) {
    const std::size_t hash = text.find('#');
    if (hash == std::string::npos) {
        return -1;
    }
    const long seq = std::strtol(text.c_str() + hash + 1, nullptr, 10);
    return PatternEntry(seq, slotSize) == text ? seq : -1;
}
