/*
 * Reads an int from leading decimal text as atoi does; digits past an int's range only raise a
 * capped magnitude, so overlong input clamps instead of overflowing.
 */
#include "options/DecimalText.h"

#include <climits>
#include <cstddef>

namespace options {

int DecimalValue(std::string_view text) {
    std::size_t i = 0;
    // Blanks as isspace counts them in the "C" locale.
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long magnitude = 0;
    // One past INT_MAX, so "-2147483648" negates to INT_MIN exactly; positive text is clamped to
    // INT_MAX at the end.
    constexpr long long kLimit = static_cast<long long>(INT_MAX) + 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > kLimit) {
            magnitude = kLimit;
        }
    }
    if (negative) {
        return static_cast<int>(-magnitude);
    }
    return magnitude > INT_MAX ? INT_MAX : static_cast<int>(magnitude);
}

}  // namespace options
