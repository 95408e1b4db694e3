#pragma once

#include <string_view>

namespace options {

// Reads text as a decimal integer the way the C library's atoi does (leading blanks, one sign,
// digits up to the first other character, 0 when no digit follows), except that a number too
// large for an int is clamped instead of being undefined.
int DecimalValue(std::string_view text);

}  // namespace options
