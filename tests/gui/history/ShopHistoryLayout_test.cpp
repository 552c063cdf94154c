// The shop-history window as a seller sees it at a laptop's, a large screen's and its own default size: runs named
// "第 N 次" in the shop's own count, every column of the run list readable, the note one line high, the change list
// and the chart sharing the room, a hint instead of an empty chart, and the splitters kept for the next window.
#include <QApplication>
#include <QChart>
#include <QDateTime>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QScatterSeries>
#include <QSplitter>
#include <QTableWidget>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "core/history/HistoryStore.h"
#include "gui/history/RunOrdinals.h"
#include "gui/history/ShopHistoryWindow.h"
#include "gui/support/FormControls.h"
#include "gui/support/GuiTestSupport.h"
#include "gui/tools/HistoryChart.h"

namespace vantrel::gui::testing {
namespace {

const std::string kLayoutShop = "http://layout-shop.taobao.com";
constexpr int kLayoutItems = 40;
constexpr std::int64_t kLayoutStart = 1767225600;  // 2026-01-01
constexpr std::int64_t kLayoutDay = 86400;

history::RunSummary Summary(std::int64_t id, std::int64_t startedAt) {
    history::RunSummary run;
    run.id = id;
    run.startedAt = startedAt;
    return run;
}

TEST(RunOrdinals, CountTheShopsRunsByStartTimeThenId) {
    struct Case {
        const char* name;
        std::vector<history::RunSummary> runs;
        std::map<std::int64_t, int> expected;
    };
    const Case cases[] = {
        {"none", {}, {}},
        // Ids count every shop's runs: this shop's first two runs are 1 and 4.
        {"newest first, ids with gaps",
         {Summary(9, 3000), Summary(4, 2000), Summary(1, 1000)},
         {{1, 1}, {4, 2}, {9, 3}}},
        {"begun in the same second", {Summary(7, 1000), Summary(5, 1000), Summary(6, 900)}, {{6, 1}, {5, 2}, {7, 3}}},
        {"a later id started earlier", {Summary(2, 500), Summary(3, 100)}, {{3, 1}, {2, 2}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RunOrdinals(c.runs), c.expected) << c.name;
    }
    EXPECT_EQ(RunName(4), QStringLiteral("第 4 次"));
}

class ShopHistoryLayout : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // The shop's runs between another shop's: its runs are ids 2, 4 and 5, its first, second and third.
        history::HistoryStore store(history::HistoryStore::FileIn(dataDir_));
        constexpr std::int64_t kDay = kLayoutDay;
        constexpr std::int64_t kStart = kLayoutStart;
        Record(store, "http://other-shop.taobao.com", kStart, history::RunOutcome::Finished, 0);
        Record(store, kLayoutShop, kStart + 600, history::RunOutcome::Finished, 0);
        Record(store, "http://other-shop.taobao.com", kStart + kDay, history::RunOutcome::Finished, 0);
        Record(store, kLayoutShop, kStart + kDay + 600, history::RunOutcome::Interrupted, 0);
        Record(store, kLayoutShop, kStart + 3 * kDay, history::RunOutcome::Finished, 1);
    }

    // A run of kLayoutItems items whose sale prices are 100 + i (+ day).
    static std::int64_t Record(history::HistoryStore& store, const std::string& shop, std::int64_t at,
                               history::RunOutcome outcome, int day) {
        const std::int64_t run = store.BeginRun(shop, at, "test");
        std::vector<history::StoredRow> rows;
        for (int i = 0; i < kLayoutItems; ++i) {
            ItemRecord cells{};
            cells[kSeq] = std::to_string(i + 1);
            cells[kTitle] = "item " + std::to_string(i);
            cells[kItemId] = std::to_string(700000 + i);
            cells[kSalePrice] = std::to_string(100 + i + day) + ".00";
            cells[kDeals30d] = std::to_string(10 * day + i);
            rows.push_back({i + 1, cells});
        }
        store.AppendRows(run, rows);
        if (outcome != history::RunOutcome::Interrupted) {
            store.EndRun(run, outcome, "", at + 60);
        }
        return run;
    }

    // A shown window on the shop, its runs and the newest finished run's changes read.
    std::unique_ptr<ShopHistoryWindow> Open(QSize size = {}) {
        auto window = std::make_unique<ShopHistoryWindow>(work_, QString::fromStdString(kLayoutShop));
        if (size.isValid()) {
            window->resize(size);
        }
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window->Loading() && !window->Changes().empty(); }, 30000));
        QApplication::processEvents();
        return window;
    }

    // Charts the first change's item and waits for it.
    static void PickAChange(ShopHistoryWindow& window) {
        window.ShowTrend(0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window.Loading(); }, 30000));
        QApplication::processEvents();
    }
};

TEST_F(ShopHistoryLayout, RunsAreNamedByTheirPlaceAmongTheShopsRuns) {
    const auto window = Open();
    const auto* runs = Form<QTableWidget>(*window, "运行列表");
    ASSERT_EQ(runs->rowCount(), 3);
    const QStringList names = {QStringLiteral("第 3 次"), QStringLiteral("第 2 次"), QStringLiteral("第 1 次")};
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(runs->item(r, 0)->text(), names[r]) << r;
        // The record's number stays at hand for the command line.
        EXPECT_EQ(runs->item(r, 0)->toolTip(),
                  QStringLiteral("记录编号 %1").arg(window->Runs()[static_cast<std::size_t>(r)].id));
    }
    // The newest run against the finished one before it (the interrupted second run is skipped).
    EXPECT_EQ(Form<QLabel>(*window, "提示")->text(), QStringLiteral("第 3 次分析与第 1 次分析相比。"));
    window->ShowRun(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->Loading(); }, 30000));
    EXPECT_EQ(Form<QLabel>(*window, "提示")->text(), QStringLiteral("第 1 次分析之前没有完成的分析可以比较。"));
}

TEST_F(ShopHistoryLayout, TheTablesAndTheChartTakeTheRoomAtEverySize) {
    struct Case {
        const char* name;
        QSize size;  // invalid: the window's own default
        int changeRows;
    };
    const Case cases[] = {{"default", {}, 7}, {"1366x768", {1366, 768}, 8}, {"2560x1440", {2560, 1440}, 18}};
    const QString pictures = qEnvironmentVariable("VANTREL_HISTORY_LAYOUT_PICTURES");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto window = Open(c.size);
        const int height = window->height();
        const QLabel* note = Form<QLabel>(*window, "提示");
        const QFontMetrics noteMetrics(note->font());
        // The one-line note keeps a line's height whatever the window's.
        EXPECT_LE(note->height(), noteMetrics.lineSpacing() + 8);

        // Every column of the run list shows its caption and its cells whole, side by side in the list's view.
        const auto* runs = Form<QTableWidget>(*window, "运行列表");
        const QFontMetrics cells(runs->font());
        const QFontMetrics captions(runs->horizontalHeader()->font());
        for (int col = 0; col < runs->columnCount(); ++col) {
            const int width = runs->columnWidth(col);
            EXPECT_LE(runs->columnViewportPosition(col) + width, runs->viewport()->width()) << col;
            EXPECT_LE(captions.horizontalAdvance(runs->horizontalHeaderItem(col)->text()) + 8, width) << col;
            for (int row = 0; row < runs->rowCount(); ++row) {
                EXPECT_LE(cells.horizontalAdvance(runs->item(row, col)->text()) + 8, width) << row << " " << col;
            }
        }

        // The change list shows many rows at once.
        const auto* changes = Form<QTableWidget>(*window, "变化列表");
        ASSERT_GT(changes->rowCount(), c.changeRows);
        EXPECT_GE(changes->viewport()->height() / changes->rowHeight(0), c.changeRows) << changes->viewport()->height();

        // No chart before an item is picked, a hint in its place.
        const auto* chart = Form<HistoryChart>(*window, "走势图");
        const auto* hint = Form<QLabel>(*window, "走势提示");
        EXPECT_FALSE(chart->isVisible());
        EXPECT_TRUE(hint->isVisible());
        EXPECT_GT(hint->height(), 150);

        PickAChange(*window);
        ASSERT_TRUE(chart->isVisible());
        EXPECT_FALSE(hint->isVisible());
        ASSERT_EQ(chart->PriceSeries()->count(), 2);
        // The lowest price is named above the chart, not drawn on its line.
        EXPECT_EQ(Form<QLabel>(*window, "走势说明")->text(),
                  QStringLiteral("宝贝 700000 在 2 次完成的分析中的售价和30天成交；最低售价 100.00 元（%1）。")
                      .arg(QDateTime::fromSecsSinceEpoch(kLayoutStart + 600).toString(QStringLiteral("yyyy-MM-dd"))));
        EXPECT_FALSE(chart->LowestMark()->pointLabelsVisible());
        // The plot, without the chart's titles, axes and legend, is a good share of the window.
        const qreal plot = chart->chart()->plotArea().height();
        EXPECT_GE(plot, 0.22 * height) << plot << " of " << height;
        if (!pictures.isEmpty()) {
            window->grab().save(pictures + QStringLiteral("/shop-history-%1.png").arg(QString::fromUtf8(c.name)));
        }
    }
}

// A seller may look twice a day: the runs of one day are charted one after the other, not on one date.
TEST_F(ShopHistoryLayout, TwoRunsOfOneDayAreChartedApart) {
    {
        history::HistoryStore store(history::HistoryStore::FileIn(dataDir_));
        Record(store, kLayoutShop, kLayoutStart + 3 * kLayoutDay + 3600, history::RunOutcome::Finished, 2);
    }
    const auto window = Open();
    PickAChange(*window);
    const auto* chart = Form<HistoryChart>(*window, "走势图");
    ASSERT_TRUE(chart->isVisible());
    EXPECT_FALSE(chart->UsesDateAxis());
    const QList<QPointF> prices = chart->PriceSeries()->points();
    ASSERT_EQ(prices.size(), 3);
    EXPECT_EQ(prices, (QList<QPointF>{{1, 100}, {2, 101}, {3, 102}}));
}

TEST_F(ShopHistoryLayout, AGrownWindowGivesItsHeightToTheTablesAndTheChartNotTheNote) {
    const auto window = Open({1100, 680});
    PickAChange(*window);
    const QLabel* note = Form<QLabel>(*window, "提示");
    const auto* changes = Form<QTableWidget>(*window, "变化列表");
    const auto* chart = Form<HistoryChart>(*window, "走势图");
    const int noteBefore = note->height();
    const int changesBefore = changes->height();
    const int chartBefore = chart->height();
    window->resize(2560, 1440);
    QApplication::processEvents();
    const int grown = 1440 - 680;
    EXPECT_EQ(note->height(), noteBefore);
    EXPECT_GE(changes->height() - changesBefore, grown / 3);
    EXPECT_GE(chart->height() - chartBefore, grown / 3);
    EXPECT_EQ(changes->height() - changesBefore + chart->height() - chartBefore, grown);
}

TEST_F(ShopHistoryLayout, TheSplittersAndTheSizeAreKeptForTheNextWindow) {
    QList<int> runSplit;
    QList<int> changeSplit;
    {
        const auto window = Open({1366, 768});
        auto* runs = Form<QSplitter>(*window, "运行分栏");
        auto* changes = Form<QSplitter>(*window, "变化分栏");
        runs->setSizes({runs->sizes()[0] + 150, runs->sizes()[1] - 150});
        changes->setSizes({changes->sizes()[0] - 120, changes->sizes()[1] + 120});
        runSplit = runs->sizes();
        changeSplit = changes->sizes();
        // Within the test screen's room (a kept size is bounded by the screen).
        window->resize(780, 580);
        QApplication::processEvents();
        runSplit = runs->sizes();
        changeSplit = changes->sizes();
    }
    const auto next = Open();
    EXPECT_EQ(next->size(), QSize(780, 580));
    EXPECT_EQ(Form<QSplitter>(*next, "运行分栏")->sizes(), runSplit);
    EXPECT_EQ(Form<QSplitter>(*next, "变化分栏")->sizes(), changeSplit);
}

}  // namespace
}  // namespace vantrel::gui::testing
