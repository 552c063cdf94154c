// The shop history in the window: runs recorded from the run's workers, the history window's runs, changes,
// filter and trend over two demo days, the offer to continue an interrupted run, recording turned off (command
// line and tray menu), and a foreign file in the history's place.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QLabel>
#include <QLineSeries>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "DayChanges.h"
#include "core/analysis/ResultTable.h"
#include "core/history/HistoryStore.h"
#include "core/text/Encoding.h"
#include "core/web/WebRequest.h"
#include "gui/app/CommandLine.h"
#include "gui/history/HistorySetting.h"
#include "gui/history/RunRecording.h"
#include "gui/history/ShopHistoryWindow.h"
#include "gui/run/RunDriver.h"
#include "gui/support/FormControls.h"
#include "gui/support/GuiTestSupport.h"
#include "gui/tools/HistoryChart.h"
#include "gui/ui/ResultModel.h"

namespace vantrel::gui::testing {
namespace {

namespace fs = std::filesystem;

// The Tmall shop: its crawl does not pause between listing pages, which keeps these runs short.
const QString kShop = QStringLiteral("http://mall-shop.tmall.com");
// The catalogue kind of the shop at kShop. ItemCountToday and ExpectAllRowsOfTheShop look the
// shop's items up through it, so it must name the same shop as the address.
constexpr demo::ShopKind kShopKind = demo::ShopKind::TmallMain;

class ShopHistoryInWindow : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // Every question the window asks is recorded in questions_ and answered with answer_, so
        // the offer to continue an interrupted run never waits on a real box. A test sets answer_
        // before the click that asks.
        SetQuestionHook([this](QWidget*, const QString&, const QString& text) {
            questions_ << text;
            return answer_;
        });
    }
    void TearDown() override {
        // The history-off flag and the market's day are process-wide. Without this reset, a test
        // that turned recording off or moved to day 2 or 3 would carry that into the next test.
        MainWindowTest::TearDown();
        SetQuestionHook(nullptr);
        SetHistoryOffForSession(false);
        Market().SetDay(1);
    }

    // Runs the shop as 淘一下 does and waits in an event loop until the run has finished: the gate's calls are
    // carried out as they come (polling would keep every one waiting for the next poll).
    bool RunTheShop(MainWindow& w) {
        Form<QComboBox>(w, "编辑框1")->setEditText(kShop);
        QTest::mouseClick(Form<QPushButton>(w, "按钮1"), Qt::LeftButton);
        return WaitUntilFinished(w);
    }
    // Returns at once if no run is going. Otherwise it spins a local event loop until runFinished
    // or until 90000 ms pass. The result is true only if the run has really stopped, so a timeout
    // shows up as a failed ASSERT in the caller.
    static bool WaitUntilFinished(MainWindow& w) {
        if (w.Run().Running()) {
            QEventLoop loop;
            QObject::connect(&w.Run(), &RunDriver::runFinished, &loop, &QEventLoop::quit);
            QTimer::singleShot(90000, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return !w.Run().Running();
    }

    fs::path HistoryFile() const { return history::HistoryStore::FileIn(dataDir_); }

    // The shop's runs as the file holds them once the run's recording has been let go.
    std::vector<history::RunSummary> StoredRuns() {
        // A timeout here is reported, but the file is still read, so the counts below may then
        // fall short.
        EXPECT_TRUE(work_.WaitIdle(std::chrono::seconds(30)));
        history::HistoryStore store(HistoryFile());
        // Runs are looked up by the address passed through Gbk, the same form Screenshot gives
        // BeginRun. The tests rely on newest-first order: runs[0] and front() are the latest run.
        return store.Runs(Gbk(kShop));
    }

    // Follows the market's current day, so a count must be taken before SetDay moves the market
    // on, as day1Items is.
    int ItemCountToday() const {
        const demo::Catalogue& cat = Market().Catalogue();
        return static_cast<int>(cat.ItemsOf(cat.ShopOf(kShopKind)).size());
    }

    // Every row of the list holds the catalogue's cells of the shop's items, in listing order.
    void ExpectAllRowsOfTheShop(const MainWindow& w) {
        const demo::Catalogue& cat = Market().Catalogue();
        const auto items = cat.ItemsOf(cat.ShopOf(kShopKind));
        ASSERT_EQ(w.Results()->RowCount(), static_cast<int>(items.size()));
        for (int r = 0; r < static_cast<int>(items.size()); ++r) {
            const demo::ExpectedRow expected = cat.Expected(*items[static_cast<std::size_t>(r)]);
            // The sequence column is the 1-based listing position; the catalogue's cells are
            // compared only from column 1 on.
            EXPECT_EQ(w.Results()->Cell(r, kSeq), std::to_string(r + 1));
            for (int c = 1; c < kColumnCount; ++c) {
                // Cells the catalogue does not mark as known are left unchecked.
                if (expected.known[static_cast<std::size_t>(c)]) {
                    EXPECT_EQ(w.Results()->Cell(r, c), expected.cells[static_cast<std::size_t>(c)]) << r << " " << c;
                }
            }
        }
    }

    // Starts a run of the shop and closes the window while the analysis waits in the fourth item's request:
    // the run is left interrupted with its first rows.
    void LeaveAnInterruptedRun() {
        // Shared by the UI thread and the fetching thread: items counts item-page requests, and
        // open releases the fourth one.
        struct Latch {
            std::mutex mutex;
            std::condition_variable changed;
            int items = 0;
            bool open = false;
        };
        // Held by shared_ptr so the fetcher, which the run may still hold after the window is
        // destroyed, keeps the latch alive.
        auto latch = std::make_shared<Latch>();
        MainWindow& w = NewWindow();
        w.Run().SetFetcher([latch, fetch = web::DefaultFetcher()](const std::string& address) {
            if (address.find("item.htm") != std::string::npos) {
                std::unique_lock lock(latch->mutex);
                // Only the fourth item request blocks. Requests 1 to 3, and any after the fourth,
                // pass straight through to the default fetcher.
                if (++latch->items == 4) {
                    latch->changed.notify_all();
                    // The predicate form returns at once if open was already set, and it rides out
                    // spurious wakeups.
                    latch->changed.wait(lock, [&] { return latch->open; });
                }
            }
            return fetch(address);
        });
        Form<QComboBox>(w, "编辑框1")->setEditText(kShop);
        QTest::mouseClick(Form<QPushButton>(w, "按钮1"), Qt::LeftButton);
        // qWaitFor keeps the event loop turning, so the run can reach its fourth request. It takes
        // the mutex on each poll to read the count.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                std::lock_guard lock(latch->mutex);
                return latch->items >= 4;
            },
            60000));
        // The window is destroyed while the fourth request is held, so the run is left interrupted
        // with only the rows finished before it.
        DestroyWindow();
        {
            std::lock_guard lock(latch->mutex);
            // Set under the lock and then notified; without this the held request would never
            // return.
            latch->open = true;
        }
        latch->changed.notify_all();
    }

    ShopHistoryWindow& OpenHistoryWindow(MainWindow& w) {
        // The history window is opened from the context menu and found as a child of the main
        // window, then the helper waits until it has loaded.
        Form<QAction>(*Form<QMenu>(w, "右键菜单"), "店铺历史")->trigger();
        auto* history = w.findChild<ShopHistoryWindow*>();
        EXPECT_NE(history, nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !history->Loading(); }, 30000));
        return *history;
    }

    QStringList questions_;
    bool answer_ = true;
};

// A missing item gives an empty string, so an unfilled cell compares unequal instead of being
// dereferenced.
QString CellText(const QTableWidget* table, int row, int column) {
    const QTableWidgetItem* item = table->item(row, column);
    return item != nullptr ? item->text() : QString();
}

// Maps a demo cell to the caption the change list shows in its third column. The empty result
// drops that change from the expectations.
QString FieldCaption(demo::DayCell cell) {
    switch (cell) {
        case demo::DayCell::Title:
            return QStringLiteral("标题");
        case demo::DayCell::SalePrice:
            return QStringLiteral("售价");
        case demo::DayCell::Favourites:
            return QStringLiteral("收藏");
        case demo::DayCell::Deals30d:
            return QStringLiteral("30天成交");
        case demo::DayCell::Reviews:
            return QStringLiteral("评价");
        default:
            return {};  // not compared
    }
}

TEST_F(ShopHistoryInWindow, TwoDemoDaysAreRecordedAndTheHistoryWindowShowsTheirExactChanges) {
    MainWindow& w = NewWindow();
    WireShopHistory(w);
    ASSERT_TRUE(RunTheShop(w));
    // Read before SetDay(2), while the market is still on day 1.
    const int day1Items = ItemCountToday();
    ASSERT_TRUE(Market().SetDay(2));
    ASSERT_TRUE(RunTheShop(w));
    EXPECT_EQ(w.StatusText(), QStringLiteral("已完成任务！"));
    const int day2Items = ItemCountToday();
    // The first run finished, so the second is not offered as a continuation.
    EXPECT_TRUE(questions_.isEmpty());

    const auto runs = StoredRuns();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].rowCount, day2Items);
    EXPECT_EQ(runs[1].rowCount, day1Items);
    for (const auto& run : runs) {
        EXPECT_EQ(run.outcome, history::RunOutcome::Finished);
        // For a finished run, every listed item has a stored row.
        EXPECT_EQ(run.itemCount, run.rowCount);
    }

    ShopHistoryWindow& h = OpenHistoryWindow(w);
    EXPECT_EQ(h.Shop(), kShop);
    const auto* runList = Form<QTableWidget>(h, "运行列表");
    ASSERT_EQ(runList->rowCount(), 2);
    for (int r = 0; r < 2; ++r) {
        // Newest first: row 0 is 第 2 次. Column 2 is the outcome and column 3 the stored row count.
        EXPECT_EQ(CellText(runList, r, 0), r == 0 ? QStringLiteral("第 2 次") : QStringLiteral("第 1 次"));
        EXPECT_EQ(CellText(runList, r, 2), QStringLiteral("已完成"));
        EXPECT_EQ(CellText(runList, r, 3), QString::number(runs[static_cast<std::size_t>(r)].rowCount));
    }

    // The changes of the newest run against the one before, as the marketplace's day step makes them.
    const demo::DayChanges& day2 = demo::kDay2MallShop;
    std::vector<QString> expectedAdded, expectedRemoved;
    // A multiset compares regardless of order, while still counting repeated changes.
    std::multiset<QString> expectedChanged;
    for (std::string_view id : day2.added) {
        expectedAdded.push_back(QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size())));
    }
    for (std::string_view id : day2.removed) {
        expectedRemoved.push_back(QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size())));
    }
    for (const demo::CellChange& c : day2.changed) {
        if (!FieldCaption(c.cell).isEmpty()) {
            // Key is id|caption|before|after, for example "546151242486|售价|152.55|137.29", the
            // sale-price change charted below.
            expectedChanged.insert(
                QStringList({QString::fromUtf8(c.id.data(), static_cast<qsizetype>(c.id.size())), FieldCaption(c.cell),
                             QString::fromUtf8(c.before.data(), static_cast<qsizetype>(c.before.size())),
                             QString::fromUtf8(c.after.data(), static_cast<qsizetype>(c.after.size()))})
                    .join('|'));
        }
    }
    const auto* changes = Form<QTableWidget>(h, "变化列表");
    std::vector<QString> added, removed;
    std::multiset<QString> changed;
    for (int r = 0; r < changes->rowCount(); ++r) {
        const QString kind = CellText(changes, r, 0);
        const QString id = CellText(changes, r, 1);
        if (kind == QStringLiteral("新宝贝")) {
            added.push_back(id);
        } else if (kind == QStringLiteral("已下架")) {
            removed.push_back(id);
        } else {
            // Any kind other than new or removed must be 有变化; an unknown kind stops the test here.
            ASSERT_EQ(kind, QStringLiteral("有变化"));
            changed.insert(
                QStringList({id, CellText(changes, r, 2), CellText(changes, r, 3), CellText(changes, r, 4)}).join('|'));
            // Numbers moving up are red with ↑, down green with ↓; a title has no arrow.
            bool numbers = false;
            // Only the before value is checked as a number; after is parsed without a check.
            const double before = CellText(changes, r, 3).toDouble(&numbers);
            const double after = CellText(changes, r, 4).toDouble();
            const QString move = CellText(changes, r, 5);
            if (CellText(changes, r, 2) == QStringLiteral("标题")) {
                EXPECT_TRUE(move.isEmpty()) << move.toStdString();
            } else {
                ASSERT_TRUE(numbers) << id.toStdString();
                // For example, 152.55 → 137.29 has after < before, so it expects ↓ in green
                // 0x1E9E4A; a rise would need ↑ in red 0xD0212.
                EXPECT_TRUE(move.startsWith(after > before ? QStringLiteral("↑") : QStringLiteral("↓")))
                    << id.toStdString() << " " << move.toStdString();
                EXPECT_EQ(changes->item(r, 5)->foreground().color(),
                          after > before ? QColor(0xD0, 0x21, 0x21) : QColor(0x1E, 0x9E, 0x4A))
                    << id.toStdString();
            }
        }
    }
    EXPECT_EQ(added, expectedAdded);
    EXPECT_EQ(removed, expectedRemoved);
    EXPECT_EQ(changed, expectedChanged);
    // The total ties the list to exactly the three expected groups, so no extra rows slip through.
    EXPECT_EQ(changes->rowCount(),
              static_cast<int>(expectedAdded.size() + expectedRemoved.size() + expectedChanged.size()));

    // The filter keeps one kind of change in view.
    struct FilterCase {
        int index;
        QString kind;
        std::size_t shown;
    };
    // Filter indexes 1 to 3 each keep one kind. Index 0 shows all and is restored afterwards, so
    // the row search below sees every row.
    const FilterCase filters[] = {{1, QStringLiteral("新宝贝"), expectedAdded.size()},
                                  {2, QStringLiteral("已下架"), expectedRemoved.size()},
                                  {3, QStringLiteral("有变化"), expectedChanged.size()}};
    for (const FilterCase& f : filters) {
        Form<QComboBox>(h, "筛选")->setCurrentIndex(f.index);
        std::size_t shown = 0;
        for (int r = 0; r < changes->rowCount(); ++r) {
            // The filter hides rows rather than removing them, so rowCount stays the full count.
            if (!changes->isRowHidden(r)) {
                ++shown;
                EXPECT_EQ(CellText(changes, r, 0), f.kind);
            }
        }
        EXPECT_EQ(shown, f.shown) << f.index;
    }
    Form<QComboBox>(h, "筛选")->setCurrentIndex(0);

    // Double-clicking a sale-price change charts the item over both runs.
    int priceRow = -1;
    // There is no break, so the last matching row is kept.
    for (int r = 0; r < changes->rowCount(); ++r) {
        if (CellText(changes, r, 1) == QStringLiteral("546151242486") &&
            CellText(changes, r, 2) == QStringLiteral("售价")) {
            priceRow = r;
        }
    }
    ASSERT_GE(priceRow, 0);
    // The signal is emitted directly instead of a mouse double-click; column 1 is the id.
    emit Form<QTableWidget>(h, "变化列表")->cellDoubleClicked(priceRow, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.Loading(); }, 30000));
    const auto* chart = Form<HistoryChart>(h, "走势图");
    // One point per run, oldest first: day 1's 152.55, then day 2's 137.29.
    ASSERT_EQ(chart->PriceSeries()->count(), 2);
    EXPECT_DOUBLE_EQ(chart->PriceSeries()->at(0).y(), 152.55);
    EXPECT_DOUBLE_EQ(chart->PriceSeries()->at(1).y(), 137.29);

    // The first run has nothing before it to compare with.
    emit Form<QTableWidget>(h, "运行列表")->cellClicked(1, 0);
    // Row 1 is the oldest run, clicked in the run list.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.Loading(); }, 30000));
    EXPECT_EQ(changes->rowCount(), 0);
    EXPECT_TRUE(Form<QLabel>(h, "提示")->text().contains(QStringLiteral("没有完成的分析可以比较")));
}

// Writes the window after three demo runs of the shop a day apart, on the marketplace's days 1 to 3, with a price
// change's item charted (docs/shop-history.png), when VANTREL_HISTORY_SCREENSHOT names a file.
TEST_F(ShopHistoryInWindow, Screenshot) {
    const QString path = qEnvironmentVariable("VANTREL_HISTORY_SCREENSHOT");
    if (path.isEmpty()) {
        GTEST_SKIP() << "set VANTREL_HISTORY_SCREENSHOT=FILE to write the picture";
    }
    // With recording off, RunTheShop stores nothing. The loop then writes each day's rows itself,
    // with start times a day apart.
    SetHistoryOffForSession(true);  // the runs are kept here instead, a day apart
    MainWindow& w = NewWindow();
    WireShopHistory(w);
    for (int day = 1; day <= 3; ++day) {
        ASSERT_TRUE(Market().SetDay(day));
        ASSERT_TRUE(RunTheShop(w));
        history::HistoryStore store(HistoryFile());
        // Day d starts (d - 1) × 86400 seconds after the fixed start and ends 60 seconds later.
        // Day 3 is therefore 172800 seconds after day 1.
        const std::int64_t at = 1767225600 + (day - 1) * 86400;
        const std::int64_t run = store.BeginRun(Gbk(kShop), at, "test");
        std::vector<history::StoredRow> rows;
        for (int r = 0; r < w.Results()->RowCount(); ++r) {
            rows.push_back({r + 1, w.Results()->Table().Row(r)});
        }
        store.AppendRows(run, rows);
        store.EndRun(run, history::RunOutcome::Finished, "", at + 60);
    }
    // Turned back on before the window is opened.
    SetHistoryOffForSession(false);
    ShopHistoryWindow& h = OpenHistoryWindow(w);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&h));
    const auto* changes = Form<QTableWidget>(h, "变化列表");
    // Walking upwards without a break ends on the topmost 售价 row; the default 0 stays if there is
    // none.
    int priceRow = 0;
    for (int r = changes->rowCount() - 1; r >= 0; --r) {
        if (CellText(changes, r, 2) == QStringLiteral("售价")) {
            priceRow = r;
        }
    }
    emit Form<QTableWidget>(h, "变化列表")->cellDoubleClicked(priceRow, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.Loading(); }, 30000));
    QApplication::processEvents();
    ASSERT_TRUE(h.grab().save(path, "PNG"));
}

TEST_F(ShopHistoryInWindow, AnInterruptedRunIsOfferedAndYesContinuesItWhileNoStartsAFreshRun) {
    struct Case {
        bool yes;
    };
    // Each case leaves its own interrupted run in the same data folder. Counts are therefore taken
    // relative to before.size(), not absolute.
    for (const Case c : {Case{true}, Case{false}}) {
        SCOPED_TRACE(c.yes ? "yes" : "no");
        LeaveAnInterruptedRun();
        const auto before = StoredRuns();
        ASSERT_FALSE(before.empty());
        // front() is the newest run, the one just interrupted.
        const history::RunSummary interrupted = before.front();
        ASSERT_EQ(interrupted.outcome, history::RunOutcome::Interrupted);
        // Rows before the held fourth request are kept, but not necessarily all three.
        ASSERT_GE(interrupted.rowCount, 2);
        // itemCount is the shop's full item list, as the continue question reports it.
        ASSERT_EQ(interrupted.itemCount, ItemCountToday());

        MainWindow& w = NewWindow();
        answer_ = c.yes;
        questions_.clear();
        Form<QComboBox>(w, "编辑框1")->setEditText(kShop);
        QTest::mouseClick(Form<QPushButton>(w, "按钮1"), Qt::LeftButton);
        // The question comes from the click, so the test waits until the hook has recorded it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !questions_.isEmpty(); }, 30000));
        EXPECT_EQ(questions_,
                  QStringList({QStringLiteral("该店铺上次的分析没有完成（已分析 %1 / %2 个宝贝）。是否接着上次继续？")
                                   .arg(interrupted.rowCount)
                                   .arg(interrupted.itemCount)}));
        if (c.yes) {
            // The kept rows are in the list before anything is fetched again.
            EXPECT_GE(w.Results()->RowCount(), interrupted.rowCount);
        }
        ASSERT_TRUE(WaitUntilFinished(w));
        EXPECT_EQ(w.StatusText(), QStringLiteral("已完成任务！"));
        ExpectAllRowsOfTheShop(w);

        const auto after = StoredRuns();
        // Yes continues the same record, so no run is added. No adds a fresh run and leaves the
        // old one interrupted, second in order.
        ASSERT_EQ(after.size(), before.size() + (c.yes ? 0 : 1));
        const history::RunSummary& latest = after.front();
        EXPECT_EQ(latest.id == interrupted.id, c.yes);
        EXPECT_EQ(latest.outcome, history::RunOutcome::Finished);
        EXPECT_EQ(latest.rowCount, ItemCountToday());
        // A continued run starts from its stored item list, so no listing page text is captured.
        if (c.yes) {
            // Continued from its item list: no capture, no crawl.
            EXPECT_TRUE(w.Run().State().ListingPageText().empty());
        } else {
            EXPECT_EQ(after[1].id, interrupted.id);
            EXPECT_EQ(after[1].outcome, history::RunOutcome::Interrupted);
        }
        // Each case ends without a window, because LeaveAnInterruptedRun makes its own.
        DestroyWindow();
    }
}

TEST_F(ShopHistoryInWindow, RecordingTurnedOffRecordsNothing) {
    struct Case {
        const char* name;
        bool offForSession;  // --no-history
        bool trayChoice;     // 记录店铺历史
    };
    // Two ways to turn recording off. The session flag disables the entry and shows it unchecked
    // but keeps the saved choice on; the tray entry is unchecked by hand and saved off.
    const Case cases[] = {{"--no-history", true, true}, {"tray menu", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetHistoryOffForSession(c.offForSession);
        MainWindow& w = NewWindow();
        QAction* entry = Form<QAction>(*Form<QMenu>(w, "托盘菜单"), "记录店铺历史");
        EXPECT_TRUE(entry->isCheckable());
        EXPECT_EQ(entry->isEnabled(), !c.offForSession);
        EXPECT_EQ(entry->isChecked(), !c.offForSession);
        if (!c.trayChoice) {
            // Triggering the checkable entry flips it from checked to unchecked.
            entry->trigger();
            EXPECT_FALSE(entry->isChecked());
        }
        ASSERT_TRUE(RunTheShop(w));
        EXPECT_EQ(w.Results()->RowCount(), ItemCountToday());
        EXPECT_TRUE(work_.WaitIdle(std::chrono::seconds(30)));
        // Not even an empty history file is created.
        EXPECT_FALSE(fs::exists(HistoryFile()));

        // The command line leaves the kept choice alone; the tray menu's choice is kept for the next window.
        SetHistoryOffForSession(false);
        MainWindow& next = NewWindow();
        // After --no-history the saved choice is still true; after the tray the saved choice is
        // false.
        EXPECT_EQ(Form<QAction>(*Form<QMenu>(next, "托盘菜单"), "记录店铺历史")->isChecked(), c.trayChoice);
        // Restores the saved choice for the next case and for the final run.
        SaveHistoryChoice(true);
    }
    // Turned back on, the next run is recorded.
    MainWindow& w = NewWindow();
    ASSERT_TRUE(RunTheShop(w));
    // Exactly one run, since the cases above recorded nothing.
    EXPECT_EQ(StoredRuns().size(), 1u);
}

TEST_F(ShopHistoryInWindow, NoHistoryOnTheCommandLine) {
    struct Case {
        QStringList args;
        bool noHistory;
        bool error;
    };
    const Case cases[] = {
        {{"vantrel"}, false, false},
        {{"vantrel", "--no-history"}, true, false},
        {{"vantrel", "--data-dir=/tmp/x", "--no-history", "--market", "http://127.0.0.1:1"}, true, false},
        {{"vantrel", "--no-history=yes"}, false, true},
    };
    for (const Case& c : cases) {
        const WindowCommandLine line = ParseWindowCommandLine(c.args, QtOptions::TakenOut);
        // Parsing succeeds exactly when the error text is empty; "--no-history=yes" is rejected
        // because the option takes no value.
        EXPECT_EQ(line.options.error.empty(), !c.error) << c.args.join(' ').toStdString() << line.options.error;
        if (!c.error) {
            // noHistory is only meaningful when parsing succeeded.
            EXPECT_EQ(line.noHistory, c.noHistory) << c.args.join(' ').toStdString();
        }
    }
    // The help text must list the option.
    EXPECT_NE(ParseWindowCommandLine({"vantrel", "--help"}, QtOptions::TakenOut).output.find("--no-history"),
              std::string::npos);
}

TEST_F(ShopHistoryInWindow, AForeignFileIsMovedAsideWithOneMessageAndTheRunGoesOn) {
    // 4096 bytes of 'x', which is not a database.
    const std::string foreign(4096, 'x');
    WriteDataFile("history.sqlite3", foreign);
    MainWindow& w = NewWindow();
    ASSERT_TRUE(RunTheShop(w));
    EXPECT_EQ(w.StatusText(), QStringLiteral("已完成任务！"));
    ExpectAllRowsOfTheShop(w);
    // One box found by its object name. It is non-modal, so the run goes on without an answer.
    const auto boxes = w.findChildren<QMessageBox*>(QStringLiteral("店铺历史提示"));
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0]->isVisible());
    EXPECT_FALSE(boxes[0]->isModal());
    EXPECT_FALSE(boxes[0]->text().isEmpty());

    int moved = 0;
    for (const auto& entry : fs::directory_iterator(dataDir_)) {
        // The foreign file is renamed with the "history.sqlite3.bad-" prefix, and its bytes must
        // be unchanged.
        if (entry.path().filename().string().starts_with("history.sqlite3.bad-")) {
            ++moved;
            EXPECT_EQ(ReadDataFile(entry.path().filename().string()), foreign);
        }
    }
    EXPECT_EQ(moved, 1);
    // A fresh history file recorded this run.
    EXPECT_EQ(StoredRuns().size(), 1u);
}

}  // namespace
}  // namespace vantrel::gui::testing
