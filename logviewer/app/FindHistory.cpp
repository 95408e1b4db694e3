/*
 * Keeps the search history newest first: Open seeds only an empty list, and Confirm moves a text
 * to the front.
 */
#include "FindHistory.h"

#include <algorithm>

namespace scentra {

void FindHistory::Open(std::string_view initialText) {
    if (entries_.empty()) {
        entries_.emplace_back(initialText);
    }
}

void FindHistory::Confirm(std::string_view text) {
    std::erase_if(entries_,
                  [text](const std::string& entry) { return entry.empty() || entry == text; });
    entries_.insert(entries_.begin(), std::string(text));
}

}  // namespace scentra
