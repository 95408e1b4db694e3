#include "GridRows.h"

#include <algorithm>
#include <cstring>

namespace scentra {

EntryHead ScanEntryHead(std::string_view text) {
    // The split works on a copy that ends at the first NUL and holds at most 1023 characters.
    if (const void* nul = std::memchr(text.data(), '\0', text.size())) {
        text =
            text.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - text.data()));
    }
    text = text.substr(0, kEntryWorkingSize - 1);

    EntryHead head;
    const std::size_t end = text.size();
    std::size_t i = 0;
    while (i < end && text[i] == ' ') {
        ++i;
    }
    std::size_t fieldEnd = text.find(' ', i);
    if (fieldEnd == std::string_view::npos) {
        fieldEnd = end;
    }
    head.timestampLength = fieldEnd - i;
    i = fieldEnd;
    while (i < end && text[i] == ' ') {
        ++i;
    }
    if (i == end) {
        return head;
    }
    fieldEnd = text.find(' ', i);
    if (fieldEnd == std::string_view::npos) {
        fieldEnd = end;
    }
    head.source = LeadingInt(text.substr(i, fieldEnd - i));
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
