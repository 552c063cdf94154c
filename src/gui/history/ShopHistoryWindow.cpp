/*
 * A top-level window showing one shop's recorded runs, the changes of a chosen run against an
 * earlier finished run, and one item's sale price and 30-day deals across the runs. Every database
 * read goes through Load: the store is opened on a worker of work_, and the result is posted back
 * through the window's UiGate. pending_ counts outstanding reads, and loaded is emitted after each
 * result is shown. Opening the window reads the runs. ShowRuns picks a run and ShowRun compares it
 * with the next finished row below it. Double-clicking a change draws that item's trend. The size
 * and both splitter states are restored on opening and saved on destruction.
 */
#include "gui/history/ShopHistoryWindow.h"

#include <QChart>
#include <QComboBox>
#include <QDateTime>
#include <QGraphicsLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QScatterSeries>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include "core/platform/DataFolder.h"
#include "core/tools/ItemHistory.h"
#include "gui/history/HistorySetting.h"
#include "gui/history/RunOrdinals.h"
#include "gui/run/Executor.h"
#include "gui/run/UiGate.h"
#include "gui/tools/HistoryChart.h"
#include "gui/tools/ToolMessage.h"
#include "gui/ui/GbkText.h"
#include "gui/ui/MainWindow.h"
#include "gui/ui/WindowSettings.h"

namespace vantrel::gui {
namespace {

// Row foregrounds: a change is coloured by the sign of its delta; kGone greys removed items and
// runs that did not finish.
const QColor kRise(0xD0, 0x21, 0x21);  // sellers read red as up
const QColor kFall(0x1E, 0x9E, 0x4A);
const QColor kGone(0x80, 0x80, 0x80);

// The keys are read by RestoreLayout and written by SaveLayout.
const QString kSizeKey = QStringLiteral("shopHistory/size");
const QString kRunSplitKey = QStringLiteral("shopHistory/runSplit");
const QString kChangeSplitKey = QStringLiteral("shopHistory/changeSplit");

// Interrupted breaks out to the final return. That return also catches any value the switch does
// not name, so a text is always returned; the next two functions work the same way.
QString OutcomeText(history::RunOutcome outcome) {
    switch (outcome) {
        case history::RunOutcome::Finished:
            return QStringLiteral("已完成");
        case history::RunOutcome::Failed:
            return QStringLiteral("失败");
        case history::RunOutcome::Interrupted:
            break;
    }
    return QStringLiteral("未完成");
}

QString KindText(history::ChangeKind kind) {
    switch (kind) {
        case history::ChangeKind::Added:
            return QStringLiteral("新宝贝");
        case history::ChangeKind::Removed:
            return QStringLiteral("已下架");
        case history::ChangeKind::Changed:
            break;
    }
    return QStringLiteral("有变化");
}

QString FieldText(history::ChangedField field) {
    switch (field) {
        case history::ChangedField::Title:
            return QStringLiteral("标题");
        case history::ChangedField::SalePrice:
            return QStringLiteral("售价");
        case history::ChangedField::Favourites:
            return QStringLiteral("收藏");
        case history::ChangedField::Deals30d:
            return QStringLiteral("30天成交");
        case history::ChangedField::Reviews:
            break;
    }
    return QStringLiteral("评价");
}

// A whole number without decimals, else two.
QString Amount(double value) {
    // The 1e-9 tolerance lets float noise count as whole. Example: 12.0 gives "12", 12.5 gives
    // "12.50", and 2.9999999999 gives "3".
    const double whole = std::round(value);
    return std::fabs(value - whole) < 1e-9 ? QString::number(static_cast<long long>(whole))
                                           : QString::number(value, 'f', 2);
}

// "↑ 12.50 (+5.0%)", "↓ 3 (-1.2%)"; empty when the cells are no numbers or did not move.
QString MoveText(const history::Change& change) {
    if (!change.delta || *change.delta == 0) {
        return {};
    }
    // The arrow comes from the sign and the amount from the magnitude. A percent carries its own
    // minus; "+" is added only above zero. Example: delta -3 and percent -1.2 give "↓ 3 (-1.2%)".
    QString text = (*change.delta > 0 ? QStringLiteral("↑ ") : QStringLiteral("↓ ")) + Amount(std::fabs(*change.delta));
    // Without a percent the text ends after the amount.
    if (change.percent) {
        text += QStringLiteral(" (%1%2%)")
                    .arg(*change.percent > 0 ? QStringLiteral("+") : QString())
                    .arg(*change.percent, 0, 'f', 1);
    }
    return text;
}

QTableWidget* NewTable(const char* name, const QStringList& headers, QWidget* parent) {
    // The tables are read-only and select one whole row. Row numbers are hidden, and the last
    // column takes the remaining width. Rows are one text line plus 8 pixels high.
    auto* table = new QTableWidget(0, static_cast<int>(headers.size()), parent);
    table->setObjectName(QString::fromUtf8(name));
    table->setHorizontalHeaderLabels(headers);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().lineSpacing() + 8);
    return table;
}

// Two panes that stay open; the second takes what the window grows by, the first as firstStretch says.
QSplitter* NewSplitter(Qt::Orientation orientation, const char* name, QWidget* first, int firstStretch, QWidget* second,
                       QWidget* parent) {
    auto* split = new QSplitter(orientation, parent);
    split->setObjectName(QString::fromUtf8(name));
    // Neither pane can be dragged down to nothing. With firstStretch 0, the first pane keeps its
    // width when the window grows.
    split->setChildrenCollapsible(false);
    split->addWidget(first);
    split->addWidget(second);
    split->setStretchFactor(0, firstStretch);
    split->setStretchFactor(1, 1);
    return split;
}

void SetRowCells(QTableWidget* table, int row, const QStringList& cells, const QColor* colour) {
    for (int column = 0; column < cells.size(); ++column) {
        // Setting an item replaces any item already in that cell, so refilling rows after
        // setRowCount needs no clearing. A null colour keeps the style's text colour.
        auto* item = new QTableWidgetItem(cells[column]);
        if (colour != nullptr) {
            item->setForeground(*colour);
        }
        table->setItem(row, column, item);
    }
}

}  // namespace

// The window deletes itself when closed, so the destructor, and with it SaveLayout, runs on every
// close.
ShopHistoryWindow::ShopHistoryWindow(Executor& work, QString shopAddress, QWidget* parent)
    : QWidget(parent, Qt::Window), work_(work), shop_(std::move(shopAddress)), gate_(UiGate::Create(this)) {
    setObjectName(QStringLiteral("店铺历史窗口"));
    setWindowTitle(QStringLiteral("店铺历史 - ") + shop_);
    setAttribute(Qt::WA_DeleteOnClose);

    // note_ is the one status line, reused in turn for the reading notice, problems, the run count
    // and the comparison text.
    note_ = new QLabel(QStringLiteral("正在读取店铺历史……"), this);
    note_->setObjectName(QStringLiteral("提示"));
    note_->setWordWrap(true);
    // A line of text: the room belongs to the tables and the chart.
    note_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    runList_ = NewTable(
        "运行列表",
        {QStringLiteral("次序"), QStringLiteral("开始时间"), QStringLiteral("结果"), QStringLiteral("宝贝数")}, this);
    runList_->setWordWrap(false);
    filter_ = new QComboBox(this);
    filter_->setObjectName(QStringLiteral("筛选"));
    // The item order must match Filter's values, since SetFilter and ApplyFilter cast between the
    // combo index and the enum.
    filter_->addItems(
        {QStringLiteral("全部"), QStringLiteral("新宝贝"), QStringLiteral("已下架"), QStringLiteral("有变化")});
    changeList_ = NewTable("变化列表",
                           {QStringLiteral("类型"), QStringLiteral("宝贝ID"), QStringLiteral("项目"),
                            QStringLiteral("之前"), QStringLiteral("之后"), QStringLiteral("变化")},
                           this);
    trendTitle_ = new QLabel(this);
    trendTitle_->setObjectName(QStringLiteral("走势说明"));
    trendTitle_->setWordWrap(true);
    trendTitle_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    trendTitle_->hide();
    trendHint_ = new QLabel(QStringLiteral("双击上面的一条变化，这里画出该宝贝在历次分析中的售价和30天成交。"), this);
    trendHint_->setObjectName(QStringLiteral("走势提示"));
    trendHint_->setAlignment(Qt::AlignCenter);
    trendHint_->setWordWrap(true);
    chart_ = new HistoryChart(this);
    chart_->setObjectName(QStringLiteral("走势图"));
    // The stack holds the hint until a trend has points. A problem or an empty trend switches back
    // to the hint.
    trendArea_ = new QStackedWidget(this);
    trendArea_->addWidget(trendHint_);
    trendArea_->addWidget(chart_);
    trendArea_->setCurrentWidget(trendHint_);
    trendArea_->setMinimumHeight(180);

    auto* changes = new QWidget(this);
    auto* changesLayout = new QVBoxLayout(changes);
    changesLayout->setContentsMargins(0, 0, 0, 0);
    auto* filterRow = new QHBoxLayout;
    filterRow->addWidget(new QLabel(QStringLiteral("显示："), changes));
    filterRow->addWidget(filter_);
    filterRow->addStretch();
    changesLayout->addLayout(filterRow);
    changesLayout->addWidget(changeList_, 1);
    auto* trend = new QWidget(this);
    auto* trendLayout = new QVBoxLayout(trend);
    trendLayout->setContentsMargins(0, 0, 0, 0);
    trendLayout->addWidget(trendTitle_);
    trendLayout->addWidget(trendArea_, 1);

    // The changes sit above the trend; with stretch 1 each, they share added height evenly.
    changeSplit_ = NewSplitter(Qt::Vertical, "变化分栏", changes, 1, trend, this);
    // A wider window widens the changes and the chart; the run list keeps the width its columns need.
    runSplit_ = NewSplitter(Qt::Horizontal, "运行分栏", runList_, 0, changeSplit_, this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(note_, 0);
    layout->addWidget(runSplit_, 1);

    // FitRunList runs before RestoreLayout, because the default run split uses the minimum width
    // FitRunList sets.
    FitRunList();
    RestoreLayout();

    connect(runList_, &QTableWidget::cellClicked, this, [this](int row, int) { ShowRun(row); });
    connect(changeList_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { ShowTrend(row); });
    connect(filter_, &QComboBox::currentIndexChanged, this, [this] { ApplyFilter(); });
    // The first read starts only after every widget and connection it fills or fires through
    // exists.
    LoadRuns();
}

ShopHistoryWindow::~ShopHistoryWindow() {
    SaveLayout();
    // Reads still running capture this in the callbacks they post. Closing the gate after the
    // layout is saved keeps those callbacks away from the destroyed window.
    gate_->Close();
}

void ShopHistoryWindow::RestoreLayout() {
    // Before the first save the stored value is missing and the size is invalid, so the default
    // branch is taken.
    QSize size = LoadSetting(kSizeKey).toSize();
    if (size.isValid()) {
        // Kept on a large screen, opened on a laptop's.
        if (const QScreen* screen = this->screen()) {
            size = size.boundedTo(screen->availableSize());
        }
    } else {
        size = QSize(1100, 680);  // fits a 1366 × 768 screen with its task bar
    }
    // The size never goes below what the layout needs, even after a larger saved size was shrunk
    // to the screen.
    resize(size.expandedTo(minimumSizeHint()));
    // restoreState fails on missing or unreadable bytes. The run list then gets its minimum width,
    // and the splitter fits the rest to the right.
    if (!runSplit_->restoreState(LoadSetting(kRunSplitKey).toByteArray())) {
        runSplit_->setSizes({runList_->minimumWidth(), size.width()});
    }
    if (!changeSplit_->restoreState(LoadSetting(kChangeSplitKey).toByteArray())) {
        changeSplit_->setSizes({size.height() / 2, size.height() / 2});
    }
}

void ShopHistoryWindow::SaveLayout() const {
    SaveSettings(
        {{kSizeKey, size()}, {kRunSplitKey, runSplit_->saveState()}, {kChangeSplitKey, changeSplit_->saveState()}});
}

void ShopHistoryWindow::FitRunList() {
    // Each column gets the widest of a sample text, its caption and every current cell, plus
    // padding. The sum plus both frames and a vertical scroll bar becomes the list's minimum
    // width, which the splitter keeps.
    QHeaderView* header = runList_->horizontalHeader();
    // The widest texts a column holds: a long-kept shop's run count, a whole start time, the longest outcome.
    const QStringList widest = {RunName(9999), QStringLiteral("2026-12-31 23:59:59"), QStringLiteral("未完成"),
                                QStringLiteral("99999")};
    const QFontMetrics cells(runList_->font());
    const QFontMetrics captions(header->font());
    constexpr int kPadding = 24;  // the cell's margins and the header's sort indicator room
    int width = 0;
    for (int column = 0; column < runList_->columnCount(); ++column) {
        // widest is indexed by column, so it needs one entry for each of the four headers.
        int need = std::max(cells.horizontalAdvance(widest[column]),
                            captions.horizontalAdvance(runList_->horizontalHeaderItem(column)->text()));
        for (int row = 0; row < runList_->rowCount(); ++row) {
            if (const QTableWidgetItem* item = runList_->item(row, column)) {
                need = std::max(need, cells.horizontalAdvance(item->text()));
            }
        }
        // Rows already filled count too. ShowRuns calls this again after filling them.
        runList_->setColumnWidth(column, need + kPadding);
        width += need + kPadding;
    }
    const int scrollBar = runList_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, runList_);
    runList_->setMinimumWidth(width + 2 * runList_->frameWidth() + scrollBar);
}

template <typename Read, typename Show>
void ShopHistoryWindow::Load(Read read, Show show) {
    using Result = decltype(read(std::declval<history::HistoryStore&>()));
    // The count goes up before the worker starts. It comes down on the user-interface thread when
    // the result is shown, or at once when the executor refuses the work.
    ++pending_;
    const bool started = work_.Start([this, gate = gate_, file = history::HistoryStore::FileIn(DataFolder()),
                                      read = std::move(read), show]() mutable {
        Result result{};
        QString problem;
        std::error_code ec;
        // A missing file gets the no-history note, and the store is not opened at all.
        if (!std::filesystem::exists(file, ec)) {
            problem = QStringLiteral("这个店铺还没有历史记录：分析一次店铺，结果就会记录下来。");
        } else {
            try {
                history::HistoryStore store(file);
                // The store lives only inside this worker call; only the read's result leaves it.
                result = read(store);
            } catch (const std::exception& e) {
                problem = QStringLiteral("店铺历史无法读取：") + QString::fromUtf8(e.what());
            }
        }
        gate->Post([this, show = std::move(show), result = std::move(result), problem]() mutable {
            --pending_;
            show(std::move(result), problem);
            emit loaded();
        });
    });
    if (!started) {
        --pending_;
    }
}

void ShopHistoryWindow::LoadRuns() {
    // The address is converted to GBK before the worker, and the store is queried in that form.
    const std::string shop = ToGbk(shop_);
    Load([shop](history::HistoryStore& store) { return store.Runs(shop); },
         [this](std::vector<history::RunSummary> runs, const QString& problem) { ShowRuns(std::move(runs), problem); });
}

void ShopHistoryWindow::ShowRuns(std::vector<history::RunSummary> runs, const QString& problem) {
    // On a problem runs_ is the default empty vector, so the list empties and only the note
    // reports it.
    runs_ = std::move(runs);
    ordinals_ = RunOrdinals(runs_);
    runList_->setRowCount(static_cast<int>(runs_.size()));
    // The first finished row is chosen. Example: outcomes Interrupted, Finished, Finished show row
    // 1, which is compared with row 2; with no finished run, row 0 is shown.
    int latestFinished = -1;
    for (int r = 0; r < static_cast<int>(runs_.size()); ++r) {
        const history::RunSummary& run = runs_[static_cast<std::size_t>(r)];
        SetRowCells(runList_, r,
                    {NameOf(run.id),
                     QDateTime::fromSecsSinceEpoch(run.startedAt).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                     OutcomeText(run.outcome), QString::number(run.rowCount)},
                    run.outcome == history::RunOutcome::Finished ? nullptr : &kGone);
        // The command line's history, diff and export-run name runs by this number.
        runList_->item(r, 0)->setToolTip(QStringLiteral("记录编号 %1").arg(run.id));
        if (latestFinished < 0 && run.outcome == history::RunOutcome::Finished) {
            latestFinished = r;
        }
    }
    FitRunList();
    if (!problem.isEmpty()) {
        note_->setText(problem);
    } else if (runs_.empty()) {
        note_->setText(QStringLiteral("这个店铺还没有历史记录：分析一次店铺，结果就会记录下来。"));
    } else {
        note_->setText(QStringLiteral("共 %1 次分析。").arg(runs_.size()));
        ShowRun(latestFinished >= 0 ? latestFinished : 0);
    }
}

void ShopHistoryWindow::ShowRun(int row) {
    if (row < 0 || row >= static_cast<int>(runs_.size())) {
        return;
    }
    runList_->selectRow(row);
    // Each choice bumps the counter, including the early return below, so a comparison still
    // running for an earlier choice is dropped when it arrives.
    const std::uint64_t request = ++changeRequest_;
    const std::int64_t run = runs_[static_cast<std::size_t>(row)].id;
    std::optional<std::int64_t> earlier;
    // The first finished row below the chosen one is the run it is compared with. Example: rows
    // Finished, Failed, Finished compare row 0 with row 2.
    for (std::size_t r = static_cast<std::size_t>(row) + 1; r < runs_.size() && !earlier; ++r) {
        if (runs_[r].outcome == history::RunOutcome::Finished) {
            earlier = runs_[r].id;
        }
    }
    if (!earlier) {
        ShowChanges({}, QStringLiteral("%1分析之前没有完成的分析可以比较。").arg(NameOf(run)));
        // No read is made here, so loaded is emitted directly to keep one loaded per request.
        emit loaded();
        return;
    }
    Load([run, earlier = *earlier](
             history::HistoryStore& store) { return history::CompareRuns(store.Table(earlier), store.Table(run)); },
         [this, request, run, earlier = *earlier](std::vector<history::Change> changes, const QString& problem) {
             if (request != changeRequest_) {
                 return;  // another run was chosen meanwhile
             }
             ShowChanges(std::move(changes),
                         problem.isEmpty() ? QStringLiteral("%1分析与%2分析相比。").arg(NameOf(run), NameOf(earlier))
                                           : problem);
         });
}

QString ShopHistoryWindow::NameOf(std::int64_t run) const {
    const auto found = ordinals_.find(run);
    // Ids missing from ordinals_ are named by their record number instead.
    return found != ordinals_.end() ? RunName(found->second) : QStringLiteral("记录 %1 ").arg(run);
}

void ShopHistoryWindow::ShowChanges(std::vector<history::Change> changes, const QString& note) {
    changes_ = std::move(changes);
    note_->setText(note);
    changeList_->setRowCount(static_cast<int>(changes_.size()));
    for (int r = 0; r < static_cast<int>(changes_.size()); ++r) {
        const history::Change& change = changes_[static_cast<std::size_t>(r)];
        const QColor* colour = nullptr;
        // A removed item is grey whatever its delta. Otherwise the delta's sign picks the colour,
        // and a zero or absent delta keeps the default.
        if (change.kind == history::ChangeKind::Removed) {
            colour = &kGone;
        } else if (change.delta && *change.delta != 0) {
            colour = *change.delta > 0 ? &kRise : &kFall;
        }
        SetRowCells(changeList_, r,
                    {KindText(change.kind), FromGbk(change.itemId), FieldText(change.field), FromGbk(change.before),
                     FromGbk(change.after), MoveText(change)},
                    colour);
        // A title is longer than its column: the whole of it on hovering.
        for (const int column : {3, 4}) {
            QTableWidgetItem* cell = changeList_->item(r, column);
            cell->setToolTip(cell->text());
        }
    }
    // Hidden flags belong to row indices, not rows' contents, so they are recomputed for the new
    // changes.
    ApplyFilter();
}

void ShopHistoryWindow::SetFilter(Filter filter) {
    // A different index fires currentIndexChanged, which runs ApplyFilter; the same index changes
    // nothing.
    filter_->setCurrentIndex(static_cast<int>(filter));
}

void ShopHistoryWindow::ApplyFilter() {
    const auto filter = static_cast<Filter>(filter_->currentIndex());
    for (int r = 0; r < static_cast<int>(changes_.size()); ++r) {
        const history::ChangeKind kind = changes_[static_cast<std::size_t>(r)].kind;
        // An index that is none of the four values hides every row.
        const bool shown = filter == Filter::All || (filter == Filter::Added && kind == history::ChangeKind::Added) ||
                           (filter == Filter::Removed && kind == history::ChangeKind::Removed) ||
                           (filter == Filter::Changed && kind == history::ChangeKind::Changed);
        changeList_->setRowHidden(r, !shown);
    }
}

void ShopHistoryWindow::ShowTrend(int row) {
    if (row < 0 || row >= static_cast<int>(changes_.size())) {
        return;
    }
    // Hidden rows keep their indices, so a filtered row number still maps straight to changes_.
    ShowItemTrend(changes_[static_cast<std::size_t>(row)].itemId);
}

void ShopHistoryWindow::ShowItemTrend(const std::string& item) {
    const std::string shop = ToGbk(shop_);
    // The title switches to a reading notice at once, while the chart keeps what it showed until
    // the result arrives.
    trendTitle_->setText(QStringLiteral("正在读取宝贝 %1 的走势……").arg(FromGbk(item)));
    trendTitle_->show();
    Load([shop, item](history::HistoryStore& store) { return store.ItemTrend(shop, item); },
         [this, id = FromGbk(item)](const std::vector<history::TrendPoint>& points, const QString& problem) {
             if (!problem.isEmpty()) {
                 trendTitle_->setText(problem);
                 trendArea_->setCurrentWidget(trendHint_);
                 return;
             }
             ShowTrendPoints(id, points);
         });
}

void ShopHistoryWindow::ShowTrendPoints(const QString& itemId, const std::vector<history::TrendPoint>& points) {
    std::vector<tools::HistoryRow> rows;
    const history::TrendPoint* lowest = nullptr;
    for (const history::TrendPoint& point : points) {
        // The serial numbers count only the kept points, so they run 1, 2, 3 without gaps.
        if (!point.salePrice && !point.deals30d) {
            continue;  // the item was not in that run
        }
        tools::HistoryRow row;
        row[tools::kHistSerial] = std::to_string(rows.size() + 1);
        row[tools::kHistDate] =
            QDateTime::fromSecsSinceEpoch(point.startedAt).toString(QStringLiteral("yyyy-MM-dd")).toStdString();
        row[tools::kHistPrice] = point.salePrice ? tools::FormatHistoryPrice(*point.salePrice) : "";
        row[tools::kHistSales] = point.deals30d ? Amount(*point.deals30d).toStdString() : "";
        rows.push_back(row);
        // The strict comparison keeps the first of equal lowest prices. Example: prices 10, 8, 8
        // pick the second point.
        if (point.salePrice && (lowest == nullptr || *point.salePrice < *lowest->salePrice)) {
            lowest = &point;
        }
    }
    // Two runs of one day would share a point on a date axis: then the runs are charted one after the other.
    std::set<std::string> days;
    for (const tools::HistoryRow& row : rows) {
        days.insert(row[tools::kHistDate]);
    }
    // One shared day clears every date, not only the two that clash. Example: three rows on two
    // days leave all three dates empty.
    if (days.size() < rows.size()) {
        for (tools::HistoryRow& row : rows) {
            row[tools::kHistDate].clear();
        }
    }
    // This is checked after the filtering, so an item with points but no price and no deals also
    // lands here.
    if (rows.empty()) {
        trendTitle_->setText(QStringLiteral("宝贝 %1 在完成的分析中没有售价和30天成交。").arg(itemId));
        trendArea_->setCurrentWidget(trendHint_);
        return;
    }
    // The margins are set after SetRows, on the chart it has just filled.
    chart_->SetRows(rows);
    // The plot gets the room: no frame inside the view, thin margins.
    QChart* chart = chart_->chart();
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    chart->setBackgroundRoundness(0);
    chart->setMargins(QMargins(4, 4, 4, 4));
    // The lowest price is named in the line above: on the chart its label sits on the line, or on the axis when
    // the last run is the cheapest.
    chart_->LowestMark()->setPointLabelsVisible(false);
    trendArea_->setCurrentWidget(chart_);
    // The title counts the charted points. Example: three kept points with the lowest price 8 give
    // "… 3 次 …；最低售价 8.00 元（…）。".
    QString title = QStringLiteral("宝贝 %1 在 %2 次完成的分析中的售价和30天成交").arg(itemId).arg(rows.size());
    if (lowest != nullptr) {
        title += QStringLiteral("；最低售价 %1 元（%2）")
                     .arg(QString::number(*lowest->salePrice, 'f', 2),
                          QDateTime::fromSecsSinceEpoch(lowest->startedAt).toString(QStringLiteral("yyyy-MM-dd")));
    }
    trendTitle_->setText(title + QStringLiteral("。"));
}

void WireShopHistory(MainWindow& window) {
    QObject::connect(&window, &MainWindow::ShopHistoryRequested, &window, [&window](const QString& shop) {
        // An empty address opens no window.
        if (shop.isEmpty()) {
            ShowToolMessage(&window, QStringLiteral("信息："), QStringLiteral("请先在网址框中输入店铺网址！"));
            return;
        }
        // Each request opens a new window that uses the main window's executor. Parented to the
        // main window, it is deleted with it if still open.
        auto* history = new ShopHistoryWindow(window.Work(), shop, &window);
        history->show();
        history->raise();
    });
}

}  // namespace vantrel::gui
