#pragma once

#include <vector>

#include "GridRows.h"
#include "Logging/LocalLog.h"
#include "LongJob.h"

namespace scentra {

class LogViewerView;

// The fill: the grid's rows made afresh from the log, oldest entry first, a malformed entry
// (no timestamp, or one of fewer than three characters) ending it. The rows reach the grid when
// they are all there. Done: every row is in the grid. Failed: the log holds no entries, and the
// grid is empty. Stopped: the rows filled so far are in the grid.
class FillJob final : public LongJob {
public:
    FillJob(LogViewerView& view, const LocalLog& log, GridRows& grid)
        : view_(view), log_(log), grid_(grid) {}

    // The packed heads of the log's entries, oldest first, that a file read kept; without them
    // (none, or not one for each entry) the fill scans each entry.
    void UseHeads(std::vector<PackedHead> heads) { heads_ = std::move(heads); }
    // The heads it holds (a read of what a file gained brings them up to date).
    std::vector<PackedHead>& Heads() { return heads_; }

    int TimerId() const override;
    // Clears the grid and makes the first row.
    Slice Start(SliceDeadline& deadline) override;
    Slice Step(SliceDeadline& deadline) override;
    void Stop() override;

private:
    PackedHead HeadAt(int index) const;
    // Hands the rows filled to the grid.
    void CommitRows();
    // The rows are there: they go to the grid, which may take a slice of its own.
    Slice EndFill(const SliceDeadline& deadline);

    LogViewerView& view_;
    const LocalLog& log_;
    GridRows& grid_;
    std::vector<PackedHead> heads_;

    int total_ = 0;      // entries in the log when the fill began
    int nextIndex_ = 0;  // the index of the entry read next
    int entriesRead_ = 0;
    int progressCounter_ = 0;
    bool committed_ = false;  // the rows are in the grid; the job ends at the next slice
};

}  // namespace scentra
