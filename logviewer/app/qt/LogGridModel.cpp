/*
 * Serves the log grid's cells by reading GridRows on demand, keeping only the last row's split
 * fields. Cell text and tooltips come from those fields, while the line role and the tint come
 * from GridRows directly. Callers bracket changes with Reset or with the
 * BeginRowsAdded/EndRowsAdded pair, and each of these drops the cached row.
 */
#include "LogGridModel.h"

#include <QColor>

namespace scentra {

LogGridModel::LogGridModel(const GridRows& rows, QObject* parent)
    : QAbstractTableModel(parent), rows_(rows) {}

void LogGridModel::Reset() {
    beginResetModel();
    cachedRow_ = -1;
    endResetModel();
}

void LogGridModel::BeginRowsAdded(int count) {
    // RowCount is read before the rows grow, so this call must come before GridRows counts them.
    // With 10 rows in ascending order and a count of 3, the new rows are 10 to 12; in descending
    // order they are 0 to 2.
    const int at = rows_.Ascending() ? rows_.RowCount() : 0;
    beginInsertRows(QModelIndex(), at, at + count - 1);
}

void LogGridModel::EndRowsAdded() {
    cachedRow_ = -1;  // the rows have other numbers now
    endInsertRows();
}

int LogGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_.RowCount();
}

int LogGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 4;
}

const LogEntryFields& LogGridModel::FieldsOf(int row) const {
    if (row != cachedRow_) {
        rows_.FieldsOf(row, cached_);
        cachedRow_ = row;
    }
    return cached_;
}

QColor LogGridModel::Tint(int source) {
    // 0x5FFFFF and 0xFFFF5F in the grid's blue-green-red order.
    if (source == 2) {
        return QColor(255, 255, 95);
    }
    if (source == 3) {
        return QColor(95, 255, 255);
    }
    return {};
}

QVariant LogGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() > 3) {
        return {};
    }
    // GridRows is read at index.row() + 1, and the field cache is keyed by that same number.
    const int row = index.row() + 1;
    switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole: {
            switch (index.column()) {
                case 0:
                    // The sequence number has no tooltip.
                    return role == Qt::DisplayRole ? QVariant(rows_.SequenceOf(row)) : QVariant();
                case 1:
                    return QString::fromLocal8Bit(FieldsOf(row).timestamp);
                case 2: {
                    const int source = FieldsOf(row).source;
                    // A source of 0 or less shows as empty.
                    return source > 0 ? QVariant(QString::number(source)) : QVariant();
                }
                default:
                    return QString::fromLocal8Bit(FieldsOf(row).description);
            }
        }
        case kLineRole: {
            std::string_view line = rows_.TextOf(row);
            // Only one trailing line feed is cut, and anything before it stays.
            if (!line.empty() && line.back() == '\n') {
                line.remove_suffix(1);
            }
            return QString::fromLocal8Bit(line.data(), static_cast<qsizetype>(line.size()));
        }
        case Qt::BackgroundRole: {
            const QColor tint = Tint(rows_.SourceOf(row));
            // Rows with no tint return no value, so the view's default background is used.
            return tint.isValid() ? QVariant(tint) : QVariant();
        }
        case Qt::TextAlignmentRole:
            if (index.column() == 1) {
                return QVariant(Qt::AlignCenter);
            }
            if (index.column() == 3) {
                return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
            }
            return {};
        default:
            return {};
    }
}

QVariant LogGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        if (section == 1) {
            return QStringLiteral("Timestamp");
        }
        if (section == 3) {
            return QStringLiteral("Description");
        }
        // Sections 0 and 2 get an empty title, since they are hidden in the grid.
        return QString();
    }
    if (role == Qt::TextAlignmentRole) {
        return QVariant(Qt::AlignCenter);
    }
    return {};
}

Qt::ItemFlags LogGridModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    // Cells are never editable.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

}  // namespace scentra
