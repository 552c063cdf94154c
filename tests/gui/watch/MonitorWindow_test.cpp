// The monitor window driven as a seller drives it: opened from the menus (one window), the address box's shop
// added (a non-shop address refused), its schedule and rules edited, paused and resumed, removed after a yes; the
// alerts pane filtered by shop and kind, marked as read, and a double-click on an alert opening the shop-history
// window with that item's trend; a damaged history said in the window.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTest>
#include <QTimeEdit>
#include <filesystem>
#include <fstream>

#include "core/history/HistoryStore.h"
#include "core/watch/WatchStore.h"
#include "gui/history/RunRecording.h"
#include "gui/history/ShopHistoryWindow.h"
#include "gui/run/RunDriver.h"
#include "gui/support/FormControls.h"
#include "gui/support/GuiTestSupport.h"
#include "gui/tools/HistoryChart.h"
#include "gui/watch/MonitorWindow.h"
#include "gui/watch/ScheduleDialog.h"
#include "gui/watch/WatchModels.h"
#include "gui/watch/WatchWiring.h"

namespace vantrel::gui::testing {
namespace {

// Shop keys in the exact form the watch list stores them. The padded, upper-case address entered
// in the first test must come out as exactly kTmall.
const std::string kTmall = "http://mall-shop.tmall.com";
const std::string kTaobao = "http://asyn-shop.taobao.com";

// Scans only the top-level actions of the named menu and matches the caption exactly. A missing
// entry records a failure and then aborts the whole test binary, because every caller triggers the
// returned action at once.
QAction* MenuEntry(const MainWindow& w, const char* menu, const QString& caption) {
    for (QAction* action : Form<QMenu>(w, menu)->actions()) {
        if (action->text() == caption) {
            return action;
        }
    }
    ADD_FAILURE() << "no entry " << caption.toStdString();
    std::abort();
}

class MonitorWindowTest : public MainWindowTest {
protected:
    // Every confirmation the window asks is recorded in questions_ and answered with answer_. This
    // lets a test check both the wording and the outcome of each answer.
    void SetUp() override {
        MainWindowTest::SetUp();
        SetQuestionHook([this](QWidget*, const QString&, const QString& text) {
            questions_ << text;
            return answer_;
        });
    }
    // The hook is cleared after the base teardown. Its lambda captures this fixture, so a later
    // test must not call into it.
    void TearDown() override {
        MainWindowTest::TearDown();
        SetQuestionHook(nullptr);
    }

    // The main window with the watch list wired (no timer: the tests start the passes).
    MonitorWindow& OpenMonitor() {
        // WatchUi gets empty options, so no timer starts passes on its own. The tests trigger
        // everything themselves.
        MainWindow& w = NewWindow();
        ui_ = new WatchUi(w, {});
        MenuEntry(w, "托盘菜单", QStringLiteral("店铺监控"))->trigger();
        // EXPECT rather than ASSERT, because ASSERT_* can only be used in functions returning
        // void, and this one returns a reference.
        EXPECT_NE(ui_->Monitor(), nullptr);
        Settle(*ui_->Monitor());
        return *ui_->Monitor();
    }
    // The window reads the watch list in the background. Each action that changes the list is
    // followed by Settle, with at most ten seconds of waiting, before any cell is read.
    static void Settle(MonitorWindow& m) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !m.Loading(); }, 10000));
    }
    // Cells are read as display text through the model's default role. Comparisons are therefore
    // against what the seller sees, for example "每 24 小时" rather than a schedule value.
    static QString ShopCell(const MonitorWindow& m, int row, int column) {
        return m.Shops()->index(row, column).data().toString();
    }
    static QString AlertCell(const MonitorWindow& m, int row, int column) {
        return m.Alerts()->index(row, column).data().toString();
    }
    // A fresh WatchStore on the data folder is opened for each check. The result is what was
    // written to disk, not the window's own copy of the list.
    std::optional<watch::WatchedShop> Stored(const std::string& key) {
        watch::WatchStore store(dataDir_);
        return store.Shop(key);
    }

    // These are the wiring under test, every question text asked in order, and the reply given to
    // the next question. The reply is true by default, so a removal goes through unless a test
    // sets it false.
    WatchUi* ui_ = nullptr;
    QStringList questions_;
    bool answer_ = true;
};

TEST_F(MonitorWindowTest, TheAddressBoxShopIsAddedEditedPausedAndRemoved) {
    MonitorWindow& m = OpenMonitor();
    // Either menu brings up the one window.
    MenuEntry(*window_, "右键菜单", QStringLiteral("店铺监控"))->trigger();
    // The second menu must return the same window pointer, and exactly one MonitorWindow may exist
    // under the main window.
    EXPECT_EQ(ui_->Monitor(), &m);
    EXPECT_EQ(window_->findChildren<MonitorWindow*>().size(), 1);
    EXPECT_EQ(m.Shops()->rowCount(), 0);

    // Not a shop: a message, nothing added.
    window_->SetShopAddress("https://www.example.com/item.htm?id=1");
    QTest::mouseClick(Form<QPushButton>(m, "添加网址框中的店铺"), Qt::LeftButton);
    Settle(m);
    // Exactly one message, and nothing stored: a non-shop address must not reach the watch list.
    ASSERT_EQ(messages_.size(), 1U);
    EXPECT_TRUE(messages_[0].text.contains(QStringLiteral("不是店铺网址"))) << messages_[0].text.toStdString();
    EXPECT_EQ(m.Shops()->rowCount(), 0);

    // Surrounding blanks, an upper-case scheme, and a search path with a query are all expected to
    // reduce to the bare key kTmall.
    window_->SetShopAddress(" HTTPS://mall-shop.tmall.com/search.htm?x=1 ");
    QTest::mouseClick(Form<QPushButton>(m, "添加网址框中的店铺"), Qt::LeftButton);
    Settle(m);
    ASSERT_EQ(m.Shops()->rowCount(), 1);
    EXPECT_EQ(ShopCell(m, 0, ShopTableModel::Address), QString::fromStdString(kTmall));
    // A new shop gets the default schedule of every 24 hours and a dash as its outcome, since it
    // has never run. It starts in the monitoring state.
    EXPECT_EQ(ShopCell(m, 0, ShopTableModel::Schedule), QStringLiteral("每 24 小时"));
    EXPECT_EQ(ShopCell(m, 0, ShopTableModel::Outcome), QStringLiteral("—"));
    EXPECT_EQ(ShopCell(m, 0, ShopTableModel::State), QStringLiteral("监控中"));
    EXPECT_TRUE(Stored(kTmall).has_value());

    // Its schedule and rules, edited in the dialog, reach the watch list.
    auto* table = Form<QTableView>(m, "店铺列表");
    table->selectRow(0);
    // EditShop opens the schedule dialog for row 0. The test then changes only four controls
    // before pressing OK.
    ScheduleDialog* dialog = m.EditShop(0);
    ASSERT_NE(dialog, nullptr);
    Form<QRadioButton>(*dialog, "每天")->setChecked(true);
    Form<QTimeEdit>(*dialog, "时刻")->setTime(QTime(8, 30));
    Form<QDoubleSpinBox>(*dialog, "降价幅度")->setValue(8);
    Form<QCheckBox>(*dialog, "标题变更")->setChecked(false);
    Form<QDialogButtonBox>(*dialog, "按钮")->button(QDialogButtonBox::Ok)->click();
    Settle(m);
    EXPECT_EQ(ShopCell(m, 0, ShopTableModel::Schedule), QStringLiteral("每天 08:30"));
    const std::optional<watch::WatchedShop> edited = Stored(kTmall);
    ASSERT_TRUE(edited.has_value());
    EXPECT_EQ(edited->schedule.kind, watch::Schedule::Kind::DailyAt);
    // The dialog's 08:30 is stored as minutes since midnight: 8 * 60 + 30 = 510.
    EXPECT_EQ(edited->schedule.minuteOfDay, 8 * 60 + 30);
    EXPECT_DOUBLE_EQ(edited->rules.priceDropPercent, 8);
    EXPECT_FALSE(edited->rules.titleChanged);
    // The new-items checkbox was not touched, so its stored rule stays true while titleChanged
    // becomes false.
    EXPECT_TRUE(edited->rules.newItems);

    // Added again: it stays as edited, and the seller is told.
    QTest::mouseClick(Form<QPushButton>(m, "添加网址框中的店铺"), Qt::LeftButton);
    Settle(m);
    EXPECT_EQ(m.Shops()->rowCount(), 1);
    // Re-adding must neither duplicate the row nor reset the edited daily schedule to the default.
    EXPECT_EQ(Stored(kTmall)->schedule, edited->schedule);
    EXPECT_TRUE(messages_.back().text.contains(QStringLiteral("已在监控列表中")));

    // One button both pauses and resumes. While the shop is paused its text reads 恢复, and the
    // enabled flag on disk follows each click.
    auto* pause = Form<QPushButton>(m, "暂停");
    QTest::mouseClick(pause, Qt::LeftButton);
    Settle(m);
    EXPECT_EQ(ShopCell(m, 0, ShopTableModel::State), QStringLiteral("已暂停"));
    EXPECT_EQ(pause->text(), QStringLiteral("恢复"));
    EXPECT_FALSE(Stored(kTmall)->enabled);
    QTest::mouseClick(pause, Qt::LeftButton);
    Settle(m);
    EXPECT_EQ(ShopCell(m, 0, ShopTableModel::State), QStringLiteral("监控中"));
    EXPECT_TRUE(Stored(kTmall)->enabled);

    // Removal asks first: no keeps it, yes removes it.
    answer_ = false;
    QTest::mouseClick(Form<QPushButton>(m, "移除"), Qt::LeftButton);
    Settle(m);
    // Even the refused removal asked exactly once, and the question names the shop's address.
    ASSERT_EQ(questions_.size(), 1);
    EXPECT_TRUE(questions_[0].contains(QString::fromStdString(kTmall)));
    EXPECT_EQ(m.Shops()->rowCount(), 1);
    answer_ = true;
    QTest::mouseClick(Form<QPushButton>(m, "移除"), Qt::LeftButton);
    Settle(m);
    EXPECT_EQ(m.Shops()->rowCount(), 0);
    EXPECT_FALSE(Stored(kTmall).has_value());
}

// The store is written outside the window while the window shows an empty list. Adding the same
// address afterwards must keep the stored daily 07:15 and the 20% rule instead of writing the
// defaults over them.
TEST_F(MonitorWindowTest, AddingAShopWatchedMeanwhileElsewhereKeepsItsSettings) {
    MonitorWindow& m = OpenMonitor();
    ASSERT_EQ(m.Shops()->rowCount(), 0);
    watch::AlertRules rules;
    rules.priceDropPercent = 20;
    {
        watch::WatchStore store(dataDir_);  // as the command line adds it while the window shows the list
        store.Watch(kTmall, *watch::ParseAt("07:15"), rules, 1767225600);
    }
    window_->SetShopAddress(kTmall);
    QTest::mouseClick(Form<QPushButton>(m, "添加网址框中的店铺"), Qt::LeftButton);
    Settle(m);
    ASSERT_EQ(m.Shops()->rowCount(), 1);
    EXPECT_EQ(ShopCell(m, 0, ShopTableModel::Schedule), QStringLiteral("每天 07:15"));
    EXPECT_EQ(Stored(kTmall)->rules, rules);
}

// Two finished runs of the Tmall shop in which item 1001's sale price fell, and alerts of two shops.
class MonitorAlertsTest : public MonitorWindowTest {
protected:
    // Two finished runs are written one day (86400 s) apart, both for item 1001. Its sale price is
    // 120.00 and then 99.50, formatted with two decimals. Each run closes 60 seconds after it
    // began.
    void SeedHistory() {
        history::HistoryStore history(history::HistoryStore::FileIn(dataDir_));
        const double prices[] = {120, 99.5};
        for (int day = 0; day < 2; ++day) {
            const std::int64_t at = 1767225600 + day * 86400;
            const std::int64_t run = history.BeginRun(kTmall, at, "test");
            ItemRecord cells{};
            cells[kSeq] = "1";
            cells[kTitle] = "dress";
            cells[kItemId] = "1001";
            cells[kSalePrice] = QString::number(prices[day], 'f', 2).toStdString();
            cells[kDeals30d] = "10";
            history.AppendRows(run, {{1, cells}});
            history.EndRun(run, history::RunOutcome::Finished, "", at + 60);
        }
        watch::WatchStore store(dataDir_);
        const std::int64_t now = 1767312000;
        // Both shops are watched with a default schedule and default rules, so each gets a row in
        // the shop list.
        for (const std::string& key : {kTmall, kTaobao}) {
            store.Watch(key, {}, {}, now);
        }
        // Only a price-drop alert carries before and after values. Each title is "title " followed
        // by the item id, which is what the Item column later shows.
        auto alert = [](const std::string& shop, watch::AlertKind kind, std::string item, std::int64_t time) {
            watch::Alert a;
            a.shopKey = shop;
            a.kind = kind;
            a.itemId = std::move(item);
            a.title = "title " + a.itemId;
            a.before = kind == watch::AlertKind::PriceDown ? "120.00" : "";
            a.after = kind == watch::AlertKind::PriceDown ? "99.50" : "";
            a.time = time;
            return a;
        };
        // Taobao gets two new-item alerts at now-300 and now-200, and Tmall one price drop at
        // now-100. Newest first, the order is Tmall 1001, then Taobao 2002, then Taobao 2001.
        store.RecordRun(*store.Shop(kTaobao), {alert(kTaobao, watch::AlertKind::NewItem, "2001", now - 300),
                                               alert(kTaobao, watch::AlertKind::NewItem, "2002", now - 200)});
        store.RecordRun(*store.Shop(kTmall), {alert(kTmall, watch::AlertKind::PriceDown, "1001", now - 100)});
    }
    // Counts unseen alerts straight from the store, independent of the window's filters.
    int Unseen() {
        watch::WatchStore store(dataDir_);
        watch::AlertFilter unseen;
        unseen.unseenOnly = true;
        return static_cast<int>(store.Alerts(unseen).size());
    }
};

TEST_F(MonitorAlertsTest, TheAlertsAreFilteredMarkedReadAndOpenTheItemsTrend) {
    SeedHistory();
    MonitorWindow& m = OpenMonitor();
    ASSERT_EQ(m.Shops()->rowCount(), 2);
    // All three seeded alerts are still unread when the window opens.
    EXPECT_TRUE(m.Note().contains(QStringLiteral("未读提醒 3 条"))) << m.Note().toStdString();
    ASSERT_EQ(m.Alerts()->rowCount(), 3);
    // Newest first.
    EXPECT_EQ(AlertCell(m, 0, AlertTableModel::Kind), QStringLiteral("降价"));
    EXPECT_EQ(AlertCell(m, 0, AlertTableModel::Before), QStringLiteral("120.00"));
    EXPECT_EQ(AlertCell(m, 2, AlertTableModel::Item), QStringLiteral("title 2001"));

    auto* shops = Form<QComboBox>(m, "店铺筛选");
    auto* kinds = Form<QComboBox>(m, "类型筛选");
    // Each row pairs a shop choice and a kind choice with the expected row count. Tmall with 上新
    // gives 0 because its only alert is a price drop. The last row restores the unfiltered three.
    const struct {
        QString shop;
        QString kind;
        int rows;
    } filters[] = {
        {QString::fromStdString(kTaobao), QStringLiteral("全部类型"), 2},
        {QString::fromStdString(kTmall), QStringLiteral("全部类型"), 1},
        {QStringLiteral("全部店铺"), QStringLiteral("上新"), 2},
        {QString::fromStdString(kTmall), QStringLiteral("上新"), 0},
        {QStringLiteral("全部店铺"), QStringLiteral("全部类型"), 3},
    };
    for (const auto& f : filters) {
        // Filters are chosen by their display text, so a changed combo caption would fail here
        // first.
        shops->setCurrentIndex(shops->findText(f.shop));
        kinds->setCurrentIndex(kinds->findText(f.kind));
        EXPECT_EQ(m.Alerts()->rowCount(), f.rows) << f.shop.toStdString() << " " << f.kind.toStdString();
    }

    // A selection outlives the list's reading (after every background look).
    auto* view = Form<QTableView>(m, "提醒列表");
    // Row 1 is selected before a reload. After the reload, exactly that row must still be
    // selected.
    view->selectRow(1);
    m.Reload();
    Settle(m);
    ASSERT_EQ(view->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(view->selectionModel()->selectedRows()[0].row(), 1);

    // The selected alert, then every one shown (the filter's), marked as read.
    view->selectRow(0);
    QTest::mouseClick(Form<QPushButton>(m, "标为已读"), Qt::LeftButton);
    Settle(m);
    EXPECT_EQ(Unseen(), 2);
    EXPECT_EQ(AlertCell(m, 0, AlertTableModel::Seen), QStringLiteral("已读"));
    EXPECT_EQ(ShopCell(m, m.Shops()->RowOf(kTmall), ShopTableModel::Unseen), QStringLiteral("0"));
    // With only Taobao shown, marking all read affects just its two alerts, which takes the count
    // from 2 to 0. The filter then still shows those 2 rows.
    shops->setCurrentIndex(shops->findText(QString::fromStdString(kTaobao)));
    QTest::mouseClick(Form<QPushButton>(m, "全部标为已读"), Qt::LeftButton);
    Settle(m);
    EXPECT_EQ(Unseen(), 0);
    EXPECT_EQ(m.Alerts()->rowCount(), 2);  // the filter stays

    // A double-click on the price alert: the shop's history with the item's prices over both runs.
    shops->setCurrentIndex(0);
    ASSERT_EQ(AlertCell(m, 0, AlertTableModel::Kind), QStringLiteral("降价"));
    // The signal is emitted directly rather than simulating a mouse double-click. This avoids
    // depending on where the cell is painted.
    emit view->doubleClicked(m.Alerts()->index(0, AlertTableModel::Item));
    const auto opened = window_->findChildren<ShopHistoryWindow*>();
    ASSERT_EQ(opened.size(), 1);
    ShopHistoryWindow& h = *opened[0];
    EXPECT_EQ(h.Shop(), QString::fromStdString(kTmall));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.Loading(); }, 10000));
    const auto* chart = Form<HistoryChart>(h, "走势图");
    // One chart point per seeded run, in run order: 120, then 99.5.
    ASSERT_EQ(chart->PriceSeries()->count(), 2);
    EXPECT_DOUBLE_EQ(chart->PriceSeries()->at(0).y(), 120);
    EXPECT_DOUBLE_EQ(chart->PriceSeries()->at(1).y(), 99.5);
}

// Tmall's last result is recorded as login-needed with no alerts. Taobao keeps a fresh record, so
// only one row shows 需要登录.
TEST_F(MonitorWindowTest, AShopWhoseRunMetALoginWallOffersTheLoginWindow) {
    {
        watch::WatchStore store(dataDir_);
        store.Watch(kTaobao, {}, {}, 1767225600);
        store.Watch(kTmall, {}, {}, 1767225600);
        watch::WatchedShop walled = *store.Shop(kTmall);
        walled.lastResult = watch::RunResult::LoginNeeded;
        walled.lastRunAt = 1767225600;
        store.RecordRun(walled, {});
    }
    MonitorWindow& m = OpenMonitor();
    ASSERT_EQ(m.Shops()->rowCount(), 2);
    const int walledRow = m.Shops()->RowOf(kTmall);
    EXPECT_EQ(ShopCell(m, walledRow, ShopTableModel::Outcome), QStringLiteral("需要登录"));
    auto* login = Form<QPushButton>(m, "登录该店铺");
    auto* table = Form<QTableView>(m, "店铺列表");
    table->selectRow(m.Shops()->RowOf(kTaobao));
    // The login button follows the selection. It is enabled only while the walled shop's row is
    // selected.
    EXPECT_FALSE(login->isEnabled());
    table->selectRow(walledRow);
    ASSERT_TRUE(login->isEnabled());
    // The seller's own run of the shop: its login window is where the seller logs in.
    QTest::mouseClick(login, Qt::LeftButton);
    // Clicking login puts the shop into the address box and starts an ordinary run. The run's
    // window is where the seller logs in.
    EXPECT_EQ(window_->ShopAddress(), kTmall);
    EXPECT_TRUE(window_->Run().Running());
}

// 8192 bytes of 'x' replace the history file. The window must report that the list cannot be used,
// add nothing, and leave the main window shown with its address intact.
TEST_F(MonitorWindowTest, ADamagedHistoryIsSaidInTheWindowAndTheMainWindowGoesOn) {
    {
        std::ofstream junk(history::HistoryStore::FileIn(dataDir_), std::ios::binary);
        junk << std::string(8192, 'x');
    }
    MonitorWindow& m = OpenMonitor();
    EXPECT_TRUE(m.Note().contains(QStringLiteral("监控列表无法"))) << m.Note().toStdString();
    EXPECT_EQ(m.Shops()->rowCount(), 0);
    window_->SetShopAddress(kTmall);
    QTest::mouseClick(Form<QPushButton>(m, "添加网址框中的店铺"), Qt::LeftButton);
    Settle(m);
    EXPECT_TRUE(m.Note().contains(QStringLiteral("监控列表无法"))) << m.Note().toStdString();
    EXPECT_TRUE(window_->isVisible());
    EXPECT_EQ(window_->ShopAddress(), kTmall);
}

}  // namespace
}  // namespace vantrel::gui::testing
