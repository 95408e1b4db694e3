#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Logging/LargeBlocks.h"
#include "Logging/LocalLog.h"
#include "Logging/LogEntry.h"

namespace scentra {

// What a fill needs of an entry without splitting it into strings: the length of its timestamp
// and its source number, by the same rules as SplitEntry.
struct EntryHead {
    std::size_t timestampLength = 0;
    int source = 0;
};
EntryHead ScanEntryHead(std::string_view text);

// An EntryHead in one byte, all a fill needs: the source when it is 1 to 3 (else 0), and whether
// the timestamp is absent, shorter than three characters or well formed.
using PackedHead = std::uint8_t;
enum class TimestampClass : std::uint8_t { kNone = 0, kShort = 1, kWellFormed = 2 };
inline PackedHead PackEntryHead(const EntryHead& head) {
    const int source = head.source >= 1 && head.source <= 3 ? head.source : 0;
    const auto kind = head.timestampLength == 0  ? TimestampClass::kNone
                      : head.timestampLength < 3 ? TimestampClass::kShort
                                                 : TimestampClass::kWellFormed;
    return static_cast<PackedHead>(source | (static_cast<int>(kind) << 2));
}
inline int PackedSource(PackedHead head) {
    return head & 3;
}
inline TimestampClass PackedTimestamp(PackedHead head) {
    return static_cast<TimestampClass>(head >> 2);
}

// The rows of the log grid, read from the LocalLog. Row r (from 1) holds sequence number r while
// the grid is in ascending order; in descending order (the default) row 1 holds the newest.
// Only a source byte per row is kept; the texts are split from the ring when a row is painted or
// searched, so the grid never holds a copy of the log.
//
// A fill appends rows; they reach the model only when committed (at the end of the fill or when
// it is stopped), so the model never sees a row count that changes under it.
class GridRows {
public:
    explicit GridRows(const LocalLog& log) : log_(log) {}

    // Empties the rows (committed and pending). `firstIndex` is the ring index of sequence 1.
    void Clear(int firstIndex = 0);
    // Appends the next row with its source number.
    void Append(int source) {
        const auto kept = static_cast<std::uint8_t>(source >= 1 && source <= 3 ? source : 0);
        sources_.push_back(kept);
        ++filledOf_[kept];
    }
    // Room for `rows` rows; a much larger room left by an earlier, bigger log is given back.
    void Reserve(int rows) {
        const auto wanted = static_cast<std::size_t>(rows);
        if (sources_.empty() && sources_.capacity() > 2 * wanted + 4096) {
            std::vector<std::uint8_t>().swap(sources_);
        }
        sources_.reserve(wanted);
        AskHugePages(sources_.data(), sources_.capacity());
    }
    // Appends `count` rows with the sources of these heads.
    void AppendHeads(const PackedHead* heads, int count) {
        const std::size_t at = sources_.size();
        sources_.resize(at + static_cast<std::size_t>(count));
        for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
            const auto source = static_cast<std::uint8_t>(PackedSource(heads[i]));
            sources_[at + i] = source;
            ++filledOf_[source];
        }
    }
    int FilledRows() const { return static_cast<int>(sources_.size()); }
    // The ring index of sequence 1.
    int FirstIndex() const { return firstIndex_; }
    // The row of sequence `seq` (a committed one) now has the source `source` (its entry, a line
    // that had not ended, was completed).
    void SetSource(int seq, int source) {
        const auto kept = static_cast<std::uint8_t>(source >= 1 && source <= 3 ? source : 0);
        std::uint8_t& held = sources_[static_cast<std::size_t>(seq - 1)];
        --filledOf_[held];
        --committedOf_[held];
        held = kept;
        ++filledOf_[kept];
        ++committedOf_[kept];
    }
    // The row (from 1) that shows sequence `seq` among `rows` committed rows.
    int RowOf(int seq) const { return ascending_ ? seq : committed_ + 1 - seq; }
    // Makes the filled rows the grid's rows.
    void Commit() {
        committed_ = FilledRows();
        committedOf_ = filledOf_;
    }

    int RowCount() const { return committed_; }
    bool Ascending() const { return ascending_; }
    void SetAscending(bool ascending) { ascending_ = ascending; }

    // Sequence number (from 1) shown in row `row` (from 1).
    int SequenceOf(int row) const { return ascending_ ? row : committed_ + 1 - row; }
    // Source 1 to 3 of a row, or 0 for an entry of no source.
    int SourceOf(int row) const { return sources_[static_cast<std::size_t>(SequenceOf(row) - 1)]; }
    // The entry text of a row as the ring holds it.
    std::string_view TextOf(int row) const {
        return log_.EntryAt(firstIndex_ + SequenceOf(row) - 1);
    }
    // The row's fields (timestamp, source, description).
    void FieldsOf(int row, LogEntryFields& out) const { SplitEntry(TextOf(row), out); }
    // Rows of each source among the committed rows (index 1 to 3), counted as they came.
    int CountOf(int source) const {
        return source >= 1 && source <= 3 ? committedOf_[static_cast<std::size_t>(source)] : 0;
    }

private:
    const LocalLog& log_;
    std::vector<std::uint8_t> sources_;  // by sequence number - 1
    std::array<int, 4> filledOf_{};      // filled rows of each source (0: none of the three)
    std::array<int, 4> committedOf_{};
    int committed_ = 0;
    int firstIndex_ = 0;
    bool ascending_ = false;
};

}  // namespace scentra
