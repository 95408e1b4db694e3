#pragma once

#include <array>
#include <string>

#include "GridRows.h"
#include "Logging/LogEntry.h"
#include "LongJob.h"

namespace scentra {

class LogViewerView;

// The search: the descriptions of the rows after a given one, row by row, for a text; rows of
// unchecked sources are passed over. Done: a row matched (Row()). Failed: the rows ran out, or
// the text is empty. Stopped: Row() is the row the search had come to.
class SearchJob final : public LongJob {
public:
    // `shown`: the state of the three source boxes (index 1 to 3).
    SearchJob(LogViewerView& view, const GridRows& grid, const std::array<bool, 4>& shown)
        : view_(view), grid_(grid), shown_(shown) {}

    struct Request {
        std::string text;
        bool wholeWord = true;
        bool matchCase = true;
        int after = 0;            // the row after which to look
        bool firstRowNow = true;  // the first row in Start, else at the first tick
        bool holdsRefresh = true;
    };
    void Set(Request request) { request_ = std::move(request); }
    // The progress bar steps every 50 rows, counted across searches until this is called.
    void RestartProgressCount() { progressCounter_ = 0; }

    // The row examined last, or the row found.
    int Row() const { return row_; }

    int TimerId() const override;
    bool HoldsRefresh() const override { return request_.holdsRefresh; }
    Slice Start(SliceDeadline& deadline) override;
    Slice Step(SliceDeadline& deadline) override;
    void Stop() override {}

private:
    LogViewerView& view_;
    const GridRows& grid_;
    const std::array<bool, 4>& shown_;
    Request request_;
    int row_ = 0;
    int progressCounter_ = 0;
    LogEntryFields scratch_;
};

}  // namespace scentra
