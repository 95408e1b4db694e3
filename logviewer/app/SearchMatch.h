#pragma once

#include <string_view>

namespace scentra {

// For the whole-word test a letter is A to Z or a to z; everything else, and the ends of the
// description, count as non-letters.
inline bool IsSearchLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Whether a description matches the search text. Only the first occurrence of the text counts
// (found exactly, or with both upper-cased without `matchCase`); with `wholeWord` the characters
// on either side of that occurrence must not be letters.
bool DescriptionMatches(std::string_view description, std::string_view text, bool wholeWord,
                        bool matchCase);

}  // namespace scentra
