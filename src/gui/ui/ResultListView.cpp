#include "gui/ui/ResultListView.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QStyle>
#include <algorithm>
#include <utility>

#include "core/analysis/ResultTable.h"
#include "gui/ui/ResultModel.h"

namespace vantrel::gui {
namespace {

// A kept width beyond this is no width a screen shows (a hand-edited file).
constexpr int kMaxKeptWidth = 4000;

// The longest content a column usually holds: titles are cut at this many characters, prices and counters rarely
// pass these, and the times are whole date-times.
QString UsualContent(int column) {
    switch (ColumnValueOf(column)) {
        case ColumnValue::Time:
            return QStringLiteral("2016-02-07 12:34:56");
        case ColumnValue::Price:  // the list price may be a range
            return column == kListPrice ? QStringLiteral("9999.99-9999.99") : QStringLiteral("999999.99");
        case ColumnValue::Count:
            return column == kSeq ? QStringLiteral("99999") : QStringLiteral("9999999");
        case ColumnValue::Text:
        case ColumnValue::Address:
            break;
    }
    return column == kTitle ? QString(26, QChar(0x5B9D)) : QString();
}

}  // namespace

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
        kept_.append(FittingWidth(c));
        SetColumnWidth(c, kept_.back());
    }
    // A width the user drags is the column's width from then on, also after it was hidden and shown again.
    connect(horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int column, int, int width) { KeepWidth(column, width); });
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

int ResultListView::FittingWidth(int column) const {
    if (column < 0 || column >= kColumnCount || Columns()[static_cast<std::size_t>(column)].width == 0) {
        return 0;
    }
    // The cells' text margins as the item delegate draws them, and the header's as the header draws its titles.
    const int textMargin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    const QFontMetrics cells = fontMetrics();
    const int content = cells.horizontalAdvance(UsualContent(column)) + 2 * textMargin;
    const QString title = model()->headerData(column, Qt::Horizontal).toString();
    const int headerMargin = style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, horizontalHeader());
    const int header = horizontalHeader()->fontMetrics().horizontalAdvance(title) + 2 * headerMargin;
    // A space's width to spare keeps a neighbour's text from touching.
    return std::max(content, header) + cells.horizontalAdvance(QLatin1Char(' '));
}

void ResultListView::ShowColumn(int column, bool shown) {
    if (column < 0 || column >= kColumnCount || Columns()[static_cast<std::size_t>(column)].width == 0) {
        return;
    }
    SetColumnWidth(column, shown ? kept_[column] : 0);
}

QList<int> ResultListView::KeptWidths() const {
    return kept_;
}

void ResultListView::SetKeptWidths(const QList<int>& widths) {
    if (widths.size() != kColumnCount) {
        return;
    }
    for (int c = 0; c < kColumnCount; ++c) {
        if (kept_[c] == 0 || widths[c] < horizontalHeader()->minimumSectionSize() || widths[c] > kMaxKeptWidth) {
            continue;
        }
        kept_[c] = widths[c];
        if (!isColumnHidden(c)) {
            setColumnWidth(c, widths[c]);
        }
    }
}

void ResultListView::KeepWidth(int column, int width) {
    if (column >= 0 && column < kColumnCount && kept_.size() == kColumnCount && kept_[column] > 0 && width > 0) {
        kept_[column] = width;
    }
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
