// The shop history: every run of a shop kept in one SQLite file ("history.sqlite3" in the data folder), so that
// runs can be listed, compared and continued after an interruption.
//
// Texts (cells, item lines, status texts, titles) are GBK bytes stored byte-exact. Times are Unix seconds.
// Every method is safe to call from any thread (one lock per store); several stores, in this or other
// processes, may use the same file at the same time (WAL, busy timeout). Failures throw SqliteError.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/ResultTable.h"
#include "core/crawl/ShopAddress.h"

namespace vantrel::history {

class Database;
class Statement;
namespace compact {
class RowStore;
}

// How a run ended. A run is recorded as Interrupted from its start until it ends, so a killed process leaves
// that behind.
enum class RunOutcome { Finished, Failed, Interrupted };

// "finished", "failed", "interrupted" (the command line prints these).
std::string_view OutcomeName(RunOutcome outcome);

struct RunSummary {
    std::int64_t id = 0;
    std::string shopAddress;  // "http://" + host, as the run used it
    ShopKind kind = ShopKind::None;
    std::int64_t startedAt = 0;
    std::optional<std::int64_t> endedAt;  // none while running, and after a killed process
    RunOutcome outcome = RunOutcome::Interrupted;
    std::string statusText;  // the run's last status text (GBK)
    std::string programVersion;
    int rowCount = 0;              // rows recorded
    int itemCount = 0;             // lines of the item list (0 until the analysis started)
    std::int64_t rowsVersion = 0;  // changes whenever the run's rows or item list change
};

// Figures a reader worked out from a run's rows, kept beside the run under a name of the reader's so that the
// next reading need not decode the run again. They hold for the rows version they were worked out from.
struct KeptFigures {
    std::int64_t run = 0;
    std::int64_t rowsVersion = 0;
    std::string data;
};

// One recorded row: its number in the table (1-based) and its 15 cells.
struct StoredRow {
    int number = 0;
    ItemRecord cells;
};

// One run's figures of an item, for its trend over the shop's runs.
struct TrendPoint {
    std::int64_t run = 0;
    std::int64_t startedAt = 0;
    std::optional<double> salePrice;
    std::optional<double> deals30d;
};

// The number a price or counter cell holds: a plain decimal number ("12", "12.50", "-3"); nothing for "-", a
// price range, an empty cell or any other text.
std::optional<double> CellNumber(std::string_view cell);

class HistoryStore {
public:
    // The schema this program writes (PRAGMA user_version); older files are migrated when opened.
    static constexpr int kSchemaVersion = 4;

    // Record: opens (or creates) the file for recording. Read: opens it for reading only, so that a read-only
    // folder or a full disk still shows the runs (a file of an older version is brought up to date first, which
    // needs writing). Throws SqliteError when it cannot be opened or is not a history file.
    enum class Access { Record, Read };
    explicit HistoryStore(const std::filesystem::path& file, Access access = Access::Record);
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    static std::filesystem::path FileIn(const std::filesystem::path& dataFolder) {
        return dataFolder / "history.sqlite3";
    }

    // Opened for reading as an unchanging file (the folder lets no reader's shared memory be made) while a WAL
    // file is there: the latest changes may be missing.
    bool MissesRecentChanges() const;

    // How long a write waits for another program's write lock (default 5 s).
    void SetBusyTimeout(std::chrono::milliseconds timeout);

    // ---- recording ----
    // A new run of the shop, recorded as interrupted with no end time; returns its id.
    std::int64_t BeginRun(std::string_view shopAddress, std::int64_t startedAt, std::string_view programVersion);
    // The run's item list, in order (replaces any earlier one).
    void SetItems(std::int64_t run, const std::vector<std::string>& lines);
    // Rows of the run, in one transaction; a row number already recorded is replaced.
    void AppendRows(std::int64_t run, const std::vector<StoredRow>& rows);
    void EndRun(std::int64_t run, RunOutcome outcome, std::string_view statusText, std::int64_t endedAt);
    // A run taken up again: interrupted, no end time, the rows from firstDropped on deleted.
    void ReopenRun(std::int64_t run, int firstDropped);
    // Removes a run with its item list and rows (a run stopped before it had an item list: nothing to keep).
    void DropRun(std::int64_t run);
    // The report title last seen for the shop (GBK).
    void SetShopTitle(std::string_view shopAddress, std::string_view title);

    // ---- reading ----
    // Runs, newest first: all of them, or those of one shop.
    std::vector<RunSummary> Runs(std::optional<std::string_view> shopAddress = std::nullopt);
    std::optional<RunSummary> Run(std::int64_t run);
    std::vector<std::string> Items(std::int64_t run);
    std::vector<StoredRow> Rows(std::int64_t run);
    // The rows as the result table held them (row numbers 1..n; a missing row number stays an empty row).
    ResultTable Table(std::int64_t run);
    std::string ShopTitle(std::string_view shopAddress);
    // The item's sale price and 30-day deals in every finished run of the shop, oldest first.
    std::vector<TrendPoint> ItemTrend(std::string_view shopAddress, std::string_view itemId);
    // The tables of the shop's runs that `wanted` accepts, oldest first, one at a time; only the given columns
    // are filled (the sequence cell always). Cheaper than Table per run: each run is decoded once, and a run not
    // wanted only when another one is stored against it.
    void ForEachTable(std::string_view shopAddress, const std::function<bool(const RunSummary&)>& wanted,
                      const std::function<void(const RunSummary&, const ResultTable&)>& visit,
                      const std::vector<int>& columns);

    // The figures kept under `name` for the shop's runs whose rows are still as they were then.
    std::vector<KeptFigures> Kept(std::string_view shopAddress, std::string_view name);
    // Keeps figures under `name` (replacing earlier ones of the same runs); those of a run whose rows changed
    // meanwhile are kept too but never given back. A store opened for reading writes them through a connection of
    // its own when the file can be written (the reading commands keep their figures for the next reading).
    void Keep(std::string_view name, const std::vector<KeptFigures>& figures);

    // ---- pruning ----
    // Deletes the runs (of one shop, or of all) that started more than keepDays days before now (Unix seconds)
    // and have an end time; a run without one may still be recorded and is never touched. Returns how many.
    int Prune(std::optional<std::string_view> shopAddress, int keepDays, std::int64_t now);

private:
    struct Statements;
    std::int64_t ShopId(std::string_view shopAddress);
    RunSummary SummaryFrom(Statement& statement);

    std::mutex mutex_;
    std::filesystem::path file_;
    bool immutable_ = false;
    bool readOnly_ = false;  // opened with Access::Read
    std::unique_ptr<Database> db_;
    std::unique_ptr<Statements> st_;
    std::unique_ptr<compact::RowStore> rows_;
};

// Test seam: called inside the schema migration after each run's rows were moved to the compact tables.
void SetMigrationStepHookForTest(std::function<void(std::int64_t run)> hook);

// What opening the history for a run gave: the store, or none; and a message for the user (GBK) when the
// history cannot be used or a bad file was moved aside.
struct OpenedHistory {
    std::unique_ptr<HistoryStore> store;
    std::string message;
};

// Opens the history in the data folder for recording. A file that is not a history file (corrupt, or another
// program's) is renamed to "history.sqlite3.bad-<YYYYMMDD-hhmmss>" (never deleted) and a new one is started; a
// file of a newer program version, a read-only folder or any other failure gives no store. Never throws.
OpenedHistory OpenHistory(const std::filesystem::path& dataFolder);

// Renames a bad history file (and its journal files) to "<name>.bad-<YYYYMMDD-hhmmss>" (with a counter when that
// name is taken); never deletes. The new path of the main file, or nothing when it could not be moved.
std::optional<std::filesystem::path> MoveAside(const std::filesystem::path& file);

class SqliteError;
// Damage inside the file (SQLITE_CORRUPT, SQLITE_NOTADB), as opposed to a failure of the moment.
bool IsDamage(const SqliteError& error);

// Why the file cannot be used (UTF-8): SQLite's text, "磁盘已满" first when the disk is full, and the path.
std::string FailureReason(const SqliteError& error, const std::filesystem::path& file);

// The user's message (GBK) for a history file found damaged during a run: which file, why, where it was moved.
std::string DamagedFileText(const std::filesystem::path& file, std::string_view reason,
                            const std::optional<std::filesystem::path>& moved);

// Tests only: called when a file's version has been read and its schema has not, to stand for another process
// that creates the history at that moment. Empty: nothing.
void SetBetweenFileChecksHook(std::function<void()> hook);

// The user's message for a history failure (GBK): why (UTF-8: SQLite's text, a path) and that the run goes on
// without history.
std::string HistoryProblemText(std::string_view reason);

// The user's message (GBK) for a shop whose run another process records now (shopKey: "http://" + host, GBK).
std::string ShopLiveText(std::string_view shopKey);

}  // namespace vantrel::history
