/*
 * Tests the watch store: adding, re-adding, pausing and removing watched shops while their
 * recorded runs stay; storing a run's alerts, filtering them, marking them seen and counting
 * unseen ones per shop; bounding or dropping rows written into the watch tables by other means;
 * and reading the list when the history file can only be read. Each test opens a WatchStore on its
 * own temporary folder, builds what RecordRun takes with MakeAlert and AfterRun, and reads the
 * result back through Shops, Shop and Alerts.
 */
#include "core/watch/WatchStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/history/HistoryTestSupport.h"
#include "core/history/Sqlite.h"
#include "core/text/Encoding.h"

namespace vantrel::watch {
namespace {

using history::Database;
using history::HistoryStore;
using history::test::TempFolder;

const std::string kShop1 = "http://shop1.taobao.com";
const std::string kShop2 = "http://shop2.tmall.com";

// Every alert made here has the cells "1" to "2", run 7 and a link ending in the item id, so tests
// tell alerts apart by item id alone.
Alert MakeAlert(AlertKind kind, std::string item, std::int64_t time) {
    Alert a;
    a.kind = kind;
    a.itemId = std::move(item);
    a.before = "1";
    a.after = "2";
    a.title = Utf8ToGbk("连衣裙") + "\x81";  // a stray lead byte at the end stays as it is
    a.link = "http://item.example/" + a.itemId;
    a.time = time;
    a.run = 7;
    return a;
}

// The shop as the scheduler leaves it after a run at `at`.
WatchedShop AfterRun(WatchStore& store, const std::string& key, std::int64_t at, RunResult result) {
    // Copies the shop as stored, so the key must already be watched; only the run fields are then
    // overwritten.
    WatchedShop shop = *store.Shop(key);
    shop.lastRun = 7;
    shop.lastRunAt = at;
    shop.lastResult = result;
    shop.lastMessage = Utf8ToGbk("完成");
    // A finished run clears the failure count and any other result adds one: Failed after a clean
    // run gives 1, as checked further on.
    shop.failures = result == RunResult::Finished ? 0 : shop.failures + 1;
    // Always an hour on; the back-off case below overrides it by hand.
    shop.nextDue = at + 3600;
    return shop;
}

TEST(WatchStore, AddUpdatePauseAndRemoveKeepTheRunsAndTheirOwnFields) {
    TempFolder dir;
    WatchStore store(dir.path());
    AlertRules rules;
    rules.priceDropPercent = 7.5;
    rules.titleChanged = false;
    // Watch returns true for a shop not yet listed; adding the same key again returns false while
    // still taking the new schedule and rules.
    EXPECT_TRUE(store.Watch(kShop2, *ParseAt("08:30"), rules, 1000));
    EXPECT_TRUE(store.Watch(kShop1, *ParseEvery("24h"), AlertRules{}, 1001));
    auto shops = store.Shops();
    ASSERT_EQ(shops.size(), 2u);
    EXPECT_EQ(shops[0].shopKey, kShop2);  // in the order they were added
    EXPECT_EQ(shops[0].schedule, *ParseAt("08:30"));
    EXPECT_EQ(shops[0].rules, rules);
    EXPECT_EQ(shops[0].nextDue, 1000);  // due at once
    EXPECT_TRUE(shops[0].enabled);
    EXPECT_EQ(shops[0].lastResult, RunResult::None);
    EXPECT_EQ(shops[1].addedAt, 1001);

    // A run, then the shop added again with another schedule: its outcome, alerts and run stay, the due time
    // counts from the latest run.
    const std::int64_t run = store.History().BeginRun(kShop1, 5000, "t");
    store.RecordRun(AfterRun(store, kShop1, 5000, RunResult::Finished), {MakeAlert(AlertKind::NewItem, "9", 5100)});
    EXPECT_FALSE(store.Watch(kShop1, *ParseEvery("3h"), rules, 6000));
    auto shop = *store.Shop(kShop1);
    EXPECT_EQ(shop.schedule.hours, 3);
    EXPECT_EQ(shop.rules, rules);
    EXPECT_EQ(shop.addedAt, 1001);
    EXPECT_EQ(shop.lastResult, RunResult::Finished);
    // Due time counts from the latest run, not from the re-add: 5000 + 3 h = 5000 + 10800 = 15800.
    EXPECT_EQ(shop.nextDue, 5000 + 3 * 3600);
    EXPECT_EQ(shop.unseenAlerts, 1);

    // In its back-off a shop keeps its due time whatever the new schedule says.
    WatchedShop failing = AfterRun(store, kShop1, 7000, RunResult::Failed);
    // Setting nextDue 4 h on stands for a back-off; re-watching at 7100 with every 1 h keeps 7000
    // + 14400 = 21400 instead of 7100 + 3600.
    failing.nextDue = 7000 + 4 * 3600;
    store.RecordRun(failing, {});
    EXPECT_FALSE(store.Watch(kShop1, *ParseEvery("1h"), rules, 7100));
    EXPECT_EQ(store.Shop(kShop1)->nextDue, 7000 + 4 * 3600);
    EXPECT_EQ(store.Shop(kShop1)->failures, 1);

    EXPECT_TRUE(store.SetEnabled(kShop1, false));
    EXPECT_FALSE(store.Shop(kShop1)->enabled);
    // Re-adding a paused shop changes its schedule but leaves it paused; only SetEnabled resumes
    // it.
    EXPECT_FALSE(store.Watch(kShop1, *ParseEvery("3h"), rules, 6000));
    EXPECT_FALSE(store.Shop(kShop1)->enabled) << "adding again is no resume";
    EXPECT_TRUE(store.SetEnabled(kShop1, true));
    // SetEnabled on a key never watched returns false.
    EXPECT_FALSE(store.SetEnabled("http://nobody.taobao.com", true));

    EXPECT_TRUE(store.Unwatch(kShop1));
    EXPECT_FALSE(store.Unwatch(kShop1));
    EXPECT_FALSE(store.Shop(kShop1));
    EXPECT_TRUE(store.Alerts({}).empty()) << "its alerts go with it";
    ASSERT_EQ(store.History().Runs(kShop1).size(), 1u) << "its runs stay";
    EXPECT_EQ(store.History().Runs(kShop1)[0].id, run);
    // A run recorded for a shop no longer watched brings no alerts.
    WatchedShop gone = shops[1];
    EXPECT_TRUE(store.RecordRun(gone, {MakeAlert(AlertKind::NewItem, "1", 1)}).empty());
    EXPECT_TRUE(store.Alerts({}).empty());
    // An empty key and a schedule of 169 hours are both refused by the database with SqliteError
    // rather than stored.
    EXPECT_THROW(store.Watch("", *ParseEvery("3h"), rules, 1), history::SqliteError);
    Schedule bad;
    bad.hours = 169;
    EXPECT_THROW(store.Watch(kShop1, bad, rules, 1), history::SqliteError);
}

TEST(WatchStore, AlertFiltersMarkSeenAndUnseenCounts) {
    TempFolder dir;
    WatchStore store(dir.path());
    store.Watch(kShop1, *ParseEvery("24h"), AlertRules{}, 0);
    store.Watch(kShop2, *ParseEvery("24h"), AlertRules{}, 0);
    // Shop 1 gets items 1 and 2 at time 100 and item 3 at 300; shop 2 gets item 4 at 200. Newest
    // first then reads 3, 4, 2, 1.
    const auto stored1 =
        store.RecordRun(AfterRun(store, kShop1, 100, RunResult::Finished),
                        {MakeAlert(AlertKind::NewItem, "1", 100), MakeAlert(AlertKind::PriceDown, "2", 100),
                         MakeAlert(AlertKind::PriceDown, "3", 300)});
    const auto stored2 = store.RecordRun(AfterRun(store, kShop2, 200, RunResult::Finished),
                                         {MakeAlert(AlertKind::RemovedItem, "4", 200)});
    ASSERT_EQ(stored1.size(), 3u);
    EXPECT_EQ(stored1[0].shopKey, kShop1);
    EXPECT_NE(stored1[0].id, stored1[1].id);
    const auto all = store.Alerts({});
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].itemId, "3");  // newest first
    EXPECT_EQ(all[2].itemId, "2");  // same time: the later stored first
    EXPECT_EQ(all[3].itemId, "1");
    EXPECT_EQ(all[0].title, Utf8ToGbk("连衣裙") + "\x81");
    EXPECT_EQ(all[0].run, 7);

    struct Case {
        const char* name;
        AlertFilter filter;
        std::vector<std::string> items;
    };
    AlertFilter byShop;
    byShop.shopKey = kShop1;
    AlertFilter byKind;
    byKind.kind = AlertKind::PriceDown;
    AlertFilter since;
    since.since = 200;
    AlertFilter limited;
    limited.limit = 2;
    AlertFilter none;
    none.shopKey = "http://nobody.taobao.com";
    // since keeps times at or after 200 (items 3 at 300 and 4 at 200); limit takes the first two
    // of the newest-first order.
    const Case cases[] = {
        {"shop", byShop, {"3", "2", "1"}}, {"kind", byKind, {"3", "2"}}, {"since", since, {"3", "4"}},
        {"limit", limited, {"3", "4"}},    {"no such shop", none, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> items;
        for (const Alert& a : store.Alerts(c.filter)) {
            items.push_back(a.itemId);
        }
        EXPECT_EQ(items, c.items) << c.name;
    }

    // Marks items 2 and 3, the two PriceDown alerts; the repeat finds nothing left unseen and
    // returns 0.
    EXPECT_EQ(store.MarkSeen(byKind), 2);
    EXPECT_EQ(store.MarkSeen(byKind), 0) << "seen already";
    // The count covers only ids that exist and were unseen: item 4's alert counts, 999999 does
    // not.
    EXPECT_EQ(store.MarkSeen(std::vector<std::int64_t>{stored2[0].id, 999999}), 1);
    AlertFilter unseen;
    unseen.unseenOnly = true;
    const auto left = store.Alerts(unseen);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].itemId, "1");
    EXPECT_EQ(store.Shop(kShop1)->unseenAlerts, 1);
    EXPECT_EQ(store.Shop(kShop2)->unseenAlerts, 0);
    // An empty filter matches every alert, so it marks the one left, item 1.
    EXPECT_EQ(store.MarkSeen(AlertFilter{}), 1);
    EXPECT_EQ(store.Shops()[0].unseenAlerts, 0);

    // No digest time until one is set; the latest set replaces the earlier.
    EXPECT_FALSE(store.LastDigest());
    store.SetLastDigest(12345);
    store.SetLastDigest(23456);
    EXPECT_EQ(store.LastDigest(), 23456);
}

// What another program (or damage) put into the watch tables is bounded or left out, never read as it is.
TEST(WatchStore, RowsThisProgramNeverWroteAreLeftOutOrBounded) {
    TempFolder dir;
    {
        WatchStore store(dir.path());
        store.Watch(kShop1, *ParseEvery("24h"), AlertRules{}, 0);
        store.RecordRun(AfterRun(store, kShop1, 100, RunResult::Finished), {MakeAlert(AlertKind::NewItem, "1", 100)});
    }
    {
        Database db(HistoryStore::FileIn(dir.path()));
        // Rows a, b and c and the row keyed by a blob are left out of Shops below, while d stays
        // with extreme numbers, an unknown last result, negative failures and a 100000-byte
        // message.
        db.Execute(R"sql(
INSERT INTO watched_shops(shop_key, schedule_kind, schedule_value, new_items, removed_items, price_drop, price_rise,
    deals_up, deals_up_min, title_changed, run_failed, enabled, added_at, next_due)
VALUES ('http://a.taobao.com', 'weekly', 1, 1, 1, 5, 10, 50, 10, 1, 1, 1, 0, 0),
       ('http://b.taobao.com', 'every', 0, 1, 1, 5, 10, 50, 10, 1, 1, 1, 0, 0),
       ('http://c.taobao.com', 'daily', 1440, 1, 1, 5, 10, 50, 10, 1, 1, 1, 0, 0),
       (zeroblob(600), 'every', 3, 1, 1, 5, 10, 50, 10, 1, 1, 1, 0, 0),
       ('http://d.taobao.com', 'every', 3, 1, 1, 1e300, -1e300, 50, 99999999999, 1, 1, 1, -5, 9223372036854775807);
UPDATE watched_shops SET last_result = 'exploded', failures = -4, last_message = zeroblob(100000)
    WHERE shop_key = 'http://d.taobao.com';
INSERT INTO watch_alerts(shop_key, run_id, item_id, kind, before, after, title, link, time)
VALUES ('http://shop1.taobao.com', 1, '2', 'lottery', '', '', '', '', 5),
       ('http://shop1.taobao.com', 1, zeroblob(5000), 'new', zeroblob(100000), '', zeroblob(100000),
        zeroblob(100000), -7);
)sql");
    }
    // Opened again on the same folder, so what it reads is only what the raw SQL left.
    WatchStore store(dir.path());
    const auto shops = store.Shops();
    ASSERT_EQ(shops.size(), 2u);
    EXPECT_EQ(shops[0].shopKey, kShop1);
    const WatchedShop& d = shops[1];
    EXPECT_EQ(d.shopKey, "http://d.taobao.com");
    // The unknown result 'exploded' reads as None and failures -4 as 0.
    EXPECT_EQ(d.lastResult, RunResult::None);
    EXPECT_EQ(d.failures, 0);
    EXPECT_LE(d.lastMessage.size(), 4096u);
    EXPECT_LE(d.rules.priceDropPercent, 1e6);
    EXPECT_GE(d.rules.priceRisePercent, -1e6);
    EXPECT_LE(d.rules.dealsUpMin, 1000000000);
    EXPECT_EQ(d.addedAt, 0);
    EXPECT_LE(d.nextDue, 253402300799);
    // A text over the limit is cut between characters: "a" and then two-byte characters, cut after the last whole
    // one.
    std::string title = "a";
    // 1 + 8200 × 2 = 16401 bytes; cutting at 16384 would split a character, so "a" and 8191 whole
    // characters, 16383 bytes, are kept.
    for (int k = 0; k < 8200; ++k) {
        title += "\xc0\xb6";
    }
    Alert longTitle = MakeAlert(AlertKind::TitleChanged, "5", 50);
    longTitle.title = title;
    const auto stored = store.RecordRun(*store.Shop(kShop1), {longTitle});
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].title, title.substr(0, 16383));
    AlertFilter titled;
    titled.kind = AlertKind::TitleChanged;
    EXPECT_EQ(store.Alerts(titled).at(0).title, title.substr(0, 16383));

    const auto alerts = store.Alerts({});
    // The first alert, the long title and the blob-filled 'new' row remain, each with its texts
    // bounded and its time raised to at least 0.
    ASSERT_EQ(alerts.size(), 3u) << "the unknown kind is left out";
    for (const Alert& a : alerts) {
        EXPECT_LE(a.itemId.size(), 256u);
        EXPECT_LE(a.before.size(), 16384u);
        EXPECT_LE(a.title.size(), 16384u);
        EXPECT_LE(a.link.size(), 2048u);
        EXPECT_GE(a.time, 0);
    }
}

// Where the history can only be read (here no shared memory file can be made beside it), the watch list and its
// alerts are still shown; writing fails with an error, nothing else.
TEST(WatchStore, ReadsTheWatchListWhereTheHistoryCannotBeWritten) {
    TempFolder dir;
    {
        WatchStore store(dir.path());
        store.Watch(kShop1, *ParseAt("07:00"), AlertRules{}, 0);
        store.RecordRun(AfterRun(store, kShop1, 100, RunResult::Finished), {MakeAlert(AlertKind::NewItem, "1", 100)});
    }
    const std::filesystem::path file = HistoryStore::FileIn(dir.path());
    // A directory where the shared memory file would go keeps it from being made.
    std::filesystem::create_directory(file.string() + "-shm");
    // Opening for writing throws, while opening with read access below succeeds.
    EXPECT_THROW(WatchStore recording(dir.path()), history::SqliteError);
    WatchStore store(dir.path(), HistoryStore::Access::Read);
    ASSERT_EQ(store.Shops().size(), 1u);
    EXPECT_EQ(store.Shops()[0].unseenAlerts, 1);
    EXPECT_EQ(store.Alerts({}).size(), 1u);
    EXPECT_EQ(store.History().Runs().size(), 0u);
    // Each write through the read-only store throws SqliteError.
    EXPECT_THROW(store.SetLastDigest(5), history::SqliteError);
    EXPECT_THROW(store.Watch(kShop2, *ParseAt("07:00"), AlertRules{}, 0), history::SqliteError);
}

}  // namespace
}  // namespace vantrel::watch
