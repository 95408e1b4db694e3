#include "GridRows.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace scentra {

namespace {

// Where the field that starts at `from` ends: at the next space or NUL, or at `end`. Sixteen
// bytes at a time where there are that many: a timestamp is a dozen characters.
std::size_t FieldEnd(const char* text, std::size_t from, std::size_t end) {
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i nul = _mm_setzero_si128();
    for (; end - from >= 16; from += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + from));
        const auto stops = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, nul))));
        if (stops != 0) {
            return from + static_cast<std::size_t>(std::countr_zero(stops));
        }
    }
#endif
    while (from < end && text[from] != ' ' && text[from] != '\0') {
        ++from;
    }
    return from;
}

}  // namespace

EntryHead ScanEntryHead(std::string_view text) {
#if defined(__SSE2__)
    // Most entries start with a timestamp of a dozen characters, a space, a one-digit source
    // and a space: that much is told from their first 16 bytes at once.
    if (text.size() >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data()));
        const auto stops = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
            _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_setzero_si128()))));
        const auto at = static_cast<std::size_t>(std::countr_zero(stops | 0x10000U));
        const char digit = at + 2 < 16 ? text[at + 1] : ' ';
        // A timestamp from the first byte, ended by a space; then one digit, ended by a space
        // or a NUL.
        if (at > 0 && at + 2 < 16 && text[at] == ' ' && ((stops >> (at + 1)) & 3U) == 2U &&
            digit >= '0' && digit <= '9') {
            return {at, digit - '0'};
        }
    }
#endif
    // The split works on a copy that ends at the first NUL and holds at most 1023 characters:
    // the scan stops at a NUL as at the end, and looks no further than the source field.
    text = text.substr(0, kEntryWorkingSize - 1);
    const char* p = text.data();
    const std::size_t end = text.size();
    EntryHead head;
    std::size_t i = 0;
    while (i < end && p[i] == ' ') {
        ++i;
    }
    std::size_t stop = FieldEnd(p, i, end);
    head.timestampLength = stop - i;
    i = stop;
    while (i < end && p[i] == ' ') {
        ++i;
    }
    if (i == end || p[i] == '\0') {
        return head;
    }
    // Mostly a single digit.
    if (p[i] >= '0' && p[i] <= '9' && (i + 1 == end || p[i + 1] == ' ' || p[i + 1] == '\0')) {
        head.source = p[i] - '0';
        return head;
    }
    stop = FieldEnd(p, i, end);
    head.source = LeadingInt(text.substr(i, stop - i));
    return head;
}

void GridRows::Clear(int firstIndex) {
    sources_.clear();
    filledOf_ = {};
    committedOf_ = {};
    committed_ = 0;
    firstIndex_ = firstIndex;
}

}  // namespace scentra
