#include "CLogGridView.h"

#include <QHeaderView>
#include <QSignalBlocker>

namespace scentra {

CLogGridView::CLogGridView(QWidget* parent) : QTableView(parent) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    verticalHeader()->setVisible(false);
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(false);
}

void CLogGridView::SetRowHiddenQuietly(int row, bool hidden) {
    QHeaderView* header = verticalHeader();
    if (header->isSectionHidden(row) == hidden) {
        return;
    }
    // With the header's painting off and its signals blocked, hiding a row is a constant-time
    // change of the header's section table; the view catches up once in FlushRowChanges.
    if (header->updatesEnabled()) {
        header->setUpdatesEnabled(false);
    }
    const QSignalBlocker blocker(header);
    header->setSectionHidden(row, hidden);
    rowChangesPending_ = true;
}

void CLogGridView::FlushRowChanges() {
    if (!rowChangesPending_) {
        return;
    }
    rowChangesPending_ = false;
    verticalHeader()->setUpdatesEnabled(true);
    updateGeometries();
    viewport()->update();
}

}  // namespace scentra
