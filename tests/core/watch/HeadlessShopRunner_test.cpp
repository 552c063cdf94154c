/*
 * Drives the scheduler end to end against a local demo marketplace, and is built only when
 * VANTREL_WATCH_DEMO is defined. Each test watches one shop in a temporary data folder and routes
 * the web layer to a loopback port with SetMarketRoute. It then hands a Scheduler a
 * HeadlessShopRunner whose clock reads the same value the scheduler reads. A pass is started with
 * RunDue, and its effects are read back from the PassReport, the WatchStore's shop record and
 * alerts, and the history's runs. Each test sets the route back to empty after its last pass.
 */
#ifdef VANTREL_WATCH_DEMO

#include <gtest/gtest.h>

#include "Market.h"
#include "core/history/HistoryStore.h"
#include "core/history/HistoryTestSupport.h"
#include "core/text/Encoding.h"
#include "core/watch/Schedule.h"
#include "core/watch/Scheduler.h"
#include "core/watch/WatchStore.h"
#include "core/web/WebSettings.h"

namespace vantrel::watch {
namespace {

using history::test::TempFolder;

// An unattended run of a demo shop: recorded in the history with the shop's name, and behind the login wall
// ended as LoginNeeded with one alert, the run itself kept as failed.
TEST(HeadlessShopRunner, RecordsTheRunAndEndsBehindALoginWallAsLoginNeeded) {
    TempFolder dir;
    demo::ServerOptions serverOptions;
    // Twelve items per shop is the count that the finished run's rowCount is checked against
    // below.
    serverOptions.catalogue.itemsPerShop = 12;
    demo::DemoMarket market(serverOptions);
    ASSERT_TRUE(market.Start());
    ASSERT_TRUE(web::SetMarketRoute("http://127.0.0.1:" + std::to_string(market.Port())));
    const std::string shop = market.Catalogue().ShopOf(demo::ShopKind::TaobaoAsync).address;
    // Watched at time 1000 while the clock starts at 5000, so the shop is due at the first pass.
    WatchStore(dir.path()).Watch(shop, *ParseEvery("24h"), AlertRules{}, 1000);

    HeadlessRunOptions run;
    run.dataFolder = dir.path();
    run.pauseScale = 0;
    // Both lambdas capture now by reference, so moving it forward below moves the runner's clock
    // and the scheduler's clock together.
    std::int64_t now = 5000;
    SchedulerOptions options;
    options.dataFolder = dir.path();
    options.runner = HeadlessShopRunner(run, [&now] { return now; });
    options.now = [&now] { return now; };
    int statuses = 0;
    // Every status report must carry this shop's key; the count only proves that the runner
    // reported at least once.
    options.progress.status = [&](const std::string& key, const std::string&) {
        EXPECT_EQ(key, shop);
        ++statuses;
    };
    Scheduler scheduler(options);

    const PassReport first = scheduler.RunDue();
    ASSERT_EQ(first.shops.size(), 1u) << first.problem;
    EXPECT_EQ(first.shops[0].result, RunResult::Finished) << first.shops[0].message;
    EXPECT_GT(statuses, 0);
    {
        // Opened read-only in its own scope, so it is closed again before the second pass writes.
        WatchStore store(dir.path(), history::HistoryStore::Access::Read);
        const auto runs = store.History().Runs(shop);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].outcome, history::RunOutcome::Finished);
        EXPECT_EQ(runs[0].startedAt, 5000) << "the run starts at the scheduler's clock";
        EXPECT_EQ(runs[0].rowCount, 12);
        EXPECT_FALSE(store.History().ShopTitle(shop).empty());
        EXPECT_EQ(store.Shop(shop)->lastRun, runs[0].id);
    }

    market.SetLoginWall(true);
    // Two days on: the next slot is 24 hours after the run at 5000, that is 91400, and the clock
    // now reads 177800, so the shop is due.
    now += 2 * 86400;
    const PassReport walled = scheduler.RunDue();
    web::SetMarketRoute("");
    ASSERT_EQ(walled.shops.size(), 1u) << walled.problem;
    EXPECT_EQ(walled.shops[0].result, RunResult::LoginNeeded) << walled.shops[0].message;
    EXPECT_EQ(walled.shops[0].message, "需要登录");
    WatchStore store(dir.path());
    const WatchedShop watched = *store.Shop(shop);
    EXPECT_EQ(watched.lastResult, RunResult::LoginNeeded);
    // The report's message is compared as UTF-8, while the stored message and the alert text are
    // compared against their GBK form.
    EXPECT_EQ(watched.lastMessage, Utf8ToGbk("需要登录"));
    // One failure, not two: the finished first run left the count at zero.
    EXPECT_EQ(watched.failures, 1);
    const auto alerts = store.Alerts({});
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].kind, AlertKind::LoginNeeded);
    EXPECT_EQ(alerts[0].after, Utf8ToGbk("需要登录"));
    const auto runs = store.History().Runs(shop);
    EXPECT_NE(runs.at(0).outcome, history::RunOutcome::Finished);
}

// A marketplace that refuses every connection is a failed run naming where it tried, not a login wall: logging in
// would not mend it. One alert, then the back-off.
TEST(HeadlessShopRunner, AMarketplaceThatCannotBeReachedFailsWithoutAskingForALogin) {
    TempFolder dir;
    int port = 0;
    {
        demo::DemoMarket gone;
        ASSERT_TRUE(gone.Start());
        port = gone.Port();
    }  // stopped: nothing listens there any more
    ASSERT_TRUE(web::SetMarketRoute("http://127.0.0.1:" + std::to_string(port)));
    const std::string shop = "http://asyn-shop.taobao.com";
    WatchStore(dir.path()).Watch(shop, *ParseEvery("24h"), AlertRules{}, 1000);
    HeadlessRunOptions run;
    run.dataFolder = dir.path();
    run.pauseScale = 0;
    const std::int64_t now = 5000;
    SchedulerOptions options;
    options.dataFolder = dir.path();
    options.runner = HeadlessShopRunner(run, [now] { return now; });
    options.now = [now] { return now; };
    const PassReport report = Scheduler(options).RunDue();
    web::SetMarketRoute("");
    ASSERT_EQ(report.shops.size(), 1u) << report.problem;
    EXPECT_EQ(report.shops[0].result, RunResult::Failed) << report.shops[0].message;
    EXPECT_NE(report.shops[0].message.find("无法连接到 127.0.0.1:" + std::to_string(port)), std::string::npos)
        << report.shops[0].message;
    WatchStore store(dir.path());
    const auto alerts = store.Alerts({});
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].kind, AlertKind::RunFailed);
    // The failure sets the next due time by back-off rather than by the 24-hour schedule:
    // BackOff(1) is 3600 in the schedule tests, so 5000 + 3600 = 8600.
    EXPECT_EQ(store.Shop(shop)->nextDue, now + BackOff(1));
}

}  // namespace
}  // namespace vantrel::watch

#endif
