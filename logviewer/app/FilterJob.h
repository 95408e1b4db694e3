#pragma once

#include <array>
#include <vector>

#include "GridRows.h"
#include "LongJob.h"

namespace scentra {

class LogViewerView;

// Filter passes: for each source given, one after the other, the rows of that source are hidden
// or shown as its box says. Rows are hidden by the view, so the grid's contents never change.
// Done: every pass went through. Stopped: the pass under way leaves some rows of its source as
// they were.
class FilterJob final : public LongJob {
public:
    // `shown`: the state of the three source boxes (index 1 to 3).
    FilterJob(LogViewerView& view, const GridRows& grid, const std::array<bool, 4>& shown)
        : view_(view), grid_(grid), shown_(shown) {}

    // The sources of the passes, in order.
    void SetSources(std::vector<int> sources) { sources_ = std::move(sources); }
    // The source of the pass under way, or of the last one.
    int Source() const { return source_; }

    int TimerId() const override;
    // A refresh would make the rows afresh under the pass.
    bool HoldsRefresh() const override { return true; }
    Slice Start(SliceDeadline& deadline) override;
    Slice Step(SliceDeadline& deadline) override;
    void Stop() override;

private:
    // Begins the next pass; false when none is left.
    bool NextPass();

    LogViewerView& view_;
    const GridRows& grid_;
    const std::array<bool, 4>& shown_;
    std::vector<int> sources_;
    std::vector<int> queue_;  // the passes still to come
    int source_ = 1;
    int row_ = 0;  // the row the pass came to
    int progressCounter_ = 0;
};

}  // namespace scentra
