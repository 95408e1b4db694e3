#pragma once

#include <string>
#include <string_view>

namespace options {

// Escapes text for an HTML attribute value or element content, so that the parsed document
// holds exactly `text` and nothing in it can open markup or script.
std::string EscapeHtml(std::string_view text);

// The text a browser makes of `text` when it decodes it as UTF-8: every ill-formed sequence
// becomes U+FFFD. Well-formed text comes back unchanged.
std::string AsDecodedUtf8(std::string_view text);

}  // namespace options
