/*
 * Builds a scrollable page of shop insights: two heatmaps, a price chart, a sales chart and a
 * trend chart, each with a summary line and a save-picture button. The constructor builds the page
 * with placeholders, then starts one thread that runs compute on the input and posts the result
 * back through a queued call to Show, which fills every section. stop_ is shared with that thread;
 * Join sets it and waits, both on close and in the destructor, and LoadStoredTrends checks it
 * between runs. Pictures are grabbed with the buttons hidden but keeping their room.
 * OpenShopInsights copies the table and opens a window that deletes itself on close.
 */
#include "gui/insights/InsightsWindow.h"

#include <QChart>
#include <QChartView>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <map>
#include <utility>

#include "core/crawl/RunTexts.h"
#include "core/crawl/ShopAddress.h"
#include "core/history/HistoryStore.h"
#include "core/platform/DataFolder.h"
#include "gui/history/RunOrdinals.h"
#include "gui/insights/HeatmapView.h"
#include "gui/insights/InsightsCharts.h"
#include "gui/tools/SaveFileDialog.h"
#include "gui/tools/ToolMessage.h"
#include "gui/ui/GbkText.h"

namespace vantrel::gui {
namespace {

// The minimum height of every chart view.
constexpr int kChartHeight = 320;

QLabel* FiguresLabel() {
    auto* label = new QLabel;
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// One line in place of a heatmap with nothing to show.
QLabel* EmptyMapNote(const QString& name) {
    // Hidden until ShowHeatmap finds no placed item; the object name tells the two notes apart.
    auto* label = new QLabel;
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);  // a line, however much room the page has
    label->hide();
    return label;
}

QChartView* NewChartView() {
    // Starts with a blank chart, which Show replaces once the figures arrive.
    auto* view = new QChartView(new QChart);
    view->chart()->setAnimationOptions(QChart::NoAnimation);
    view->setRenderHint(QPainter::Antialiasing);
    view->setBackgroundBrush(Qt::white);
    view->setMinimumHeight(kChartHeight);
    return view;
}

// Hands chart to view, deleting the one it showed (a view only lets go of its old chart).
void Replace(QChartView* view, QChart* chart) {
    // The old chart is deleted only after setChart, so the view never holds a deleted chart.
    QChart* old = view->chart();
    view->setChart(chart);
    delete old;
}

// Monday first, in the same order as the heatmap's weekday rows.
const char* const kSummaryDayNames[] = {"周一", "周二", "周三", "周四", "周五", "周六", "周日"};

// Example: busiest 4 held by Tuesday 09 and Friday 21 ends with "最多的格：周二 09 时等 2 格（各 4 件）".
QString HeatmapSummary(const insights::Heatmap& map) {
    QString text = QStringLiteral("已计 %1 件，无时间 %2 件").arg(map.Placed()).arg(map.withoutTime);
    const int busiest = map.Busiest();
    // With nothing placed there is no cell to name, so the search is skipped.
    if (busiest == 0) {
        return text + QStringLiteral("；没有商品有这个时间");
    }
    // The first of the busiest cells by weekday and hour, and how many share its count.
    QString first;
    int sharing = 0;
    for (int d = 0; d < insights::kWeekdays; ++d) {
        for (int h = 0; h < insights::kHours; ++h) {
            if (map.counts[static_cast<std::size_t>(d)][static_cast<std::size_t>(h)] == busiest) {
                // Cells are scanned weekday by weekday, hour by hour; only the first match is
                // named, and the later ones are only counted.
                if (sharing++ == 0) {
                    first = QStringLiteral("%1 %2 时")
                                .arg(QString::fromUtf8(kSummaryDayNames[d]))
                                .arg(h, 2, 10, QLatin1Char('0'));
                }
            }
        }
    }
    if (sharing == 1) {
        return text + QStringLiteral("；最多的一格：%1（%2 件）").arg(first).arg(busiest);
    }
    return text + QStringLiteral("；最多的格：%1等 %2 格（各 %3 件）").arg(first).arg(sharing).arg(busiest);
}

QString PriceSummary(const insights::PricePicture& p) {
    QString text = QStringLiteral("有价 %1 件，无价 %2 件").arg(p.priced).arg(p.unpriced);
    // lowest and highest are read only when median is set, so this expects all three to be set
    // together.
    if (p.median) {
        text += QStringLiteral("；中位售价 %1 元，最低 %2 元，最高 %3 元")
                    .arg(PriceText(*p.median), PriceText(*p.lowest), PriceText(*p.highest));
    } else {
        text += QStringLiteral("；没有商品有售价");
    }
    return text + QStringLiteral("；低于历史最低价 %1 件").arg(p.belowLowest.size());
}

QString SalesSummary(const insights::SalesConcentration& s) {
    return QStringLiteral("30天成交合计 %1；前 10% 的商品（%2 件）成交 %3，占 %4；无成交 %5 件；无数据 %6 件")
        .arg(s.totalDeals)
        .arg(s.topCount)
        .arg(s.topDeals)
        .arg(s.topShare ? ShareText(*s.topShare) : QStringLiteral("-"))
        .arg(s.withoutDeal)
        .arg(s.withoutFigure);
}

// A read problem comes first, then the case with no runs, then the last run's figures. New and
// removed counts are added only when both are known.
QString TrendSummary(const InsightsResult& r) {
    if (!r.historyProblem.isEmpty()) {
        return QStringLiteral("无法读取店铺历史，暂无趋势：") + r.historyProblem;
    }
    if (r.trends.empty()) {
        return QStringLiteral(
            "该店铺还没有保存的分析记录，暂无趋势。用 vantrel-cli 分析该店铺（每次分析都保存在店铺历史中）后，"
            "这里显示每次分析的商品数、中位售价和30天成交。");
    }
    const insights::TrendPoint& last = r.trends.back();
    QString text = QStringLiteral("已保存的分析 %1 次；最近一次 %2 件商品").arg(r.trends.size()).arg(last.items);
    if (last.newItems && last.removedItems) {
        text += QStringLiteral("，比上一次新增 %1 件、消失 %2 件").arg(*last.newItems).arg(*last.removedItems);
    }
    return text;
}

}  // namespace

StoredTrends LoadStoredTrends(const std::filesystem::path& historyFile, const std::string& shopAddress,
                              const std::atomic<bool>& stop) {
    // With no shop key or no history file there are no trends; an empty result draws no trend
    // chart.
    if (shopAddress.empty() || !std::filesystem::exists(historyFile)) {
        return {};
    }
    history::HistoryStore store(historyFile);
    const std::vector<history::RunSummary> all = store.Runs(shopAddress);
    std::vector<insights::RunTable> runs;
    for (const history::RunSummary& run : all) {
        // Checked before each table read; a stop returns nothing at all rather than a partial
        // trend.
        if (stop) {
            return {};
        }
        // Only finished runs become trend points; all of them still feed the ordinals below.
        if (run.outcome == history::RunOutcome::Finished) {
            runs.push_back({run.id, run.startedAt, store.Table(run.id)});
        }
    }
    StoredTrends trends;
    trends.points = insights::Trends(runs);
    // Counted over every run of the shop, failed and interrupted ones too, as the history window lists them.
    const std::map<std::int64_t, int> ordinals = RunOrdinals(all);
    for (const insights::TrendPoint& point : trends.points) {
        trends.ordinals.push_back(ordinals.at(point.runId));
    }
    return trends;
}

InsightsResult InsightsWindow::ComputeInsights(const InsightsInput& input, const std::atomic<bool>& stop) {
    InsightsResult result;
    result.figures = insights::ComputeFigures(*input.table);
    // Only the history read is guarded, so a broken history file costs the trends alone while the
    // figures are still shown.
    try {
        StoredTrends trends = LoadStoredTrends(input.historyFile, input.shopAddress, stop);
        result.trends = std::move(trends.points);
        result.trendRuns = std::move(trends.ordinals);
    } catch (const std::exception& e) {
        // Reads as "path（message）" in the trend note.
        result.historyProblem = QString::fromStdString(input.historyFile.string()) + QStringLiteral("（") +
                                QString::fromUtf8(e.what()) + QStringLiteral("）");
    }
    return result;
}

InsightsWindow::InsightsWindow(InsightsInput input, QWidget* parent, Compute compute)
    : QWidget(parent, Qt::Window), input_(std::move(input)) {
    // A null table is swapped for an empty one, so the summary and the charts can dereference it
    // freely.
    if (!input_.table) {
        input_.table = std::make_shared<const ResultTable>();
    }
    setObjectName(QStringLiteral("店铺洞察"));
    const QString shop = FromGbk(input_.shopAddress);
    setWindowTitle(shop.isEmpty() ? QStringLiteral("店铺洞察") : QStringLiteral("店铺洞察 - ") + shop);
    BuildPage();
    resize(1000, 760);
    // The thread is started last, once input_ is settled, and only reads it. The compute function
    // is moved into the thread.
    thread_ = std::thread([this, compute = std::move(compute)] {
        // The result is held in a shared_ptr so the lambda posted to the UI thread can be copied.
        auto result = std::make_shared<InsightsResult>(compute(input_, stop_));
        // After Join has set stop_, nothing is posted.
        if (!stop_) {
            // Dropped by Qt when the window is gone first.
            QMetaObject::invokeMethod(
                this, [this, result] { Show(std::move(*result)); }, Qt::QueuedConnection);
        }
    });
}

InsightsWindow::~InsightsWindow() {
    Join();
}

// stop_ is set first so a running compute can end early before the join waits. A second call finds
// the thread no longer joinable.
void InsightsWindow::Join() {
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
}

void InsightsWindow::closeEvent(QCloseEvent* event) {
    // The thread ends before the window closes; with WA_DeleteOnClose the destructor's Join then
    // finds nothing left to join.
    Join();
    QWidget::closeEvent(event);
}

// Stacks the optional note, the picture, and a row holding the figures and a save button. The
// button's object name "保存图片：" + name is how Show and ShowHeatmap find it later.
QWidget* InsightsWindow::Section(QWidget* picture, QLabel* figures, const QString& name, QLabel* note) {
    auto* section = new QWidget;
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 6, 0, 6);
    if (note != nullptr) {
        layout->addWidget(note);
    }
    layout->addWidget(picture);
    auto* row = new QHBoxLayout;
    row->addWidget(figures, 1);
    auto* save = new QPushButton(QStringLiteral("保存图片"));
    save->setObjectName(QStringLiteral("保存图片：") + name);
    connect(save, &QPushButton::clicked, this, [this, picture, name] { SavePicture(picture, name); });
    row->addWidget(save, 0, Qt::AlignTop);
    layout->addLayout(row);
    return section;
}

void InsightsWindow::BuildPage() {
    page_ = new QWidget;
    page_->setObjectName(QStringLiteral("洞察页"));
    // A white, filled page so the whole-page picture has a white background.
    page_->setAutoFillBackground(true);
    QPalette palette = page_->palette();
    palette.setColor(QPalette::Window, Qt::white);
    page_->setPalette(palette);
    auto* layout = new QVBoxLayout(page_);

    auto* head = new QHBoxLayout;
    summary_ = new QLabel;
    summary_->setObjectName(QStringLiteral("概要"));
    QFont bold = summary_->font();
    bold.setBold(true);
    summary_->setFont(bold);
    // Shows the row count while the thread works; Show replaces this text.
    summary_->setText(QStringLiteral("店铺：%1　商品 %2 件　正在计算……")
                          .arg(FromGbk(input_.shopAddress))
                          .arg(input_.table->RowCount()));
    head->addWidget(summary_, 1);
    auto* savePage = new QPushButton(QStringLiteral("保存整页图片"));
    savePage->setObjectName(QStringLiteral("保存整页图片"));
    connect(savePage, &QPushButton::clicked, this, [this] { SavePicture(page_, QStringLiteral("店铺洞察")); });
    head->addWidget(savePage);
    layout->addLayout(head);

    delist_ = new HeatmapView(QStringLiteral("下架时间分布（周 × 小时）"));
    delistFigures_ = FiguresLabel();
    delistNote_ = EmptyMapNote(QStringLiteral("下架时间提示"));
    layout->addWidget(Section(delist_, delistFigures_, QStringLiteral("下架时间"), delistNote_));
    listed_ = new HeatmapView(QStringLiteral("上新时间分布（周 × 小时）"));
    listedFigures_ = FiguresLabel();
    listedNote_ = EmptyMapNote(QStringLiteral("上新时间提示"));
    layout->addWidget(Section(listed_, listedFigures_, QStringLiteral("上新时间"), listedNote_));

    prices_ = NewChartView();
    priceFigures_ = FiguresLabel();
    layout->addWidget(Section(prices_, priceFigures_, QStringLiteral("价格分布")));
    // Full width: the item titles need the room on the axis.
    topItems_ = NewChartView();
    salesFigures_ = FiguresLabel();
    layout->addWidget(Section(topItems_, salesFigures_, QStringLiteral("成交最多的商品")));

    trends_ = NewChartView();
    trendNote_ = FiguresLabel();
    trendNote_->setObjectName(QStringLiteral("趋势说明"));
    layout->addWidget(Section(trends_, trendNote_, QStringLiteral("趋势")));
    layout->addStretch(1);

    // widgetResizable lets the page follow the scroll area's width.
    scroll_ = new QScrollArea;
    scroll_->setWidgetResizable(true);
    scroll_->setWidget(page_);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll_);
}

void InsightsWindow::Show(InsightsResult result) {
    // Runs on the UI thread through the queued call and fills every section from the stored
    // result.
    result_ = std::move(result);
    const insights::ShopFigures& f = result_->figures;
    summary_->setText(QStringLiteral("店铺：%1　商品 %2 件").arg(FromGbk(input_.shopAddress)).arg(f.items));
    ShowHeatmap(delist_, delistFigures_, delistNote_, f.delist, QStringLiteral("下架时间"));
    ShowHeatmap(listed_, listedFigures_, listedNote_, f.listed, QStringLiteral("上新时间"));
    Replace(prices_, PriceBandsChart(f.prices));
    priceFigures_->setText(PriceSummary(f.prices));
    Replace(topItems_, gui::TopItemsChart(*input_.table, f.sales));
    salesFigures_->setText(SalesSummary(f.sales));
    // TrendsChart needs points, so with none the blank placeholder is kept and hidden.
    if (!result_->trends.empty()) {
        Replace(trends_, TrendsChart(result_->trends, result_->trendRuns));
    }
    trends_->setVisible(!result_->trends.empty());
    // No trend chart, no picture of it.
    findChild<QPushButton*>(QStringLiteral("保存图片：趋势"))->setEnabled(!result_->trends.empty());
    trendNote_->setText(TrendSummary(*result_));
    emit figuresShown();
}

void InsightsWindow::ShowHeatmap(HeatmapView* view, QLabel* figures, QLabel* note, const insights::Heatmap& map,
                                 const QString& name) {
    // The view shares the input table, so its tooltips can name rows after this window's figures
    // are shown.
    view->SetHeatmap(map, input_.table);
    figures->setText(HeatmapSummary(map));
    // A grid of empty cells with a legend of "0 件" says less than one line does (a Tmall shop's 上新时间).
    const bool drawn = map.Placed() > 0;
    // The note is always filled in, but shown only when nothing is drawn.
    note->setText(QStringLiteral("%1分布：%2 件商品都没有%1，没有可画的分布。").arg(name).arg(map.withoutTime));
    note->setVisible(!drawn);
    view->setVisible(drawn);
    figures->setVisible(drawn);
    findChild<QPushButton*>(QStringLiteral("保存图片：") + name)->setVisible(drawn);
}

QPixmap InsightsWindow::Picture(QWidget* picture) const {
    // Hidden for the grab, keeping their room: the layout, and with it the picture, stays as the window shows it.
    std::vector<std::pair<QPushButton*, QSizePolicy>> hidden;
    for (QPushButton* button : picture->findChildren<QPushButton*>()) {
        if (!button->isHidden()) {
            hidden.emplace_back(button, button->sizePolicy());
            QSizePolicy keep = button->sizePolicy();
            keep.setRetainSizeWhenHidden(true);
            button->setSizePolicy(keep);
            button->hide();
        }
    }
    QPixmap pixmap = picture->grab();
    for (const auto& [button, policy] : hidden) {
        button->show();
        button->setSizePolicy(policy);
    }
    return pixmap;
}

// Returns the saved path; empty when the dialog is cancelled or when saving fails, which also
// shows a warning.
QString InsightsWindow::SavePicture(QWidget* picture, const QString& name) {
    SaveFileRequest request;
    request.title = QStringLiteral("保存图片");
    request.filter = QStringLiteral("PNG 图片 (*.png)");
    request.defaultSuffix = QStringLiteral("png");
    request.initialPath = name + QStringLiteral(".png");
    QString path = AskSaveFileName(this, request);
    if (path.isEmpty()) {
        return {};
    }
    if (!Picture(picture).save(path, "PNG")) {
        ShowToolMessage(this, FromGbk(texts::WarningTitle()), QStringLiteral("无法保存图片：") + path);
        return {};
    }
    return path;
}

InsightsWindow* OpenShopInsights(QWidget* parent, const ResultTable& table, const std::string& shopAddressGbk) {
    // An empty table opens nothing and returns nullptr after a warning.
    if (table.RowCount() == 0) {
        ShowToolMessage(parent, FromGbk(texts::WarningTitle()), QStringLiteral("暂无数据可分析！"));
        return nullptr;
    }
    InsightsInput input;
    // With no shop key the address stays empty, which makes LoadStoredTrends skip the history.
    input.shopAddress = ShopKeyOf(shopAddressGbk).value_or(std::string());
    // The window keeps its own copy of the table, independent of the caller's.
    input.table = std::make_shared<const ResultTable>(table);
    input.historyFile = history::HistoryStore::FileIn(DataFolder());
    auto* window = new InsightsWindow(std::move(input), parent);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    return window;
}

}  // namespace vantrel::gui
