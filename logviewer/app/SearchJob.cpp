/*
 * Walks the grid rows from just after the requested row, skipping rows whose source box is
 * unchecked. It ends at the first description DescriptionMatches accepts, or yields when the slice
 * deadline passes and resumes from row_ at the next Step.
 */
#include "SearchJob.h"

#include "LogViewerView.h"
#include "SearchMatch.h"
#include "ViewerIds.h"

namespace scentra {

namespace {

constexpr int kRowsPerProgressStep = 50;

}  // namespace

int SearchJob::TimerId() const {
    return kSearchTimer;
}

LongJob::Slice SearchJob::Start(SliceDeadline& deadline) {
    row_ = request_.after;
    return request_.firstRowNow ? Step(deadline) : Slice::kMore;
}

LongJob::Slice SearchJob::Step(SliceDeadline& deadline) {
    if (request_.text.empty()) {
        return Slice::kFailed;
    }
    const int rows = grid_.RowCount();
    for (int row = row_ + 1;; ++row) {
        row_ = row;
        // The counter runs before the bounds check, so rows past the end and hidden rows also
        // count toward a progress step.
        if (++progressCounter_ == kRowsPerProgressStep) {
            view_.StepProgress();
            progressCounter_ = 0;
        }
        // Rows run from 1 to RowCount; after the last one row_ is RowCount+1 and the search fails.
        if (row > rows || row < 1) {
            return Slice::kFailed;
        }
        const int source = grid_.SourceOf(row);
        // Source 0 is never hidden, whatever the boxes hold.
        const bool hidden = source != 0 && !shown_[static_cast<std::size_t>(source)];
        if (!hidden) {
            grid_.FieldsOf(row, scratch_);
            if (DescriptionMatches(scratch_.description, request_.text, request_.wholeWord,
                                   request_.matchCase)) {
                return Slice::kDone;
            }
        }
        if (deadline.Expired()) {
            return Slice::kMore;
        }
    }
}

}  // namespace scentra
