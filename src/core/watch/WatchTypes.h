// What the watch list holds: the watched shops with their schedules and alert rules, and the alerts their runs
// brought. Texts are GBK bytes (titles, cells, messages); shop keys are "http://" + host (ShopKeyOf); times are
// Unix seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::watch {

// When a shop falls due: every N hours (1..168) after its last run, or daily at HH:MM local time.
struct Schedule {
    enum class Kind { EveryHours, DailyAt } kind = Kind::EveryHours;
    int hours = 24;       // EveryHours: 1..168
    int minuteOfDay = 0;  // DailyAt: 0..1439 (HH * 60 + MM)
    bool operator==(const Schedule&) const = default;
};

// "24h", "3h" (also "1d"/"7d" as whole days) → EveryHours; nothing for anything else or out of range.
std::optional<Schedule> ParseEvery(std::string_view text);
// "08:30", "8:30", "23:59" → DailyAt; nothing for anything else.
std::optional<Schedule> ParseAt(std::string_view text);
// "每 24 小时" / "每天 08:30" (UTF-8, for the window and the CLI's list).
std::string ScheduleText(const Schedule& schedule);

// The alert rules of a shop. A percentage of 0 (or less) turns its rule off.
struct AlertRules {
    bool newItems = true;
    bool removedItems = true;
    double priceDropPercent = 5;   // sale price down by at least this much
    double priceRisePercent = 10;  // sale price up by at least this much
    double dealsUpPercent = 50;    // 30-day deals up by at least this much ...
    int dealsUpMin = 10;           // ... and by at least this many deals
    bool titleChanged = true;
    bool runFailed = true;  // the run failed or met a login or security check (once per failing streak)
    bool operator==(const AlertRules&) const = default;
};

enum class RunResult { None, Finished, Failed, LoginNeeded, Skipped };
// "none", "finished", "failed", "login", "skipped" (stored and printed by the CLI).
std::string_view RunResultName(RunResult result);

// Failed runs in a row are counted up to this (the back-off stops growing long before).
inline constexpr int kMaxFailures = 10000;

struct WatchedShop {
    std::string shopKey;  // "http://" + host
    Schedule schedule;
    AlertRules rules;
    bool enabled = true;  // false: paused
    std::int64_t addedAt = 0;
    std::optional<std::int64_t> lastRun;    // the history's run id of its latest watch run
    std::optional<std::int64_t> lastRunAt;  // when that run started
    RunResult lastResult = RunResult::None;
    std::string lastMessage;  // the latest run's end text or failure (GBK)
    int failures = 0;         // failed runs in a row (the back-off)
    std::int64_t nextDue = 0;
    int unseenAlerts = 0;  // filled by WatchStore::Shops
};

enum class AlertKind { NewItem, RemovedItem, PriceDown, PriceUp, DealsUp, TitleChanged, RunFailed, LoginNeeded };
// "new", "removed", "price_down", "price_up", "deals_up", "title", "failed", "login".
std::string_view AlertKindName(AlertKind kind);
std::optional<AlertKind> AlertKindFromName(std::string_view name);
// "上新", "下架", "降价", "涨价", "销量大涨", "标题变更", "运行失败", "需要登录" (UTF-8).
std::string_view AlertKindLabel(AlertKind kind);

struct Alert {
    std::int64_t id = 0;  // given by the store
    std::string shopKey;
    std::optional<std::int64_t> run;  // the run that brought it (none for a run that never started recording)
    std::string itemId;               // empty for RunFailed / LoginNeeded
    AlertKind kind = AlertKind::NewItem;
    std::string before;  // the cell before (GBK); empty for a new item
    std::string after;   // the cell after, or the failure text
    std::string title;   // the item's title (GBK), for the digest and the window
    std::string link;    // the item's address (GBK), may be empty
    std::int64_t time = 0;
    bool seen = false;
};

}  // namespace vantrel::watch
