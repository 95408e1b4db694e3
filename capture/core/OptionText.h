#pragma once

#include <cstddef>
#include <string_view>

#include "platform/LeadingInt.h"

// How option texts are read: a yes/no option is set when its text is "true" in any case, and a
// number is the decimal integer at the start of the text.
namespace capture {

inline bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<unsigned char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<unsigned char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

inline bool IsSet(std::string_view text) {
    return EqualsNoCase(text, "true");
}

// Leading white space and one sign allowed; reading stops at the first other character; 0 when no
// digit follows. Values beyond the int range are held at its ends.
inline int LeadingInt(std::string_view text) {
    return platform::LeadingInt(text, " \t\n\r\v\f");
}

}  // namespace capture
