/*
 * Builds the price-history dialog for one item: a read-only list on the left, a chart to its
 * right, and a read-only line edit that floats over the list. The constructor lays these out and
 * starts one fetch on the executor. The worker downloads and parses the history, and the result
 * comes back through PostToUi to ApplyHistory, which either fills the list and chart or shows a
 * message and closes. An event filter on the list's viewport shows a row's title in the floating
 * box on double-click and hides the box on a left press.
 */
#include "gui/tools/PriceHistoryWindow.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QTreeWidget>

#include "core/text/Encoding.h"
#include "core/web/WebRequest.h"
#include "gui/run/Executor.h"
#include "gui/tools/HistoryChart.h"
#include "gui/tools/ToolMessage.h"
#include "gui/ui/GbkText.h"
#include "gui/ui/UiThread.h"

namespace vantrel::gui {
namespace {

// The initial layout is the list at 792 wide, an 8-pixel gap, then the chart at 520 wide, 1320 in
// all; resizeEvent keeps the list width fixed and gives the chart whatever width remains.
constexpr int kListWidth = 792;
constexpr int kListHeight = 592;
constexpr int kChartWidth = 520;  // the chart beside the list
constexpr int kGap = 8;

struct ColumnSpec {
    const char* header;
    int width;
    bool right;
};
// One entry per history column in list order, indexed by column number; the widths add up to 770,
// inside the list's 792.
constexpr ColumnSpec kColumns[tools::kHistoryColumnCount] = {
    {"序号", 60, false}, {"日期", 90, true}, {"价格", 100, true}, {"30天内销量", 120, true}, {"标题", 400, false},
};

Qt::Alignment ColumnAlignment(int column) {
    return (kColumns[column].right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
}

// Prices with two decimals, as the main window's list shows them; a cell that is no number stays as it is.
QString CellText(int column, const std::string& gbk) {
    QString text = FromGbk(gbk);
    if (column != tools::kHistPrice) {
        return text;
    }
    bool number = false;
    const double yuan = text.toDouble(&number);
    return number ? QString::number(yuan, 'f', 2) : text;
}

}  // namespace

PriceHistoryWindow::PriceHistoryWindow(Executor& work, std::string itemIdGbk, const std::string& titleGbk,
                                       QWidget* parent)
    : QDialog(parent), work_(work), itemId_(std::move(itemIdGbk)) {
    // Qt deletes the window once it closes, which is why the fetch reaches it only through a
    // QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    // Modal to the main window only: a login window opened for a security check during a run must take input.
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("历史分析"));
    resize(kListWidth + kGap + kChartWidth, 625);

    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("超级列表框1"));
    list_->setGeometry(0, 0, kListWidth, kListHeight);
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setAllColumnsShowFocus(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setColumnCount(tools::kHistoryColumnCount);
    auto* header = new QTreeWidgetItem();
    for (int c = 0; c < tools::kHistoryColumnCount; ++c) {
        header->setText(c, QString::fromUtf8(kColumns[c].header));
        header->setTextAlignment(c, ColumnAlignment(c));
    }
    list_->setHeaderItem(header);
    // Without stretching, the title column keeps its 400 pixels instead of filling the rest of the
    // list.
    list_->header()->setStretchLastSection(false);
    for (int c = 0; c < tools::kHistoryColumnCount; ++c) {
        list_->setColumnWidth(c, kColumns[c].width);
    }
    // Filtering the viewport rather than the tree catches clicks on the rows themselves; see
    // eventFilter.
    list_->viewport()->installEventFilter(this);

    popup_ = new QLineEdit(list_);
    popup_->setObjectName(QStringLiteral("编辑框1"));
    popup_->setReadOnly(true);
    popup_->setGeometry(0, 0, 400, 40);
    popup_->hide();

    chart_ = new HistoryChart(this);
    chart_->setObjectName(QStringLiteral("历史走势图"));
    chart_->setGeometry(kListWidth + kGap, 0, kChartWidth, kListHeight);

    // Window created.
    setWindowTitle(QStringLiteral("历史分析 - ") + FromGbk(titleGbk));
    FetchItemHistory();
}

void PriceHistoryWindow::FetchItemHistory() {
    QPointer<PriceHistoryWindow> window(this);
    // The request address is built here on the UI thread; only the QPointer, the address and the
    // parsed result cross threads, and the window itself is touched only inside the posted lambda.
    work_.Start([window = std::move(window), address = tools::ItemHistoryAddress(itemId_)]() mutable {
        const std::string body = web::WebRequest(address);
        tools::ItemHistory history = tools::ParseItemHistory(Utf8ToText(body));
        // The writes belong to this window only; when it has been closed they are dropped.
        PostToUi([window = std::move(window), history = std::move(history)] {
            if (window) {
                window->ApplyHistory(history);
            }
        });
    });
}

void PriceHistoryWindow::ApplyHistory(const tools::ItemHistory& history) {
    // An answer with no history ends the window: the message box comes first, then
    // historyApplied(0), then close, which with WA_DeleteOnClose also deletes the window.
    if (history.noHistory) {
        ShowToolMessage(this, QStringLiteral("Lumora提醒您："), QStringLiteral("未查询到历史记录！请稍候再重试！"));
        emit historyApplied(0);
        close();
        return;
    }
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(history.rows.size()));
    for (const tools::HistoryRow& row : history.rows) {
        auto* item = new QTreeWidgetItem();
        for (int c = 0; c < tools::kHistoryColumnCount; ++c) {
            item->setText(c, CellText(c, row[static_cast<std::size_t>(c)]));
            item->setTextAlignment(c, ColumnAlignment(c));
        }
        items.append(item);
    }
    // All items are added in one call and the list takes ownership of them; rows are appended, and
    // the fetch runs once per window.
    list_->addTopLevelItems(items);
    chart_->SetRows(history.rows);
    emit historyApplied(static_cast<int>(history.rows.size()));
}

bool PriceHistoryWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_->viewport()) {
        if (event->type() == QEvent::MouseButtonDblClick) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // The popup is a child of the list, so the click point is mapped from viewport to list
            // coordinates, while itemAt below takes viewport coordinates.
            const QPoint at = list_->viewport()->mapTo(list_, mouse->position().toPoint());
            // The row under the mouse is the selected row (the double-click's first press selected it).
            QTreeWidgetItem* row = list_->itemAt(mouse->position().toPoint());
            if (row != nullptr) {
                list_->setCurrentItem(row);
            }
            // A double-click on empty space, or on a row whose title is empty, hides the box
            // instead.
            const QString title = row != nullptr ? row->text(tools::kHistTitle) : QString();
            if (!title.isEmpty()) {
                popup_->setText(title);
                popup_->setCursorPosition(0);
                popup_->move(at);
                popup_->show();
                popup_->raise();
            } else {
                popup_->hide();
            }
        } else if (event->type() == QEvent::MouseButtonPress &&
                   static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            popup_->hide();
        }
    }
    // The base call does not consume the event, so the tree still receives every click, including
    // the double-click.
    return QDialog::eventFilter(watched, event);
}

void PriceHistoryWindow::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // Subtracting 625 - 592 keeps the 33 pixels under the list that the window starts with; for
    // example, a height of 700 gives list and chart 667 each, never less than 100, and a width of
    // 1400 gives the chart 600.
    const int h = std::max(100, height() - (625 - kListHeight));
    list_->setGeometry(0, 0, kListWidth, h);
    chart_->setGeometry(kListWidth + kGap, 0, std::max(100, width() - kListWidth - kGap), h);
}

}  // namespace vantrel::gui
