// The shop-insights window: opened on a demo run it shows the figures of the table, reads the trends from the
// shop's stored runs, saves each picture and the whole page as PNG, paints its grid on whole device pixels, and
// computes on its own thread (the window keeps handling events meanwhile; closing it stops and joins the thread).
#include <QAbstractBarSeries>
#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineSeries>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "core/history/HistoryStore.h"
#include "core/insights/Figures.h"
#include "gui/insights/HeatmapView.h"
#include "gui/insights/InsightsCharts.h"
#include "gui/insights/InsightsWindow.h"
#include "gui/support/FormControls.h"
#include "gui/support/GuiTestSupport.h"
#include "gui/ui/ResultModel.h"

namespace vantrel::gui::testing {
namespace {

using insights::kHours;
using insights::kWeekdays;

struct Row {
    std::string title;
    std::string salePrice;
    std::string lowestPrice;
    std::string deals;
    std::string listedAt;
    std::string delistAt;
    std::string itemId;
};

ResultTable TableOf(const std::vector<Row>& rows) {
    ResultTable table;
    for (const Row& r : rows) {
        const int i = table.AppendRow(std::to_string(table.RowCount() + 1));
        table.SetCell(i, kTitle, r.title);
        table.SetCell(i, kSalePrice, r.salePrice);
        table.SetCell(i, kLowestPrice, r.lowestPrice);
        table.SetCell(i, kDeals30d, r.deals);
        table.SetCell(i, kListedAt, r.listedAt);
        table.SetCell(i, kDelistAt, r.delistAt);
        table.SetCell(i, kItemId, r.itemId);
    }
    return table;
}

// n rows spread over the week's hours, prices and deals.
ResultTable LargeTable(int n) {
    std::vector<Row> rows;
    for (int i = 0; i < n; ++i) {
        char delist[32];
        // 2024-01-01 is a Monday.
        std::snprintf(delist, sizeof delist, "2024-01-%02d %02d:%02d:00", 1 + i % 7, (i / 7) % 24, i % 60);
        rows.push_back({"item " + std::to_string(i), std::to_string(10 + i % 500) + ".50", "9.00",
                        std::to_string(i % 97), i % 5 == 0 ? "-" : delist, delist, std::to_string(600000 + i)});
    }
    return TableOf(rows);
}

std::vector<qreal> BarValues(QChartView* view) {
    std::vector<qreal> values;
    const auto series = view->chart()->series();
    if (series.isEmpty()) {
        return values;
    }
    QBarSet* set = qobject_cast<QAbstractBarSeries*>(series.front())->barSets().front();
    for (int i = 0; i < set->count(); ++i) {
        values.push_back(set->at(i));
    }
    return values;
}

class InsightsWindowTest : public MainWindowTest {
protected:
    // Opens the window on table and waits until its figures are shown.
    InsightsWindow* Open(const ResultTable& table, const std::string& shop) {
        InsightsWindow* insights = OpenShopInsights(nullptr, table, shop);
        EXPECT_NE(insights, nullptr);
        if (insights != nullptr) {
            opened_.push_back(insights);
            EXPECT_TRUE(QTest::qWaitFor([&] { return insights->Result() != nullptr; }, 30000));
        }
        return insights;
    }

    void TearDown() override {
        for (const QPointer<InsightsWindow>& w : opened_) {
            delete w.data();
        }
        MainWindowTest::TearDown();
    }

    // Each picture and the whole page through its button: a PNG of the widget's size in device pixels, drawn (not
    // blank); a cancelled dialog writes nothing, an unwritable path gives a warning that names it.
    void ExpectPicturesSaveAsPng(InsightsWindow& window) {
        InsightsWindow* insights = &window;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(insights));
        const struct {
            const char* button;
            QWidget* picture;
        } cases[] = {
            {"保存图片：下架时间", insights->DelistHeatmap()},
            {"保存图片：上新时间", insights->ListedHeatmap()},
            {"保存图片：价格分布", insights->PriceChart()},
            {"保存图片：成交最多的商品", insights->TopItemsChart()},
            {"保存整页图片", insights->Page()},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.button);
            const QString path = QString::fromStdString((dataDir_ / "picture.png").string());
            QFile::remove(path);
            saveAnswer_ = path;
            saveRequests_.clear();
            std::vector<QPushButton*> shownButtons;
            for (QPushButton* button : insights->Page()->findChildren<QPushButton*>()) {
                if (button->isVisible()) {
                    shownButtons.push_back(button);
                }
            }
            QTest::mouseClick(Form<QPushButton>(*insights, c.button), Qt::LeftButton);
            ASSERT_EQ(saveRequests_.size(), 1U);
            EXPECT_EQ(saveRequests_[0].defaultSuffix, QStringLiteral("png"));
            const QImage image(path, "PNG");
            ASSERT_FALSE(image.isNull());
            EXPECT_EQ(image.size(), c.picture->size() * c.picture->devicePixelRatio());
            EXPECT_GT(c.picture->width(), 200);
            // A drawn picture, not a blank.
            QSet<QRgb> colours;
            for (int y = 0; y < image.height() && colours.size() < 3; y += 3) {
                for (int x = 0; x < image.width(); x += 3) {
                    colours.insert(image.pixel(x, y));
                }
            }
            EXPECT_GE(colours.size(), 3);
            if (c.picture == insights->Page()) {
                // The page's buttons are the window's, not the picture's: where each is shown the picture is blank.
                // They are back in the window once it is written.
                ASSERT_GE(shownButtons.size(), 5U);
                for (const QPushButton* button : shownButtons) {
                    EXPECT_TRUE(button->isVisible()) << button->objectName().toStdString();
                    const QRect area(button->mapTo(insights->Page(), QPoint(0, 0)) * image.devicePixelRatio(),
                                     button->size() * image.devicePixelRatio());
                    int drawn = 0;
                    for (int y = area.top(); y <= area.bottom(); ++y) {
                        for (int x = area.left(); x <= area.right(); ++x) {
                            drawn += image.pixelColor(x, y) != QColor(Qt::white) ? 1 : 0;
                        }
                    }
                    EXPECT_EQ(drawn, 0) << button->objectName().toStdString();
                }
            }
        }
        // The page holds every picture: it is at least as tall as them together.
        EXPECT_GT(insights->Page()->height(), insights->DelistHeatmap()->height() +
                                                  insights->ListedHeatmap()->height() +
                                                  insights->PriceChart()->height());

        // Cancelled: nothing written, no message. A folder that does not exist: the warning names the path.
        messages_.clear();
        saveAnswer_.clear();
        EXPECT_TRUE(insights->SavePicture(insights->PriceChart(), QStringLiteral("价格分布")).isEmpty());
        EXPECT_TRUE(messages_.empty());
        saveAnswer_ = QString::fromStdString((dataDir_ / "no-such-folder" / "x.png").string());
        EXPECT_TRUE(insights->SavePicture(insights->PriceChart(), QStringLiteral("价格分布")).isEmpty());
        ASSERT_EQ(messages_.size(), 1U);
        EXPECT_EQ(messages_[0].text, QStringLiteral("无法保存图片：") + saveAnswer_);
    }

    std::vector<QPointer<InsightsWindow>> opened_;
};

// ---------------------------------------------------------------- the figures of a demo run

TEST_F(InsightsWindowTest, ShowsTheFiguresOfADemoRunAndSavesItsPictures) {
    MainWindow& w = NewWindow();
    ASSERT_TRUE(RunShop(QStringLiteral("asyn-shop.taobao.com")));
    const ResultTable& table = w.Results()->Table();
    ASSERT_GT(table.RowCount(), 0);
    InsightsWindow* insights = Open(table, w.ShopAddress());
    ASSERT_NE(insights, nullptr);

    const insights::ShopFigures expected = insights::ComputeFigures(table);
    ASSERT_GT(expected.delist.Placed(), 0);  // the demo catalogue gives times: the grid has something to show
    EXPECT_EQ(insights->Input().shopAddress, "http://asyn-shop.taobao.com");
    EXPECT_EQ(insights->windowTitle(), QStringLiteral("店铺洞察 - http://asyn-shop.taobao.com"));
    EXPECT_EQ(insights->DelistHeatmap()->Heatmap().counts, expected.delist.counts);
    EXPECT_EQ(insights->DelistHeatmap()->Heatmap().withoutTime, expected.delist.withoutTime);
    EXPECT_EQ(insights->ListedHeatmap()->Heatmap().counts, expected.listed.counts);

    std::vector<qreal> bands;
    for (const insights::PriceBand& band : expected.prices.bands) {
        bands.push_back(band.count);
    }
    ASSERT_FALSE(bands.empty());
    EXPECT_EQ(BarValues(insights->PriceChart()), bands);

    // The sales chart: the best items, the best at the top (the last category of a horizontal chart).
    std::vector<qreal> top;
    for (std::size_t i = std::min<std::size_t>(kTopItemsCharted, expected.sales.ranking.size()); i-- > 0;) {
        top.push_back(static_cast<qreal>(expected.sales.ranking[i].deals));
    }
    ASSERT_FALSE(top.empty());
    EXPECT_EQ(BarValues(insights->TopItemsChart()), top);

    // The texts below the pictures, with prices as the table writes them.
    QString page;
    for (const QLabel* label : insights->Page()->findChildren<QLabel*>()) {
        page += label->text() + QLatin1Char('\n');
    }
    EXPECT_TRUE(page.contains(QStringLiteral("中位售价 %1 元").arg(PriceText(*expected.prices.median))))
        << page.toStdString();
    EXPECT_TRUE(page.contains(QStringLiteral("30天成交合计 %1；").arg(expected.sales.totalDeals)))
        << page.toStdString();
    EXPECT_TRUE(page.contains(QStringLiteral("商品 %1 件").arg(table.RowCount()))) << page.toStdString();

    ExpectPicturesSaveAsPng(*insights);
}

TEST_F(InsightsWindowTest, AnEmptyTableOpensNoWindow) {
    EXPECT_EQ(OpenShopInsights(nullptr, ResultTable(), "http://asyn-shop.taobao.com"), nullptr);
    ASSERT_EQ(messages_.size(), 1U);
    EXPECT_EQ(messages_[0].text, QStringLiteral("暂无数据可分析！"));
}

// ---------------------------------------------------------------- trends

TEST_F(InsightsWindowTest, TrendsComeFromTheShopsFinishedStoredRuns) {
    const std::string shop = "http://asyn-shop.taobao.com";
    {
        history::HistoryStore store(history::HistoryStore::FileIn(dataDir_));
        const auto record = [&](const std::string& address, std::int64_t at, history::RunOutcome outcome,
                                const std::vector<Row>& rows) {
            const std::int64_t run = store.BeginRun(address, at, "test");
            const ResultTable table = TableOf(rows);
            std::vector<history::StoredRow> stored;
            for (int r = 0; r < table.RowCount(); ++r) {
                stored.push_back({r + 1, table.Row(r)});
            }
            store.AppendRows(run, stored);
            store.EndRun(run, outcome, "", at + 60);
        };
        // Recorded out of order; a failed run and another shop's run take no part.
        record(shop, 2000, history::RunOutcome::Finished,
               {{"a", "10.00", "", "5", "", "", "1"},
                {"c", "30.00", "", "7", "", "", "3"},
                {"d", "40.00", "", "1", "", "", "4"}});
        record(shop, 1000, history::RunOutcome::Finished,
               {{"a", "10.00", "", "3", "", "", "1"}, {"b", "20.00", "", "4", "", "", "2"}});
        record(shop, 3000, history::RunOutcome::Failed, {{"x", "1.00", "", "1", "", "", "9"}});
        record("http://mall-shop.tmall.com", 1500, history::RunOutcome::Finished,
               {{"y", "1.00", "", "1", "", "", "8"}});
    }
    InsightsWindow* insights = Open(TableOf({{"a", "10.00", "", "5", "", "", "1"}}), " HTTPS://asyn-shop.taobao.com/ ");
    ASSERT_NE(insights, nullptr);
    const auto& trends = insights->Result()->trends;
    ASSERT_EQ(trends.size(), 2U);
    EXPECT_EQ(trends[0].startedAt, 1000);
    EXPECT_EQ(trends[1].startedAt, 2000);
    EXPECT_EQ(trends[1].newItems, 2);
    EXPECT_EQ(trends[1].removedItems, 1);

    EXPECT_TRUE(insights->TrendChart()->isVisibleTo(insights));
    EXPECT_TRUE(Form<QPushButton>(*insights, "保存图片：趋势")->isEnabled());
    std::vector<QList<QPointF>> lines;
    for (QAbstractSeries* s : insights->TrendChart()->chart()->series()) {
        lines.push_back(qobject_cast<QLineSeries*>(s)->points());
    }
    // Items, 30-day deals, median sale price: one point per run, oldest first.
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(lines[0], (QList<QPointF>{{0, 2}, {1, 3}}));
    EXPECT_EQ(lines[1], (QList<QPointF>{{0, 7}, {1, 13}}));
    EXPECT_EQ(lines[2], (QList<QPointF>{{0, 15}, {1, 30}}));
    EXPECT_TRUE(insights->TrendNote()->text().contains(QStringLiteral("新增 2 件、消失 1 件")))
        << insights->TrendNote()->text().toStdString();

    // The runs are named as the history window names them: their place among all the shop's runs, not their ids
    // (the first recorded run started second).
    EXPECT_EQ(insights->Result()->trendRuns, (std::vector<int>{1, 2}));
    const auto axes = insights->TrendChart()->chart()->axes(Qt::Horizontal);
    ASSERT_EQ(axes.size(), 1);
    const QStringList runs = qobject_cast<QBarCategoryAxis*>(axes.front())->categories();
    ASSERT_EQ(runs.size(), 2);
    EXPECT_TRUE(runs[0].startsWith(QStringLiteral("第 1 次（"))) << runs[0].toStdString();
    EXPECT_TRUE(runs[1].startsWith(QStringLiteral("第 2 次（"))) << runs[1].toStdString();
}

TEST_F(InsightsWindowTest, WithoutStoredRunsANoteStandsForTheTrends) {
    InsightsWindow* insights = Open(TableOf({{"a", "10.00", "", "5", "", "", "1"}}), "http://asyn-shop.taobao.com");
    ASSERT_NE(insights, nullptr);
    EXPECT_TRUE(insights->Result()->trends.empty());
    EXPECT_FALSE(insights->TrendChart()->isVisibleTo(insights));
    EXPECT_TRUE(insights->TrendNote()->text().contains(QStringLiteral("还没有保存的分析记录")));
    EXPECT_FALSE(Form<QPushButton>(*insights, "保存图片：趋势")->isEnabled());
    // Reading the trends never makes a history file.
    EXPECT_FALSE(std::filesystem::exists(history::HistoryStore::FileIn(dataDir_)));
}

TEST_F(InsightsWindowTest, AnUnreadableHistorySaysSoInsteadOfTrends) {
    WriteDataFile("history.sqlite3", "not a database at all, just some bytes of another program");
    InsightsWindow* insights = Open(TableOf({{"a", "10.00", "", "5", "", "", "1"}}), "http://asyn-shop.taobao.com");
    ASSERT_NE(insights, nullptr);
    EXPECT_FALSE(insights->Result()->historyProblem.isEmpty());
    EXPECT_TRUE(insights->TrendNote()->text().startsWith(QStringLiteral("无法读取店铺历史")));
    EXPECT_FALSE(insights->TrendChart()->isVisibleTo(insights));
    // The figures of the table are still there.
    EXPECT_EQ(insights->Result()->figures.items, 1);
}

// ---------------------------------------------------------------- the heatmaps' texts

// All the page's label texts, one per line.
QString PageText(const InsightsWindow& insights) {
    QString page;
    for (const QLabel* label : insights.Page()->findChildren<QLabel*>()) {
        page += label->text() + QLatin1Char('\n');
    }
    return page;
}

TEST_F(InsightsWindowTest, TheBusiestCellSaysHowManyShareItsCount) {
    struct Case {
        const char* name;
        std::vector<std::string> delistTimes;
        QString expected;
    };
    // 2024-01-01 is a Monday.
    const Case cases[] = {
        {"one busiest",
         {"2024-01-01 00:10:00", "2024-01-01 00:20:00", "2024-01-01 00:30:00", "2024-01-02 05:00:00"},
         QStringLiteral("最多的一格：周一 00 时（3 件）")},
        {"five share the top",
         {"2024-01-05 08:00:00", "2024-01-05 08:30:00", "2024-01-03 20:00:00", "2024-01-03 20:10:00",
          "2024-01-03 21:00:00", "2024-01-03 21:10:00", "2024-01-07 23:00:00", "2024-01-07 23:30:00",
          "2024-01-04 09:00:00", "2024-01-04 09:10:00", "2024-01-02 01:00:00"},
         QStringLiteral("最多的格：周三 20 时等 5 格（各 2 件）")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Row> rows;
        for (const std::string& at : c.delistTimes) {
            rows.push_back({"item", "10.00", "", "1", at, at, std::to_string(rows.size() + 1)});
        }
        InsightsWindow* insights = Open(TableOf(rows), "http://asyn-shop.taobao.com");
        ASSERT_NE(insights, nullptr);
        EXPECT_TRUE(PageText(*insights).contains(c.expected)) << PageText(*insights).toStdString();
    }
}

// A Tmall shop's rows have no 上新时间: one line instead of a grid of empty cells (and nothing to save); the map that
// has times is drawn as before.
TEST_F(InsightsWindowTest, AHeatmapWithoutTimesIsALineNotAnEmptyGrid) {
    std::vector<Row> rows;
    for (int i = 0; i < 6; ++i) {
        rows.push_back(
            {"item", "10.00", "", "1", "-", "2024-01-0" + std::to_string(1 + i) + " 10:00:00", std::to_string(i + 1)});
    }
    InsightsWindow* insights = Open(TableOf(rows), "http://mall-shop.tmall.com");
    ASSERT_NE(insights, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(insights));
    EXPECT_FALSE(insights->ListedHeatmap()->isVisible());
    EXPECT_FALSE(Form<QPushButton>(*insights, "保存图片：上新时间")->isVisible());
    ASSERT_TRUE(insights->ListedNote()->isVisible());
    EXPECT_EQ(insights->ListedNote()->text(), QStringLiteral("上新时间分布：6 件商品都没有上新时间，没有可画的分布。"));
    QApplication::processEvents();
    // A line (two on a narrow window), where the grid took seven rows of cells, its hours and its legend.
    EXPECT_LT(insights->ListedNote()->height(), 3 * QFontMetrics(insights->ListedNote()->font()).lineSpacing());
    EXPECT_LT(3 * insights->ListedNote()->height(), insights->ListedHeatmap()->sizeHint().height());

    EXPECT_TRUE(insights->DelistHeatmap()->isVisible());
    EXPECT_TRUE(Form<QPushButton>(*insights, "保存图片：下架时间")->isVisible());
    EXPECT_FALSE(insights->DelistNote()->isVisible());
}

// ---------------------------------------------------------------- pictures

// Writes the window after three demo runs of a shop, on the marketplace's days 1 to 3 (docs/shop-insights.png),
// when VANTREL_INSIGHTS_SCREENSHOT names a file.
TEST_F(InsightsWindowTest, Screenshot) {
    const QString path = qEnvironmentVariable("VANTREL_INSIGHTS_SCREENSHOT");
    if (path.isEmpty()) {
        GTEST_SKIP() << "set VANTREL_INSIGHTS_SCREENSHOT=FILE to write the picture";
    }
    MainWindow& w = NewWindow();
    const std::string shop = "http://asyn-shop.taobao.com";
    const auto historyFile = history::HistoryStore::FileIn(dataDir_);
    for (int day = 1; day <= 3; ++day) {
        ASSERT_TRUE(Market().SetDay(day));
        ASSERT_TRUE(RunShop(QStringLiteral("asyn-shop.taobao.com")));
        // A window that records its runs has kept this one; otherwise it is kept here, a day apart.
        history::HistoryStore store(historyFile);
        if (static_cast<int>(store.Runs(shop).size()) < day) {
            const std::int64_t at = 1767225600 + (day - 1) * 86400;
            const std::int64_t run = store.BeginRun(shop, at, "test");
            std::vector<history::StoredRow> rows;
            for (int r = 0; r < w.Results()->RowCount(); ++r) {
                rows.push_back({r + 1, w.Results()->Table().Row(r)});
            }
            store.AppendRows(run, rows);
            store.EndRun(run, history::RunOutcome::Finished, "", at + 60);
        }
    }
    ASSERT_TRUE(Market().SetDay(1));
    InsightsWindow* insights = Open(w.Results()->Table(), w.ShopAddress());
    ASSERT_NE(insights, nullptr);
    insights->resize(1000, 800);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(insights));
    insights->resize(1000, insights->Page()->sizeHint().height() + 4);
    QApplication::processEvents();
    ASSERT_TRUE(insights->Picture(insights->Page()).save(path, "PNG"));
}

// ---------------------------------------------------------------- the grid

// Cells over a week boundary (Monday 00 and Sunday 23), a busy cell and one item; painted at several device pixel
// ratios, every cell shows its colour at its centre and its edges lie on whole device pixels.
TEST_F(InsightsWindowTest, TheGridPaintsEachCellOnWholeDevicePixels) {
    std::vector<Row> rows = {{"monday", "", "", "", "", "2024-01-01 00:15:00", "1"},
                             {"sunday", "", "", "", "", "2024-01-07 23:59:59", "2"},
                             {"no time", "", "", "", "", "-", "3"}};
    for (int i = 0; i < 7; ++i) {
        rows.push_back({"busy " + std::to_string(i), "", "", "", "", "2024-01-03 14:0" + std::to_string(i) + ":00",
                        std::to_string(10 + i)});
    }
    auto table = std::make_shared<const ResultTable>(TableOf(rows));
    const insights::Heatmap map = insights::TimeHeatmap(*table, kDelistAt);
    HeatmapView view(QStringLiteral("下架时间"));
    view.SetHeatmap(map, table);
    view.resize(700, view.sizeHint().height());

    for (const qreal dpr : {1.0, 1.5, 2.0, 3.0}) {
        SCOPED_TRACE(dpr);
        QImage image((QSizeF(view.size()) * dpr).toSize(), QImage::Format_ARGB32);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::black);
        view.render(&image);
        for (int d = 0; d < kWeekdays; ++d) {
            for (int h = 0; h < kHours; ++h) {
                const QRectF cell = view.CellRect({d, h}, dpr);
                const QRectF device(cell.topLeft() * dpr, cell.size() * dpr);
                ASSERT_DOUBLE_EQ(device.left(), std::round(device.left()));
                ASSERT_DOUBLE_EQ(device.top(), std::round(device.top()));
                ASSERT_DOUBLE_EQ(device.right(), std::round(device.right()));
                ASSERT_GE(device.width(), 4);
                const int n = map.counts[static_cast<std::size_t>(d)][static_cast<std::size_t>(h)];
                const QColor fill = HeatmapView::CellColour(n, map.Busiest());
                // The first and last device pixel of the cell's top row: a blurred edge would mix in the gap.
                const int y = static_cast<int>(std::lround(device.top()));
                const int left = static_cast<int>(std::lround(device.left()));
                const int right = static_cast<int>(std::lround(device.right()));
                EXPECT_EQ(image.pixelColor(left, y), fill) << d << " " << h;
                EXPECT_EQ(image.pixelColor(right - 1, y), fill) << d << " " << h;
                EXPECT_NE(image.pixelColor(right, y), fill) << d << " " << h;
                // Hovering the cell's centre finds the cell.
                const auto found = view.CellAt(cell.center());
                ASSERT_TRUE(found.has_value());
                EXPECT_EQ(found->weekday, d);
                EXPECT_EQ(found->hour, h);
            }
        }
    }
    EXPECT_NE(HeatmapView::CellColour(1, 7), HeatmapView::CellColour(0, 7));
    EXPECT_NE(HeatmapView::CellColour(1, 7), HeatmapView::CellColour(7, 7));
    EXPECT_EQ(HeatmapView::CellColour(1, 1), HeatmapView::CellColour(7, 7));

    // The tooltip: weekday, hour, count and the first items by table order, then how many more.
    const auto tipAt = [&](int d, int h) { return view.ToolTipAt(view.CellRect({d, h}, 1).center()); };
    EXPECT_EQ(tipAt(2, 14), QStringLiteral("周三 14:00–14:59：7 件\n· busy 0\n· busy 1\n· busy 2\n· busy 3\n· busy 4\n"
                                           "……还有 2 件"));
    EXPECT_EQ(tipAt(0, 0), QStringLiteral("周一 00:00–00:59：1 件\n· monday"));
    EXPECT_EQ(tipAt(6, 23), QStringLiteral("周日 23:00–23:59：1 件\n· sunday"));
    EXPECT_EQ(tipAt(4, 4), QStringLiteral("周五 04:00–04:59：0 件"));
    EXPECT_TRUE(view.ToolTipAt(QPointF(2, 2)).isEmpty());  // on the weekday labels
}

// ---------------------------------------------------------------- the window's thread

// Holds the computation until the test lets it go; gives up when the window stops it.
struct Latch {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    std::atomic<bool> entered{false};
    std::atomic<bool> sawStop{false};

    InsightsWindow::Compute Wrap() {
        return [this](const InsightsInput& input, const std::atomic<bool>& stop) {
            entered = true;
            // A computation on the window's own thread would never see the release: give up rather than hang.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            std::unique_lock lock(mutex);
            while (!released && !stop && std::chrono::steady_clock::now() < deadline) {
                changed.wait_for(lock, std::chrono::milliseconds(5));
            }
            sawStop = stop.load();
            lock.unlock();
            return InsightsWindow::ComputeInsights(input, stop);
        };
    }
    void Release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

TEST_F(InsightsWindowTest, TenThousandRowsComputeWhileTheWindowHandlesEvents) {
    const ResultTable table = LargeTable(10000);
    Latch latch;
    InsightsInput input{"http://asyn-shop.taobao.com", std::make_shared<const ResultTable>(table), {}};
    auto window = std::make_unique<InsightsWindow>(std::move(input), nullptr, latch.Wrap());
    QSignalSpy shown(window.get(), &InsightsWindow::figuresShown);
    window->show();

    // The window's event loop turns while the figures are held back; the computation is let go from a timer.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (++ticks == 5) {
            latch.Release();
        }
    });
    timer.start(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.count() == 1; }, 30000));
    EXPECT_GE(ticks, 5);
    EXPECT_TRUE(latch.entered);
    EXPECT_FALSE(latch.sawStop);

    const insights::ShopFigures expected = insights::ComputeFigures(table);
    EXPECT_EQ(window->Result()->figures.items, 10000);
    EXPECT_EQ(window->DelistHeatmap()->Heatmap().counts, expected.delist.counts);
    EXPECT_EQ(window->ListedHeatmap()->Heatmap().withoutTime, 2000);
    EXPECT_EQ(window->Result()->figures.sales.totalDeals, expected.sales.totalDeals);
    EXPECT_EQ(BarValues(window->PriceChart()).size(), expected.prices.bands.size());
}

TEST_F(InsightsWindowTest, ClosingTheWindowStopsAndJoinsItsThread) {
    Latch latch;
    InsightsInput input{"", std::make_shared<const ResultTable>(LargeTable(10)), {}};
    auto window = std::make_unique<InsightsWindow>(std::move(input), nullptr, latch.Wrap());
    QSignalSpy shown(window.get(), &InsightsWindow::figuresShown);
    window->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return latch.entered.load(); }, 10000));
    // Never released: only the stop of the close lets the computation go; close returns once it has ended.
    window->close();
    EXPECT_TRUE(latch.sawStop);
    QApplication::processEvents();
    window.reset();
    QApplication::processEvents();
    EXPECT_EQ(shown.count(), 0);
}

}  // namespace
}  // namespace vantrel::gui::testing
