#pragma once

#include <string_view>

namespace platform {

// The decimal integer at the start of `text`, read the way the C library's atoi reads it: first
// any of the characters in `skipped`, then an optional sign and the digits; what follows the
// digits is ignored, and a text without digits gives 0. Values beyond the int range are held at
// its ends, so no text can wrap round into a small number.
int LeadingInt(std::string_view text, std::string_view skipped);

}  // namespace platform
