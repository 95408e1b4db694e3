#include "options/HtmlText.h"

#include <cstddef>
#include <cstdint>

namespace options {

std::string EscapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
                break;
        }
    }
    return out;
}

namespace {

// The sequence starting at `i`: how many of its bytes belong together (the maximal subpart of a
// well-formed sequence, at least one byte) and whether they form a whole well-formed character.
// The ranges are those of the Unicode standard's table 3-7: no overlong forms, no surrogates,
// nothing above U+10FFFF.
struct Sequence {
    std::size_t length;
    bool wellFormed;
};

Sequence SequenceAt(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t b0 = byte(i);
    std::size_t length = 0;
    std::uint8_t lo = 0x80;
    std::uint8_t hi = 0xBF;
    if (b0 < 0x80) {
        return {1, true};
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        lo = b0 == 0xE0 ? 0xA0 : 0x80;
        hi = b0 == 0xED ? 0x9F : 0xBF;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        lo = b0 == 0xF0 ? 0x90 : 0x80;
        hi = b0 == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {1, false};
    }
    std::size_t k = 1;
    while (k < length && i + k < s.size()) {
        const std::uint8_t b = byte(i + k);
        const std::uint8_t low = k == 1 ? lo : 0x80;
        const std::uint8_t high = k == 1 ? hi : 0xBF;
        if (b < low || b > high) {
            break;
        }
        ++k;
    }
    return {k, k == length};
}

}  // namespace

std::string AsDecodedUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const Sequence sequence = SequenceAt(text, i);
        if (sequence.wellFormed) {
            out.append(text.substr(i, sequence.length));
        } else {
            out += "\xEF\xBF\xBD";
        }
        i += sequence.length;
    }
    return out;
}

}  // namespace options
