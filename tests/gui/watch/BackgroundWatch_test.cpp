// Background runs in the window: a watched demo shop falls due while the monitor window is open (the watch list's
// clock is the test's), runs on the program's executor, its alerts reach the alerts pane and one notification goes
// out; the seller's "淘一下" during a background run takes over: the background run stops at its current request,
// the seller's run then completes, and the watched shop stays due.
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "core/history/HistoryStore.h"
#include "core/watch/WatchStore.h"
#include "core/web/WebRequest.h"
#include "gui/history/RunRecording.h"
#include "gui/run/RunDriver.h"
#include "gui/support/FormControls.h"
#include "gui/support/GuiTestSupport.h"
#include "gui/ui/ResultModel.h"
#include "gui/watch/MonitorWindow.h"
#include "gui/watch/Notifier.h"
#include "gui/watch/WatchModels.h"
#include "gui/watch/WatchWiring.h"

namespace vantrel::gui::testing {
namespace {

const std::string kWatched = "http://mall-shop.tmall.com";
constexpr std::int64_t kDay1 = 1767225600;  // 2026-01-01 00:00 UTC

class Notifications final : public Notifier {
public:
    std::vector<Notification> shown;
    bool Notify(const Notification& notification) override {
        shown.push_back(notification);
        return true;
    }
};

// The notification as a server draws its pop-up: the summary in bold over the body read as markup.
std::unique_ptr<QWidget> NotificationPopUp(const Notification& notification) {
    auto popUp = std::make_unique<QFrame>();
    popUp->setFrameStyle(QFrame::Box);
    popUp->setStyleSheet(QStringLiteral("QFrame { background: #fafafa; }"));
    auto* layout = new QVBoxLayout(popUp.get());
    auto* summary = new QLabel(QStringLiteral("<b>%1</b>").arg(notification.summary.toHtmlEscaped()), popUp.get());
    auto* body = new QLabel(QString(notification.body).replace(QChar(u'\n'), QStringLiteral("<br>")), popUp.get());
    body->setTextFormat(Qt::RichText);
    layout->addWidget(summary);
    layout->addWidget(body);
    popUp->setFixedWidth(460);
    popUp->adjustSize();
    return popUp;
}

class BackgroundRuns : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // A background run stopped halfway is offered for continuation to the seller's run: a fresh run here.
        SetQuestionHook([](QWidget*, const QString&, const QString&) { return false; });
    }
    void TearDown() override {
        MainWindowTest::TearDown();
        SetQuestionHook(nullptr);
        Market().SetDay(1);
    }

    // The main window with the watch list wired to the test's clock and notifier; the timer looks every 100 ms.
    WatchUi& Wire(web::Fetcher fetch = {}) {
        MainWindow& w = NewWindow();
        BackgroundWatch::Options options;
        options.run.pauseScale = 0.01;
        options.run.fetch = std::move(fetch);
        options.now = [this] { return clock_.load(); };
        options.periodMs = 100;
        options.firstDelayMs = 0;
        auto* ui = new WatchUi(w, options);
        ui->SetNotifier(&notifications_);
        return *ui;
    }
    std::optional<watch::WatchedShop> Stored() {
        watch::WatchStore store(dataDir_);
        return store.Shop(kWatched);
    }
    bool WaitForPasses(BackgroundWatch& watch, int passes) {
        return QTest::qWaitFor([&] { return passes_ >= passes && !watch.Busy(); }, 15000);
    }
    void CountPasses(BackgroundWatch& watch) {
        QObject::connect(&watch, &BackgroundWatch::passEnded, [this](const QString& summary, int) {
            ++passes_;
            summaries_ << summary;
        });
    }

    // The monitor window with a second, paused shop, and the notification sent (drawn as a pop-up), as PNG files
    // when VANTREL_SCREENSHOT_DIR names a folder.
    void SaveScreenshots(MonitorWindow& m) {
        const QString dir = qEnvironmentVariable("VANTREL_SCREENSHOT_DIR");
        if (dir.isEmpty() || notifications_.shown.empty()) {
            return;
        }
        {
            watch::WatchStore store(dataDir_);
            store.Watch("http://asyn-shop.taobao.com", *watch::ParseAt("08:30"), {}, clock_.load());
            store.SetEnabled("http://asyn-shop.taobao.com", false);
        }
        m.Reload();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !m.Loading(); }, 5000));
        m.resize(1100, 640);
        QApplication::processEvents();
        EXPECT_TRUE(m.grab().save(dir + QStringLiteral("/monitor-window.png"), "PNG"));
        const std::unique_ptr<QWidget> popUp = NotificationPopUp(notifications_.shown[0]);
        EXPECT_TRUE(popUp->grab().save(dir + QStringLiteral("/notification.png"), "PNG"));
    }

    std::atomic<std::int64_t> clock_{kDay1 + 8 * 3600};
    Notifications notifications_;
    int passes_ = 0;
    QStringList summaries_;
};

TEST_F(BackgroundRuns, AWatchedShopFallsDueRunsInTheBackgroundAndNotifiesItsAlerts) {
    WatchUi& ui = Wire();
    CountPasses(ui.Watch());
    MonitorWindow& m = *ui.OpenMonitor();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m.Loading(); }, 5000));
    window_->SetShopAddress(kWatched);
    QTest::mouseClick(Form<QPushButton>(m, "添加网址框中的店铺"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.Shops()->rowCount() == 1; }, 5000));
    ui.Watch().Start();

    // Due at once: its first run has nothing to compare with.
    QStringList progress;
    QObject::connect(&ui.Watch(), &BackgroundWatch::progressed,
                     [&](const QString&, int, int) { progress << m.ProgressText(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return passes_ >= 1 && Stored()->lastRun.has_value(); }, 15000));
    ASSERT_TRUE(WaitForPasses(ui.Watch(), 1));
    EXPECT_EQ(Stored()->lastResult, watch::RunResult::Finished);
    EXPECT_TRUE(notifications_.shown.empty());
    EXPECT_FALSE(progress.isEmpty());
    EXPECT_TRUE(progress.last().contains(QString::fromStdString(kWatched)));
    EXPECT_TRUE(progress.last().contains(QStringLiteral("/"))) << progress.last().toStdString();
    const std::optional<std::int64_t> firstRun = Stored()->lastRun;

    // The next day: the shop's catalogue changed and, a day later on the clock, it falls due again.
    ASSERT_TRUE(Market().SetDay(2));
    const int passesBefore = passes_;
    ASSERT_TRUE(QTest::qWaitFor([&] { return passes_ >= passesBefore + 2; }, 5000));
    EXPECT_EQ(Stored()->lastRun, firstRun);  // not due yet: the passes ran nothing
    clock_ += 25 * 3600;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !notifications_.shown.empty(); }, 15000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.Alerts()->rowCount() > 0 && !m.Loading(); }, 5000));

    watch::WatchStore store(dataDir_);
    const std::vector<watch::Alert> alerts = store.Alerts({});
    ASSERT_FALSE(alerts.empty());
    EXPECT_EQ(m.Alerts()->rowCount(), static_cast<int>(alerts.size()));
    ASSERT_EQ(notifications_.shown.size(), 1U);
    EXPECT_EQ(notifications_.shown[0].summary, QStringLiteral("店铺监控：%1 条新提醒").arg(alerts.size()));
    EXPECT_TRUE(notifications_.shown[0].body.contains(QString::fromStdString(kWatched)));
    EXPECT_EQ(m.Shops()->index(0, ShopTableModel::Unseen).data().toInt(), static_cast<int>(alerts.size()));

    // A click on the notification brings up all the alerts, the newest selected: in the open window (its filter
    // set aside), and in a window it opens anew.
    auto* kinds = Form<QComboBox>(m, "类型筛选");
    kinds->setCurrentIndex(kinds->findText(QStringLiteral("需要登录")));
    ASSERT_EQ(m.Alerts()->rowCount(), 0);
    for (const bool reopened : {false, true}) {
        if (reopened) {
            ui.Monitor()->close();
            QApplication::processEvents();  // the closed window is deleted
            ASSERT_EQ(ui.Monitor(), nullptr);
        }
        emit notifications_.clicked();
        MonitorWindow* shown = ui.Monitor();
        ASSERT_NE(shown, nullptr);
        EXPECT_TRUE(shown->isVisible());
        EXPECT_EQ(shown->ProgressText(),
                  QStringLiteral("后台运行了 1 个店铺（失败 0 个），新提醒 %1 条。").arg(alerts.size()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !shown->Loading(); }, 5000));
        EXPECT_EQ(shown->Alerts()->rowCount(), static_cast<int>(alerts.size()));
        const QModelIndexList chosen = Form<QTableView>(*shown, "提醒列表")->selectionModel()->selectedRows();
        ASSERT_EQ(chosen.size(), 1) << reopened;
        EXPECT_EQ(chosen[0].row(), 0);
    }

    SaveScreenshots(*ui.Monitor());
}

TEST_F(BackgroundRuns, LookingForDueShopsWithoutAHistoryMakesNoFile) {
    WatchUi& ui = Wire();
    EXPECT_FALSE(ui.Watch().RunDue());
    EXPECT_TRUE(work_.WaitIdle(std::chrono::seconds(10)));
    EXPECT_FALSE(std::filesystem::exists(history::HistoryStore::FileIn(dataDir_)));
}

TEST_F(BackgroundRuns, TheSellersRunTakesOverFromABackgroundRun) {
    struct ItemGate {
        std::mutex mutex;
        std::condition_variable changed;
        int items = 0;
        bool open = false;
    };
    auto latch = std::make_shared<ItemGate>();
    // The background run's third item waits until the test lets it go.
    WatchUi& ui = Wire([latch, fetch = web::DefaultFetcher()](const std::string& address) {
        if (address.find("item.htm") != std::string::npos) {
            std::unique_lock lock(latch->mutex);
            if (++latch->items == 3) {
                latch->changed.notify_all();
                latch->changed.wait_for(lock, std::chrono::seconds(10), [&] { return latch->open; });
            }
        }
        return fetch(address);
    });
    CountPasses(ui.Watch());
    {
        watch::WatchStore store(dataDir_);
        store.Watch(kWatched, {}, {}, clock_.load());
    }
    ASSERT_TRUE(ui.Watch().RunDue());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            std::lock_guard lock(latch->mutex);
            return latch->items >= 3;
        },
        15000));
    ASSERT_TRUE(ui.Watch().Busy());

    // 淘一下 on the same shop: not refused, held back until the background run has returned.
    Form<QComboBox>(*window_, "编辑框1")->setEditText(QString::fromStdString(kWatched));
    QTest::mouseClick(Form<QPushButton>(*window_, "按钮1"), Qt::LeftButton);
    EXPECT_FALSE(window_->Run().Running());
    {
        std::lock_guard lock(latch->mutex);
        latch->open = true;
    }
    latch->changed.notify_all();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->Run().Running(); }, 10000));
    EXPECT_EQ(passes_, 1);
    EXPECT_FALSE(ui.Watch().RunDue());  // never while the seller's run goes on
    ASSERT_TRUE(WaitForFinish(30000));

    const demo::Catalogue& cat = Market().Catalogue();
    EXPECT_EQ(window_->Results()->RowCount(),
              static_cast<int>(cat.ItemsOf(cat.ShopOf(demo::ShopKind::TmallMain)).size()));
    // The background run was stopped at its request: no outcome, no alert, still due.
    const std::optional<watch::WatchedShop> shop = Stored();
    ASSERT_TRUE(shop.has_value());
    EXPECT_NE(shop->lastResult, watch::RunResult::Finished);
    EXPECT_NE(shop->lastResult, watch::RunResult::Failed);
    EXPECT_LE(shop->nextDue, clock_.load());
    EXPECT_TRUE(notifications_.shown.empty());
    {
        watch::WatchStore store(dataDir_);
        EXPECT_TRUE(store.Alerts({}).empty());
    }
}

}  // namespace
}  // namespace vantrel::gui::testing
