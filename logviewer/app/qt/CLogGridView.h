#pragma once

#include <QAbstractItemView>
#include <cstdint>
#include <vector>

class QHeaderView;

namespace scentra {

// The log grid: whole-row selection, no editing, no row header, and a column header whose
// "Timestamp" cell answers a double click. Every row has the same height, so the grid keeps no
// table of row positions: a row's place is worked out from the rows hidden before it, which are
// counted in blocks. Filling, hiding and showing millions of rows costs the grid next to nothing
// per row (a bit), and nothing in it takes time in proportion to the rows when they change.
class CLogGridView : public QAbstractItemView {
public:
    explicit CLogGridView(QWidget* parent = nullptr);
    ~CLogGridView() override;

    void setModel(QAbstractItemModel* model) override;
    QHeaderView* horizontalHeader() const { return header_; }
    void setColumnHidden(int column, bool hide);
    void setColumnWidth(int column, int width);
    int RowHeight() const { return rowHeight_; }

    // Rows from 0, as the model numbers them.
    bool isRowHidden(int row) const;
    void setRowHidden(int row, bool hide);
    int HiddenRowCount() const { return hidden_; }
    // The first shown row at `row` or after it, and the last one at `row` or before it; -1 when
    // there is none. Whole words of hidden rows, and whole blocks, are passed over at once.
    int FirstShownRowFrom(int row) const;
    int LastShownRowUpTo(int row) const;
    // The row at `y` in the viewport, or -1.
    int rowAt(int y) const;
    void selectRow(int row);

    // Hides or shows a row without bringing the scrolling up to date; FlushRowChanges does that,
    // and everything that needs it calls it first.
    void SetRowHiddenQuietly(int row, bool hidden);
    void FlushRowChanges();
    bool RowChangesPending() const { return rowChangesPending_; }

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    // Typing does not look for a row by its text: the grid has no such command, and looking
    // through millions of rows on a key press would hold up the window.
    void keyboardSearch(const QString&) override {}

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void paintEvent(QPaintEvent* event) override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void reset() override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;

private:
    // Rows counted in blocks of 4096 (64 words of 64 bits).
    static constexpr int kBlockShift = 12;
    void ResetRows();
    // The position of a shown row among the shown rows, and the row at a shown position.
    int ShownIndexOf(int row) const;
    int RowAtShownIndex(int index) const;
    int ShownRows() const { return rows_ - hidden_; }
    int RowsPerPage() const;
    // The next shown row after (or before, with `step` -1) `row`, or -1.
    int NextShownRow(int row, int step) const;
    // Rows in block `block` (the last one may hold fewer) and whether all of them are hidden.
    std::size_t BlockRows(std::size_t block) const;
    bool BlockHidden(std::size_t block) const { return hiddenInBlock_[block] == BlockRows(block); }

    QHeaderView* header_;
    int rowHeight_ = 0;
    int rows_ = 0;
    int hidden_ = 0;
    std::vector<std::uint64_t> hiddenBits_;
    std::vector<std::uint32_t> hiddenInBlock_;
    bool rowChangesPending_ = false;
    bool placing_ = false;  // placing the header lays the view out again
};

}  // namespace scentra
