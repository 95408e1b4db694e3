/*
 * Gives the log grid a table interface for assistive tools, installed through a factory that wraps
 * each CLogGridView. Children are numbered row by row over the shown rows and shown columns, with
 * the header cells as row -1 taking indices 0 to columnCount()-1. Shown row r, shown column c is
 * therefore child (r + 1) * columnCount() + c. LogGridAccessible translates between shown
 * positions and model rows and columns, while each LogGridCell keeps model coordinates and reads
 * the grid live. Cells are registered with QAccessible and cached by CellKey; the cache is dropped
 * when the grid's RowsGeneration changes and on destruction.
 */
#include "LogGridAccessible.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPointer>
#include <QScrollBar>
#include <QWidget>
#include <QWindow>
#include <algorithm>

#include "CLogGridView.h"

namespace scentra {

namespace {

// One cell of the log grid, or one header cell (row -1). It reads the grid whenever it is asked,
// so it stays right while the grid scrolls and rows are hidden; it is no longer valid once its row
// is hidden or the grid is gone.
class LogGridCell : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    LogGridCell(CLogGridView* grid, int row, int column)
        : grid_(grid), row_(row), column_(column) {}

    // A header cell needs only a column in range, while a body cell also needs its model row to
    // exist and not be hidden. Once the grid is destroyed, the QPointer is null and every cell is
    // invalid.
    bool isValid() const override {
        if (grid_ == nullptr || grid_->model() == nullptr) {
            return false;
        }
        if (row_ < 0) {
            return column_ < grid_->model()->columnCount();
        }
        return row_ < grid_->model()->rowCount() && !grid_->isRowHidden(row_);
    }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        return grid_ != nullptr ? grid_->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* parent() const override {
        // The parent is the grid's own interface, looked up each time rather than held by the
        // cell.
        return QAccessible::queryAccessibleInterface(grid_.data());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override {
        // Name and Value give the same text, and other kinds are empty.
        if (!isValid() || (t != QAccessible::Name && t != QAccessible::Value)) {
            return {};
        }
        if (row_ < 0) {
            return grid_->model()->headerData(column_, Qt::Horizontal).toString();
        }
        return grid_->model()->index(row_, column_).data().toString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid()) {
            return {};
        }
        QRect area;
        QPoint origin;
        if (row_ < 0) {
            const QHeaderView* header = grid_->horizontalHeader();
            // Header rectangles come from the header's section geometry and body ones from
            // visualRect. Both are in viewport coordinates and are moved to the screen by the
            // viewport's global origin.
            area = QRect(header->sectionViewportPosition(column_), 0, header->sectionSize(column_),
                         header->height());
            origin = header->viewport()->mapToGlobal(QPoint(0, 0));
        } else {
            area = grid_->visualRect(grid_->model()->index(row_, column_));
            origin = grid_->viewport()->mapToGlobal(QPoint(0, 0));
        }
        return area.translated(origin);
    }
    QAccessible::Role role() const override {
        return row_ < 0 ? QAccessible::ColumnHeader : QAccessible::Cell;
    }
    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        if (row_ < 0) {
            return state;
        }
        state.selectable = true;
        state.focusable = true;
        state.selected = isSelected();
        const QModelIndex current = grid_->currentIndex();
        state.focused = grid_->hasFocus() && current.row() == row_ && current.column() == column_;
        const QRect cell = grid_->visualRect(grid_->model()->index(row_, column_));
        // A cell counts as invisible, and offscreen, when its rectangle is empty or is scrolled
        // outside the viewport.
        state.invisible = cell.isEmpty() || !grid_->viewport()->rect().intersects(cell);
        state.offscreen = state.invisible;
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::TableCellInterface
                   ? static_cast<QAccessibleTableCellInterface*>(this)
                   : nullptr;
    }

    // QAccessibleTableCellInterface
    bool isSelected() const override {
        // Selection is by whole row, so a body cell is selected when its model row is, and header
        // cells never are.
        return isValid() && row_ >= 0 && grid_->selectionModel()->isRowSelected(row_, {});
    }
    QList<QAccessibleInterface*> columnHeaderCells() const override {
        QAccessibleTableInterface* table = Table();
        const int column = columnIndex();
        if (table == nullptr || row_ < 0 || column < 0) {
            return {};
        }
        auto* grid = dynamic_cast<LogGridAccessible*>(table);
        // The header for model column column_ is child ChildIndexOf(-1, column_), which is that
        // column's position among the shown ones.
        QAccessibleInterface* header =
            grid != nullptr ? grid->child(grid->ChildIndexOf(-1, column_)) : nullptr;
        return header != nullptr ? QList<QAccessibleInterface*>{header}
                                 : QList<QAccessibleInterface*>{};
    }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override {
        auto* grid = dynamic_cast<LogGridAccessible*>(parent());
        const int child = grid != nullptr ? grid->ChildIndexOf(row_, column_) : -1;
        // The child index modulo the shown column count gives the shown column. For example, with
        // 2 shown columns, child 7 is shown row 2, column 1.
        return child >= 0 ? child % grid->columnCount() : -1;
    }
    int rowIndex() const override {
        // Header cells give -1, so indexOfChild maps them back into the first block of indices.
        return isValid() && row_ >= 0 ? grid_->ShownIndexOf(row_) : -1;
    }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }

private:
    QAccessibleTableInterface* Table() const {
        QAccessibleInterface* grid = parent();
        return grid != nullptr ? grid->tableInterface() : nullptr;
    }

    QPointer<CLogGridView> grid_;
    int row_;
    int column_;
};

QAccessibleInterface* Factory(const QString& key, QObject* object) {
    (void)key;
    // Any other object falls through to Qt's own interfaces.
    if (auto* grid = dynamic_cast<CLogGridView*>(object)) {
        return new LogGridAccessible(grid);
    }
    return nullptr;
}

// Adding 1 to the row puts the header row (-1) at 0 in the upper half. For example, row -1, column
// 3 gives 3, and row 0, column 1 gives 2^32 + 1.
quint64 CellKey(int row, int column) {
    return (static_cast<quint64>(static_cast<quint32>(row + 1)) << 32) |
           static_cast<quint32>(column);
}

}  // namespace

LogGridAccessible::LogGridAccessible(CLogGridView* grid)
    : QAccessibleWidget(grid, QAccessible::Table) {}

LogGridAccessible::~LogGridAccessible() {
    Forget();
}

void LogGridAccessible::Install() {
    // The static's initializer runs the lambda only on the first call, so the factory is installed
    // once however often Install is called.
    static const bool installed = [] {
        QAccessible::installFactory(&Factory);
        return true;
    }();
    (void)installed;
}

CLogGridView* LogGridAccessible::Grid() const {
    return static_cast<CLogGridView*>(widget());
}

void* LogGridAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TableInterface) {
        return static_cast<QAccessibleTableInterface*>(this);
    }
    return QAccessibleWidget::interface_cast(type);
}

QList<int> LogGridAccessible::ShownColumns() const {
    QList<int> columns;
    const QHeaderView* header = Grid()->horizontalHeader();
    // Walks the visual positions so the result follows the header's order after columns are moved;
    // sections that are hidden or of zero width are left out.
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (!header->isSectionHidden(logical) && header->sectionSize(logical) > 0) {
            columns.push_back(logical);
        }
    }
    return columns;
}

void LogGridAccessible::Forget() const {
    // Each registered id is deleted through QAccessible, which destroys that LogGridCell.
    for (const QAccessible::Id id : std::as_const(cells_)) {
        QAccessible::deleteAccessibleInterface(id);
    }
    cells_.clear();
}

QAccessibleInterface* LogGridAccessible::Cell(int row, int column) const {
    // A cell made before the rows were rebuilt may now point at another entry, so the whole cache
    // goes before any lookup.
    if (generation_ != Grid()->RowsGeneration()) {
        Forget();  // the cells were those of rows that are gone
        generation_ = Grid()->RowsGeneration();
    }
    const quint64 key = CellKey(row, column);
    if (const auto found = cells_.constFind(key); found != cells_.constEnd()) {
        return QAccessible::accessibleInterface(*found);
    }
    auto* cell = new LogGridCell(Grid(), row, column);
    // The registered id is what the cache keeps, so the same cell object is handed out for a key
    // until the next Forget.
    cells_.insert(key, QAccessible::registerAccessibleInterface(cell));
    return cell;
}

int LogGridAccessible::columnCount() const {
    return static_cast<int>(ShownColumns().size());
}

int LogGridAccessible::rowCount() const {
    return Grid()->model() != nullptr ? Grid()->ShownRows() : 0;
}

int LogGridAccessible::childCount() const {
    // For example, 10 shown rows and 2 shown columns give 22 children, with indices 0 and 1 being
    // the headers.
    return (rowCount() + 1) * columnCount();  // the header cells first
}

int LogGridAccessible::ChildIndexOf(int row, int column) const {
    const QList<int> columns = ShownColumns();
    const auto at = columns.indexOf(column);
    // Hidden columns and hidden rows have no child index, and the header row is never checked for
    // hiding.
    if (at < 0 || (row >= 0 && Grid()->isRowHidden(row))) {
        return -1;
    }
    const int shown = row < 0 ? -1 : Grid()->ShownIndexOf(row);
    // For example, with shown columns [1, 3], model column 3 of the row at shown index 2 gives (2
    // + 1) * 2 + 1 = 7.
    return (shown + 1) * static_cast<int>(columns.size()) + static_cast<int>(at);
}

QAccessibleInterface* LogGridAccessible::child(int index) const {
    const QList<int> columns = ShownColumns();
    if (index < 0 || columns.isEmpty() || index >= childCount()) {
        return nullptr;
    }
    const auto count = static_cast<int>(columns.size());
    const int column = columns[index % count];
    // Integer division gives the shown row plus one, so the first block of indices maps to -1, the
    // header.
    const int shown = index / count - 1;
    // The shown index is turned back into a model row, because cells keep model coordinates.
    return Cell(shown < 0 ? -1 : Grid()->RowAtShownIndex(shown), column);
}

int LogGridAccessible::indexOfChild(const QAccessibleInterface* child) const {
    if (child == nullptr) {
        return -1;
    }
    const QAccessibleTableCellInterface* cell =
        const_cast<QAccessibleInterface*>(child)->tableCellInterface();
    if (cell == nullptr || child->parent() != this) {
        return -1;
    }
    const int column = cell->columnIndex();
    if (column < 0) {
        return -1;
    }
    // This is the inverse of child(): header cells give rowIndex -1 and land in the first block.
    return (cell->rowIndex() + 1) * columnCount() + column;
}

QAccessibleInterface* LogGridAccessible::childAt(int x, int y) const {
    // x and y are screen coordinates, but the grid's hit test works in viewport coordinates.
    const QPoint inViewport = Grid()->viewport()->mapFromGlobal(QPoint(x, y));
    const QModelIndex index = Grid()->indexAt(inViewport);
    if (!index.isValid()) {
        return nullptr;
    }
    const int child = ChildIndexOf(index.row(), index.column());
    return child >= 0 ? this->child(child) : nullptr;
}

QAccessibleInterface* LogGridAccessible::focusChild() const {
    const QModelIndex current = Grid()->currentIndex();
    if (!current.isValid()) {
        return nullptr;
    }
    const int child = ChildIndexOf(current.row(), current.column());
    return child >= 0 ? this->child(child) : nullptr;
}

QAccessibleInterface* LogGridAccessible::cellAt(int row, int column) const {
    // row and column are shown positions, not model ones, and the header row cannot be reached
    // through cellAt.
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) {
        return nullptr;
    }
    return child((row + 1) * columnCount() + column);
}

QString LogGridAccessible::columnDescription(int column) const {
    const QList<int> columns = ShownColumns();
    if (column < 0 || column >= columns.size() || Grid()->model() == nullptr) {
        return {};
    }
    // The shown column is mapped to its model column before the model's header is asked.
    return Grid()->model()->headerData(columns[column], Qt::Horizontal).toString();
}

QString LogGridAccessible::rowDescription(int row) const {
    (void)row;
    return {};  // the grid has no row header
}

QList<int> LogGridAccessible::selectedRows() const {
    QList<int> rows;
    if (Grid()->selectionModel() == nullptr) {
        return rows;
    }
    for (const QModelIndex& index : Grid()->selectionModel()->selectedRows()) {
        // Hidden rows are dropped and visible ones are turned into shown indices, then sorted
        // whatever order the selection model returned them in.
        if (!Grid()->isRowHidden(index.row())) {
            rows.push_back(Grid()->ShownIndexOf(index.row()));
        }
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

int LogGridAccessible::selectedRowCount() const {
    return static_cast<int>(selectedRows().size());
}

int LogGridAccessible::selectedCellCount() const {
    // Whole rows are selected, so each selected row contributes every shown column.
    return selectedRowCount() * columnCount();
}

QList<QAccessibleInterface*> LogGridAccessible::selectedCells() const {
    QList<QAccessibleInterface*> cells;
    for (const int row : selectedRows()) {
        for (int column = 0; column < columnCount(); ++column) {
            cells.push_back(cellAt(row, column));
        }
    }
    return cells;
}

bool LogGridAccessible::isRowSelected(int row) const {
    // A negative result means the shown index has no model row, which is answered false.
    const int model = Grid()->RowAtShownIndex(row);
    return model >= 0 && Grid()->selectionModel()->isRowSelected(model, {});
}

bool LogGridAccessible::selectRow(int row) {
    const int model = Grid()->RowAtShownIndex(row);
    if (model < 0) {
        return false;
    }
    Grid()->selectRow(model);
    return true;
}

bool LogGridAccessible::unselectRow(int row) {
    const int model = Grid()->RowAtShownIndex(row);
    if (model < 0 || Grid()->model() == nullptr) {
        return false;
    }
    // Deselect with Rows clears the whole row from its first cell and leaves other selected rows
    // as they are.
    Grid()->selectionModel()->select(Grid()->model()->index(model, 0),
                                     QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    return true;
}

void LogGridAccessible::modelChange(QAccessibleTableModelChangeEvent* event) {
    (void)event;
    // The rows were made afresh or others are shown: cells of rows gone are let go; those of rows
    // still there read their place anew.
    if (generation_ != Grid()->RowsGeneration()) {
        Forget();
        generation_ = Grid()->RowsGeneration();
    }
}

}  // namespace scentra
