// The login browser window in a real embedded browser, against the demo marketplace: a login in the browser
// reaches WebRequest, a security check passed in the browser releases the waiting analyser, closing the
// window by hand lets the run go on, and captured documents are normalised.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "Market.h"
#include "core/analysis/ItemAnalysers.h"
#include "core/analysis/ResultTable.h"
#include "core/crawl/RunTexts.h"
#include "core/crawl/ShopAddress.h"
#include "core/platform/DataFolder.h"
#include "core/run/HeadlessRun.h"
#include "core/run/RunController.h"
#include "core/text/TextOps.h"
#include "core/web/CookieStore.h"
#include "core/web/WebRequest.h"
#include "core/web/WebSettings.h"
#include "gui/web/BrowserEnvironment.h"
#include "gui/web/BrowserProfile.h"
#include "gui/web/LoginBrowserWindow.h"

namespace vantrel::gui {
namespace {

// Set in main before any test runs and shared by every test. SetUp resets its wall, check and
// counters each time.
demo::DemoMarket* gMarket = nullptr;
// The upper bound for every wait on the embedded browser or a background fetch.
constexpr int kWaitMs = 30000;

// A CaptureHost that only counts what the window asks of it and keeps one RunState the tests
// inspect.
class TestCaptureHost final : public CaptureHost {
public:
    RunState& State() override { return state; }
    QWidget* MainWindowWidget() override { return nullptr; }
    void ArmCrawl() override { ++crawlArmed; }
    void CaptureAbandoned() override { ++abandoned; }
    // The fetch runs on a detached thread. Its callback is posted back to the GUI thread through
    // qApp, where pendingFetches drops again. TearDown waits for zero, so no posted callback
    // outlives this host.
    void FetchInBackground(const std::string& address, std::function<void(std::string)> then) override {
        ++pendingFetches;
        std::thread([this, address, then] {
            std::string body = web::WebRequest(address);
            QMetaObject::invokeMethod(
                qApp,
                [this, then, body] {
                    then(body);
                    --pendingFetches;
                },
                Qt::QueuedConnection);
        }).detach();
    }

    RunState state;
    int crawlArmed = 0;
    int abandoned = 0;
    std::atomic<int> pendingFetches{0};
};

// Matches on the cookie name alone and ignores its domain and value.
bool HasCookie(const std::string& name) {
    for (const web::Cookie& c : web::ListCookies()) {
        if (c.name == name) {
            return true;
        }
    }
    return false;
}

// Returns an empty title while no window is open, so wait predicates can poll before the window
// exists.
QString PageTitle(LoginBrowserCapture& capture) {
    return capture.Window() ? capture.Window()->Browser()->page()->title() : QString();
}

// The script runs without waiting for a result. Tests then wait on its effects, such as crawlArmed
// or a cookie.
void RunScript(LoginBrowserCapture& capture, const QString& script) {
    ASSERT_NE(capture.Window(), nullptr);
    capture.Window()->Browser()->page()->runJavaScript(script);
}

class LoginBrowserWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        gMarket->SetLoginWall(false);
        gMarket->SetSecurityCheckAfter(0);
        gMarket->ResetCounters();
        // The browser profile is obtained before the cache and cookies are cleared.
        BrowserProfile::Instance();
        web::ClearBrowserCache();
        web::ClearBrowserCookies();
        QTest::qWait(50);  // let the browser side apply the clearing
    }
    void TearDown() override {
        // After the windows close, the teardown waits for background fetches. A queued callback
        // must not run against this fixture after it is destroyed.
        capture.CloseAll();
        EXPECT_TRUE(QTest::qWaitFor([this] { return host.pendingFetches == 0; }, kWaitMs));
        QTest::qWait(20);
    }

    // capture is declared after host, so it is destroyed first, while host still exists.
    TestCaptureHost host;
    LoginBrowserCapture capture;
};

TEST_F(LoginBrowserWindowTest, LoginInTheBrowserHoldsForWebRequest) {
    gMarket->SetLoginWall(true);
    const demo::Shop& shop = gMarket->Catalogue().ShopOf(demo::ShopKind::TaobaoAsync);
    // The address the browser is pointed at for this shop, also fetched directly below to prove
    // the wall is up.
    const std::string search = BrowserTargetFor(shop.address);

    // Without the login cookie the marketplace answers its login form, also to WebRequest.
    ASSERT_TRUE(text::Contains(web::WebRequest(search), "J_Form"));

    host.state.SetBrowserTargetUrl(search);
    capture.Reopen(host);
    // The browser must land on a page titled with 登录. On failure the message dumps the address,
    // the captured text and the crawl count.
    ASSERT_TRUE(QTest::qWaitFor([&] { return PageTitle(capture).contains(QStringLiteral("登录")); }, kWaitMs))
        << PageTitle(capture).toStdString() << " url="
        << (capture.Window() ? capture.Window()->Browser()->url().toString().toStdString() : std::string("none"))
        << " / " << host.state.ListingPageText().substr(0, 300) << " crawlArmed=" << host.crawlArmed;
    EXPECT_EQ(host.crawlArmed, 0);  // the login page is not a listing
    // A screenshot is taken only when the variable names a folder. The short wait gives the page
    // time to paint.
    if (const char* dir = std::getenv("VANTREL_SCREENSHOT_DIR")) {
        QTest::qWait(300);
        capture.Window()->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/login-window.png"));
    }

    // The demo login form is filled with demo/demo and submitted from inside the page, as a user
    // would do.
    RunScript(capture, QStringLiteral("var f = document.getElementById('J_Form');"
                                      "f.TPL_username.value = 'demo'; f.TPL_password.value = 'demo'; f.submit();"));
    // The listing reached after login arms exactly one crawl. Its captured text has no double
    // quotes left.
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.crawlArmed == 1; }, kWaitMs));
    EXPECT_TRUE(text::Contains(host.state.ListingPageText(), "?mid=w"));
    EXPECT_FALSE(text::Contains(host.state.ListingPageText(), "\""));
    ASSERT_TRUE(QTest::qWaitFor([] { return HasCookie(demo::kLoginCookie); }, kWaitMs));
    // After the login the window is either closed or hidden.
    EXPECT_FALSE(capture.IsOpen() && capture.Window()->isVisible());

    // The crawl and the analysis fetch through WebRequest only: they get past the wall with the browser's cookie.
    HeadlessRunOptions options;
    options.pauseScale = 0.0;
    HeadlessRunHost run(shop.address, options, {});
    run.State().SetListingPageText(host.state.ListingPageText());
    // The crawler is chosen from the page the browser captured and must be the Taobao shop
    // crawler. The crawl must then arm the analysis.
    const CrawlerKind kind = ChooseCrawler(shop.address, run.State().ListingPageText());
    ASSERT_EQ(kind, CrawlerKind::TaobaoShop);
    RunCrawler(kind, run);
    ASSERT_TRUE(run.TakeAnalysisArmed()) << run.FinalText();
    RunAnalyser(shop.address, run);
    EXPECT_EQ(run.FinalText(), texts::Finished());
    // Every expected item line of the catalogue produces one row, and the first row's item id
    // matches.
    const auto expected = gMarket->Catalogue().ExpectedLines(shop);
    ASSERT_EQ(run.Table().RowCount(), static_cast<int>(expected.size()));
    EXPECT_EQ(run.Table().Cell(0, kItemId), expected.front());
}

// The analyser's side of a check: waits on VerifyPending and asks the window for the check page.
class CheckingAnalyserHost final : public RunHost {
public:
    CheckingAnalyserHost(RunState& state, LoginBrowserCapture& capture, TestCaptureHost& captureHost)
        : state_(state), capture_(capture), captureHost_(captureHost) {}

    RunState& State() override { return state_; }
    std::string ShopAddress() override { return "http://asyn-shop.taobao.com"; }
    std::string Fetch(const std::string& address) override { return web::WebRequest(address); }
    void ClearResults() override { table.Clear(); }
    int AppendRow(const std::string& seq) override { return table.AppendRow(seq); }
    void SetCell(int row, int column, const std::string& text) override { table.SetCell(row, column, text); }
    void SetStatus(const std::string&) override {}
    void Progress(Stage, int, int, const std::string&) override {}
    void ArmAnalysis() override {}
    // The worker thread calls this. The window is reopened through a queued call so it is created
    // on the GUI thread.
    void ArmSecurityCheck() override {
        ++checks;
        QMetaObject::invokeMethod(
            qApp, [this] { capture_.Reopen(captureHost_); }, Qt::QueuedConnection);
    }
    void ReopenLoginWindow() override {}
    void FinishRun(const std::string& text) override { finalText = text; }
    void ClearBrowserState() override {}
    bool Pause(int ms) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return true;
    }
    bool Cancelled() override { return false; }

    // Filled by the analyser. The test reads these only after joining the worker.
    ResultTable table;
    std::atomic<int> checks{0};
    std::string finalText;

private:
    // References only; the test owns the state, the capture and the host.
    RunState& state_;
    LoginBrowserCapture& capture_;
    TestCaptureHost& captureHost_;
};

TEST_F(LoginBrowserWindowTest, SecurityCheckPassedInTheBrowserResumesTheAnalyser) {
    const demo::Catalogue& cat = gMarket->Catalogue();
    const demo::Shop& shop = cat.ShopOf(demo::ShopKind::TaobaoAsync);
    const demo::Item* item = nullptr;
    // Picks the first item whose 30-day deals are known and non-empty, so the released analyser
    // has a value to check.
    for (const demo::Item* i : cat.ItemsOf(shop)) {
        if (cat.Expected(*i).known[kDeals30d] && !cat.Expected(*i).cells[kDeals30d].empty()) {
            item = i;
            break;
        }
    }
    ASSERT_NE(item, nullptr);
    gMarket->SetSecurityCheckAfter(1);

    CheckingAnalyserHost analyser(host.state, capture, host);
    // The single item id the analyser will work through.
    host.state.Items.AppendLine(item->id);
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        TaobaoItemAnalyser(analyser);
        finished = true;
    });

    // The window opens on the check page with its captcha prompt and waits for the user.
    const bool prompted = QTest::qWaitFor(
        [&] { return host.state.VerifyPending == 1 && text::Contains(host.state.ListingPageText(), "SecurityMatrix"); },
        kWaitMs);
    if (prompted) {
        EXPECT_TRUE(host.state.ServesSecurityCheck());
        // The demo check page takes any code typed into its form.
        RunScript(capture, QStringLiteral("var f = document.forms[0]; f.checkcode.value = '1234'; f.submit();"));
    }
    const bool done = QTest::qWaitFor([&] { return finished.load(); }, kWaitMs);
    // On timeout the pending flag is cleared so the worker's wait ends. join then cannot block
    // forever. The asserts come after the join, so a failing test never destroys a joinable
    // thread, which would call std::terminate.
    if (!done) {
        host.state.VerifyPending = 0;  // never leave the worker hanging
    }
    worker.join();
    ASSERT_TRUE(prompted);
    ASSERT_TRUE(done);

    EXPECT_GE(analyser.checks.load(), 1);
    // A check window hands the run back to the analyser and never arms a crawl.
    EXPECT_EQ(host.crawlArmed, 0);  // a check window never starts a crawl
    EXPECT_FALSE(host.state.ServesSecurityCheck());
    EXPECT_TRUE(HasCookie(demo::kPassCookie));
    ASSERT_EQ(analyser.table.RowCount(), 1);
    const auto expected = cat.Expected(*item);
    EXPECT_EQ(analyser.table.Cell(0, kDeals30d), expected.cells[kDeals30d]);
    EXPECT_EQ(analyser.table.Cell(0, kReceipts30d), expected.cells[kReceipts30d]);
    EXPECT_EQ(analyser.finalText, texts::Finished());
}

TEST_F(LoginBrowserWindowTest, ClosingByHandLetsTheRunGoOn) {
    gMarket->SetLoginWall(true);
    const demo::Shop& shop = gMarket->Catalogue().ShopOf(demo::ShopKind::TaobaoSearch);
    host.state.SetBrowserTargetUrl(BrowserTargetFor(shop.address));

    // Closed before any check: the window fetches the page itself, then hands the run on.
    capture.Reopen(host);
    capture.Window()->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.abandoned == 1; }, kWaitMs));
    EXPECT_TRUE(text::Contains(host.state.ListingPageText(), "J_Form"));
    EXPECT_EQ(host.crawlArmed, 0);

    // Closed while a check window waits: the analyser is released, the run is not handed on again.
    host.state.BeginSecurityCheck(host.state.BrowserTargetUrl());
    capture.Reopen(host);
    ASSERT_TRUE(QTest::qWaitFor([&] { return PageTitle(capture).contains(QStringLiteral("登录")); }, kWaitMs));
    capture.Window()->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.state.VerifyPending == 0; }, kWaitMs));
    EXPECT_FALSE(host.state.ServesSecurityCheck());
    EXPECT_EQ(host.abandoned, 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !capture.IsOpen(); }, kWaitMs));
}

TEST_F(LoginBrowserWindowTest, CapturedDocumentIsNormalised) {
    struct Case {
        const char* html;  // the document, written into a data: address
        const char* wants;
    };
    // Each document is written into a data: address. Quotes around attribute values are removed in
    // the capture. %253D in the address becomes %3D in the document, and the capture turns it into
    // "=".
    const Case cases[] = {
        {"<div class=page-info>1/3</div>", "page-info>1/3<"},
        {"<div class=\"page-info\">2/5</div>", "page-info>2/5<"},
        // The page's own %3D survives the address (written %253D) and is turned into "=".
        {"<div class=page-info>1/1</div><a href='item.htm?id%253D77'>x</a>", "item.htm?id=77"},
    };
    for (const Case& c : cases) {
        const int before = host.crawlArmed;
        // The captured text is emptied first, so each case checks only its own document.
        host.state.SetListingPageText("");
        host.state.SetBrowserTargetUrl(std::string("data:text/html,<html><body>") + c.html + "</body></html>");
        capture.Reopen(host);
        // Each case waits for one more armed crawl than before it, since the count is never reset
        // inside the loop.
        ASSERT_TRUE(QTest::qWaitFor([&] { return host.crawlArmed == before + 1; }, kWaitMs)) << c.html;
        const std::string page = host.state.ListingPageText();
        EXPECT_TRUE(text::Contains(page, c.wants)) << page;
        EXPECT_FALSE(text::Contains(page, "\"")) << page;
    }
}

// The window carries the program's icon, and its page fills it at any size (no grey strip along an edge).
TEST_F(LoginBrowserWindowTest, TheWindowHasTheProgramsIconAndThePageFillsIt) {
    gMarket->SetLoginWall(true);
    host.state.SetBrowserTargetUrl(BrowserTargetFor(gMarket->Catalogue().ShopOf(demo::ShopKind::TaobaoAsync).address));
    capture.Reopen(host);
    ASSERT_TRUE(QTest::qWaitFor([&] { return PageTitle(capture).contains(QStringLiteral("登录")); }, kWaitMs));
    LoginBrowserWindow* window = capture.Window();
    EXPECT_FALSE(window->windowIcon().isNull());
    // At each size the browser view's geometry must equal the whole window rectangle.
    for (const QSize& size : {QSize(800, 592), QSize(1200, 800)}) {
        window->resize(size);
        QApplication::processEvents();
        EXPECT_EQ(window->Browser()->geometry(), window->rect()) << size.width();
    }
}

}  // namespace
}  // namespace vantrel::gui

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // mkdtemp replaces the X's and creates a private data folder. The tests return 1 if it cannot
    // be created.
    char pattern[] = "/tmp/vantrel-browser-XXXXXX";
    const char* dir = ::mkdtemp(pattern);
    if (dir == nullptr) {
        return 1;
    }
    vantrel::SetDataFolder(dir);

    vantrel::demo::DemoMarket market;
    if (!market.Start()) {
        return 1;
    }
    vantrel::gui::gMarket = &market;
    // WebRequest is routed to the local demo market on its port. The browser environment is
    // prepared from that route before the QApplication exists.
    vantrel::web::SetMarketRoute("http://127.0.0.1:" + std::to_string(market.Port()));
    vantrel::gui::PrepareBrowserEnvironment(vantrel::web::MarketRouteTarget());

    int rc = 0;
    {
        // The QApplication lives in an inner scope, so it is destroyed before the market stops and
        // the folder is removed.
        QApplication app(argc, argv);
        rc = RUN_ALL_TESTS();
    }
    market.Stop();
    // The error_code overload keeps a failed cleanup from throwing. The test result is returned
    // either way.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return rc;
}
