#include "GridRows.h"

#include <algorithm>
#include <cstring>

namespace scentra {

EntryHead ScanEntryHead(std::string_view text) {
    // The split works on a copy that ends at the first NUL and holds at most 1023 characters:
    // the scan stops at a NUL as at the end, and looks no further than the source field.
    text = text.substr(0, kEntryWorkingSize - 1);
    const char* p = text.data();
    const std::size_t end = text.size();
    const auto fieldEnd = [&](std::size_t from) {
        while (from < end && p[from] != ' ' && p[from] != '\0') {
            ++from;
        }
        return from;
    };
    EntryHead head;
    std::size_t i = 0;
    while (i < end && p[i] == ' ') {
        ++i;
    }
    std::size_t stop = fieldEnd(i);
    head.timestampLength = stop - i;
    i = stop;
    while (i < end && p[i] == ' ') {
        ++i;
    }
    if (i == end || p[i] == '\0') {
        return head;
    }
    stop = fieldEnd(i);
    head.source = LeadingInt(text.substr(i, stop - i));
    return head;
}

void GridRows::Clear(int firstIndex) {
    sources_.clear();
    committed_ = 0;
    firstIndex_ = firstIndex;
}

int GridRows::CountOf(int source) const {
    if (source < 1 || source > 3) {
        return 0;
    }
    const auto end = sources_.begin() + committed_;
    return static_cast<int>(std::count(sources_.begin(), end, static_cast<std::uint8_t>(source)));
}

}  // namespace scentra
