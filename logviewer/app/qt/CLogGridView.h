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
//
// The keyboard: Up, Down, Page Up and Down, Home and End move between the rows shown, Left and
// Right between the columns shown; Ctrl+C copies the current cell, Ctrl+Shift+C the selected rows
// as lines of the log file (the context menu offers both). Screen readers see a table of the rows
// and columns shown (LogGridAccessible).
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

    // The rows shown: how many, the row at a shown position (-1 for none) and the position of a
    // shown row among them.
    int ShownRows() const { return rows_ - hidden_; }
    int RowAtShownIndex(int index) const;
    int ShownIndexOf(int row) const;
    // Counts the times the rows were made afresh (a model reset), so that what was worked out for
    // the rows before can tell it is out of date.
    quint64 RowsGeneration() const { return generation_; }

    // The current cell's text, and the selected rows as lines of the log file (each ended by a
    // line end), to the clipboard.
    void CopyCurrentCell();
    void CopySelectedRows();

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    // Typing does not look for a row by its text: the grid has no such command, and looking
    // through millions of rows on a key press would hold up the window.
    void keyboardSearch(const QString&) override {}

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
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

private:
    // Rows counted in blocks of 4096 (64 words of 64 bits).
    static constexpr int kBlockShift = 12;
    void ResetRows();
    // `count` shown rows were put in at `start` (the top or the end); the others keep their bits.
    void InsertRows(int start, int count);
    int RowsPerPage() const;
    // The next shown column after (or before, with `step` -1) `column` in the header's order, or
    // `column` itself when there is none.
    int NextShownColumn(int column, int step) const;
    // Tells screen readers that the rows changed.
    void RowsChangedForAccessibility();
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
    quint64 generation_ = 0;
};

}  // namespace scentra
