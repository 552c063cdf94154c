// A month of watching three demo shops: each day the demo marketplace moves to its next day (through its control
// route), the injected clock moves a day on, and the scheduler runs the due shops with real recorded runs. Every
// day's alerts are exactly the changes the demo's catalogue makes between the two days that the shops' rules ask
// for, worked out here from the catalogue itself (not from the comparison of the runs).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "Catalogue.h"
#include "Market.h"
#include "core/history/HistoryTestSupport.h"
#include "core/platform/DataFolder.h"
#include "core/text/Encoding.h"
#include "core/watch/Schedule.h"
#include "core/watch/Scheduler.h"
#include "core/watch/WatchStore.h"
#include "core/web/WebRequest.h"
#include "core/web/WebSettings.h"

namespace vantrel::watch {
namespace {

using history::test::TempFolder;

constexpr int kDays = 30;
// Small shops keep the month short; they still grow by one item a day and see every kind of change.
constexpr int kItemsPerShop = 8;
constexpr std::int64_t kFirstDay = 1767254400;  // 2026-01-01 08:00 UTC
constexpr std::int64_t kDay = 24 * 3600;

// An alert as compared here: what, which item, the cells, and the title and link shown with it.
struct Seen {
    AlertKind kind;
    std::string itemId, before, after, title, link;
    auto operator<=>(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << AlertKindName(s.kind) << " " << s.itemId << " [" << GbkToUtf8(s.before) << "] -> ["
               << GbkToUtf8(s.after) << "] " << GbkToUtf8(s.title) << " " << s.link;
}

Seen SeenOf(const Alert& a) {
    // A new or removed item's alert carries the title; its cells are not compared.
    const bool whole = a.kind == AlertKind::NewItem || a.kind == AlertKind::RemovedItem;
    return {a.kind, a.itemId, whole ? "" : a.before, whole ? "" : a.after, a.title, a.link};
}

std::int64_t Cents(const std::string& cell) {
    const auto dot = cell.find('.');
    return std::stoll(cell.substr(0, dot)) * 100 + (dot == std::string::npos ? 0 : std::stoll(cell.substr(dot + 1)));
}

// The alerts the rules ask for between a run on the day `was` shows and a run on the day `is` shows: the items
// listed, and of the items on both days the cells a run writes (Catalogue::Expected: an item lacking a marker has
// that cell empty, so its changes go unseen). When the two days follow each other, `ended` is the day that ended
// and each change is also checked against the daily rule that made it.
std::vector<Seen> ExpectedAlerts(const demo::Catalogue& was, const demo::Catalogue& is, const std::string& host,
                                 const AlertRules& rules, std::optional<int> ended) {
    std::vector<Seen> want;
    const demo::Shop& before = *was.FindShop(host);
    const demo::Shop& after = *is.FindShop(host);
    for (const demo::Item* item : is.ItemsOf(after)) {
        if (was.FindItem(item->id) == nullptr && rules.newItems) {
            const demo::ExpectedRow row = is.Expected(*item);
            want.push_back({AlertKind::NewItem, item->id, "", "", row.cells[kTitle], row.cells[kItemUrl]});
        }
    }
    int renamed = 0;
    for (const demo::Item* old : was.ItemsOf(before)) {
        const demo::ExpectedRow a = was.Expected(*old);
        const demo::Item* now = is.FindItem(old->id);
        if (now == nullptr) {
            EXPECT_TRUE(!ended || (old->index + *ended) % 13 == 0) << old->id;
            if (rules.removedItems) {
                want.push_back({AlertKind::RemovedItem, old->id, "", "", a.cells[kTitle], a.cells[kItemUrl]});
            }
            continue;
        }
        const demo::ExpectedRow b = is.Expected(*now);
        const int r = ended ? (old->index + *ended) % 20 : -1;
        const auto add = [&](AlertKind kind, int cell) {
            const auto c = static_cast<std::size_t>(cell);
            want.push_back({kind, old->id, a.cells[c], b.cells[c], b.cells[kTitle], b.cells[kItemUrl]});
        };
        if (a.cells[kTitle] != b.cells[kTitle]) {
            ++renamed;
            if (rules.titleChanged) {
                add(AlertKind::TitleChanged, kTitle);
            }
        }
        const std::string &p0 = a.cells[kSalePrice], &p1 = b.cells[kSalePrice];
        if (!p0.empty() && !p1.empty() && p0 != p1) {
            const double percent = static_cast<double>(Cents(p1) - Cents(p0)) * 100 / static_cast<double>(Cents(p0));
            EXPECT_TRUE(!ended || r == (percent < 0 ? 2 : 12)) << old->id << " " << p0 << " -> " << p1;
            if (rules.priceDropPercent > 0 && -percent >= rules.priceDropPercent) {
                add(AlertKind::PriceDown, kSalePrice);
            } else if (rules.priceRisePercent > 0 && percent >= rules.priceRisePercent) {
                add(AlertKind::PriceUp, kSalePrice);
            }
        }
        const std::string &d0 = a.cells[kDeals30d], &d1 = b.cells[kDeals30d];
        if (!d0.empty() && !d1.empty() && d0 != d1) {
            const long long n0 = std::stoll(d0), n1 = std::stoll(d1);
            EXPECT_TRUE(!ended || r == (n1 > n0 ? 1 : 11)) << old->id << " " << d0 << " -> " << d1;
            if (rules.dealsUpPercent > 0 && n1 - n0 >= rules.dealsUpMin &&
                static_cast<double>(n1 - n0) * 100 >= rules.dealsUpPercent * static_cast<double>(n0)) {
                add(AlertKind::DealsUp, kDeals30d);
            }
        }
    }
    if (ended) {
        EXPECT_EQ(renamed, 1) << host << " day " << *ended;  // one title a shop a day
    }
    std::sort(want.begin(), want.end());
    return want;
}

// Switches the running marketplace's day the way a person or a script would: its control route.
void SwitchDay(int day) {
    EXPECT_EQ(web::WebRequest("http://asyn-shop.taobao.com/_demo/day?n=" + std::to_string(day)),
              "day " + std::to_string(day) + "\n");
}

// A data folder, the demo marketplace of small shops with every connection routed to it, and a scheduler of
// unattended runs on the injected clock.
class WatchDays : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(market_.Start());
        SetDataFolder(dir_.path());
        ASSERT_TRUE(web::SetMarketRoute("http://127.0.0.1:" + std::to_string(market_.Port())));
        HeadlessRunOptions run;
        run.dataFolder = dir_.path();
        run.pauseScale = 0.001;
        SchedulerOptions options;
        options.dataFolder = dir_.path();
        options.now = [this] { return now_.load(); };
        options.runner = HeadlessShopRunner(run, options.now);
        options.parallel = parallel_;
        scheduler_ = std::make_unique<Scheduler>(options);
    }
    void TearDown() override {
        web::SetMarketRoute("");
        market_.Stop();
    }
    static demo::ServerOptions SmallShops() {
        demo::ServerOptions options;
        options.catalogue.itemsPerShop = kItemsPerShop;
        return options;
    }
    void Watch(const std::string& key, const AlertRules& rules) {
        ASSERT_TRUE(WatchStore(dir_.path()).Watch(key, Schedule{Schedule::Kind::EveryHours, 24, 0}, rules, now_));
    }

    int parallel_ = 1;  // shops run at once
    TempFolder dir_;
    demo::DemoMarket market_{SmallShops()};
    std::atomic<std::int64_t> now_{kFirstDay};
    std::unique_ptr<Scheduler> scheduler_;
};

// The month with the shops run one after another (the default) and all three at once.
class WatchDaysAtOnce : public WatchDays, public ::testing::WithParamInterface<int> {
protected:
    WatchDaysAtOnce() { parallel_ = GetParam(); }
};

TEST_P(WatchDaysAtOnce, AMonthOfThreeShopsAlertsExactlyTheDaysChanges) {
    // The third shop is told of smaller price rises: the daily 5 % rise is below the default 10 %.
    AlertRules keen;
    keen.priceRisePercent = 4;
    const std::vector<std::pair<std::string, AlertRules>> shops = {
        {"asyn-shop.taobao.com", AlertRules{}},
        {"search-shop.taobao.com", AlertRules{}},
        {"mall-shop.tmall.com", keen},
    };
    for (const auto& [host, rules] : shops) {
        Watch("http://" + host, rules);
    }
    std::map<AlertKind, int> alerted;
    int risesUnalerted = 0;  // rises the default rules leave alone
    const demo::Catalogue* yesterday = nullptr;
    for (int day = 1; day <= kDays; ++day) {
        SCOPED_TRACE("day " + std::to_string(day));
        SwitchDay(day);
        const demo::Catalogue& today = market_.Catalogue();
        ASSERT_EQ(today.Day(), day);
        const PassReport pass = scheduler_->RunDue();
        ASSERT_FALSE(pass.otherScheduler);
        ASSERT_EQ(pass.problem, "");
        ASSERT_EQ(pass.shops.size(), shops.size());
        WatchStore store(dir_.path());
        for (const auto& [host, rules] : shops) {
            SCOPED_TRACE(host);
            const std::string key = "http://" + host;
            const auto result = std::find_if(pass.shops.begin(), pass.shops.end(),
                                             [&key](const ShopPassResult& r) { return r.shopKey == key; });
            ASSERT_NE(result, pass.shops.end());
            ASSERT_EQ(result->result, RunResult::Finished) << result->message;

            const std::optional<WatchedShop> shop = store.Shop(key);
            ASSERT_TRUE(shop);
            EXPECT_EQ(shop->lastResult, RunResult::Finished);
            EXPECT_EQ(shop->lastRunAt, now_.load());
            EXPECT_EQ(shop->failures, 0);
            EXPECT_EQ(shop->nextDue, now_ + kDay);
            ASSERT_TRUE(shop->lastRun);

            std::vector<Seen> got;
            for (const Alert& a : result->alerts) {
                EXPECT_EQ(a.shopKey, key);
                EXPECT_EQ(a.run, shop->lastRun);
                EXPECT_EQ(a.time, now_.load());
                EXPECT_NE(a.id, 0);
                EXPECT_FALSE(a.seen);
                got.push_back(SeenOf(a));
                ++alerted[a.kind];
            }
            std::sort(got.begin(), got.end());
            // What the pass reports is what the store keeps.
            std::vector<Seen> stored;
            AlertFilter thisDay;
            thisDay.shopKey = key;
            thisDay.since = now_.load();
            for (const Alert& a : store.Alerts(thisDay)) {
                stored.push_back(SeenOf(a));
            }
            std::sort(stored.begin(), stored.end());
            EXPECT_EQ(stored, got);

            if (yesterday == nullptr) {
                EXPECT_EQ(got, std::vector<Seen>{});  // the first run has nothing to compare with
                continue;
            }
            const std::vector<Seen> want = ExpectedAlerts(*yesterday, today, host, rules, day - 1);
            EXPECT_EQ(got, want);
            if (rules.priceRisePercent >= 10) {
                AlertRules keenCopy = rules;
                keenCopy.priceRisePercent = 4;
                for (const Seen& s : ExpectedAlerts(*yesterday, today, host, keenCopy, day - 1)) {
                    risesUnalerted += s.kind == AlertKind::PriceUp;
                }
            }
        }
        yesterday = &today;
        now_ += kDay;
    }

    // The month exercised every kind of change, and the default rules met rises they had to leave alone.
    for (const AlertKind kind : {AlertKind::NewItem, AlertKind::RemovedItem, AlertKind::PriceDown, AlertKind::PriceUp,
                                 AlertKind::DealsUp, AlertKind::TitleChanged}) {
        EXPECT_GT(alerted[kind], 0) << AlertKindName(kind);
    }
    EXPECT_EQ(alerted[AlertKind::RunFailed], 0);
    EXPECT_EQ(alerted[AlertKind::LoginNeeded], 0);
    EXPECT_EQ(alerted[AlertKind::TitleChanged], 3 * (kDays - 1));
    EXPECT_GT(risesUnalerted, 0);
}

INSTANTIATE_TEST_SUITE_P(Shops, WatchDaysAtOnce, ::testing::Values(1, 3));

// Two days behind a login wall: the unattended run cannot log in, says so once and backs off; the day the wall is
// gone, the alerts are the changes since the last day the shop was seen (three days of them at once).
TEST_F(WatchDays, ALoginWallIsAlertedOnceAndTheNextRunAlertsEverythingSinceTheLastOne) {
    const std::string host = "mall-shop.tmall.com", key = "http://" + host;
    Watch(key, AlertRules{});

    const demo::Catalogue& first = market_.Catalogue();
    ASSERT_EQ(scheduler_->RunDue().shops.at(0).result, RunResult::Finished);
    market_.SetLoginWall(true);
    for (int day = 2; day <= 3; ++day) {
        SCOPED_TRACE("day " + std::to_string(day));
        SwitchDay(day);
        now_ += kDay;
        const PassReport pass = scheduler_->RunDue();
        ASSERT_EQ(pass.shops.size(), 1u);
        EXPECT_EQ(pass.shops[0].result, RunResult::LoginNeeded) << pass.shops[0].message;
        ASSERT_EQ(pass.shops[0].alerts.size(), day == 2 ? 1u : 0u);  // one alert for the whole streak
        if (day == 2) {
            EXPECT_EQ(pass.shops[0].alerts[0].kind, AlertKind::LoginNeeded);
        }
        const std::optional<WatchedShop> shop = WatchStore(dir_.path()).Shop(key);
        EXPECT_EQ(shop->failures, day - 1);
        EXPECT_EQ(shop->nextDue, now_ + BackOff(day - 1));
    }
    market_.SetLoginWall(false);
    SwitchDay(4);
    now_ += kDay;
    const PassReport back = scheduler_->RunDue();
    ASSERT_EQ(back.shops.size(), 1u);
    ASSERT_EQ(back.shops[0].result, RunResult::Finished) << back.shops[0].message;
    std::vector<Seen> got;
    for (const Alert& a : back.shops[0].alerts) {
        got.push_back(SeenOf(a));
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, ExpectedAlerts(first, market_.Catalogue(), host, AlertRules{}, std::nullopt));
    // Each of the three days brought new items: they are all there, not just the last day's.
    EXPECT_GE(std::count_if(got.begin(), got.end(), [](const Seen& a) { return a.kind == AlertKind::NewItem; }), 3);
    EXPECT_EQ(WatchStore(dir_.path()).Shop(key)->failures, 0);
}

}  // namespace
}  // namespace vantrel::watch
