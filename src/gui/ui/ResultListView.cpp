#include "gui/ui/ResultListView.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <algorithm>
#include <utility>

#include "core/analysis/ResultTable.h"
#include "gui/ui/ResultModel.h"

namespace vantrel::gui {

ResultListView::ResultListView(ResultModel* model, QWidget* parent) : QTableView(parent) {
    setModel(model);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    setAlternatingRowColors(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setContextMenuPolicy(Qt::CustomContextMenu);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    horizontalHeader()->setMinimumSectionSize(8);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(false);
    for (int c = 0; c < kColumnCount; ++c) {
        SetColumnWidth(c, Columns()[static_cast<std::size_t>(c)].width);
    }
    // Every change but appended rows and changed cells gets the table view's whole layout.
    connect(model, &QAbstractItemModel::rowsRemoved, this, &ResultListView::NeedFullLayout);
    connect(model, &QAbstractItemModel::rowsMoved, this, &ResultListView::NeedFullLayout);
    connect(model, &QAbstractItemModel::columnsInserted, this, &ResultListView::NeedFullLayout);
    connect(model, &QAbstractItemModel::columnsRemoved, this, &ResultListView::NeedFullLayout);
    connect(model, &QAbstractItemModel::columnsMoved, this, &ResultListView::NeedFullLayout);
    connect(model, &QAbstractItemModel::layoutChanged, this, &ResultListView::NeedFullLayout);
}

void ResultListView::NeedFullLayout() {
    fullLayoutPending_ = true;
}

void ResultListView::reset() {
    NeedFullLayout();
    QTableView::reset();
}

void ResultListView::rowsInserted(const QModelIndex& parent, int start, int end) {
    QTableView::rowsInserted(parent, start, end);
    if (parent.isValid() || end != model()->rowCount() - 1) {
        NeedFullLayout();
    } else if (firstTouchedRow_ < 0 || start < firstTouchedRow_) {
        firstTouchedRow_ = start;
    }
}

void ResultListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
    QTableView::dataChanged(topLeft, bottomRight, roles);
    // While a layout is pending the table view leaves the repaint to it: the layout has to cover this row too.
    if (firstTouchedRow_ >= 0 && topLeft.isValid()) {
        firstTouchedRow_ = std::min(firstTouchedRow_, topLeft.row());
    }
}

void ResultListView::doItemsLayout() {
    const int from = std::exchange(firstTouchedRow_, -1);
    if (std::exchange(fullLayoutPending_, false) || from < 0) {
        QTableView::doItemsLayout();
        return;
    }
    // Rows above the first touched one stand where they stood, unless the new scroll range moved the rows (a list
    // scrolled to its end shows its last row at the bottom edge): then everything is repainted.
    const QPoint offset(horizontalOffset(), verticalOffset());
    updateGeometries();
    if (offset != QPoint(horizontalOffset(), verticalOffset())) {
        viewport()->update();
        return;
    }
    const int top = std::max(0, rowViewportPosition(from));
    const QRect below(0, top, viewport()->width(), viewport()->height() - top);
    if (below.height() > 0) {
        viewport()->update(below);
    }
}

int ResultListView::ColumnWidth(int column) const {
    if (column < 0 || column >= kColumnCount || isColumnHidden(column)) {
        return 0;
    }
    return columnWidth(column);
}

void ResultListView::SetColumnWidth(int column, int width) {
    if (column < 0 || column >= kColumnCount) {
        return;
    }
    if (width <= 0) {
        setColumnHidden(column, true);
        return;
    }
    setColumnHidden(column, false);
    setColumnWidth(column, width);
}

int ResultListView::SelectedRow() const {
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void ResultListView::SelectRow(int row) {
    if (row < 0 || row >= model()->rowCount()) {
        clearSelection();
        return;
    }
    selectRow(row);
}

void ResultListView::mouseDoubleClickEvent(QMouseEvent* event) {
    QTableView::mouseDoubleClickEvent(event);
    emit doubleClickedAnywhere();
}

}  // namespace vantrel::gui
