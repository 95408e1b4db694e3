/*
 * Implements a list view that draws rows of one fixed height and can hide any of them, keeping one
 * bit per row in hiddenBits_ and a hidden count per 4096-row block in hiddenInBlock_. Converting
 * between a model row and its place among the shown rows therefore costs a sum over blocks plus a
 * few popcounts, never a walk over every row. The vertical scroll bar counts shown rows, not
 * pixels, so rowAt, visualRect, scrollTo, selection and painting all go through ShownIndexOf and
 * RowAtShownIndex. Inserts at the top or the end keep the existing bits (InsertRows); any other
 * model change starts over with every row shown (ResetRows). Batch hiding goes through
 * SetRowHiddenQuietly, and one FlushRowChanges afterwards updates the scroll range, the painting
 * and screen readers.
 */
#include "CLogGridView.h"

#include <QAccessible>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <bit>

#include "LogGridAccessible.h"
#include "LogGridModel.h"

namespace scentra {

namespace {

// A row's word is row >> 6 and its bit is row & 63.
constexpr int kWordShift = 6;  // 64 rows to a word of the hidden-row bits
// 64 words of 64 bits make the 4096 rows of a block, which matches kBlockShift 12, so word w
// belongs to block w / 64.
constexpr int kBlockWords = 64;

}  // namespace

CLogGridView::CLogGridView(QWidget* parent)
    : QAbstractItemView(parent), header_(new QHeaderView(Qt::Horizontal, this)) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // With ScrollPerItem the scroll bar's value is the shown index of the top row, which every
    // row-to-pixel conversion here relies on.
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    header_->setSectionsClickable(false);
    header_->setHighlightSections(false);
    header_->setStretchLastSection(false);
    // Every row gets this one height, set once here; row positions are this height times a shown
    // index.
    rowHeight_ = fontMetrics().height() + 6;
    // Cells are placed from the header's section positions, so a column resize must lay out and
    // repaint the whole view.
    connect(header_, &QHeaderView::sectionResized, this, [this] {
        updateGeometries();
        viewport()->update();
    });
    LogGridAccessible::Install();
}

CLogGridView::~CLogGridView() = default;

void CLogGridView::setModel(QAbstractItemModel* model) {
    // The old model's lambdas are cut off so that a model no longer shown cannot reset this view's
    // rows.
    if (QAbstractItemModel* old = this->model()) {
        disconnect(old, &QAbstractItemModel::rowsRemoved, this, nullptr);
        disconnect(old, &QAbstractItemModel::layoutChanged, this, nullptr);
    }
    QAbstractItemView::setModel(model);
    header_->setModel(model);
    if (model != nullptr) {
        // The log's model only ever resets; anything else starts the rows afresh too.
        connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { ResetRows(); });
        connect(model, &QAbstractItemModel::layoutChanged, this, [this] { ResetRows(); });
    }
    // Sizes the bit and block tables to the new model (or to zero rows) with every row shown.
    ResetRows();
}

void CLogGridView::reset() {
    QAbstractItemView::reset();
    ResetRows();
}

// Qt gives an inclusive range, so start 10 and end 14 become a count of 5.
void CLogGridView::rowsInserted(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsInserted(parent, start, end);
    InsertRows(start, end - start + 1);
}

void CLogGridView::InsertRows(int start, int count) {
    const int before = rows_;
    const int now = model() != nullptr ? model()->rowCount(rootIndex()) : 0;
    // The bits are kept only when the model grew by exactly `count` rows, put in at the top or
    // appended at the end. For example, with 100 rows, 5 inserted at 100 give 105 and pass. Any
    // other case drops all hidden bits through ResetRows.
    if (count <= 0 || now != before + count || (start != 0 && start != before)) {
        ResetRows();
        return;
    }
    rows_ = now;
    // Words needed: the row count rounded up to whole 64-bit words, so 130 rows take 3.
    const std::size_t words = (static_cast<std::size_t>(rows_) + 63) >> kWordShift;
    // Appended rows, or a prepend when nothing is hidden, only need new zero (shown) words at the
    // end; a prepend with hidden rows must move every bit up.
    if (start == 0 && hidden_ > 0) {
        // Every bit moves up by `count`: a word at a time.
        const auto moved = static_cast<std::size_t>(count);
        const std::size_t wordShift = moved >> kWordShift;
        const unsigned bitShift = static_cast<unsigned>(moved & 63);
        std::vector<std::uint64_t> bits(words, 0);
        const std::size_t old = hiddenBits_.size();
        for (std::size_t i = wordShift; i < words; ++i) {
            const std::size_t j = i - wordShift;
            std::uint64_t word = j < old ? hiddenBits_[j] << bitShift : 0;
            // The carry is skipped when bitShift is 0, because a shift by 64 is undefined.
            if (bitShift != 0 && j >= 1 && j - 1 < old) {
                word |= hiddenBits_[j - 1] >> (64 - bitShift);
            }
            bits[i] = word;
        }
        hiddenBits_.swap(bits);
    } else {
        hiddenBits_.resize(words, 0);
    }
    // Blocks needed: the row count rounded up to multiples of 4096.
    const std::size_t blocks =
        (static_cast<std::size_t>(rows_) + (std::size_t{1} << kBlockShift) - 1) >> kBlockShift;
    hiddenInBlock_.assign(blocks, 0);
    // Block counts are rebuilt from the words, one popcount per 64 rows, and only when some row is
    // hidden; otherwise every count stays 0.
    if (hidden_ > 0) {
        for (std::size_t w = 0; w < words; ++w) {
            hiddenInBlock_[w / kBlockWords] +=
                static_cast<std::uint32_t>(std::popcount(hiddenBits_[w]));
        }
    }
    // Any cached result keyed on RowsGeneration is out of date after an insert as well as after a
    // reset.
    ++generation_;
    updateGeometries();
    viewport()->update();
    RowsChangedForAccessibility();
}

void CLogGridView::ResetRows() {
    rows_ = model() != nullptr ? model()->rowCount(rootIndex()) : 0;
    // Every row is shown again and the tables are zeroed to fit the model's current count.
    hidden_ = 0;
    hiddenBits_.assign((static_cast<std::size_t>(rows_) + 63) >> kWordShift, 0);
    hiddenInBlock_.assign(
        (static_cast<std::size_t>(rows_) + (std::size_t{1} << kBlockShift) - 1) >> kBlockShift, 0);
    // Nothing is left to flush, since the geometry and the repaint are done right here.
    rowChangesPending_ = false;
    ++generation_;
    updateGeometries();
    viewport()->update();
    RowsChangedForAccessibility();
}

void CLogGridView::RowsChangedForAccessibility() {
    // Every change of rows is reported as a whole model reset, and only when an assistive client
    // is listening.
    if (QAccessible::isActive()) {
        QAccessibleTableModelChangeEvent event(this, QAccessibleTableModelChangeEvent::ModelReset);
        QAccessible::updateAccessibility(&event);
    }
}

void CLogGridView::setColumnHidden(int column, bool hide) {
    header_->setSectionHidden(column, hide);
}

void CLogGridView::setColumnWidth(int column, int width) {
    header_->resizeSection(column, width);
}

bool CLogGridView::isRowHidden(int row) const {
    // Rows out of range read as shown.
    if (row < 0 || row >= rows_) {
        return false;
    }
    const auto at = static_cast<std::size_t>(row);
    return (hiddenBits_[at >> kWordShift] >> (at & 63)) & 1U;
}

void CLogGridView::SetRowHiddenQuietly(int row, bool hidden) {
    // Out-of-range rows and rows already in the wanted state change nothing, so hidden_ and the
    // block counts never count a row twice.
    if (row < 0 || row >= rows_ || isRowHidden(row) == hidden) {
        return;
    }
    const auto at = static_cast<std::size_t>(row);
    // The state is known to differ, so XOR flips the bit either way.
    hiddenBits_[at >> kWordShift] ^= std::uint64_t{1} << (at & 63);
    std::uint32_t& inBlock = hiddenInBlock_[at >> kBlockShift];
    inBlock = hidden ? inBlock + 1 : inBlock - 1;
    hidden_ += hidden ? 1 : -1;
    // The scroll range and the painting are stale until FlushRowChanges runs.
    rowChangesPending_ = true;
}

void CLogGridView::setRowHidden(int row, bool hide) {
    // The single-row call flushes at once; hiding many rows should use SetRowHiddenQuietly
    // followed by one flush.
    SetRowHiddenQuietly(row, hide);
    FlushRowChanges();
}

void CLogGridView::FlushRowChanges() {
    if (!rowChangesPending_) {
        return;
    }
    rowChangesPending_ = false;
    // The scroll range depends on ShownRows, which the hidden rows just changed.
    updateGeometries();
    viewport()->update();
    RowsChangedForAccessibility();  // the rows shown are others now
}

// Counts the hidden rows before `row` and subtracts them: whole blocks from the block counts,
// whole words of the row's own block by popcount, then the bits below it in its word. For row 4100
// that is block 0's count plus the bits 0 to 3 of word 64. A hidden row gets the index the next
// shown row will have. `row` must be within the rows.
int CLogGridView::ShownIndexOf(int row) const {
    if (hidden_ == 0) {
        return row;
    }
    const auto at = static_cast<std::size_t>(row);
    const std::size_t block = at >> kBlockShift;
    long long hiddenBefore = 0;
    for (std::size_t b = 0; b < block; ++b) {
        hiddenBefore += hiddenInBlock_[b];
    }
    const std::size_t word = at >> kWordShift;
    for (std::size_t w = block * kBlockWords; w < word; ++w) {
        hiddenBefore += std::popcount(hiddenBits_[w]);
    }
    const std::uint64_t below = (std::uint64_t{1} << (at & 63)) - 1;
    hiddenBefore += std::popcount(hiddenBits_[word] & below);
    return row - static_cast<int>(hiddenBefore);
}

// Passes whole blocks by their shown counts, then whole words, then picks the wanted set bit
// within the word of shown rows. This always ends, because `index` is below ShownRows.
int CLogGridView::RowAtShownIndex(int index) const {
    if (index < 0 || index >= ShownRows()) {
        return -1;
    }
    if (hidden_ == 0) {
        return index;
    }
    const std::size_t blockRows = std::size_t{1} << kBlockShift;
    std::size_t block = 0;
    auto left = static_cast<std::size_t>(index);
    for (;; ++block) {
        const std::size_t first = block * blockRows;
        const std::size_t inBlock =
            std::min(blockRows, static_cast<std::size_t>(rows_) - first) - hiddenInBlock_[block];
        if (left < inBlock) {
            break;
        }
        left -= inBlock;
    }
    for (std::size_t w = block * kBlockWords;; ++w) {
        const std::size_t first = w << kWordShift;
        const std::size_t valid =
            std::min<std::size_t>(64, static_cast<std::size_t>(rows_) - first);
        const std::uint64_t mask =
            valid == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << valid) - 1;
        std::uint64_t shown = ~hiddenBits_[w] & mask;
        const auto count = static_cast<std::size_t>(std::popcount(shown));
        if (left < count) {
            // Clears the lowest shown bit `left` times. For shown 0b10110 and left 1 this leaves
            // 0b10100, and countr_zero then gives bit 2.
            for (; left > 0; --left) {
                shown &= shown - 1;
            }
            return static_cast<int>(first) + std::countr_zero(shown);
        }
        left -= count;
    }
}

std::size_t CLogGridView::BlockRows(std::size_t block) const {
    const std::size_t first = block << kBlockShift;
    return std::min(std::size_t{1} << kBlockShift, static_cast<std::size_t>(rows_) - first);
}

int CLogGridView::FirstShownRowFrom(int row) const {
    // Negative starts are treated as row 0.
    row = std::max(row, 0);
    if (row >= rows_) {
        return -1;
    }
    if (hidden_ == 0) {
        return row;
    }
    const std::size_t words = hiddenBits_.size();
    auto word = static_cast<std::size_t>(row) >> kWordShift;
    // Bits past the last row are clear, so they read as shown: the end is checked below.
    std::uint64_t shown = ~hiddenBits_[word] & (~std::uint64_t{0} << (row & 63));
    while (shown == 0) {
        if (++word == words) {
            return -1;
        }
        if (word % kBlockWords == 0) {
            // At a block's first word: blocks with every row hidden are passed whole.
            std::size_t block = word / kBlockWords;
            while (BlockHidden(block)) {
                if (++block == hiddenInBlock_.size()) {
                    return -1;
                }
            }
            // Jumps to the first word of the first block that has a shown row.
            word = block * kBlockWords;
        }
        shown = ~hiddenBits_[word];
    }
    const std::size_t found =
        (word << kWordShift) + static_cast<std::size_t>(std::countr_zero(shown));
    // A hit in the padding bits of the last word means no shown row is left.
    return found < static_cast<std::size_t>(rows_) ? static_cast<int>(found) : -1;
}

int CLogGridView::LastShownRowUpTo(int row) const {
    // Starts past the end are treated as the last row; with no rows at all the result is -1.
    row = std::min(row, rows_ - 1);
    if (row < 0) {
        return -1;
    }
    if (hidden_ == 0) {
        return row;
    }
    auto word = static_cast<std::size_t>(row) >> kWordShift;
    const int bit = row & 63;
    // Keeps the bits 0 through `bit` of the row's own word.
    std::uint64_t shown =
        ~hiddenBits_[word] & (bit == 63 ? ~std::uint64_t{0} : (std::uint64_t{2} << bit) - 1);
    while (shown == 0) {
        if (word == 0) {
            return -1;
        }
        --word;
        // Stepping down into a block's last word is where a whole hidden block can be skipped.
        if (word % kBlockWords == kBlockWords - 1) {
            // At a block's last word: blocks with every row hidden are passed whole.
            std::size_t block = word / kBlockWords;
            while (BlockHidden(block)) {
                if (block == 0) {
                    return -1;
                }
                --block;
            }
            word = block * kBlockWords + kBlockWords - 1;
        }
        shown = ~hiddenBits_[word];
    }
    // The highest shown bit in the word: bit 63 minus the leading zeros.
    return static_cast<int>((word << kWordShift) + 63 -
                            static_cast<std::size_t>(std::countl_zero(shown)));
}

int CLogGridView::NextShownRow(int row, int step) const {
    if (step > 0) {
        return row + 1 < rows_ ? FirstShownRowFrom(row + 1) : -1;
    }
    return row > 0 ? LastShownRowUpTo(row - 1) : -1;
}

int CLogGridView::RowsPerPage() const {
    // The whole rows that fit, never fewer than 1. For example, 400 pixels at 22 per row give 18.
    return std::max(1, viewport()->height() / std::max(1, rowHeight_));
}

int CLogGridView::rowAt(int y) const {
    if (y < 0) {
        return -1;
    }
    // The top row's shown index plus the rows down to `y`; a point below the last shown row gives
    // -1.
    return RowAtShownIndex(verticalScrollBar()->value() + y / std::max(1, rowHeight_));
}

void CLogGridView::selectRow(int row) {
    if (model() == nullptr || row < 0 || row >= rows_) {
        return;
    }
    // The current column is kept, or column 1 when there is no current cell.
    const int column = currentIndex().isValid() ? currentIndex().column() : 1;
    selectionModel()->setCurrentIndex(
        model()->index(row, column),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

QRect CLogGridView::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= rows_ || isIndexHidden(index)) {
        return {};
    }
    // The result lies outside the viewport for rows scrolled out of view, above or below it.
    const int y = (ShownIndexOf(index.row()) - verticalScrollBar()->value()) * rowHeight_;
    return {header_->sectionViewportPosition(index.column()), y,
            header_->sectionSize(index.column()), rowHeight_};
}

void CLogGridView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    // Hidden rows have no place to scroll to.
    if (!index.isValid() || index.row() >= rows_ || isRowHidden(index.row())) {
        return;
    }
    const int shown = ShownIndexOf(index.row());
    const int top = verticalScrollBar()->value();
    const int page = RowsPerPage();
    int value = top;
    switch (hint) {
        case EnsureVisible:
            if (shown < top) {
                value = shown;
            } else if (shown >= top + page) {
                // For example, with top 100, a page of 20 and shown 130, the value becomes 111,
                // which puts the row on the last full line.
                value = shown - page + 1;
            }
            break;
        case PositionAtTop:
            value = shown;
            break;
        case PositionAtBottom:
            value = shown - page + 1;
            break;
        case PositionAtCenter:
            value = shown - page / 2;
            break;
    }
    verticalScrollBar()->setValue(value);  // clamped to the range
}

QModelIndex CLogGridView::indexAt(const QPoint& point) const {
    const int row = rowAt(point.y());
    const int column = header_->logicalIndexAt(point.x());
    if (model() == nullptr || row < 0 || column < 0) {
        return {};
    }
    return model()->index(row, column, rootIndex());
}

QModelIndex CLogGridView::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
    if (model() == nullptr || ShownRows() == 0) {
        return {};
    }
    const QModelIndex current = currentIndex();
    const int column = current.isValid() ? current.column() : 1;
    // With no current cell, movement starts from the first shown row.
    int row = current.isValid() ? current.row() : RowAtShownIndex(0);
    const int page = RowsPerPage();
    const auto byPage = [&](int pages) {
        // Page moves are clamped to the first and last shown rows. From shown index 10 with a page
        // of 18, Page Down lands on shown index 28.
        const int at = std::clamp(ShownIndexOf(row) + pages * page, 0, ShownRows() - 1);
        return RowAtShownIndex(at);
    };
    int next = row;
    switch (action) {
        case MoveUp:
        case MovePrevious:
            next = NextShownRow(row, -1);
            break;
        case MoveDown:
        case MoveNext:
            next = NextShownRow(row, 1);
            break;
        case MovePageUp:
            next = byPage(-1);
            break;
        case MovePageDown:
            next = byPage(1);
            break;
        case MoveHome:
            next = RowAtShownIndex(0);
            break;
        case MoveEnd:
            next = RowAtShownIndex(ShownRows() - 1);
            break;
        case MoveLeft:
            return model()->index(row, NextShownColumn(column, -1), rootIndex());
        case MoveRight:
            return model()->index(row, NextShownColumn(column, 1), rootIndex());
    }
    // At either end NextShownRow gives -1 and the cursor stays where it is.
    row = next >= 0 ? next : row;
    return model()->index(row, column, rootIndex());
}

int CLogGridView::NextShownColumn(int column, int step) const {
    // Walks the header's visual order, which can differ from logical order after moves, skipping
    // hidden and zero-width sections.
    for (int visual = header_->visualIndex(column) + step; visual >= 0 && visual < header_->count();
         visual += step) {
        const int logical = header_->logicalIndex(visual);
        if (!header_->isSectionHidden(logical) && header_->sectionSize(logical) > 0) {
            return logical;
        }
    }
    return column;
}

void CLogGridView::keyPressEvent(QKeyEvent* event) {
    if (event == QKeySequence::Copy) {
        CopyCurrentCell();
        event->accept();
        return;
    }
    // Ctrl+Shift+C is matched exactly, so it is not taken as Copy above.
    if (event->keyCombination() ==
        QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_C)) {
        CopySelectedRows();
        event->accept();
        return;
    }
    QAbstractItemView::keyPressEvent(event);
}

void CLogGridView::contextMenuEvent(QContextMenuEvent* event) {
    if (model() == nullptr || ShownRows() == 0) {
        return;
    }
    QMenu menu(this);
    QAction* copy = menu.addAction(QStringLiteral("&Copy"));
    // The shortcuts only label the entries; the same keys are handled in keyPressEvent.
    copy->setShortcut(QKeySequence::Copy);
    QAction* copyRows = menu.addAction(QStringLiteral("Copy &Rows"));
    copyRows->setShortcut(QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_C));
    copy->setEnabled(currentIndex().isValid());
    copyRows->setEnabled(selectionModel()->hasSelection());
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == copy) {
        CopyCurrentCell();
    } else if (chosen == copyRows) {
        CopySelectedRows();
    }
}

void CLogGridView::CopyCurrentCell() {
    const QModelIndex current = currentIndex();
    if (current.isValid() && !isRowHidden(current.row())) {
        // Copies the display text of the cell, not the whole log line.
        QGuiApplication::clipboard()->setText(current.data(Qt::DisplayRole).toString());
    }
}

void CLogGridView::CopySelectedRows() {
    if (model() == nullptr || selectionModel() == nullptr) {
        return;
    }
    // selectedRows is not guaranteed to be in row order, so the rows are sorted to keep the file's
    // order.
    QModelIndexList selected = selectionModel()->selectedRows();
    std::sort(selected.begin(), selected.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QString lines;
    for (const QModelIndex& index : std::as_const(selected)) {
        if (isRowHidden(index.row())) {
            continue;
        }
        lines += index.data(LogGridModel::kLineRole).toString();
        lines += QLatin1Char('\n');
    }
    // When every selected row is hidden, the clipboard is left as it was.
    if (!lines.isEmpty()) {
        QGuiApplication::clipboard()->setText(lines);
    }
}

void CLogGridView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QAbstractItemView::currentChanged(current, previous);
    // The cell, not the whole grid, has the focus for a screen reader.
    if (QAccessible::isActive() && current.isValid() && hasFocus()) {
        if (auto* table =
                dynamic_cast<LogGridAccessible*>(QAccessible::queryAccessibleInterface(this))) {
            // A negative child means the cell has no accessible child, and then no focus event is
            // sent.
            const int child = table->ChildIndexOf(current.row(), current.column());
            if (child >= 0) {
                QAccessibleEvent focus(this, QAccessible::Focus);
                focus.setChild(child);
                QAccessible::updateAccessibility(&focus);
            }
        }
    }
}

int CLogGridView::horizontalOffset() const {
    return header_->offset();
}

int CLogGridView::verticalOffset() const {
    // In pixels: the shown rows scrolled past times the row height.
    return verticalScrollBar()->value() * rowHeight_;
}

bool CLogGridView::isIndexHidden(const QModelIndex& index) const {
    return isRowHidden(index.row()) || header_->isSectionHidden(index.column());
}

void CLogGridView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
    if (model() == nullptr || selectionModel() == nullptr) {
        return;
    }
    const QRect area = rect.normalized();
    int first = rowAt(area.top());
    // When one corner of the rubber band lies past the last shown row, the other corner's row is
    // used for both ends.
    int last = rowAt(area.bottom());
    if (first < 0 && last < 0) {
        return;
    }
    first = first < 0 ? last : first;
    last = last < 0 ? first : last;
    const int columns = model()->columnCount(rootIndex());
    // Whole rows across every column, matching the row selection behaviour.
    const QItemSelection selection(model()->index(std::min(first, last), 0, rootIndex()),
                                   model()->index(std::max(first, last), columns - 1, rootIndex()));
    selectionModel()->select(selection, command);
}

QRegion CLogGridView::visualRegionForSelection(const QItemSelection& selection) const {
    QRegion region;
    const int top = verticalScrollBar()->value();
    // One more than a page covers the partly shown row at the bottom.
    const int shownInView = RowsPerPage() + 1;
    for (const QItemSelectionRange& range : selection) {
        if (!range.isValid()) {
            continue;
        }
        // From the first shown row of the range to its last, clipped to the rows in view.
        const int from = std::max(ShownIndexOf(std::min(range.top(), rows_ - 1)), top);
        const int to =
            std::min(ShownIndexOf(std::min(range.bottom(), rows_ - 1)), top + shownInView);
        if (from > to) {
            continue;
        }
        region +=
            QRect(0, (from - top) * rowHeight_, viewport()->width(), (to - from + 1) * rowHeight_);
    }
    return region;
}

void CLogGridView::updateGeometries() {
    // Placing the header changes the viewport's margins, which lays the view out again.
    if (placing_) {
        return;
    }
    placing_ = true;
    // The header takes its preferred height within its limits, or none at all when it is hidden.
    const int headerHeight = header_->isHidden()
                                 ? 0
                                 : std::clamp(header_->sizeHint().height(),
                                              header_->minimumHeight(), header_->maximumHeight());
    // The top margin keeps the header's strip out of the viewport, and the header is then placed
    // in that strip.
    setViewportMargins(0, headerHeight, 0, 0);
    const QRect area = viewport()->geometry();
    header_->setGeometry(area.left(), area.top() - headerHeight, area.width(), headerHeight);
    const int page = RowsPerPage();
    verticalScrollBar()->setSingleStep(1);
    verticalScrollBar()->setPageStep(page);
    // The range stops where the last page is full. For example, 1000 shown rows with a page of 18
    // give 0 to 982.
    verticalScrollBar()->setRange(0, std::max(0, ShownRows() - page));
    // No horizontal scrolling: the columns are drawn at the header's positions only.
    horizontalScrollBar()->setRange(0, 0);
    placing_ = false;
    QAbstractItemView::updateGeometries();
}

void CLogGridView::scrollContentsBy(int dx, int dy) {
    (void)dx;
    (void)dy;
    // Nothing is moved by pixels; every position comes from the scroll value, so the viewport is
    // simply repainted.
    viewport()->update();
}

void CLogGridView::paintEvent(QPaintEvent* event) {
    if (model() == nullptr || ShownRows() == 0) {
        return;
    }
    QPainter painter(viewport());
    QStyleOptionViewItem base;
    initViewItemOption(&base);
    base.showDecorationSelected = true;
    const QColor gridColor = QColor::fromRgba(
        static_cast<QRgb>(style()->styleHint(QStyle::SH_Table_GridLineColor, &base, this)));
    const QRect area = event->rect();
    const int columns = model()->columnCount(rootIndex());
    const QModelIndex current = currentIndex();
    const int width = viewport()->width();
    // Painting starts at the row whose shown index is the scroll value and steps to the next shown
    // row each time, one row height lower.
    int row = RowAtShownIndex(verticalScrollBar()->value());
    for (int y = 0; row >= 0 && y <= area.bottom(); y += rowHeight_, row = NextShownRow(row, 1)) {
        // Rows above the damaged area are skipped; the loop ends below it or when the shown rows
        // run out.
        if (y + rowHeight_ <= area.top()) {
            continue;
        }
        const bool selected = selectionModel()->isRowSelected(row, rootIndex());
        int right = 0;
        for (int column = 0; column < columns; ++column) {
            const int size = header_->sectionSize(column);
            // Columns are taken in logical order; each is drawn at its own header position, so a
            // moved column still lands in its place.
            if (header_->isSectionHidden(column) || size <= 0) {
                continue;
            }
            const int x = header_->sectionViewportPosition(column);
            QStyleOptionViewItem option = base;
            // The grid line takes the cell's last pixel column and row.
            option.rect = QRect(x, y, size - 1, rowHeight_ - 1);
            if (selected) {
                option.state |= QStyle::State_Selected;
            }
            const QModelIndex index = model()->index(row, column, rootIndex());
            if (index == current && hasFocus()) {
                option.state |= QStyle::State_HasFocus;
            }
            itemDelegate()->paint(&painter, option, index);
            painter.setPen(gridColor);
            painter.drawLine(x + size - 1, y, x + size - 1, y + rowHeight_ - 1);
            right = std::max(right, x + size);
        }
        if (right > 0) {
            painter.setPen(gridColor);
            // The row's bottom line runs to the right edge of the rightmost column drawn, clipped
            // to the viewport.
            painter.drawLine(0, y + rowHeight_ - 1, std::min(right, width) - 1, y + rowHeight_ - 1);
        }
    }
}

}  // namespace scentra
