#pragma once

#include <QAbstractTableModel>

#include "GridRows.h"

namespace scentra {

// The log grid's model: reads the rows straight from the LocalLog through GridRows, so nothing of
// the log is copied into the view. Columns: 0 the sequence number and 2 the source number (both
// hidden in the grid), 1 the timestamp, 3 the description. Rows of sources 2 and 3 are tinted;
// the tint is asked for only for the rows being painted.
class LogGridModel : public QAbstractTableModel {
public:
    // The row's entry as a line of the log file (the entry text without its line end), in any
    // column.
    static constexpr int kLineRole = Qt::UserRole + 1;

    explicit LogGridModel(const GridRows& rows, QObject* parent = nullptr);

    // The rows were replaced or re-ordered (the view shows every row again).
    void Reset();
    // Rows are added to the grid (at the top in descending order, else at the end), between
    // these two calls.
    void BeginRowsAdded(int count);
    void EndRowsAdded();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The tint of a source's rows (source 1 and sources of no kind: none).
    static QColor Tint(int source);

private:
    const LogEntryFields& FieldsOf(int row) const;

    const GridRows& rows_;
    // The last row split: painting asks for several columns of a row in a row.
    mutable int cachedRow_ = -1;
    mutable LogEntryFields cached_;
};

}  // namespace scentra
