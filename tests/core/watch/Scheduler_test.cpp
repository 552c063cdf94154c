/*
 * Tests the Scheduler, which picks watched shops that are due (RunDue) or named (RunShops) and
 * runs each through a ShopRunner that is handed that shop's lock. It then updates the WatchStore:
 * next due time, failure count with back-off, and alerts from comparing against the last finished
 * run. FakeMarket stands in for the runner: it writes runs into the history in the same data
 * folder, with a table the test sets or a failure, and counts calls. Its public now is the
 * scheduler's clock. Tests move now between passes and reopen WatchStore to read what was stored.
 */
#include "core/watch/Scheduler.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "core/history/HistoryStore.h"
#include "core/history/HistoryTestSupport.h"
#include "core/platform/FileIO.h"
#include "core/text/Encoding.h"
#include "core/watch/Schedule.h"
#include "core/watch/WatchStore.h"

namespace vantrel::watch {
namespace {

using history::HistoryStore;
using history::test::TempFolder;

const std::string kShopA = "http://shopa.taobao.com";
const std::string kShopB = "http://shopb.taobao.com";
const std::string kShopC = "http://shopc.tmall.com";
// A fixed Unix time used both as the first clock value and as each Watch time, so every watched
// shop is due at the first pass.
constexpr std::int64_t kStart = 1'800'000'000;
constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 24 * kHour;

// One row per id, with the sale price given.
ResultTable PricesTable(const std::map<std::string, std::string>& prices) {
    ResultTable table;
    for (const auto& [id, price] : prices) {
        const int r = table.AppendRow(std::to_string(table.RowCount() + 1));
        table.SetCell(r, kItemId, id);
        table.SetCell(r, kTitle, "t" + id);
        // Only id, title and sale price are set, and each title is fixed by its id, so tables from
        // here can only yield new, removed and price alerts.
        table.SetCell(r, kSalePrice, price);
    }
    return table;
}

// A runner that records what a run would: a run of the shop in the history with the table the test sets, or a
// failure; and counts its calls.
class FakeMarket {
public:
    explicit FakeMarket(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // Read by the runner for run times and by the scheduler through Options, so one assignment
    // moves both clocks.
    std::int64_t now = kStart;
    std::map<std::string, ResultTable> tables;
    std::map<std::string, RunResult> failing;  // shops whose runs end so
    // Called at the start of each run, after the call is counted and while the runner holds the
    // shop's lock, so a test can act in the middle of a pass.
    std::function<void(const WatchedShop&)> during;
    std::map<std::string, int> calls;

    // Each call returns a new closure over this object, which must therefore outlive every
    // scheduler using it. A run begins a history run at now, then either ends it as failing says
    // or stores the shop's table and ends it Finished.
    ShopRunner Runner() {
        return [this](const WatchedShop& shop, std::shared_ptr<history::ShopRunLock> lock, const std::atomic<bool>*,
                      const RunProgress&) {
            // The scheduler must pass a lock, and it must be the lock for the shop being run.
            EXPECT_TRUE(lock && lock->ShopKey() == shop.shopKey);
            ++calls[shop.shopKey];
            if (during) {
                during(shop);
            }
            ShopRunOutcome outcome;
            HistoryStore store(HistoryStore::FileIn(folder_));
            const std::int64_t run = store.BeginRun(shop.shopKey, now, "test");
            outcome.run = run;
            if (const auto f = failing.find(shop.shopKey); f != failing.end()) {
                outcome.result = f->second;
                outcome.message = Utf8ToGbk("下载失败");
                if (f->second == RunResult::LoginNeeded) {
                    store.DropRun(run);  // as a recorded run stopped before its item list
                } else {
                    store.EndRun(run, history::RunOutcome::Failed, outcome.message, now);
                }
                return outcome;
            }
            outcome.table = tables[shop.shopKey];
            std::vector<history::StoredRow> rows;
            for (int r = 0; r < outcome.table.RowCount(); ++r) {
                rows.push_back({r + 1, outcome.table.Row(r)});
            }
            store.AppendRows(run, rows);
            store.EndRun(run, history::RunOutcome::Finished, "ok", now);
            outcome.result = RunResult::Finished;
            outcome.message = "ok";
            return outcome;
        };
    }

    SchedulerOptions Options() {
        SchedulerOptions options;
        options.dataFolder = folder_;
        options.runner = Runner();
        options.now = [this] { return now; };
        return options;
    }

private:
    std::filesystem::path folder_;
};

std::vector<AlertKind> KindsOf(const std::vector<Alert>& alerts) {
    std::vector<AlertKind> kinds;
    for (const Alert& a : alerts) {
        kinds.push_back(a.kind);
    }
    return kinds;
}

TEST(Scheduler, RunsDueShopsOnlyComparesWithTheLastFinishedRunAndRunsMissedSlotsOnce) {
    TempFolder dir;
    FakeMarket market(dir.path());
    {
        WatchStore store(dir.path());
        // B is watched like A and then disabled, so only A is due.
        store.Watch(kShopA, *ParseEvery("24h"), AlertRules{}, kStart);
        store.Watch(kShopB, *ParseEvery("24h"), AlertRules{}, kStart);
        store.SetEnabled(kShopB, false);
    }
    Scheduler scheduler(market.Options());
    market.tables[kShopA] = PricesTable({{"1", "100"}, {"2", "50"}});
    PassReport first = scheduler.RunDue();
    EXPECT_EQ(first.problem, "");
    ASSERT_EQ(first.shops.size(), 1u) << "the paused shop is not run";
    EXPECT_EQ(first.shops[0].result, RunResult::Finished);
    EXPECT_TRUE(first.shops[0].alerts.empty()) << "the first run is the baseline";

    market.now = kStart + 23 * kHour;
    // 23 hours after the first run, the 24-hour slot is not yet reached.
    EXPECT_TRUE(scheduler.RunDue().shops.empty()) << "not due yet";

    // A failed run in between is no base: the next finished run compares with the first.
    market.now = kStart + 24 * kHour;
    market.failing[kShopA] = RunResult::Failed;
    ASSERT_EQ(scheduler.RunDue().shops.size(), 1u);
    market.failing.clear();

    // Ten days off: the shop runs once, and its next slot counts from that run.
    market.now = kStart + 11 * kDay;
    // Compared with the first finished table {1: 100, 2: 50}: item 3 is new, item 2 is gone, and
    // item 1 falls from 100 to 80, a −20 % change that passes the default drop.
    market.tables[kShopA] = PricesTable({{"1", "80"}, {"3", "9"}});
    PassReport late = scheduler.RunDue();
    ASSERT_EQ(late.shops.size(), 1u);
    EXPECT_EQ(late.shops[0].result, RunResult::Finished);
    EXPECT_EQ(KindsOf(late.shops[0].alerts),
              (std::vector<AlertKind>{AlertKind::NewItem, AlertKind::RemovedItem, AlertKind::PriceDown}));
    // Three calls: the first pass, the failed one and this one.
    EXPECT_EQ(market.calls[kShopA], 3);
    EXPECT_EQ(market.calls[kShopB], 0);
    EXPECT_TRUE(scheduler.RunDue().shops.empty()) << "one run for all the missed slots";

    WatchStore store(dir.path());
    const WatchedShop a = *store.Shop(kShopA);
    // The next slot is 24 hours after the run at kStart + 11 days, not one of the slots missed
    // while off.
    EXPECT_EQ(a.nextDue, kStart + 12 * kDay);
    EXPECT_EQ(a.failures, 0);
    EXPECT_EQ(a.lastRunAt, kStart + 11 * kDay);
    EXPECT_EQ(a.lastResult, RunResult::Finished);
    EXPECT_EQ(a.unseenAlerts, 4);  // the failure's and the three items'.
    // The alerts name their run and carry the item's title.
    const auto alerts = store.Alerts({});
    ASSERT_EQ(alerts.size(), 4u);  // the failure's, then the three items'
    // Index 0 belongs to the latest run, and index 3 is the alert of the earlier failure.
    EXPECT_EQ(alerts[0].run, a.lastRun);
    EXPECT_EQ(alerts[3].kind, AlertKind::RunFailed);

    // Named shops run whether due or paused; an unwatched name is skipped and said so.
    const PassReport named = scheduler.RunShops({kShopB, "http://nobody.taobao.com", kShopA});
    ASSERT_EQ(named.shops.size(), 3u);
    EXPECT_EQ(named.shops[0].result, RunResult::Finished);
    EXPECT_EQ(named.shops[1].result, RunResult::Skipped);
    EXPECT_EQ(named.shops[1].shopKey, "http://nobody.taobao.com");
    EXPECT_NE(named.shops[1].message.find("不在监控列表"), std::string::npos);
    EXPECT_EQ(named.shops[2].shopKey, kShopA);
    EXPECT_EQ(market.calls[kShopB], 1);
}

// Both failure kinds take one path. Each of seven passes fails, and the pause is read as nextDue
// minus the pass's clock. The clock then moves to one second before nextDue, where nothing runs,
// and then to nextDue itself. The pauses double from an hour and stop at a day, set by back-off
// rather than by the 3-hour schedule.
TEST(Scheduler, AFailingShopBacksOffUpToADayWithOneAlertPerStreak) {
    for (const RunResult failure : {RunResult::Failed, RunResult::LoginNeeded}) {
        SCOPED_TRACE(RunResultName(failure));
        TempFolder dir;
        FakeMarket market(dir.path());
        WatchStore(dir.path()).Watch(kShopA, *ParseEvery("3h"), AlertRules{}, kStart);
        Scheduler scheduler(market.Options());
        market.failing[kShopA] = failure;
        std::vector<std::int64_t> pauses;
        for (int k = 0; k < 7; ++k) {
            const PassReport pass = scheduler.RunDue();
            ASSERT_EQ(pass.shops.size(), 1u);
            EXPECT_EQ(pass.shops[0].result, failure);
            // The runner hands back a GBK message; the report is expected to carry it as UTF-8.
            EXPECT_EQ(pass.shops[0].message, "下载失败");
            const WatchedShop shop = *WatchStore(dir.path()).Shop(kShopA);
            EXPECT_EQ(shop.failures, k + 1);
            pauses.push_back(shop.nextDue - market.now);
            market.now = shop.nextDue - 1;
            EXPECT_TRUE(scheduler.RunDue().shops.empty()) << "retried before its pause ended";
            market.now = shop.nextDue;
        }
        EXPECT_EQ(pauses, (std::vector<std::int64_t>{kHour, 2 * kHour, 4 * kHour, 8 * kHour, 16 * kHour, kDay, kDay}));
        const auto alerts = WatchStore(dir.path()).Alerts({});
        ASSERT_EQ(alerts.size(), 1u) << "one alert for the whole streak";
        EXPECT_EQ(alerts[0].kind, failure == RunResult::LoginNeeded ? AlertKind::LoginNeeded : AlertKind::RunFailed);
        EXPECT_EQ(alerts[0].after, Utf8ToGbk("下载失败"));
        // The alert names the failed run while the history keeps it, and no run id that names nothing.
        if (failure == RunResult::LoginNeeded) {
            // The fake drops a login-needed run from the history, so its alert carries no run id.
            EXPECT_EQ(alerts[0].run, std::nullopt);
        } else {
            ASSERT_TRUE(alerts[0].run);
            EXPECT_EQ(WatchStore(dir.path()).History().Run(*alerts[0].run)->outcome, history::RunOutcome::Failed);
        }

        // A finished run ends the streak and the schedule takes over again; the next failure alerts again.
        market.failing.clear();
        ASSERT_EQ(scheduler.RunDue().shops.size(), 1u);
        // After a finished run, the 3-hour schedule sets the next due time again instead of the
        // back-off.
        EXPECT_EQ(WatchStore(dir.path()).Shop(kShopA)->nextDue, market.now + 3 * kHour);
        market.now += 3 * kHour;
        market.failing[kShopA] = failure;
        ASSERT_EQ(scheduler.RunDue().shops.size(), 1u);
        EXPECT_EQ(WatchStore(dir.path()).Alerts({}).size(), 2u);
    }
}

TEST(Scheduler, ARunFailedAlertIsKeptBackWhenItsRuleIsOff) {
    TempFolder dir;
    FakeMarket market(dir.path());
    AlertRules rules;
    rules.runFailed = false;
    WatchStore(dir.path()).Watch(kShopA, *ParseEvery("3h"), rules, kStart);
    market.failing[kShopA] = RunResult::Failed;
    EXPECT_EQ(Scheduler(market.Options()).RunDue().shops.at(0).result, RunResult::Failed);
    EXPECT_TRUE(WatchStore(dir.path()).Alerts({}).empty());
    // The failure still counts toward the back-off, though no alert is stored.
    EXPECT_EQ(WatchStore(dir.path()).Shop(kShopA)->failures, 1);
}

TEST(Scheduler, AShopHeldElsewhereIsSkippedAndStaysDueAndASecondSchedulerRunsNothing) {
    TempFolder dir;
    FakeMarket market(dir.path());
    {
        WatchStore store(dir.path());
        store.Watch(kShopA, *ParseEvery("24h"), AlertRules{}, kStart);
        store.Watch(kShopB, *ParseEvery("24h"), AlertRules{}, kStart);
    }
    Scheduler scheduler(market.Options());
    {
        // The test holds A's lock until the end of this scope, as another program running A would.
        auto held = history::ShopRunLock::TryAcquire(dir.path(), kShopA);
        ASSERT_TRUE(held);
        // While the first scheduler runs, a second one (its own lock file handle) runs nothing.
        PassReport second;
        // The second scheduler starts from within the first scheduler's run of B, the only shop
        // the first can run while A is held.
        market.during = [&](const WatchedShop&) { second = Scheduler(market.Options()).RunDue(); };
        const PassReport pass = scheduler.RunDue();
        market.during = nullptr;
        EXPECT_TRUE(second.otherScheduler);
        EXPECT_TRUE(second.shops.empty());
        ASSERT_EQ(pass.shops.size(), 2u);
        EXPECT_FALSE(pass.otherScheduler);
        // A is reported as skipped; the runner is never called for it, and neither its failure
        // count nor its next due time changes.
        EXPECT_EQ(pass.shops[0].result, RunResult::Skipped);
        EXPECT_NE(pass.shops[0].message.find("正在由另一个程序分析"), std::string::npos) << pass.shops[0].message;
        EXPECT_EQ(pass.shops[1].result, RunResult::Finished);
        EXPECT_EQ(market.calls[kShopA], 0);
        const WatchedShop a = *WatchStore(dir.path()).Shop(kShopA);
        EXPECT_EQ(a.failures, 0);
        EXPECT_EQ(a.nextDue, kStart) << "still due";
    }
    // With the lock released only A is due: B ran in the pass above and its next slot is a day
    // later, while the clock still reads kStart.
    const PassReport after = scheduler.RunDue();
    ASSERT_EQ(after.shops.size(), 1u);
    EXPECT_EQ(after.shops[0].shopKey, kShopA);
    EXPECT_EQ(after.shops[0].result, RunResult::Finished);
}

// Six shops are run under limits of 1 and 3, while the wrapped runner tracks how many runs
// overlap.
TEST(Scheduler, NeverRunsMoreShopsAtOnceThanAllowed) {
    for (const int parallel : {1, 3}) {
        SCOPED_TRACE(parallel);
        TempFolder dir;
        FakeMarket market(dir.path());
        {
            WatchStore store(dir.path());
            for (int k = 0; k < 6; ++k) {
                store.Watch("http://shop" + std::to_string(k) + ".taobao.com", *ParseEvery("24h"), AlertRules{},
                            kStart);
            }
        }
        std::mutex mutex;
        std::condition_variable changed;
        int active = 0;
        int most = 0;
        int started = 0;
        SchedulerOptions options = market.Options();
        const ShopRunner inner = market.Runner();
        // Wraps the fake runner, counting active and started runs under one mutex and keeping the
        // largest number active at once.
        options.runner = [&](const WatchedShop& shop, std::shared_ptr<history::ShopRunLock> lock,
                             const std::atomic<bool>* cancel, const RunProgress& progress) {
            {
                std::unique_lock guard(mutex);
                most = std::max(most, ++active);
                ++started;
                changed.notify_all();
                // The first runs wait (bounded) until `parallel` runs are going: fewer at once would show here as
                // `most` falling short, more as `most` exceeding it.
                changed.wait_for(guard, std::chrono::seconds(10),
                                 [&] { return active >= parallel || started > parallel; });
            }
            // The inner run happens outside the mutex, so runs allowed to overlap really do
            // overlap.
            ShopRunOutcome outcome = inner(shop, std::move(lock), cancel, progress);
            std::lock_guard guard(mutex);
            --active;
            return outcome;
        };
        options.parallel = parallel;
        const PassReport pass = Scheduler(options).RunDue();
        ASSERT_EQ(pass.shops.size(), 6u);
        for (const ShopPassResult& shop : pass.shops) {
            EXPECT_EQ(shop.result, RunResult::Finished) << shop.shopKey;
        }
        // With a limit of 3, runs one and two wait until the third starts and active reaches 3; a
        // fourth started while three are active would raise most to 4. With a limit of 1, the
        // first run passes its wait at once.
        EXPECT_EQ(most, parallel);
    }
}

// The window takes over: the run stopped through the cancel flag is neither a failure nor a success, the shop
// stays due, and the shops after it are not started.
TEST(Scheduler, ACancelledRunLeavesTheShopDueWithoutAlert) {
    TempFolder dir;
    FakeMarket market(dir.path());
    {
        WatchStore store(dir.path());
        store.Watch(kShopA, *ParseEvery("24h"), AlertRules{}, kStart);
        store.Watch(kShopB, *ParseEvery("24h"), AlertRules{}, kStart);
    }
    std::atomic<bool> cancel{false};
    market.failing[kShopA] = RunResult::Failed;  // as a stopped headless run ends
    // Cancellation is raised during A's run, before that run returns its failure.
    market.during = [&](const WatchedShop&) { cancel = true; };
    SchedulerOptions options = market.Options();
    options.cancel = &cancel;
    std::vector<std::string> ended;
    options.onEnd = [&](const ShopPassResult& r) { ended.push_back(r.shopKey); };
    const PassReport pass = Scheduler(options).RunDue();
    ASSERT_EQ(pass.shops.size(), 2u);
    // Though A's run ended in failure, the cancelled pass reports it as skipped, and reports B,
    // never started, as skipped too.
    EXPECT_EQ(pass.shops[0].result, RunResult::Skipped);
    EXPECT_EQ(pass.shops[1].result, RunResult::Skipped);
    EXPECT_EQ(market.calls[kShopB], 0);
    EXPECT_EQ(ended, (std::vector<std::string>{kShopA, kShopB}));
    WatchStore store(dir.path());
    const WatchedShop a = *store.Shop(kShopA);
    EXPECT_EQ(a.failures, 0);
    EXPECT_EQ(a.nextDue, kStart);
    EXPECT_EQ(a.lastResult, RunResult::Skipped);
    EXPECT_TRUE(store.Alerts({}).empty());
}

TEST(Scheduler, AHistoryThatCannotBeUsedIsAProblemNotACrash) {
    TempFolder dir;
    // 4096 bytes of 'x' in place of the history file give a store that cannot be used.
    ASSERT_TRUE(WriteFileAtomic(HistoryStore::FileIn(dir.path()), std::string(4096, 'x')));
    FakeMarket market(dir.path());
    Scheduler scheduler(market.Options());
    // Both passes run while the initializer list is built, before the loop starts; each must
    // report the problem with the file's path and run no shop.
    for (const PassReport& pass : {scheduler.RunDue(), scheduler.RunShops({kShopA})}) {
        EXPECT_NE(pass.problem.find("无法读写监控列表"), std::string::npos) << pass.problem;
        EXPECT_NE(pass.problem.find(HistoryStore::FileIn(dir.path()).string()), std::string::npos) << pass.problem;
        EXPECT_TRUE(pass.shops.empty());
    }
    EXPECT_TRUE(market.calls.empty());
}

// The scheduler's lock file is never opened through a link planted in its place: nothing runs and nothing is
// written at the link's target.
TEST(Scheduler, ALinkInPlaceOfItsLockFileIsRefused) {
    TempFolder dir;
    FakeMarket market(dir.path());
    WatchStore(dir.path()).Watch(kShopA, *ParseEvery("24h"), AlertRules{}, kStart);
    const std::filesystem::path target = dir.path() / "elsewhere";
    // The symlink sits at the history file's path plus ".watch.lock" and points to a path that
    // does not exist.
    std::filesystem::create_symlink(target, HistoryStore::FileIn(dir.path()).string() + ".watch.lock");
    const PassReport pass = Scheduler(market.Options()).RunDue();
    EXPECT_NE(pass.problem, "");
    // The refusal is a problem of this scheduler, not a sign that another scheduler is running.
    EXPECT_FALSE(pass.otherScheduler);
    EXPECT_TRUE(pass.shops.empty());
    EXPECT_TRUE(market.calls.empty());
    EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
}  // namespace vantrel::watch
