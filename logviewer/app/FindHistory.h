#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace scentra {

// The texts searched for during this run of the program, the most recent first. Kept only in
// memory.
class FindHistory {
public:
    // The Find dialog opens: an empty history starts with the dialog's initial text.
    void Open(std::string_view initialText);
    // A search was confirmed with `text`: every equal entry (exact comparison) and every empty
    // entry goes, and the text stands at the front.
    void Confirm(std::string_view text);
    const std::vector<std::string>& Entries() const { return entries_; }

private:
    std::vector<std::string> entries_;
};

}  // namespace scentra
