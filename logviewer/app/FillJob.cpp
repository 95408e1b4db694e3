#include "FillJob.h"

#include <algorithm>

#include "LogViewerView.h"
#include "ViewerIds.h"

namespace scentra {

namespace {

constexpr int kRowsPerProgressStep = 50;
constexpr int kFillRun = 64;  // rows a fill takes in one go from the load's heads

}  // namespace

int FillJob::TimerId() const {
    return kFillTimer;
}

PackedHead FillJob::HeadAt(int index) const {
    if (index >= log_.Count()) {
        return PackEntryHead({});  // past the last entry the ring holds nothing to show
    }
    if (heads_.size() == static_cast<std::size_t>(log_.Count())) {
        return heads_[static_cast<std::size_t>(index)];
    }
    return PackEntryHead(ScanEntryHead(log_.EntryAt(index)));
}

LongJob::Slice FillJob::Start(SliceDeadline& deadline) {
    (void)deadline;
    entriesRead_ = 0;
    progressCounter_ = 0;
    committed_ = false;
    total_ = log_.Count();
    if (total_ == 0) {
        grid_.Clear();
        view_.GridRowsReset();
        return Slice::kFailed;
    }
    view_.SetProgressRange(0, total_ / kRowsPerProgressStep);
    view_.SetProgressPos(0);

    // The oldest entry becomes row 1 when it has a timestamp of any length; without one it is
    // skipped and the rows start with the next entry.
    const PackedHead first = HeadAt(0);
    const bool skipFirst = PackedTimestamp(first) == TimestampClass::kNone;
    grid_.Clear(skipFirst ? 1 : 0);
    view_.GridRowsReset();
    // Room for what a growing log gains before it is read whole again: rows added to a vector
    // without room would copy all of them.
    grid_.Reserve(total_ + total_ / 16 + 4096);
    if (!skipFirst) {
        grid_.Append(PackedSource(first));
        entriesRead_ = 1;
    }
    nextIndex_ = 1;
    return Slice::kMore;
}

LongJob::Slice FillJob::Step(SliceDeadline& deadline) {
    if (committed_) {
        return Slice::kDone;
    }
    const bool haveHeads = heads_.size() == static_cast<std::size_t>(total_);
    const int readBefore = entriesRead_;
    for (;;) {
        if (entriesRead_ >= total_) {
            // Handing millions of rows to the grid is a long piece of work of its own: after a
            // slice that took most of its time, it comes at the next tick.
            if (entriesRead_ > readBefore && deadline.Left() < deadline.Budget() / 2) {
                return Slice::kMore;
            }
            view_.SetProgressPos(0);
            return EndFill(deadline);
        }
        if (haveHeads && nextIndex_ < total_) {
            // The heads the load kept: a run of rows at a time, up to a malformed entry.
            const int room = std::min({kFillRun, total_ - entriesRead_, total_ - nextIndex_});
            const PackedHead* run = heads_.data() + nextIndex_;
            int taken = 0;
            while (taken < room && PackedTimestamp(run[taken]) == TimestampClass::kWellFormed) {
                ++taken;
            }
            grid_.AppendHeads(run, taken);
            nextIndex_ += taken;
            entriesRead_ += taken;
            for (progressCounter_ += taken; progressCounter_ >= kRowsPerProgressStep;
                 progressCounter_ -= kRowsPerProgressStep) {
                view_.StepProgress();
            }
            if (taken < room) {
                ++nextIndex_;
                // A malformed entry ends the fill; the progress bar stays where it is.
                return EndFill(deadline);
            }
            if (deadline.Expired(static_cast<unsigned>(taken))) {
                return Slice::kMore;
            }
            continue;
        }
        const PackedHead head = HeadAt(nextIndex_);
        ++nextIndex_;
        if (PackedTimestamp(head) != TimestampClass::kWellFormed) {
            return EndFill(deadline);  // a malformed entry ends the fill
        }
        ++entriesRead_;
        grid_.Append(PackedSource(head));
        if (++progressCounter_ == kRowsPerProgressStep) {
            view_.StepProgress();
            progressCounter_ = 0;
        }
        if (deadline.Expired()) {
            return Slice::kMore;
        }
    }
}

LongJob::Slice FillJob::EndFill(const SliceDeadline& deadline) {
    const SliceDeadline commit(deadline.Budget());
    CommitRows();
    if (commit.Left().count() <= 0 && grid_.RowCount() > 0) {
        // The grid took a slice's time to take millions of rows: the rest of the end of the fill
        // (selection, layout, painting) comes at the next tick.
        committed_ = true;
        return Slice::kMore;
    }
    return Slice::kDone;
}

void FillJob::CommitRows() {
    grid_.Commit();
    view_.GridRowsReset();
}

void FillJob::Stop() {
    // The rows filled so far stay in the grid.
    if (grid_.FilledRows() != grid_.RowCount()) {
        CommitRows();
    }
    committed_ = false;
}

}  // namespace scentra
