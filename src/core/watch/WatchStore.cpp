/*
 * Keeps the watch list, its alerts and the last digest time in the tables of the history's SQLite
 * file, through a connection of its own next to a HistoryStore that checks and upgrades the file
 * first. Every method takes one mutex, so a single WatchStore can be shared by the scheduler's
 * worker threads. Whatever is read back is cut or clamped to fixed bounds, and shop or alert rows
 * this program could not have written are dropped. RecordRun writes only a run's outcome columns
 * and its alerts, in one transaction. Alert filters are turned into SQL by WhereOf, and BindFilter
 * binds their values in the same order.
 */
#include "core/watch/WatchStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/history/Sqlite.h"
#include "core/watch/Schedule.h"

namespace vantrel::watch {

using history::Database;
using history::OpenMode;
using history::SqliteError;
using history::Statement;
using history::Transaction;

namespace {

// Bounds of what is read back from the file (another program, or damage, may have put anything there).
constexpr std::int64_t kMaxKeyBytes = 512;  // "http://" + a host name of at most 253 bytes
constexpr std::int64_t kMaxMessageBytes = 4096;
constexpr std::int64_t kMaxItemIdBytes = 256;
constexpr std::int64_t kMaxTextBytes = 16384;  // a title of 8000 GBK characters, a cell
constexpr std::int64_t kMaxLinkBytes = 2048;
// Shops() returns at most this many rows, in id order.
constexpr std::int64_t kMaxShops = 1000;
// Caps both the unseen count of a shop and the LIMIT of an alert filter.
constexpr int kMaxAlerts = 100000;
constexpr std::int64_t kLatestTime = 253402300799;  // 9999-12-31
constexpr double kMaxPercent = 1e6;
constexpr std::int64_t kMaxDeals = 1000000000;

// Name of the watch_values row that holds the last digest time, read by LastDigest and written by
// SetLastDigest.
constexpr const char* kLastDigest = "last_digest";

// text cut to at most max bytes, never inside a GBK character.
std::string Cut(std::string text, std::int64_t max) {
    // Text that already fits is returned untouched, with no walk over its characters.
    if (static_cast<std::int64_t>(text.size()) <= max) {
        return text;
    }
    std::size_t end = 0;
    while (end < text.size()) {
        // A byte of 0x81 or above starts a two-byte character when a byte follows it; a lone one
        // at the end counts as one byte. Example: max 3 and "A" followed by two 2-byte characters
        // (5 bytes) gives end 1, then 3, then 5 > 3 stops it, so 3 bytes are kept.
        const std::size_t unit = static_cast<unsigned char>(text[end]) >= 0x81 && end + 1 < text.size() ? 2 : 1;
        if (static_cast<std::int64_t>(end + unit) > max) {
            break;
        }
        end += unit;
    }
    text.resize(end);
    return text;
}

// Keeps any stored or written time between 0 and kLatestTime, so a negative or damaged value
// cannot leave that range.
std::int64_t TimeIn(std::int64_t time) {
    return std::clamp<std::int64_t>(time, 0, kLatestTime);
}

double PercentIn(double value) {
    // NaN and infinities become 0; finite values are held within plus or minus kMaxPercent.
    return std::isfinite(value) ? std::clamp(value, -kMaxPercent, kMaxPercent) : 0;
}

// A schedule is stored as a kind name and one integer: the hours for "every", the minute of the
// day for "daily" (07:30 is 450).
std::string_view ScheduleKindName(Schedule::Kind kind) {
    return kind == Schedule::Kind::DailyAt ? "daily" : "every";
}

std::int64_t ScheduleValue(const Schedule& schedule) {
    return schedule.kind == Schedule::Kind::DailyAt ? schedule.minuteOfDay : schedule.hours;
}

// The inverse of ScheduleKindName and ScheduleValue, and also their range check: 1..168 hours, or
// minute 0..1439. Any other pair gives nothing.
std::optional<Schedule> ScheduleFrom(std::string_view kind, std::int64_t value) {
    Schedule schedule;
    if (kind == "every" && value >= 1 && value <= 168) {
        schedule.kind = Schedule::Kind::EveryHours;
        schedule.hours = static_cast<int>(value);
        return schedule;
    }
    if (kind == "daily" && value >= 0 && value < 1440) {  // minutes of a day
        schedule.kind = Schedule::Kind::DailyAt;
        schedule.minuteOfDay = static_cast<int>(value);
        return schedule;
    }
    return std::nullopt;
}

// An unknown or empty name gives None.
RunResult RunResultFrom(std::string_view name) {
    for (const RunResult r : {RunResult::Finished, RunResult::Failed, RunResult::LoginNeeded, RunResult::Skipped}) {
        if (RunResultName(r) == name) {
            return r;
        }
    }
    return RunResult::None;
}

void CheckKey(std::string_view shopKey) {
    if (shopKey.empty() || static_cast<std::int64_t>(shopKey.size()) > kMaxKeyBytes) {
        // Thrown as SqliteError, so callers handle a bad key together with the store's other
        // errors.
        throw SqliteError(SQLITE_MISUSE, "not a shop address");
    }
}

// Each substr reads one byte more than its bound. A key of 600 bytes therefore comes back as 513
// bytes, over kMaxKeyBytes, and the row is dropped rather than cut to a key that looks valid. The
// last column counts the shop's unseen alerts. The trailing space lets a WHERE or ORDER BY clause
// be appended.
constexpr const char* kShopColumns =
    "SELECT substr(shop_key, 1, 513), substr(schedule_kind, 1, 16), schedule_value, new_items, removed_items, "
    "price_drop, price_rise, deals_up, deals_up_min, title_changed, run_failed, enabled, added_at, last_run, "
    "last_run_at, substr(last_result, 1, 16), substr(last_message, 1, 4096), failures, next_due, "
    "(SELECT count(*) FROM watch_alerts a WHERE a.seen = 0 AND a.shop_key = w.shop_key) "
    "FROM watched_shops w ";

// The shop of a row of kShopColumns; nothing for a row this program cannot have written.
std::optional<WatchedShop> ShopFrom(Statement& q) {
    WatchedShop shop;
    shop.shopKey = q.Bytes(0);
    const std::optional<Schedule> schedule = ScheduleFrom(q.Bytes(1), q.Int(2));
    if (shop.shopKey.empty() || static_cast<std::int64_t>(shop.shopKey.size()) > kMaxKeyBytes || !schedule) {
        return std::nullopt;
    }
    shop.schedule = *schedule;
    shop.rules.newItems = q.Int(3) != 0;
    shop.rules.removedItems = q.Int(4) != 0;
    shop.rules.priceDropPercent = PercentIn(q.Real(5));
    shop.rules.priceRisePercent = PercentIn(q.Real(6));
    shop.rules.dealsUpPercent = PercentIn(q.Real(7));
    // Clamped as a 64-bit value before the cast, so a huge stored number cannot overflow int.
    shop.rules.dealsUpMin = static_cast<int>(std::clamp<std::int64_t>(q.Int(8), -kMaxDeals, kMaxDeals));
    shop.rules.titleChanged = q.Int(9) != 0;
    shop.rules.runFailed = q.Int(10) != 0;
    shop.enabled = q.Int(11) != 0;
    shop.addedAt = TimeIn(q.Int(12));
    // A NULL last_run leaves lastRun empty, which the scheduler reads as a shop with no run to
    // compare against.
    if (!q.IsNull(13)) {
        shop.lastRun = q.Int(13);
    }
    if (!q.IsNull(14)) {
        shop.lastRunAt = TimeIn(q.Int(14));
    }
    shop.lastResult = RunResultFrom(q.Bytes(15));
    shop.lastMessage = Cut(q.Bytes(16), kMaxMessageBytes);
    // Held between 0 and kMaxFailures, the same bound RecordRun writes with.
    shop.failures = static_cast<int>(std::clamp<std::int64_t>(q.Int(17), 0, kMaxFailures));
    shop.nextDue = TimeIn(q.Int(18));
    shop.unseenAlerts = static_cast<int>(std::clamp<std::int64_t>(q.Int(19), 0, kMaxAlerts));
    return shop;
}

// The WHERE clause of a filter and its parameters from ?1 on, newest first, limited.
struct FilterSql {
    std::string where;
    int limitIndex = 0;
};

// "WHERE 1" lets every condition start with AND. Placeholders are numbered in the order of the
// filters that are set. Example: shopKey and since set, kind absent: ?1 is the key, ?2 the time
// and ?3 the limit. unseenOnly adds no parameter.
FilterSql WhereOf(const AlertFilter& filter) {
    FilterSql sql;
    sql.where = " WHERE 1";
    int index = 0;
    if (filter.shopKey) {
        sql.where += " AND shop_key = ?" + std::to_string(++index);
    }
    if (filter.kind) {
        sql.where += " AND kind = ?" + std::to_string(++index);
    }
    if (filter.unseenOnly) {
        sql.where += " AND seen = 0";
    }
    if (filter.since) {
        sql.where += " AND time >= ?" + std::to_string(++index);
    }
    sql.limitIndex = ++index;
    sql.where += " ORDER BY time DESC, id DESC LIMIT ?" + std::to_string(sql.limitIndex);
    return sql;
}

// Must skip exactly the filters WhereOf skipped, or the values land on the wrong placeholders.
void BindFilter(Statement& statement, const AlertFilter& filter, int limitIndex) {
    int index = 0;
    if (filter.shopKey) {
        statement.Bind(++index, std::string_view(*filter.shopKey));
    }
    if (filter.kind) {
        statement.BindText(++index, AlertKindName(*filter.kind));
    }
    if (filter.since) {
        statement.Bind(++index, *filter.since);
    }
    // A limit of 0 or below selects no rows.
    statement.Bind(limitIndex, std::int64_t{std::clamp(filter.limit, 0, kMaxAlerts)});
}

}  // namespace

// history serves the runs and their tables; db is a second connection used only for the watch
// tables; mutex serializes every method that uses db.
struct WatchStore::Impl {
    std::unique_ptr<history::HistoryStore> history;
    std::unique_ptr<Database> db;
    std::mutex mutex;
};

WatchStore::WatchStore(const std::filesystem::path& dataFolder, history::HistoryStore::Access access)
    : impl_(std::make_unique<Impl>()) {
    const std::filesystem::path file = history::HistoryStore::FileIn(dataFolder);
    // The history store checks the file and brings it to the current version (the watch tables included).
    impl_->history = std::make_unique<history::HistoryStore>(file, access);
    if (access == history::HistoryStore::Access::Record) {
        impl_->db = std::make_unique<Database>(file);
        impl_->db->Execute("PRAGMA foreign_keys = ON");
        return;
    }
    try {
        impl_->db = std::make_unique<Database>(file, OpenMode::ReadOnly);
        // A read-only open can fail only at its first query, so this count tests the connection
        // before the fallback below is chosen.
        impl_->db->IntegerOf("SELECT count(*) FROM watched_shops");
    } catch (const SqliteError& e) {
        // As the history store: where a WAL reader's shared memory cannot be made the file is read as it is.
        if (e.Code() != SQLITE_CANTOPEN && e.Code() != SQLITE_READONLY) {
            throw;
        }
        impl_->db = std::make_unique<Database>(file, OpenMode::Immutable);
    }
}

WatchStore::~WatchStore() = default;

history::HistoryStore& WatchStore::History() {
    return *impl_->history;
}

// Returns true when the shop was newly added. The schedule is checked by a round trip through
// ScheduleFrom, so Watch accepts the same ranges ShopFrom reads back.
bool WatchStore::Watch(std::string_view shopKey, const Schedule& schedule, const AlertRules& rules, std::int64_t now) {
    CheckKey(shopKey);
    if (!ScheduleFrom(ScheduleKindName(schedule.kind), ScheduleValue(schedule))) {
        throw SqliteError(SQLITE_MISUSE, "schedule out of range");
    }
    const std::lock_guard lock(impl_->mutex);
    Database& db = *impl_->db;
    Transaction transaction(db);
    Statement existing(db.Handle(), "SELECT last_run_at, failures FROM watched_shops WHERE shop_key = ?1");
    existing.Bind(1, shopKey);
    // No row for the key means the shop is new; it is due at now.
    const bool added = !existing.Step();
    std::int64_t nextDue = now;
    bool keepDue = added;
    if (!added) {
        // A new schedule counts from the latest run; a shop in its back-off or never run keeps its due time.
        keepDue = existing.IsNull(0) || existing.Int(1) > 0;
        if (!keepDue) {
            nextDue = NextDue(schedule, TimeIn(existing.Int(0)), now);
        }
    }
    // The read is finished before the upsert runs on the same connection.
    existing.Reset();
    // A new row starts enabled with added_at = now. An update leaves enabled, added_at and the
    // last run's columns alone, and ?14 decides whether next_due is kept.
    Statement write(db.Handle(),
                    "INSERT INTO watched_shops(shop_key, schedule_kind, schedule_value, new_items, removed_items, "
                    "price_drop, price_rise, deals_up, deals_up_min, title_changed, run_failed, enabled, added_at, "
                    "next_due) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 1, ?12, ?13) "
                    "ON CONFLICT(shop_key) DO UPDATE SET schedule_kind = ?2, schedule_value = ?3, new_items = ?4, "
                    "removed_items = ?5, price_drop = ?6, price_rise = ?7, deals_up = ?8, deals_up_min = ?9, "
                    "title_changed = ?10, run_failed = ?11, next_due = CASE WHEN ?14 THEN next_due ELSE ?13 END");
    write.Bind(1, shopKey)
        .BindText(2, ScheduleKindName(schedule.kind))
        .Bind(3, ScheduleValue(schedule))
        .Bind(4, std::int64_t{rules.newItems})
        .Bind(5, std::int64_t{rules.removedItems})
        .Bind(6, PercentIn(rules.priceDropPercent))
        .Bind(7, PercentIn(rules.priceRisePercent))
        .Bind(8, PercentIn(rules.dealsUpPercent))
        .Bind(9, std::int64_t{rules.dealsUpMin})
        .Bind(10, std::int64_t{rules.titleChanged})
        .Bind(11, std::int64_t{rules.runFailed})
        .Bind(12, TimeIn(now))
        .Bind(13, TimeIn(nextDue))
        .Bind(14, std::int64_t{keepDue})
        .Run();
    transaction.Commit();
    return added;
}

// Returns whether the shop was watched. sqlite3_changes counts only the second DELETE, so removed
// alerts do not count.
bool WatchStore::Unwatch(std::string_view shopKey) {
    const std::lock_guard lock(impl_->mutex);
    Database& db = *impl_->db;
    Transaction transaction(db);
    Statement(db.Handle(), "DELETE FROM watch_alerts WHERE shop_key = ?1").Bind(1, shopKey).Run();
    Statement(db.Handle(), "DELETE FROM watched_shops WHERE shop_key = ?1").Bind(1, shopKey).Run();
    const bool removed = sqlite3_changes(db.Handle()) > 0;
    transaction.Commit();
    return removed;
}

bool WatchStore::SetEnabled(std::string_view shopKey, bool enabled) {
    const std::lock_guard lock(impl_->mutex);
    Database& db = *impl_->db;
    // One statement, so no transaction is needed; an unknown key changes nothing and gives false.
    Statement(db.Handle(), "UPDATE watched_shops SET enabled = ?2 WHERE shop_key = ?1")
        .Bind(1, shopKey)
        .Bind(2, std::int64_t{enabled})
        .Run();
    return sqlite3_changes(db.Handle()) > 0;
}

std::vector<WatchedShop> WatchStore::Shops() {
    const std::lock_guard lock(impl_->mutex);
    Statement query(impl_->db->Handle(), std::string(kShopColumns) + "ORDER BY id LIMIT ?1");
    query.Bind(1, kMaxShops);
    std::vector<WatchedShop> shops;
    // Rows ShopFrom rejects are skipped without error, so fewer shops than rows can come back.
    query.ForEachRow([&](Statement& q) {
        if (auto shop = ShopFrom(q)) {
            shops.push_back(std::move(*shop));
        }
    });
    return shops;
}

std::optional<WatchedShop> WatchStore::Shop(std::string_view shopKey) {
    const std::lock_guard lock(impl_->mutex);
    Statement query(impl_->db->Handle(), std::string(kShopColumns) + "WHERE shop_key = ?1");
    query.Bind(1, shopKey);
    std::optional<WatchedShop> shop;
    // A rejected row gives nothing, the same as a key that is not watched.
    query.ForEachRow([&](Statement& q) { shop = ShopFrom(q); });
    return shop;
}

std::vector<Alert> WatchStore::RecordRun(const WatchedShop& updated, std::vector<Alert> alerts) {
    const std::lock_guard lock(impl_->mutex);
    Database& db = *impl_->db;
    Transaction transaction(db);
    // Only the run's outcome: the schedule, rules and pause may have been changed meanwhile and stay as they are.
    Statement update(db.Handle(),
                     "UPDATE watched_shops SET last_run = ?2, last_run_at = ?3, last_result = ?4, last_message = ?5, "
                     "failures = ?6, next_due = ?7 WHERE shop_key = ?1");
    update.Bind(1, std::string_view(updated.shopKey));
    if (updated.lastRun) {
        update.Bind(2, *updated.lastRun);
    } else {
        update.BindNull(2);
    }
    if (updated.lastRunAt) {
        update.Bind(3, TimeIn(*updated.lastRunAt));
    } else {
        update.BindNull(3);
    }
    update.BindText(4, RunResultName(updated.lastResult))
        .Bind(5, std::string_view(Cut(updated.lastMessage, kMaxMessageBytes)))
        .Bind(6, std::int64_t{std::clamp(updated.failures, 0, kMaxFailures)})
        .Bind(7, TimeIn(updated.nextDue))
        .Run();
    // Zero changes means the shop was unwatched while it ran. No alert is written and an empty
    // list is returned.
    if (sqlite3_changes(db.Handle()) == 0) {
        return {};  // no longer watched: its alerts would belong to no one
    }
    Statement insert(db.Handle(),
                     "INSERT INTO watch_alerts(shop_key, run_id, item_id, kind, before, after, title, link, time, "
                     "seen) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    for (Alert& alert : alerts) {
        // Every alert is tied to the recorded shop and cut to the same bounds it is read back
        // with.
        alert.shopKey = updated.shopKey;
        alert.itemId = Cut(std::move(alert.itemId), kMaxItemIdBytes);
        alert.before = Cut(std::move(alert.before), kMaxTextBytes);
        alert.after = Cut(std::move(alert.after), kMaxTextBytes);
        alert.title = Cut(std::move(alert.title), kMaxTextBytes);
        alert.link = Cut(std::move(alert.link), kMaxLinkBytes);
        alert.time = TimeIn(alert.time);
        insert.Bind(1, std::string_view(alert.shopKey));
        if (alert.run) {
            insert.Bind(2, *alert.run);
        } else {
            insert.BindNull(2);
        }
        insert.Bind(3, std::string_view(alert.itemId))
            .BindText(4, AlertKindName(alert.kind))
            .Bind(5, std::string_view(alert.before))
            .Bind(6, std::string_view(alert.after))
            .Bind(7, std::string_view(alert.title))
            .Bind(8, std::string_view(alert.link))
            .Bind(9, alert.time)
            .Bind(10, std::int64_t{alert.seen})
            .Run();
        // The ids are filled in so the returned alerts match their stored rows.
        alert.id = db.LastInsertId();
    }
    transaction.Commit();
    return alerts;
}

std::vector<Alert> WatchStore::Alerts(const AlertFilter& filter) {
    const std::lock_guard lock(impl_->mutex);
    const FilterSql sql = WhereOf(filter);
    Statement query(impl_->db->Handle(),
                    "SELECT id, substr(shop_key, 1, 513), run_id, substr(item_id, 1, 257), substr(kind, 1, 16), "
                    "substr(before, 1, 16384), substr(after, 1, 16384), substr(title, 1, 16384), "
                    "substr(link, 1, 2048), time, seen FROM watch_alerts" +
                        sql.where);
    BindFilter(query, filter, sql.limitIndex);
    std::vector<Alert> alerts;
    query.ForEachRow([&](Statement& q) {
        // Rows with an unknown kind or a bad key are skipped, so fewer than the limit can come
        // back.
        const std::optional<AlertKind> kind = AlertKindFromName(q.Bytes(4));
        Alert alert;
        alert.shopKey = q.Bytes(1);
        if (!kind || alert.shopKey.empty() || static_cast<std::int64_t>(alert.shopKey.size()) > kMaxKeyBytes) {
            return;  // not one this program wrote
        }
        alert.id = q.Int(0);
        alert.kind = *kind;
        if (!q.IsNull(2)) {
            alert.run = q.Int(2);
        }
        alert.itemId = Cut(q.Bytes(3), kMaxItemIdBytes);
        alert.before = Cut(q.Bytes(5), kMaxTextBytes);
        alert.after = Cut(q.Bytes(6), kMaxTextBytes);
        alert.title = Cut(q.Bytes(7), kMaxTextBytes);
        alert.link = Cut(q.Bytes(8), kMaxLinkBytes);
        alert.time = TimeIn(q.Int(9));
        alert.seen = q.Int(10) != 0;
        alerts.push_back(std::move(alert));
    });
    return alerts;
}

int WatchStore::MarkSeen(const AlertFilter& filter) {
    const std::lock_guard lock(impl_->mutex);
    const FilterSql sql = WhereOf(filter);
    Statement update(
        impl_->db->Handle(),
        "UPDATE watch_alerts SET seen = 1 WHERE seen = 0 AND id IN (SELECT id FROM watch_alerts" + sql.where + ")");
    BindFilter(update, filter, sql.limitIndex);
    update.Run();
    return sqlite3_changes(impl_->db->Handle());
}

// One transaction for the whole list. Unknown, duplicate or already seen ids add 0 to the count.
int WatchStore::MarkSeen(const std::vector<std::int64_t>& ids) {
    const std::lock_guard lock(impl_->mutex);
    Database& db = *impl_->db;
    Transaction transaction(db);
    Statement update(db.Handle(), "UPDATE watch_alerts SET seen = 1 WHERE id = ?1 AND seen = 0");
    int changed = 0;
    for (const std::int64_t id : ids) {
        update.Bind(1, id).Run();
        changed += sqlite3_changes(db.Handle());
    }
    transaction.Commit();
    return changed;
}

std::optional<std::int64_t> WatchStore::LastDigest() {
    const std::lock_guard lock(impl_->mutex);
    Statement query(impl_->db->Handle(), "SELECT value FROM watch_values WHERE name = ?1");
    query.BindText(1, kLastDigest);
    std::optional<std::int64_t> time;
    // Nothing when no digest time was ever stored.
    query.ForEachRow([&](Statement& q) { time = TimeIn(q.Int(0)); });
    return time;
}

void WatchStore::SetLastDigest(std::int64_t time) {
    const std::lock_guard lock(impl_->mutex);
    // INSERT OR REPLACE keeps a single row for the name, overwriting the earlier time.
    Statement(impl_->db->Handle(), "INSERT OR REPLACE INTO watch_values(name, value) VALUES(?1, ?2)")
        .BindText(1, kLastDigest)
        .Bind(2, TimeIn(time))
        .Run();
}

}  // namespace vantrel::watch
