// Whole shop runs in the main window against the demo marketplace: the controls during and after a run, the rows,
// the 30-day columns, the address history, the rejection message, a crawl that gives up, and analysis passes that
// are asked for twice.
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "core/analysis/ResultTable.h"
#include "core/crawl/ShopAddress.h"
#include "core/platform/FileIO.h"
#include "core/web/CookieFile.h"
#include "core/web/CookieStore.h"
#include "core/web/WebRequest.h"
#include "gui/run/DirectFetchCapture.h"
#include "gui/run/RunDriver.h"
#include "gui/support/FormControls.h"
#include "gui/support/GuiTestSupport.h"
#include "gui/support/SilentServer.h"
#include "gui/ui/ResultListView.h"
#include "gui/ui/ResultModel.h"
#include "gui/ui/StatusPane.h"
#include "gui/web/LoginBrowserWindow.h"

namespace vantrel::gui::testing {
namespace {

using RunInWindow = MainWindowTest;

// The rows of the list against the catalogue's expected cells of the shop's items, in listing order.
void ExpectRowsOfShop(const MainWindow& w, const demo::Shop& shop) {
    const demo::Catalogue& cat = Market().Catalogue();
    const auto items = cat.ItemsOf(shop);
    ASSERT_EQ(w.Results()->RowCount(), static_cast<int>(items.size()));
    for (int r = 0; r < static_cast<int>(items.size()); ++r) {
        const demo::ExpectedRow expected = cat.Expected(*items[static_cast<std::size_t>(r)]);
        EXPECT_EQ(w.Results()->Cell(r, 0), std::to_string(r + 1));
        for (int c = 1; c < kColumnCount; ++c) {
            if (expected.known[static_cast<std::size_t>(c)]) {
                EXPECT_EQ(w.Results()->Cell(r, c), expected.cells[static_cast<std::size_t>(c)])
                    << "row " << r << " column " << c;
            }
        }
    }
}

void ExpectIdle(const MainWindow& w) {
    EXPECT_EQ(Form<QPushButton>(w, "按钮1")->text(), QStringLiteral("淘一下"));
    EXPECT_TRUE(Form<QPushButton>(w, "按钮1")->isEnabled());
    EXPECT_TRUE(Form<QComboBox>(w, "编辑框1")->isEnabled());
    EXPECT_TRUE(Form<QPushButton>(w, "按钮6")->isEnabled());
    EXPECT_TRUE(Form<QAction>(w, "历史分析")->isEnabled());
    EXPECT_FALSE(Form<QLabel>(w, "图片框1")->isVisible());
    EXPECT_EQ(Form<StatusPane>(w, "状态条1.0")->ProgressCount(), 0);
}

TEST_F(RunInWindow, TaobaoThenTmallThenTaobaoShop) {
    MainWindow& w = NewWindow();
    const demo::Shop& taobao = Market().Catalogue().ShopOf(demo::ShopKind::TaobaoAsync);
    const demo::Shop& tmall = Market().Catalogue().ShopOf(demo::ShopKind::TmallMain);

    // Typed with spaces, the secure scheme in capitals, a path and a query: the box shows the cleaned address.
    QLineEdit* edit = Form<QComboBox>(w, "编辑框1")->lineEdit();
    QTest::keyClicks(edit, QStringLiteral(" HTTPS://asyn-shop.taobao.com /view_shop.htm?spm=1 "));
    QTest::mouseClick(Form<QPushButton>(w, "按钮1"), Qt::LeftButton);
    EXPECT_EQ(Form<QComboBox>(w, "编辑框1")->currentText(), QString::fromStdString(taobao.address));
    EXPECT_EQ(Form<QPushButton>(w, "按钮1")->text(), QStringLiteral("淘中…"));
    EXPECT_FALSE(Form<QPushButton>(w, "按钮1")->isEnabled());
    EXPECT_FALSE(Form<QComboBox>(w, "编辑框1")->isEnabled());
    EXPECT_FALSE(Form<QPushButton>(w, "按钮6")->isEnabled());
    EXPECT_FALSE(Form<QAction>(w, "历史分析")->isEnabled());
    EXPECT_TRUE(Form<QLabel>(w, "图片框1")->isVisible());
    EXPECT_EQ(w.StatusText(), QStringLiteral("正在分析商品地址中……"));
    EXPECT_EQ(Q(w.Run().State().BrowserTargetUrl()), QString::fromStdString(taobao.searchAddress));
    // The other controls stay usable during a run.
    EXPECT_TRUE(Form<QPushButton>(w, "按钮4")->isEnabled());
    EXPECT_TRUE(Form<QPushButton>(w, "按钮3")->isEnabled());
    EXPECT_TRUE(Form<QPushButton>(w, "按钮5")->isEnabled());
    // Clicking the disabled button does nothing.
    QTest::mouseClick(Form<QPushButton>(w, "按钮1"), Qt::LeftButton);

    bool sawProgress = false;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            sawProgress =
                sawProgress || (w.Run().AnalysisRunning() && Form<StatusPane>(w, "状态条1.0")->ProgressCount() > 0);
            return !w.Run().Running();
        },
        90000));
    EXPECT_EQ(w.StatusText(), QStringLiteral("已完成任务！"));
    EXPECT_TRUE(sawProgress);
    ExpectIdle(w);
    ExpectRowsOfShop(w, taobao);
    auto* list = Form<ResultListView>(w, "超级列表框1");
    EXPECT_EQ(list->ColumnWidth(6), list->FittingWidth(6));
    EXPECT_EQ(list->ColumnWidth(7), list->FittingWidth(7));
    // The end says how many items and how long; "已完成任务！" stays as it is.
    EXPECT_TRUE(Form<StatusPane>(w, "状态条1.1")
                    ->text()
                    .startsWith(QStringLiteral("共 %1 件宝贝，用时 ").arg(taobao.items.size())))
        << Form<StatusPane>(w, "状态条1.1")->text().toStdString();

    // The mall shop's items have thirty-day figures: the Tmall run shows the columns as well.
    ASSERT_TRUE(RunShop(QStringLiteral("mall-shop.tmall.com")));
    EXPECT_EQ(w.StatusText(), QStringLiteral("已完成任务！"));
    ExpectIdle(w);
    ExpectRowsOfShop(w, tmall);
    ASSERT_NE(w.Results()->Cell(0, kDeals30d), "");
    EXPECT_EQ(list->ColumnWidth(6), list->FittingWidth(6));
    EXPECT_EQ(list->ColumnWidth(7), list->FittingWidth(7));

    ASSERT_TRUE(RunShop(QStringLiteral("http://asyn-shop.taobao.com")));
    EXPECT_EQ(list->ColumnWidth(6), list->FittingWidth(6));
    EXPECT_EQ(list->ColumnWidth(7), list->FittingWidth(7));
    ExpectRowsOfShop(w, taobao);

    // The history: most recent first, no duplicates; the drop-down shows the same.
    EXPECT_EQ(ReadDataFile("url.txt"), taobao.address + "\r\n" + tmall.address + "\r\n");
    ASSERT_EQ(Form<QComboBox>(w, "编辑框1")->count(), 2);
    EXPECT_EQ(Form<QComboBox>(w, "编辑框1")->itemText(0), QString::fromStdString(taobao.address));
    EXPECT_EQ(Form<QComboBox>(w, "编辑框1")->itemText(1), QString::fromStdString(tmall.address));
    EXPECT_EQ(Form<QComboBox>(w, "编辑框1")->currentText(), QString::fromStdString(taobao.address));
}

TEST_F(RunInWindow, AnAddressWithoutAShopIsRejected) {
    MainWindow& w = NewWindow();
    const char* const rejected[] = {"http://www.example.com/", "  ", "http://SHOP.TAOBAO.EXAMPLE",
                                    "shop.example.com/?from=taobao.com", "HTTP://asyn-shop.example"};
    for (const char* typed : rejected) {
        SCOPED_TRACE(typed);
        messages_.clear();
        QLineEdit* edit = Form<QComboBox>(w, "编辑框1")->lineEdit();
        edit->clear();
        QTest::keyClicks(edit, QString::fromUtf8(typed));
        QTest::mouseClick(Form<QPushButton>(w, "按钮1"), Qt::LeftButton);
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_EQ(messages_[0].title, QStringLiteral("Lumora提醒您："));
        EXPECT_EQ(messages_[0].text, QStringLiteral("请输入淘宝店或天猫店首页网址！"));
        EXPECT_FALSE(w.Run().Running());
        ExpectIdle(w);
        EXPECT_TRUE(w.StatusText().isEmpty());
    }
    // Only spaces and the scheme were cleaned in the box.
    EXPECT_EQ(Form<QComboBox>(w, "编辑框1")->currentText(), QStringLiteral("http://asyn-shop.example"));
    EXPECT_FALSE(std::filesystem::exists(dataDir_ / "url.txt"));
}

TEST_F(RunInWindow, HistoryFromUrlTxtAtStartAndAfterARun) {
    const demo::Shop& tmall = Market().Catalogue().ShopOf(demo::ShopKind::TmallGlobal);
    WriteDataFile("url.txt", "http://a.taobao.com\r\n\r\n" + tmall.address + "\r\nhttp://b.tmall.com\r\n");
    MainWindow& w = NewWindow();
    ASSERT_EQ(Form<QComboBox>(w, "编辑框1")->count(), 4);
    EXPECT_EQ(Form<QComboBox>(w, "编辑框1")->itemText(1), QString());
    EXPECT_EQ(Form<QComboBox>(w, "编辑框1")->currentText(), QStringLiteral("http://a.taobao.com"));

    // Picking the third entry and running it moves it to the top.
    Form<QComboBox>(w, "编辑框1")->setCurrentIndex(2);
    QTest::mouseClick(Form<QPushButton>(w, "按钮1"), Qt::LeftButton);
    ASSERT_TRUE(WaitForFinish());
    EXPECT_EQ(ReadDataFile("url.txt"), tmall.address + "\r\nhttp://a.taobao.com\r\n\r\nhttp://b.tmall.com\r\n");
    ASSERT_EQ(Form<QComboBox>(w, "编辑框1")->count(), 4);
    EXPECT_EQ(Form<QComboBox>(w, "编辑框1")->itemText(0), QString::fromStdString(tmall.address));
    EXPECT_EQ(Form<QComboBox>(w, "编辑框1")->itemText(1), QStringLiteral("http://a.taobao.com"));
    EXPECT_EQ(Form<QComboBox>(w, "编辑框1")->currentText(), QString::fromStdString(tmall.address));
    EXPECT_EQ(w.Results()->RowCount(), static_cast<int>(tmall.items.size()));
}

TEST_F(RunInWindow, AHistoryWithoutAnAddressIsIgnored) {
    WriteDataFile("url.txt", "nothing here\r\n");
    MainWindow& w = NewWindow();
    EXPECT_EQ(Form<QComboBox>(w, "编辑框1")->count(), 0);
    EXPECT_TRUE(Form<QComboBox>(w, "编辑框1")->currentText().isEmpty());
}

// A url.txt planted as a FIFO or as a link to /dev/zero neither holds the window at start (the drop-down reads it)
// nor the run (which saves the address): it is left as it is, and the run ends normally.
TEST_F(RunInWindow, APlantedUrlTxtHoldsNeitherTheWindowNorTheRun) {
    const demo::Shop& tmall = Market().Catalogue().ShopOf(demo::ShopKind::TmallGlobal);
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "link to /dev/zero");
        std::filesystem::remove(dataDir_ / "url.txt");
        if (fifo) {
            ASSERT_EQ(::mkfifo((dataDir_ / "url.txt").c_str(), 0600), 0);
        } else {
            std::filesystem::create_symlink("/dev/zero", dataDir_ / "url.txt");
        }
        MainWindow& w = NewWindow();
        EXPECT_EQ(Form<QComboBox>(w, "编辑框1")->count(), 0);
        ASSERT_TRUE(RunShop(QString::fromStdString(tmall.address)));
        EXPECT_EQ(w.Results()->RowCount(), static_cast<int>(tmall.items.size()));
        EXPECT_EQ(std::filesystem::symlink_status(dataDir_ / "url.txt").type(),
                  fifo ? std::filesystem::file_type::fifo : std::filesystem::file_type::symlink);
    }
}

TEST_F(RunInWindow, ACrawlThatGivesUpGivesTheControlsBack) {
    MainWindow& w = NewWindow();
    QSignalSpy analyses(&w.Run(), &RunDriver::workerStarted);
    // Behind a login wall that nobody passes, the search page never shows a listing.
    Market().SetLoginWall(true);
    const bool finished =
        RunShop(QString::fromStdString(Market().Catalogue().ShopOf(demo::ShopKind::TaobaoSearch).address));
    Market().SetLoginWall(false);
    ASSERT_TRUE(finished);
    EXPECT_EQ(w.StatusText(), QStringLiteral("网络超时，请重试！"));
    ExpectIdle(w);
    for (const QList<QVariant>& started : analyses) {
        EXPECT_NE(started.at(0).toString(), QStringLiteral("analysis"));
    }
    EXPECT_EQ(w.Results()->RowCount(), 0);
}

// The cookies of a run's answers are in the cookie file when the run ends, not a write interval later.
TEST_F(RunInWindow, TheCookiesOfARunAreInTheFileWhenItEnds) {
    MainWindow& w = NewWindow();
    web::SetCookieWriteIntervalForTests(std::chrono::minutes(10));
    auto answers = std::make_shared<std::atomic<int>>(0);
    w.Run().SetFetcher([answers, fetch = web::DefaultFetcher()](const std::string& address) {
        std::string body = fetch(address);
        // Every answer changes a persistent cookie, as a server's Set-Cookie does.
        web::Cookie seen;
        seen.name = "seen";
        seen.value = std::to_string((*answers)++);
        seen.domain = "taobao.com";
        seen.hostOnly = false;
        seen.expiry = static_cast<std::int64_t>(std::time(nullptr)) + 3600;
        web::SetCookie(seen);
        return body;
    });
    const bool finished = RunShop(QStringLiteral("http://global-shop.tmall.hk"));
    web::SetCookieWriteIntervalForTests(std::chrono::milliseconds(-1));
    ASSERT_TRUE(finished);
    EXPECT_EQ(w.StatusText(), QStringLiteral("已完成任务！"));
    std::string inFile;
    for (const web::Cookie& c : web::CookiesFromFileText(ReadWholeFile(web::CookieStoreFile()).value_or(""))) {
        if (c.name == "seen") {
            inFile = c.value;
        }
    }
    EXPECT_GT(answers->load(), 10);
    EXPECT_EQ(inFile, std::to_string(answers->load() - 1));
}

TEST_F(RunInWindow, AShopWithoutItemsEndsWithTheDownloadFailure) {
    MainWindow& w = NewWindow();
    ASSERT_TRUE(RunShop(QStringLiteral("http://empty-shop.taobao.com")));
    EXPECT_EQ(w.StatusText(), QStringLiteral("下载失败，请清除COOKIES缓存后再重试！"));
    ExpectIdle(w);
    EXPECT_EQ(w.Results()->RowCount(), 0);
}

TEST_F(RunInWindow, ASecondAnalysisStopsTheFirstAndThenFillsTheListAlone) {
    MainWindow& w = NewWindow();
    const demo::Shop& shop = Market().Catalogue().ShopOf(demo::ShopKind::TaobaoSearch);
    // Every fetch takes a little while, so the first pass is still running when the second is asked for.
    std::atomic<int> fetches{0};
    w.Run().SetFetcher([&fetches](const std::string& address) {
        ++fetches;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        return web::WebRequest(address);
    });
    int analysesRunning = 0;
    int mostAtOnce = 0;
    int passes = 0;
    QObject::connect(&w.Run(), &RunDriver::workerStarted, [&](const QString& stage) {
        if (stage == QStringLiteral("analysis")) {
            ++passes;
            mostAtOnce = std::max(mostAtOnce, ++analysesRunning);
        }
    });
    QObject::connect(&w.Run(), &RunDriver::workerEnded, [&](const QString& stage) {
        if (stage == QStringLiteral("analysis")) {
            --analysesRunning;
        }
    });
    Form<QComboBox>(w, "编辑框1")->setEditText(QString::fromStdString(shop.address));
    QTest::mouseClick(Form<QPushButton>(w, "按钮1"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Results()->RowCount() >= 5; }, 60000));
    // The Tmall redirect case starts a further analysis pass in the middle of one: here by hand.
    Form<QTimer>(w, "时钟2")->start(0);
    ASSERT_TRUE(WaitForFinish());
    EXPECT_EQ(passes, 2);
    EXPECT_EQ(mostAtOnce, 1);
    EXPECT_EQ(w.StatusText(), QStringLiteral("已完成任务！"));
    ExpectIdle(w);
    ExpectRowsOfShop(w, shop);
}

// A capture window that passes the security check as a user would: it opens the check page (the demo's form sets
// the pass cookie in the shared cookie store) and then releases the waiting analyser.
class PassingCapture final : public CaptureWindowFactory {
public:
    void Reopen(CaptureHost& host) override {
        if (host.State().BrowserPurpose != RunState::Purpose::SecurityCheck) {
            direct_.Reopen(host);
            return;
        }
        ++checks;
        lastTarget = host.State().BrowserTargetUrl();
        host.FetchInBackground("http://sec.taobao.com/verify.do?checkcode=1",
                               [&host](std::string) { host.State().EndSecurityCheck(); });
    }
    void CloseAll() override { direct_.CloseAll(); }
    bool IsOpen() const override { return false; }

    int checks = 0;
    std::string lastTarget;

private:
    DirectFetchCapture direct_;
};

TEST_F(RunInWindow, ASecurityCheckOpensTheLoginWindowAndTheRunGoesOn) {
    MainWindow& w = NewWindow();
    auto capture = std::make_unique<PassingCapture>();
    PassingCapture* checks = capture.get();
    w.Run().SetCaptureFactory(std::move(capture));
    Market().ResetCounters();
    Market().SetSecurityCheckAfter(10);
    const demo::Shop& shop = Market().Catalogue().ShopOf(demo::ShopKind::TaobaoSearch);
    const bool finished = RunShop(QString::fromStdString(shop.address));
    Market().SetSecurityCheckAfter(0);
    ASSERT_TRUE(finished);
    EXPECT_GE(checks->checks, 1);
    EXPECT_NE(checks->lastTarget.find("sec.taobao.com/query.htm"), std::string::npos);
    EXPECT_EQ(w.StatusText(), QStringLiteral("已完成任务！"));
    ExpectRowsOfShop(w, shop);
}

// The login window opens a security-check page only on the marketplace: any other address is no check the user
// could pass there, and the waiting analyser is released instead.
TEST_F(RunInWindow, ASecurityCheckOffTheMarketplaceOpensNoWindow) {
    MainWindow& w = NewWindow();
    auto capture = std::make_unique<PassingCapture>();
    PassingCapture* checks = capture.get();
    w.Run().SetCaptureFactory(std::move(capture));
    RunState& state = w.Run().State();
    struct CheckCase {
        std::string address;
        int opened;
    };
    for (const CheckCase& c : std::vector<CheckCase>{{"http://192.168.1.1:8080/cgi-bin/reboot.cgi?confirm=1", 0},
                                                     {"http://sec.taobao.com@127.0.0.1/query.htm?x=1", 0},
                                                     {"http://sec.taobao.com/query.htm?x=1", 1}}) {
        checks->checks = 0;
        state.BeginSecurityCheck(c.address);
        Form<QTimer>(w, "时钟6")->start(0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return state.VerifyPending.load() == 0; }, 10000)) << c.address;
        EXPECT_EQ(checks->checks, c.opened) << c.address;
        EXPECT_FALSE(state.ServesSecurityCheck()) << c.address;
    }
}

TEST_F(RunInWindow, ClosingTheWindowDuringARunLeavesNoWorkerBehind) {
    MainWindow& w = NewWindow();
    Form<QComboBox>(w, "编辑框1")->setEditText(QStringLiteral("http://asyn-shop.taobao.com"));
    QTest::mouseClick(Form<QPushButton>(w, "按钮1"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Results()->RowCount() >= 2; }, 60000));
    w.close();
    EXPECT_EQ(quits_, 1);
    DestroyWindow();
    EXPECT_TRUE(work_.WaitIdle(std::chrono::seconds(10)));
}

// The analyser sets the row's cells right after each item fetch: one whose answer arrives after the main window
// is gone must touch nothing of it (the sanitizer build turns such a touch into a failure).
TEST_F(RunInWindow, AnAnswerArrivingAfterTheWindowIsGoneTouchesNothing) {
    MainWindow& w = NewWindow();
    struct Latch {
        std::mutex mutex;
        std::condition_variable changed;
        int waiting = 0;
        bool open = false;
    };
    auto latch = std::make_shared<Latch>();
    w.Run().SetFetcher([latch, fetch = web::DefaultFetcher()](const std::string& address) {
        std::string body = fetch(address);
        if (address.find("item.htm") != std::string::npos) {
            std::unique_lock lock(latch->mutex);
            ++latch->waiting;
            latch->changed.notify_all();
            latch->changed.wait(lock, [&] { return latch->open; });
        }
        return body;
    });
    Form<QComboBox>(w, "编辑框1")->setEditText(QStringLiteral("http://asyn-shop.taobao.com"));
    QTest::mouseClick(Form<QPushButton>(w, "按钮1"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            std::lock_guard lock(latch->mutex);
            return latch->waiting == 1;
        },
        30000));
    DestroyWindow();
    {
        std::lock_guard lock(latch->mutex);
        latch->open = true;
    }
    latch->changed.notify_all();
    EXPECT_TRUE(work_.WaitIdle(std::chrono::seconds(10)));
}

// A run whose analyser waits on a server that never answers (every item page is asked of it): the worker sits in
// its request, which would last until the request's deadline.
class RunWaitingOnASilentServer : public MainWindowTest {
protected:
    MainWindow& StartWaitingRun() {
        MainWindow& w = NewWindow();
        w.Run().SetFetcher([url = silent_.Url("/item.htm"), fetch = web::DefaultFetcher()](const std::string& address) {
            return fetch(address.find("item.htm") != std::string::npos ? url : address);
        });
        Form<QComboBox>(w, "编辑框1")->setEditText(QStringLiteral("http://asyn-shop.taobao.com"));
        QTest::mouseClick(Form<QPushButton>(w, "按钮1"), Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return silent_.Connections() == 1; }, 60000));
        EXPECT_GE(work_.Running(), 1);
        return w;
    }
    // Stops the window's work; false when that took longer than a hang would be told from a slow machine.
    bool StopsAtOnce() {
        const auto begun = std::chrono::steady_clock::now();
        work_.Stop();
        return std::chrono::steady_clock::now() - begun < std::chrono::seconds(5);
    }
    SilentServer silent_;
};

// The end of the program: the main window is closed and gone, then its work stops. The request is abandoned, the
// thread joined, and what the worker does after its request touches nothing of the window it outlived.
TEST_F(RunWaitingOnASilentServer, ClosingTheWindowEndsTheWaitingRunAtOnce) {
    MainWindow& w = StartWaitingRun();
    w.close();
    EXPECT_EQ(quits_, 1);
    DestroyWindow();
    EXPECT_TRUE(StopsAtOnce());
    EXPECT_EQ(work_.Running(), 0);
}

// Stopped while the window is still open, the waiting pass is cancelled through its stop token: its calls to the
// window are refused instead of waiting for the user-interface thread, which is the one joining it.
TEST_F(RunWaitingOnASilentServer, StoppingTheWorkUnderAnOpenWindowEndsTheWaitingRun) {
    MainWindow& w = StartWaitingRun();
    const int rows = w.Results()->RowCount();
    EXPECT_TRUE(StopsAtOnce());
    EXPECT_EQ(work_.Running(), 0);
    QTest::qWait(50);
    EXPECT_EQ(w.Results()->RowCount(), rows);
    EXPECT_EQ(silent_.Connections(), 1);  // the analyser asked for no further item
}

// Closes the first window on the shop's page at once; every later one (the Tmall redirect's) stays open until the
// test closes it as the user would.
class RedirectWindowStaysOpen final : public CaptureWindowFactory {
public:
    void Reopen(CaptureHost& host) override {
        if (++opened == 1) {
            direct_.Reopen(host);
            return;
        }
        host_ = &host;
    }
    void CloseAll() override {
        host_ = nullptr;
        direct_.CloseAll();
    }
    bool IsOpen() const override { return host_ != nullptr; }

    // The closing work of a window closed by hand whose page is already filled in: flags reset, the capture
    // abandoned.
    void CloseByHand() {
        CaptureHost* host = std::exchange(host_, nullptr);
        host->State().EndSecurityCheck();
        host->CaptureAbandoned();
    }

    int opened = 0;

private:
    CaptureHost* host_ = nullptr;
    DirectFetchCapture direct_;
};

TEST_F(RunInWindow, ALoginWindowClosedAfterItsRunEndedStartsNothing) {
    MainWindow& w = NewWindow();
    auto capture = std::make_unique<RedirectWindowStaysOpen>();
    RedirectWindowStaysOpen* windows = capture.get();
    w.Run().SetCaptureFactory(std::move(capture));
    const demo::Shop& shop = Market().Catalogue().ShopOf(demo::ShopKind::TmallRedirect);
    ASSERT_TRUE(RunShop(QString::fromStdString(shop.address)));
    ASSERT_EQ(windows->opened, 2);  // the redirect opened a second window, still open after the run's end
    ASSERT_TRUE(windows->IsOpen());
    const QString finalStatus = w.StatusText();
    windows->CloseByHand();
    EXPECT_FALSE(Form<QTimer>(w, "时钟1")->isActive());
    EXPECT_FALSE(w.Run().Running());
    EXPECT_FALSE(w.Run().CrawlRunning());
    EXPECT_EQ(w.StatusText(), finalStatus);
    ExpectIdle(w);
}

TEST_F(RunInWindow, WholeRunThroughTheLoginBrowserWindow) {
    MainWindow& w = NewWindow();
    auto capture = std::make_unique<LoginBrowserCapture>();
    LoginBrowserCapture* browser = capture.get();
    w.Run().SetCaptureFactory(std::move(capture));
    const demo::Shop& shop = Market().Catalogue().ShopOf(demo::ShopKind::TmallGlobal);
    Form<QComboBox>(w, "编辑框1")->setEditText(QString::fromStdString(shop.address));
    QTest::mouseClick(Form<QPushButton>(w, "按钮1"), Qt::LeftButton);
    // The login window opens once the run's files are written, which a worker does after the click.
    EXPECT_TRUE(QTest::qWaitFor([&] { return browser->IsOpen(); }, 10000));
    ASSERT_TRUE(WaitForFinish());
    EXPECT_FALSE(browser->IsOpen());
    EXPECT_EQ(w.StatusText(), QStringLiteral("已完成任务！"));
    ExpectIdle(w);
    ExpectRowsOfShop(w, shop);
}

// Writes a picture of the main window after a demo run (docs/main-window.png) when VANTREL_SCREENSHOT names a file.
TEST_F(RunInWindow, Screenshot) {
    const char* path = std::getenv("VANTREL_SCREENSHOT");
    if (path == nullptr || *path == '\0') {
        GTEST_SKIP() << "set VANTREL_SCREENSHOT=FILE to write the picture";
    }
    MainWindow& w = NewWindow();
    ASSERT_TRUE(RunShop(QStringLiteral("http://asyn-shop.taobao.com")));
    Form<ResultListView>(w, "超级列表框1")->SelectRow(2);
    QApplication::processEvents();
    ASSERT_TRUE(w.grab().save(QString::fromLocal8Bit(path)));
}

// Writes pictures of the main window after a demo run at a laptop's and a large screen's size
// (main-window-1366x768.png, main-window-2560x1440.png) when VANTREL_SCREENSHOT_DIR names a folder.
TEST_F(RunInWindow, ScreenshotsAtTwoScreenSizes) {
    const QString folder = qEnvironmentVariable("VANTREL_SCREENSHOT_DIR");
    if (folder.isEmpty()) {
        GTEST_SKIP() << "set VANTREL_SCREENSHOT_DIR=FOLDER to write the pictures";
    }
    MainWindow& w = NewWindow();
    ASSERT_TRUE(RunShop(QStringLiteral("http://asyn-shop.taobao.com")));
    Form<ResultListView>(w, "超级列表框1")->SelectRow(2);
    for (const QSize& screen : {QSize(1366, 768), QSize(2560, 1440)}) {
        w.ResizeOuter(screen);
        QApplication::processEvents();
        const QString name = QStringLiteral("main-window-%1x%2.png").arg(screen.width()).arg(screen.height());
        ASSERT_TRUE(w.grab().save(QDir(folder).filePath(name)));
    }
}

}  // namespace
}  // namespace vantrel::gui::testing
