/*
 * Reads the integer at the start of a text after skipping any characters found in `skipped`, with
 * one optional sign. It stops at the first non-digit and saturates at the int range; no digits
 * gives 0.
 */
#include "platform/LeadingInt.h"

#include <climits>
#include <cstddef>

namespace platform {

int LeadingInt(std::string_view text, std::string_view skipped) {
    std::size_t i = 0;
    while (i < text.size() && skipped.find(text[i]) != std::string_view::npos) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Capping at INT_MAX + 1 keeps the negation in range: "-99999999999" gives INT_MIN, while
        // a positive overflow is clamped to INT_MAX below.
        if (value > static_cast<long long>(INT_MAX) + 1) {
            value = static_cast<long long>(INT_MAX) + 1;  // saturated; more digits change nothing
        }
    }
    if (negative) {
        return static_cast<int>(-value);
    }
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

}  // namespace platform
