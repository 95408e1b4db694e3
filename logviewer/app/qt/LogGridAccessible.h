#pragma once

#include <QAccessibleWidget>
#include <QHash>
#include <QList>

namespace scentra {

class CLogGridView;

// The log grid as screen readers see it: a table of the rows shown (rows hidden by a source box
// are left out) and the columns shown (timestamp and description), each column with its header
// cell, the selected row, and the current cell as the focus. Cells are made when they are asked
// for, and let go when the grid's rows are made afresh.
class LogGridAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit LogGridAccessible(CLogGridView* grid);
    ~LogGridAccessible() override;

    // Makes every log grid answer with this interface (once per program).
    static void Install();

    // The child index of the model's cell (`row`, `column`), or -1 when it is not shown.
    int ChildIndexOf(int row, int column) const;

    // QAccessibleInterface
    void* interface_cast(QAccessible::InterfaceType type) override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;

    // QAccessibleTableInterface: rows and columns are those shown, from 0.
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override;
    int selectedCellCount() const override;
    QList<QAccessibleInterface*> selectedCells() const override;
    QString columnDescription(int column) const override;
    QString rowDescription(int row) const override;
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override;
    int columnCount() const override;
    int rowCount() const override;
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override;
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override;
    bool selectRow(int row) override;
    bool selectColumn(int) override { return false; }  // the grid selects whole rows
    bool unselectRow(int row) override;
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent* event) override;

private:
    CLogGridView* Grid() const;
    // The model's columns shown, in the header's order.
    QList<int> ShownColumns() const;
    // The cell of model row `row` (-1: the header) and model column `column`, made if need be.
    QAccessibleInterface* Cell(int row, int column) const;
    void Forget() const;

    mutable QHash<quint64, QAccessible::Id> cells_;
    mutable quint64 generation_ = 0;  // the grid's rows the cells were made for
};

}  // namespace scentra
