// The watch list and its alerts, kept in the shop history's file (history.sqlite3) beside the runs.
//
// Every method is safe from any thread; several stores in this or other processes may use the file at once.
// Failures throw history::SqliteError (a damaged file, a read-only folder, a full disk): callers say so and go on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/history/HistoryStore.h"
#include "core/watch/WatchTypes.h"

namespace vantrel::watch {

struct AlertFilter {
    std::optional<std::string> shopKey;
    std::optional<AlertKind> kind;
    bool unseenOnly = false;
    std::optional<std::int64_t> since;  // alerts at or after this time
    int limit = 10000;                  // newest first, at most this many
};

class WatchStore {
public:
    // Opens history.sqlite3 in the data folder (created and brought up to date when recording; Read opens it
    // for reading only: list and alerts on a read-only folder).
    explicit WatchStore(const std::filesystem::path& dataFolder,
                        history::HistoryStore::Access access = history::HistoryStore::Access::Record);
    ~WatchStore();
    WatchStore(const WatchStore&) = delete;
    WatchStore& operator=(const WatchStore&) = delete;

    // Adds the shop, or updates its schedule and rules when it is watched already (its runs and alerts stay).
    // A new shop is due at once. Returns true when it was added, false when updated.
    bool Watch(std::string_view shopKey, const Schedule& schedule, const AlertRules& rules, std::int64_t now);
    bool Unwatch(std::string_view shopKey);                   // false when it was not watched; its alerts go too
    bool SetEnabled(std::string_view shopKey, bool enabled);  // false when it was not watched
    std::vector<WatchedShop> Shops();                         // in the order they were added, unseen counts filled
    std::optional<WatchedShop> Shop(std::string_view shopKey);

    // After a watch run of the shop: its outcome, the back-off and the next due time, in one transaction with
    // the alerts the run brought. Returns the alerts with their ids.
    std::vector<Alert> RecordRun(const WatchedShop& updated, std::vector<Alert> alerts);

    std::vector<Alert> Alerts(const AlertFilter& filter);
    // Marks the alerts as seen (all that the filter selects, or the given ids); returns how many changed.
    int MarkSeen(const AlertFilter& filter);
    int MarkSeen(const std::vector<std::int64_t>& ids);

    // The time of the last digest (none before the first).
    std::optional<std::int64_t> LastDigest();
    void SetLastDigest(std::int64_t time);

    // The shop history in the same file (runs, tables, titles).
    history::HistoryStore& History();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel::watch
