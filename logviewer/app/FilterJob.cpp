/*
 * Hides or shows grid rows one source at a time. Start keeps only sources 1 to 3 in the queue.
 * NextPass takes the next source and resets the row and progress counters. Step walks every row
 * for that source and resumes at row_ after a slice runs out.
 */
#include "FilterJob.h"

#include <algorithm>

#include "LogViewerView.h"
#include "ViewerIds.h"

namespace scentra {

namespace {

constexpr int kRowsPerProgressStep = 50;

}  // namespace

int FilterJob::TimerId() const {
    return kFilterTimer;
}

bool FilterJob::NextPass() {
    if (queue_.empty()) {
        return false;
    }
    source_ = queue_.front();
    queue_.erase(queue_.begin());
    row_ = 0;
    progressCounter_ = 0;
    // The range counts steps of 50 rows, so 1000 rows of the source give a range of 0 to 20.
    view_.SetProgressRange(0, grid_.CountOf(source_) / kRowsPerProgressStep);
    return true;
}

LongJob::Slice FilterJob::Start(SliceDeadline& deadline) {
    (void)deadline;
    queue_ = sources_;
    // Sources outside 1 to 3 are dropped, since CountOf gives 0 for them and only indexes 1 to 3
    // of shown_ are box states.
    queue_.erase(std::remove_if(queue_.begin(), queue_.end(), [](int s) { return s < 1 || s > 3; }),
                 queue_.end());
    if (grid_.CountOf(1) + grid_.CountOf(2) + grid_.CountOf(3) == 0) {
        queue_.clear();  // no row belongs to any of the three sources: nothing to hide or show
        return Slice::kDone;
    }
    return NextPass() ? Slice::kMore : Slice::kDone;
}

LongJob::Slice FilterJob::Step(SliceDeadline& deadline) {
    view_.SetGridRedraw(false);
    for (;;) {
        const bool shown = shown_[static_cast<std::size_t>(source_)];
        const int rows = grid_.RowCount();
        while (row_ < rows) {
            // row_ is advanced before the row is checked, so a slice ended by the deadline resumes
            // at the following row.
            ++row_;
            if (grid_.SourceOf(row_) != source_) {
                continue;
            }
            view_.SetGridRowHidden(row_, !shown);
            if (++progressCounter_ == kRowsPerProgressStep) {
                view_.StepProgress();
                progressCounter_ = 0;
            }
            if (deadline.Expired()) {
                return Slice::kMore;
            }
        }
        if (!NextPass()) {
            return Slice::kDone;
        }
    }
}

void FilterJob::Stop() {
    queue_.clear();
}

}  // namespace scentra
