/*
 * Finds the search text in a description, either exactly or ignoring ASCII letter case, and can
 * require that occurrence to stand as a whole word.
 */
#include "SearchMatch.h"

namespace scentra {

namespace {

// Only a to z change; every other byte, non-ASCII included, compares as it is.
char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::size_t FindUpperCased(std::string_view haystack, std::string_view needle) {
    if (needle.size() > haystack.size()) {
        return std::string_view::npos;
    }
    // Reads needle[0], so the needle must not be empty; DescriptionMatches returns before calling
    // with an empty text.
    const char first = Upper(needle[0]);
    // The last start that still fits: a 5-character haystack and a 3-character needle try starts 0
    // to 2.
    const std::size_t last = haystack.size() - needle.size();
    for (std::size_t i = 0; i <= last; ++i) {
        if (Upper(haystack[i]) != first) {
            continue;
        }
        std::size_t k = 1;
        while (k < needle.size() && Upper(haystack[i + k]) == Upper(needle[k])) {
            ++k;
        }
        if (k == needle.size()) {
            return i;
        }
    }
    return std::string_view::npos;
}

}  // namespace

bool DescriptionMatches(std::string_view description, std::string_view text, bool wholeWord,
                        bool matchCase) {
    if (text.empty()) {
        return false;  // an empty search finds nothing
    }
    const std::size_t at = matchCase ? description.find(text) : FindUpperCased(description, text);
    if (at == std::string_view::npos) {
        return false;
    }
    if (!wholeWord) {
        return true;
    }
    // Only the first occurrence is tested: searching "cats cat" for "cat" fails, because the first
    // "cat" is followed by 's'.
    const std::size_t after = at + text.size();
    const bool letterBefore = at > 0 && IsSearchLetter(description[at - 1]);
    const bool letterAfter = after < description.size() && IsSearchLetter(description[after]);
    return !letterBefore && !letterAfter;
}

}  // namespace scentra
