#pragma once

#include <QTableView>

namespace scentra {

// The log grid: a table of whole-row selection, no editing, no row header, and the header's
// "Timestamp" cell answering a double click. Rows are hidden by the view; many rows can be hidden
// or shown in one go without the view working out its geometry after each one.
class CLogGridView : public QTableView {
public:
    explicit CLogGridView(QWidget* parent = nullptr);

    // Hides or shows a row (from 0) cheaply; the geometry is brought up to date by
    // FlushRowChanges, which everything that needs it calls first.
    void SetRowHiddenQuietly(int row, bool hidden);
    void FlushRowChanges();
    bool RowChangesPending() const { return rowChangesPending_; }

private:
    bool rowChangesPending_ = false;
};

}  // namespace scentra
