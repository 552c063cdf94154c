/*
 * Opens, checks, upgrades and serves the SQLite history of shop analysis runs. A file is used only
 * after CheckOwnFile has compared its schema with one built in memory from the same schema steps.
 * Migrate then brings an older file up to the current version step by step, inside one write
 * transaction. Most HistoryStore methods take mutex_ and a Transaction or ReadTransaction, so that
 * several statements see or change one state of the file. Run rows and item lists go through
 * compact::RowStore, while runs, shops and kept figures go through the prepared Statements.
 * OpenHistory turns open failures into GBK messages, and a damaged or foreign file is renamed
 * aside so that a new one can be started.
 */
#include "core/history/HistoryStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <ctime>
#include <functional>
#include <limits>
#include <map>

#include "core/history/CompactRows.h"
#include "core/history/Sqlite.h"
#include "core/text/Encoding.h"

namespace vantrel::history {
namespace {

// The schema, one step per version: step k turns a version k-1 file into a version k file.
// Version 1: shops, runs and their rows' cells.
constexpr const char* kSchemaV1 = R"sql(
CREATE TABLE shops(
    id INTEGER PRIMARY KEY,
    address TEXT NOT NULL UNIQUE,
    kind TEXT NOT NULL,
    last_title BLOB);
CREATE TABLE runs(
    id INTEGER PRIMARY KEY,
    shop_id INTEGER NOT NULL REFERENCES shops(id),
    started_at INTEGER NOT NULL,
    ended_at INTEGER,
    outcome TEXT NOT NULL,
    status_text BLOB NOT NULL DEFAULT x'',
    program_version TEXT NOT NULL);
CREATE TABLE rows(
    run_id INTEGER NOT NULL REFERENCES runs(id),
    row_no INTEGER NOT NULL,
    item_id BLOB NOT NULL,
    c0 BLOB, c1 BLOB, c2 BLOB, c3 BLOB, c4 BLOB, c5 BLOB, c6 BLOB, c7 BLOB,
    c8 BLOB, c9 BLOB, c10 BLOB, c11 BLOB, c12 BLOB, c13 BLOB, c14 BLOB,
    PRIMARY KEY(run_id, row_no)) WITHOUT ROWID;
)sql";

// Version 2: the item list of a run (so that an interrupted run can be continued), the numbers of the price and
// counter cells (filled for the rows already there), lookups by shop and by item.
constexpr const char* kSchemaV2 = R"sql(
CREATE TABLE run_items(
    run_id INTEGER NOT NULL REFERENCES runs(id),
    line_no INTEGER NOT NULL,
    line BLOB NOT NULL,
    PRIMARY KEY(run_id, line_no)) WITHOUT ROWID;
ALTER TABLE rows ADD COLUMN list_price REAL;
ALTER TABLE rows ADD COLUMN sale_price REAL;
ALTER TABLE rows ADD COLUMN lowest_price REAL;
ALTER TABLE rows ADD COLUMN favourites INTEGER;
ALTER TABLE rows ADD COLUMN deals_30d INTEGER;
ALTER TABLE rows ADD COLUMN receipts_30d INTEGER;
ALTER TABLE rows ADD COLUMN reviews INTEGER;
CREATE INDEX runs_by_shop ON runs(shop_id, id);
CREATE INDEX rows_by_item ON rows(item_id);
)sql";

// Version 4: the watch list (core/watch): the watched shops with their schedule, rules and the state of their
// latest watch run; the alerts their runs brought; small named values (the time of the last digest). Texts are
// BLOBs (GBK bytes). An alert keeps its run's id as a plain number: pruning a run leaves its alerts as they are.
constexpr const char* kSchemaV4 = R"sql(
CREATE TABLE watched_shops(
    id INTEGER PRIMARY KEY,
    shop_key BLOB NOT NULL UNIQUE,
    schedule_kind TEXT NOT NULL,
    schedule_value INTEGER NOT NULL,
    new_items INTEGER NOT NULL,
    removed_items INTEGER NOT NULL,
    price_drop REAL NOT NULL,
    price_rise REAL NOT NULL,
    deals_up REAL NOT NULL,
    deals_up_min INTEGER NOT NULL,
    title_changed INTEGER NOT NULL,
    run_failed INTEGER NOT NULL,
    enabled INTEGER NOT NULL,
    added_at INTEGER NOT NULL,
    last_run INTEGER,
    last_run_at INTEGER,
    last_result TEXT NOT NULL DEFAULT 'none',
    last_message BLOB NOT NULL DEFAULT x'',
    failures INTEGER NOT NULL DEFAULT 0,
    next_due INTEGER NOT NULL);
CREATE TABLE watch_alerts(
    id INTEGER PRIMARY KEY,
    shop_key BLOB NOT NULL,
    run_id INTEGER,
    item_id BLOB NOT NULL,
    kind TEXT NOT NULL,
    before BLOB NOT NULL,
    after BLOB NOT NULL,
    title BLOB NOT NULL,
    link BLOB NOT NULL,
    time INTEGER NOT NULL,
    seen INTEGER NOT NULL DEFAULT 0);
CREATE INDEX watch_alerts_by_shop ON watch_alerts(shop_key, time, id);
CREATE INDEX watch_alerts_unseen ON watch_alerts(seen, shop_key);
CREATE TABLE watch_values(
    name TEXT PRIMARY KEY,
    value INTEGER NOT NULL) WITHOUT ROWID;
)sql";

// Version 3 keeps the rows and item lists compact (CompactRows.h): the version 2 rows and item lists are
// written into the new tables run by run, then their tables dropped.
std::function<void(std::int64_t)>& MigrationStepHook() {
    // Empty unless SetMigrationStepHookForTest sets it; MigrateRowsToCompact calls it once after
    // each run has been moved.
    static std::function<void(std::int64_t)> hook;
    return hook;
}

// Shared head of the `runs` and `run` queries: the column order is the one SummaryFrom reads by
// index 0..10, and the trailing space lets a WHERE clause be appended directly.
constexpr const char* kRunColumns = R"sql(
SELECT r.id, s.address, s.kind, r.started_at, r.ended_at, r.outcome, r.status_text, r.program_version,
       r.row_count, r.item_count, r.rev
FROM runs r JOIN shops s ON s.id = r.shop_id )sql";

// A file of a later version: left as it is, used by no one here.
class NewerFileError : public SqliteError {
public:
    // Carries SQLITE_CANTOPEN rather than a damage code, so IsDamage is false for it and such a
    // file is never moved aside.
    explicit NewerFileError(std::int64_t version)
        : SqliteError(SQLITE_CANTOPEN,
                      "history file of a newer program version (schema " + std::to_string(version) + ")") {}
};

// The file is a database but not ours: another program's tables.
class ForeignFileError : public SqliteError {
public:
    // SQLITE_NOTADB makes IsDamage true, so OpenHistory renames a foreign file aside and starts a
    // new one.
    ForeignFileError() : SqliteError(SQLITE_NOTADB, "not a Vantrel history file") {}
};

// The text stored in shops.kind; KindFrom reads it back, and any text it does not know becomes
// None.
std::string_view KindName(ShopKind kind) {
    switch (kind) {
        case ShopKind::Taobao:
            return "taobao";
        case ShopKind::Tmall:
            return "tmall";
        case ShopKind::None:
            break;
    }
    return "none";
}

ShopKind KindFrom(std::string_view name) {
    if (name == "taobao") {
        return ShopKind::Taobao;
    }
    return name == "tmall" ? ShopKind::Tmall : ShopKind::None;
}

// Only "finished" and "failed" are recognised; every other text, including the 'interrupted' that
// insertRun stores, reads as Interrupted.
RunOutcome OutcomeFrom(std::string_view name) {
    if (name == "finished") {
        return RunOutcome::Finished;
    }
    return name == "failed" ? RunOutcome::Failed : RunOutcome::Interrupted;
}

// Used by Migrate after the rows have been moved, and by ApplySchemaStep so that the expected
// version 3 schema lacks these tables too.
constexpr const char* kDropVersion2Rows = "DROP TABLE rows; DROP TABLE run_items";

// Runs inside Migrate's transaction. The compact tables are created first so that the RowStore's
// statements can be prepared against them.
void MigrateRowsToCompact(Database& db) {
    db.Execute(compact::RowStore::SchemaSql());
    compact::RowStore store(db);
    Statement runs(db.Handle(), "SELECT id FROM runs ORDER BY id");
    Statement items(db.Handle(), "SELECT line FROM run_items WHERE run_id = ?1 ORDER BY line_no");
    Statement rows(db.Handle(),
                   "SELECT row_no, c0, c1, c2, c3, c4, c5, c6, c7, c8, c9, c10, c11, c12, c13, c14 FROM rows "
                   "WHERE run_id = ?1 ORDER BY row_no");
    // The ids are collected before any writing, so the runs query has finished before the store
    // writes. Ascending order means any earlier run that a run could be stored against has already
    // been moved.
    std::vector<std::int64_t> ids;
    runs.ForEachRow([&](Statement& q) { ids.push_back(q.Int(0)); });
    for (const std::int64_t run : ids) {
        std::vector<std::string> lines;
        items.Bind(1, run);
        items.ForEachRow([&](Statement& q) { lines.push_back(q.Bytes(0)); });
        // A run with no lines or no rows gets no compact records for them.
        if (!lines.empty()) {
            store.SetItems(run, lines);
        }
        std::vector<StoredRow> stored;
        rows.Bind(1, run);
        // row_no becomes the row number, and columns c0..c14 fill cells by index (query column 1 +
        // c).
        rows.ForEachRow([&](Statement& q) {
            StoredRow row;
            row.number = static_cast<int>(q.Int(0));
            for (int c = 0; c < kColumnCount; ++c) {
                row.cells[static_cast<std::size_t>(c)] = q.Bytes(1 + c);
            }
            stored.push_back(std::move(row));
        });
        if (!stored.empty()) {
            store.AppendRows(run, stored);
        }
        // Called after each run's writes, inside the still-open transaction.
        if (MigrationStepHook()) {
            MigrationStepHook()(run);
        }
    }
    // Dropped only after every run has been moved; the file then has the version 3 tables.
    db.Execute(kDropVersion2Rows);
}

// The schema steps a file of the given version has been through: version 3 is version 2 with the compact tables
// in place of rows and run_items (MigrateRowsToCompact moves the rows between them); version 4 adds the watch
// list. Index k: the step from version k to k + 1 (nullptr: the compact step).
constexpr std::array<const char*, 4> kSchemaSteps = {kSchemaV1, kSchemaV2, nullptr, kSchemaV4};
// One step per version, so OwnSchema(v) is the result of applying the first v steps.
static_assert(kSchemaSteps.size() == HistoryStore::kSchemaVersion);
// The null step here only creates the compact tables and drops the old ones, without moving rows.
// In this file it is called only by OwnSchema, to build the expected schemas in an empty in-memory
// database.
void ApplySchemaStep(Database& db, std::size_t step) {
    if (kSchemaSteps[step] != nullptr) {
        db.Execute(kSchemaSteps[step]);
    } else {
        db.Execute(compact::RowStore::SchemaSql());
        db.Execute(kDropVersion2Rows);
    }
}

// More entries than this in a file's schema: not ours, whatever else it holds.
constexpr int kMaxSchemaEntries = 64;

// A file's tables and indexes, and each table's columns, one "type name [column]" text per entry in sorted order;
// SQLite's own entries (automatic indexes, statistics) are left out. Nothing when there are too many to be ours.
std::optional<std::vector<std::string>> SchemaOf(Database& db) {
    // `tables` collects the table names for the column pass below; `entries` gathers every entry
    // to be compared.
    std::vector<std::string> entries;
    std::vector<std::string> tables;
    Statement master(db.Handle(),
                     "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
                     "ORDER BY type, name LIMIT ?1");
    // Asking for one row more than the cap shows that the cap was passed without reading the whole
    // schema: 65 rows gives nullopt.
    master.Bind(1, std::int64_t{kMaxSchemaEntries + 1});
    master.ForEachRow([&](Statement& q) {
        entries.push_back(q.Bytes(0) + ' ' + q.Bytes(1));
        if (q.Bytes(0) == "table") {
            tables.push_back(q.Bytes(1));
        }
    });
    if (entries.size() > static_cast<std::size_t>(kMaxSchemaEntries)) {
        return std::nullopt;
    }
    // Each table's column list is capped the same way, so one wide table adds at most 65 entries
    // to compare.
    Statement columns(db.Handle(), "SELECT name FROM pragma_table_info(?1) LIMIT ?2");
    for (const std::string& table : tables) {
        columns.BindText(1, table).Bind(2, std::int64_t{kMaxSchemaEntries + 1});
        columns.ForEachRow([&](Statement& q) { entries.push_back("column " + table + ' ' + q.Bytes(0)); });
    }
    // Sorting makes the comparison with OwnSchema independent of query order, and lets
    // CheckOwnFile use binary_search.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// The schema this program gives a file of the version (1..kSchemaVersion), made once in memory from the steps.
const std::vector<std::string>& OwnSchema(std::int64_t version) {
    // Built on the first call only. made[v] is the cumulative schema after steps 0..v, that is, of
    // version v + 1.
    static const auto schemas = [] {
        std::array<std::vector<std::string>, HistoryStore::kSchemaVersion> made;
        Database memory(":memory:");
        for (std::size_t v = 0; v < made.size(); ++v) {
            ApplySchemaStep(memory, v);
            // The schema of a version made by these steps is taken without checking for nullopt.
            made[v] = *SchemaOf(memory);
        }
        return made;
    }();
    // Version 1 maps to index 0; callers pass only 1..kSchemaVersion, which CheckOwnFile ensures
    // before calling.
    return schemas[static_cast<std::size_t>(version - 1)];
}

// Empty unless SetBetweenFileChecksHook sets it; CheckOwnFile calls it between reading the version
// and reading the schema.
std::function<void()>& BetweenFileChecks() {
    static std::function<void()> hook;
    return hook;
}

// A read of several statements that sees one state of the file (another process may write meanwhile); inside a
// transaction already begun it adds nothing. Ended whichever way it is left.
struct ReadTransaction {
    Database& db;
    bool begun = false;
    // Autocommit mode means no transaction is open on this connection; only then is BEGIN issued
    // and a COMMIT owed.
    explicit ReadTransaction(Database& d) : db(d), begun(sqlite3_get_autocommit(d.Handle()) != 0) {
        if (begun) {
            db.Execute("BEGIN");
        }
    }
    ~ReadTransaction() {
        if (begun) {
            // Called directly with its result ignored so that the destructor never throws; a read
            // has no changes to lose.
            sqlite3_exec(db.Handle(), "COMMIT", nullptr, nullptr, nullptr);
        }
    }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;
};

// Throws for a file of a later version or another program's database; returns the file's version. The version
// and the schema are read in one transaction: another process creating the history meanwhile must not make a
// new file look like version 0 with tables.
std::int64_t CheckOwnFile(Database& db) {
    // Holds the version and the schema to one snapshot; the hook below can let another connection
    // write in between without that write being seen.
    const ReadTransaction transaction(db);
    const std::int64_t version = db.IntegerOf("PRAGMA user_version");
    if (BetweenFileChecks()) {
        BetweenFileChecks()();
    }
    // Too many entries means a foreign file, whatever its version says.
    const auto schema = SchemaOf(db);
    if (!schema) {
        throw ForeignFileError();
    }
    // For example, user_version 9 with tables runs and shops gives NewerFileError, while
    // user_version 9 with only a table "notes" gives ForeignFileError.
    if (version > HistoryStore::kSchemaVersion) {
        // A later version of this program keeps its runs in these tables; another program's file need not.
        const bool ours = schema->empty() || (std::binary_search(schema->begin(), schema->end(), "table runs") &&
                                              std::binary_search(schema->begin(), schema->end(), "table shops"));
        if (!ours) {
            throw ForeignFileError();
        }
        throw NewerFileError(version);
    }
    // Version 0 with no entries is a new, empty file. Version 0 with tables, or a versioned file
    // differing by even one index or column from this program's schema of that version, is
    // refused.
    if (version < 0 || (version == 0 && !schema->empty()) || (version > 0 && *schema != OwnSchema(version))) {
        throw ForeignFileError();
    }
    return version;
}

// Fast path without the write lock: a current file needs no transaction.
void Migrate(Database& db) {
    if (CheckOwnFile(db) == HistoryStore::kSchemaVersion) {
        return;
    }
    Transaction transaction(db);
    // Read again under the write lock: another program may have migrated the file meanwhile.
    const std::int64_t current = CheckOwnFile(db);
    if (current < 1) {
        db.Execute(kSchemaSteps[0]);
    }
    if (current < 2) {
        db.Execute(kSchemaSteps[1]);
        // Fills the new numeric columns from the text cells c2..c8 of every existing row.
        Statement read(db.Handle(), "SELECT run_id, row_no, c2, c3, c4, c5, c6, c7, c8 FROM rows");
        Statement write(db.Handle(),
                        "UPDATE rows SET list_price = ?3, sale_price = ?4, lowest_price = ?5, favourites = ?6, "
                        "deals_30d = ?7, receipts_30d = ?8, reviews = ?9 WHERE run_id = ?1 AND row_no = ?2");
        while (read.Step()) {
            write.Bind(1, read.Int(0)).Bind(2, read.Int(1));
            // The seven cells c2..c8 bind to ?3..?9 in order, so c2 becomes list_price and c8
            // becomes reviews.
            for (int k = 0; k < 7; ++k) {
                write.Bind(3 + k, CellNumber(read.Bytes(2 + k)));
            }
            write.Run();
        }
    }
    if (current < 3) {
        MigrateRowsToCompact(db);
    }
    if (current < 4) {
        db.Execute(kSchemaSteps[3]);
    }
    static_assert(HistoryStore::kSchemaVersion == 4);
    // Set in the same transaction as the steps, so the version and the tables are committed
    // together.
    db.Execute("PRAGMA user_version = 4");
    transaction.Commit();
}

// Local time as four-digit year, month and day, a dash, then hours, minutes and seconds (15
// characters); localtime_r is the POSIX thread-safe form.
std::string Timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &local);
    return buffer;
}

}  // namespace

// The target name is the file name plus ".bad-" and the time. If that exists, "-2", "-3" and so on
// are appended until a free name is found. A failed rename of the main file returns nullopt.
std::optional<std::filesystem::path> MoveAside(const std::filesystem::path& file) {
    std::error_code error;
    const std::string base = file.string() + ".bad-" + Timestamp();
    std::filesystem::path target = base;
    for (int n = 2; std::filesystem::exists(target, error); ++n) {
        target = base + "-" + std::to_string(n);
    }
    std::filesystem::rename(file, target, error);
    if (error) {
        return std::nullopt;
    }
    // The WAL and shared-memory files follow under the same new name, so a new history file never
    // picks up the old journal. Errors in these renames are not reported.
    for (const char* journal : {"-wal", "-shm"}) {
        const std::filesystem::path from = file.string() + journal;
        if (std::filesystem::exists(from, error)) {
            std::filesystem::rename(from, target.string() + journal, error);
        }
    }
    return target;
}

// The text stored in runs.outcome, which OutcomeFrom reads back.
std::string_view OutcomeName(RunOutcome outcome) {
    switch (outcome) {
        case RunOutcome::Finished:
            return "finished";
        case RunOutcome::Failed:
            return "failed";
        case RunOutcome::Interrupted:
            break;
    }
    return "interrupted";
}

// Examples: "12.5" gives 12.5 and "-3" gives -3, while ".5", "5.", "1.2.3", "-", "" and "+1" give
// none. The from_chars check also rejects values that parse but overflow.
std::optional<double> CellNumber(std::string_view cell) {
    // Digits with at most one point between digits, after an optional minus: nothing else is a number here.
    std::size_t i = !cell.empty() && cell[0] == '-' ? 1 : 0;
    std::size_t digits = 0;
    std::size_t points = 0;
    bool digitAfterPoint = true;
    for (; i < cell.size(); ++i) {
        const char c = cell[i];
        if (c >= '0' && c <= '9') {
            ++digits;
            digitAfterPoint = true;
        } else if (c == '.' && digits > 0 && points == 0) {
            ++points;
            digitAfterPoint = false;
        } else {
            return std::nullopt;
        }
    }
    if (digits == 0 || !digitAfterPoint) {
        return std::nullopt;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(cell.data(), cell.data() + cell.size(), value);
    if (error != std::errc() || end != cell.data() + cell.size()) {
        return std::nullopt;
    }
    return value;
}

struct HistoryStore::Statements {
    // Prepared once per connection and reused. insertShop does nothing on a duplicate address,
    // which lets ShopId insert-or-find. When `runs` has ?1 NULL it lists every shop's runs, newest
    // first. `kept` returns only figures whose rev matches the run's current rev. `keep` selects
    // from runs, so it writes nothing for a run id that no longer exists.
    explicit Statements(sqlite3* db)
        : insertShop(db, "INSERT INTO shops(address, kind) VALUES(?1, ?2) ON CONFLICT(address) DO NOTHING"),
          shopId(db, "SELECT id FROM shops WHERE address = ?1"),
          insertRun(
              db, "INSERT INTO runs(shop_id, started_at, outcome, program_version) VALUES(?1, ?2, 'interrupted', ?3)"),
          endRun(db, "UPDATE runs SET outcome = ?2, status_text = ?3, ended_at = ?4 WHERE id = ?1"),
          reopenRun(db, "UPDATE runs SET outcome = 'interrupted', status_text = x'', ended_at = NULL WHERE id = ?1"),
          setTitle(db, "UPDATE shops SET last_title = ?2 WHERE address = ?1"),
          title(db, "SELECT last_title FROM shops WHERE address = ?1"),
          runs(db, std::string(kRunColumns) + "WHERE ?1 IS NULL OR s.address = ?1 ORDER BY r.id DESC"),
          run(db, std::string(kRunColumns) + "WHERE r.id = ?1"),
          shopRuns(db,
                   "SELECT r.id, r.started_at, r.outcome FROM runs r JOIN shops s ON s.id = r.shop_id "
                   "WHERE s.address = ?1 ORDER BY r.id"),
          prunable(db,
                   "SELECT r.id FROM runs r JOIN shops s ON s.id = r.shop_id WHERE (?1 IS NULL OR s.address = ?1) "
                   "AND r.ended_at IS NOT NULL AND r.started_at < ?2 ORDER BY r.id"),
          dropRun(db, "DELETE FROM runs WHERE id = ?1"),
          kept(db,
               "SELECT f.run_id, f.rev, f.data FROM run_figures f JOIN runs r ON r.id = f.run_id "
               "JOIN shops s ON s.id = r.shop_id WHERE s.address = ?1 AND f.name = ?2 AND f.rev = r.rev "
               "ORDER BY f.run_id"),
          keep(db,
               "INSERT OR REPLACE INTO run_figures(run_id, name, rev, data) "
               "SELECT id, ?2, ?3, ?4 FROM runs WHERE id = ?1") {}

    Statement insertShop, shopId, insertRun, endRun, reopenRun, setTitle, title, runs, run, shopRuns, prunable, dropRun,
        kept, keep;
};

HistoryStore::HistoryStore(const std::filesystem::path& file, Access access) : file_(file) {
    // A read-only open is used only for a file already at the current version. Any other version
    // falls through to the writable open below, which creates or migrates the file.
    if (access == Access::Read) {
        std::int64_t version = 0;
        try {
            db_ = std::make_unique<Database>(file, OpenMode::ReadOnly);
            version = CheckOwnFile(*db_);
        } catch (const SqliteError& e) {
            // A WAL file's reader needs its shared memory; where none can be made the file is read as it is.
            if (e.Code() != SQLITE_CANTOPEN && e.Code() != SQLITE_READONLY) {
                throw;
            }
            db_ = std::make_unique<Database>(file, OpenMode::Immutable);
            version = CheckOwnFile(*db_);
            immutable_ = true;
        }
        if (version == kSchemaVersion) {
            st_ = std::make_unique<Statements>(db_->Handle());
            rows_ = std::make_unique<compact::RowStore>(*db_);
            readOnly_ = true;
            return;
        }
        // Clears the failed read-only state before the writable open.
        db_.reset();
        immutable_ = false;
    }
    db_ = std::make_unique<Database>(file);
    // Reading the version is the first access to the file: a file that is no database fails here. A file that
    // is not ours is refused before anything (the journal mode included) changes a byte of it.
    CheckOwnFile(*db_);
    // Journal mode and synchronous level are set only after the file has been accepted as ours;
    // foreign keys are a per-connection setting.
    db_->Execute("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON");
    Migrate(*db_);
    {
        // Recording writes: a file that can only be read (no write access, no shared memory file) fails here,
        // before anyone is told there is nothing to continue.
        const Transaction probe(*db_);
    }
    st_ = std::make_unique<Statements>(db_->Handle());
    rows_ = std::make_unique<compact::RowStore>(*db_);
}

void HistoryStore::SetBusyTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard lock(mutex_);
    // The duration is passed on as whole milliseconds in an int.
    db_->SetBusyTimeout(static_cast<int>(timeout.count()));
}

bool HistoryStore::MissesRecentChanges() const {
    std::error_code error;
    // True only for an immutable open with a non-empty -wal file beside it, whose commits that
    // reader cannot see. A size that cannot be read gives false.
    return immutable_ && std::filesystem::file_size(file_.string() + "-wal", error) > 0 && !error;
}

HistoryStore::~HistoryStore() = default;

// Takes no lock: it is called only by methods that already hold mutex_ and a transaction. Returns
// 0 when the select finds no row.
std::int64_t HistoryStore::ShopId(std::string_view shopAddress) {
    st_->insertShop.BindText(1, shopAddress).BindText(2, KindName(ShopKindOf(shopAddress))).Run();
    Statement& query = st_->shopId;
    query.BindText(1, shopAddress);
    const std::int64_t id = query.Step() ? query.Int(0) : 0;
    query.Reset();
    return id;
}

std::int64_t HistoryStore::BeginRun(std::string_view shopAddress, std::int64_t startedAt,
                                    std::string_view programVersion) {
    std::lock_guard lock(mutex_);
    Transaction transaction(*db_);
    const std::int64_t shop = ShopId(shopAddress);
    // The run starts as 'interrupted' with no ended_at, so a run that never reaches EndRun reads
    // back as interrupted.
    st_->insertRun.Bind(1, shop).Bind(2, startedAt).BindText(3, programVersion).Run();
    const std::int64_t id = db_->LastInsertId();
    transaction.Commit();
    return id;
}

void HistoryStore::SetItems(std::int64_t run, const std::vector<std::string>& lines) {
    std::lock_guard lock(mutex_);
    Transaction transaction(*db_);
    rows_->SetItems(run, lines);
    transaction.Commit();
}

void HistoryStore::AppendRows(std::int64_t run, const std::vector<StoredRow>& rows) {
    std::lock_guard lock(mutex_);
    Transaction transaction(*db_);
    rows_->AppendRows(run, rows);
    transaction.Commit();
}

void HistoryStore::EndRun(std::int64_t run, RunOutcome outcome, std::string_view statusText, std::int64_t endedAt) {
    std::lock_guard lock(mutex_);
    // One statement without an explicit transaction.
    st_->endRun.Bind(1, run).BindText(2, OutcomeName(outcome)).Bind(3, statusText).Bind(4, endedAt).Run();
}

void HistoryStore::ReopenRun(std::int64_t run, int firstDropped) {
    std::lock_guard lock(mutex_);
    Transaction transaction(*db_);
    // Setting the outcome back and dropping the rows from firstDropped on happen in one
    // transaction, so neither is seen without the other.
    st_->reopenRun.Bind(1, run).Run();
    rows_->DropRowsFrom(run, firstDropped);
    transaction.Commit();
}

void HistoryStore::DropRun(std::int64_t run) {
    std::lock_guard lock(mutex_);
    Transaction transaction(*db_);
    // The compact rows and item list go first, with runs stored against this one rewritten as
    // snapshots; only then is the runs row deleted.
    rows_->DeleteRuns({run});
    st_->dropRun.Bind(1, run).Run();
    transaction.Commit();
}

void HistoryStore::SetShopTitle(std::string_view shopAddress, std::string_view title) {
    std::lock_guard lock(mutex_);
    Transaction transaction(*db_);
    // Makes sure the shop row exists so that the UPDATE has a row to change.
    ShopId(shopAddress);
    st_->setTitle.BindText(1, shopAddress).Bind(2, title).Run();
    transaction.Commit();
}

// Reads a row in kRunColumns order. A NULL ended_at leaves endedAt unset, and rowsVersion takes
// r.rev, the value Kept compares with.
RunSummary HistoryStore::SummaryFrom(Statement& statement) {
    RunSummary s;
    s.id = statement.Int(0);
    s.shopAddress = statement.Bytes(1);
    s.kind = KindFrom(statement.Bytes(2));
    s.startedAt = statement.Int(3);
    if (!statement.IsNull(4)) {
        s.endedAt = statement.Int(4);
    }
    s.outcome = OutcomeFrom(statement.Bytes(5));
    s.statusText = statement.Bytes(6);
    s.programVersion = statement.Bytes(7);
    s.rowCount = static_cast<int>(statement.Int(8));
    s.itemCount = static_cast<int>(statement.Int(9));
    s.rowsVersion = statement.Int(10);
    return s;
}

std::vector<RunSummary> HistoryStore::Runs(std::optional<std::string_view> shopAddress) {
    std::lock_guard lock(mutex_);
    // Newest first; with no address every shop's runs are listed.
    Statement& query = st_->runs;
    if (shopAddress) {
        query.BindText(1, *shopAddress);
    }
    std::vector<RunSummary> runs;
    query.ForEachRow([&](Statement& q) { runs.push_back(SummaryFrom(q)); });
    return runs;
}

std::optional<RunSummary> HistoryStore::Run(std::int64_t run) {
    std::lock_guard lock(mutex_);
    Statement& query = st_->run;
    query.Bind(1, run);
    std::optional<RunSummary> summary;
    // Empty when no run has this id.
    query.ForEachRow([&](Statement& q) { summary = SummaryFrom(q); });
    return summary;
}

std::vector<std::string> HistoryStore::Items(std::int64_t run) {
    std::lock_guard lock(mutex_);
    ReadTransaction read(*db_);
    // Decodes only the item list.
    return rows_->Read(run, true, false)->items;
}

std::vector<StoredRow> HistoryStore::Rows(std::int64_t run) {
    std::lock_guard lock(mutex_);
    ReadTransaction read(*db_);
    // Only the rows are decoded. Each row's cell views are copied out through Cells, because the
    // views live only as long as `decoded`.
    const auto decoded = rows_->Read(run, false);
    std::vector<StoredRow> rows;
    rows.reserve(decoded->rows.size());
    for (const compact::Row& row : decoded->rows) {
        rows.push_back(StoredRow{row.number, decoded->Cells(row)});
    }
    return rows;
}

ResultTable HistoryStore::Table(std::int64_t run) {
    std::shared_ptr<const compact::DecodedRun> decoded;
    {
        std::lock_guard lock(mutex_);
        ReadTransaction read(*db_);
        // Decoding happens under the lock; the table is built after it is released, since the
        // shared pointer keeps the records the views point into alive.
        decoded = rows_->Read(run, false);
    }
    ResultTable table;
    for (const compact::Row& row : decoded->rows) {
        // Gaps in the row numbers become empty rows, so table row r holds row number r + 1: rows 1
        // and 4 give empty rows at indexes 1 and 2.
        while (table.RowCount() < row.number - 1) {
            table.AppendRow({});
        }
        const int r = table.AppendRow(row.seq);
        // Starts at column 1, because AppendRow has already taken the sequence text.
        for (int c = 1; c < kColumnCount; ++c) {
            table.SetCell(r, c, std::string(row.cells[static_cast<std::size_t>(c)]));
        }
    }
    return table;
}

std::string HistoryStore::ShopTitle(std::string_view shopAddress) {
    std::lock_guard lock(mutex_);
    Statement& query = st_->title;
    query.BindText(1, shopAddress);
    // Empty when the shop has no row.
    std::string title = query.Step() ? query.Bytes(0) : std::string();
    query.Reset();
    return title;
}

std::vector<TrendPoint> HistoryStore::ItemTrend(std::string_view shopAddress, std::string_view itemId) {
    std::lock_guard lock(mutex_);
    ReadTransaction read(*db_);
    std::vector<std::int64_t> ids;
    // Keyed by run id; `runs` gives each run's start time and whether it finished, and `ids` keeps
    // the ascending order RowStore needs.
    std::map<std::int64_t, std::pair<std::int64_t, bool>> runs;  // id -> start, finished
    Statement& query = st_->shopRuns;
    query.BindText(1, shopAddress);
    query.ForEachRow([&](Statement& q) {
        ids.push_back(q.Int(0));
        runs[q.Int(0)] = {q.Int(1), OutcomeFrom(q.Bytes(2)) == RunOutcome::Finished};
    });
    std::vector<TrendPoint> points;
    const auto add = [&](std::int64_t run, const compact::Row& row) {
        // Sale price and 30-day deals become numbers, or none when a cell is not a number as
        // CellNumber defines it.
        points.push_back({run, runs[run].first, CellNumber(row.cells[kSalePrice]), CellNumber(row.cells[kDeals30d])});
    };
    // Only finished runs that hold a matching row add a point.
    if (itemId.empty()) {  // rows without an id: no row spells it out, so every row is looked at
        rows_->ForEach(ids, [&](std::int64_t run, const compact::DecodedRun& decoded) {
            const auto row = std::find_if(decoded.rows.begin(), decoded.rows.end(),
                                          [](const compact::Row& r) { return r.cells[kItemId].empty(); });
            if (runs[run].second && row != decoded.rows.end()) {
                add(run, *row);
            }
        });
    } else {
        rows_->ForEachItemRow(ids, itemId, [&](std::int64_t run, const compact::Row* row) {
            if (runs[run].second && row != nullptr) {
                add(run, *row);
            }
        });
    }
    // Ordered by start time, then by id: runs 7 started at 100 and 5 started at 200 give 7 before
    // 5, even though the ids ascend the other way.
    std::stable_sort(points.begin(), points.end(), [](const TrendPoint& a, const TrendPoint& b) {
        return a.startedAt != b.startedAt ? a.startedAt < b.startedAt : a.run < b.run;
    });
    return points;
}

void SetBetweenFileChecksHook(std::function<void()> hook) {
    BetweenFileChecks() = std::move(hook);
}

void HistoryStore::ForEachTable(std::string_view shopAddress, const std::function<bool(const RunSummary&)>& wanted,
                                const std::function<void(const RunSummary&, const ResultTable&)>& visit,
                                const std::vector<int>& columns) {
    std::lock_guard lock(mutex_);
    ReadTransaction read(*db_);
    std::vector<RunSummary> runs;
    Statement& query = st_->runs;
    query.BindText(1, shopAddress);
    // Filters with `wanted`; the query returns newest first, and the reverse below gives the
    // ascending ids ForEach requires.
    query.ForEachRow([&](Statement& q) {
        RunSummary run = SummaryFrom(q);
        if (wanted(run)) {
            runs.push_back(std::move(run));
        }
    });
    std::reverse(runs.begin(), runs.end());
    std::map<std::int64_t, const RunSummary*> byId;
    std::vector<std::int64_t> ids;
    for (const RunSummary& run : runs) {
        ids.push_back(run.id);
        // The pointers into `runs` stay valid because nothing is added to the vector after this
        // loop.
        byId[run.id] = &run;
    }
    ResultTable table;  // one table for every run: its rows' room is kept
    rows_->ForEach(ids, [&](std::int64_t run, const compact::DecodedRun& decoded) {
        table.Clear();
        for (const compact::Row& row : decoded.rows) {
            while (table.RowCount() < row.number - 1) {
                table.AppendRow({});
            }
            const int r = table.AppendRow(row.seq);
            // Only the requested columns are copied; column 0 and out-of-range numbers are
            // ignored, and the sequence goes in through AppendRow.
            for (const int c : columns) {
                if (c > 0 && c < kColumnCount) {
                    table.SetCell(r, c, std::string(row.cells[static_cast<std::size_t>(c)]));
                }
            }
        }
        // Each visit gets the same table object, cleared and refilled for the next run, so visit
        // must not keep it.
        visit(*byId[run], table);
    });
}

std::vector<KeptFigures> HistoryStore::Kept(std::string_view shopAddress, std::string_view name) {
    std::lock_guard lock(mutex_);
    Statement& query = st_->kept;
    // Figures whose stored rev differs from the run's current rev are left out, as stale.
    query.BindText(1, shopAddress).BindText(2, name);
    std::vector<KeptFigures> kept;
    query.ForEachRow([&](Statement& q) { kept.push_back({q.Int(0), q.Int(1), q.Bytes(2)}); });
    return kept;
}

void HistoryStore::Keep(std::string_view name, const std::vector<KeptFigures>& figures) {
    // Returns before taking the lock or opening anything.
    if (figures.empty()) {
        return;
    }
    std::lock_guard lock(mutex_);
    std::unique_ptr<Database> writer;
    std::unique_ptr<Statements> writerStatements;
    if (readOnly_) {
        writer = std::make_unique<Database>(file_);  // the file exists and is of this version: nothing to migrate
        writerStatements = std::make_unique<Statements>(writer->Handle());
    }
    Database& db = writer ? *writer : *db_;
    Statement& keep = writer ? writerStatements->keep : st_->keep;
    // All figures are written in one transaction, on the store's own connection or on the
    // temporary writer.
    Transaction transaction(db);
    for (const KeptFigures& f : figures) {
        keep.Bind(1, f.run).BindText(2, name).Bind(3, f.rowsVersion).Bind(4, f.data).Run();
    }
    transaction.Commit();
}

int HistoryStore::Prune(std::optional<std::string_view> shopAddress, int keepDays, std::int64_t now) {
    // A negative value is refused with SQLITE_RANGE, which IsDamage does not count as damage.
    if (keepDays < 0) {
        throw SqliteError(SQLITE_RANGE, "keep days must not be negative");
    }
    std::lock_guard lock(mutex_);
    Transaction transaction(*db_);
    Statement& query = st_->prunable;
    if (shopAddress) {
        query.BindText(1, *shopAddress);
    }
    // The cutoff counts 86400 seconds per day: keepDays 30 and now 10,000,000 give 7,408,000. Only
    // ended runs started before the cutoff are chosen; open runs are kept.
    query.Bind(2, now - std::int64_t{keepDays} * 86400);
    std::vector<std::int64_t> ids;
    query.ForEachRow([&](Statement& q) { ids.push_back(q.Int(0)); });
    // All chosen runs are deleted together, and only then are their runs rows removed, in the same
    // transaction.
    rows_->DeleteRuns(ids);
    for (const std::int64_t run : ids) {
        st_->dropRun.Bind(1, run).Run();
    }
    transaction.Commit();
    // Returns the number of runs removed.
    return static_cast<int>(ids.size());
}

void SetMigrationStepHookForTest(std::function<void(std::int64_t run)> hook) {
    MigrationStepHook() = std::move(hook);
}

std::string HistoryProblemText(std::string_view reason) {
    // The reason goes inside a GBK message saying that the analysis continues without saving
    // history.
    return Utf8ToGbk("店铺历史不可用（shop history off）：" + std::string(reason) +
                     "。本次分析照常进行，但不保存历史。");
}

bool IsDamage(const SqliteError& error) {
    // Corruption and ForeignFileError count as damage; NewerFileError (CANTOPEN) does not.
    return error.Code() == SQLITE_CORRUPT || error.Code() == SQLITE_NOTADB;
}

std::string DamagedFileText(const std::filesystem::path& file, std::string_view reason,
                            const std::optional<std::filesystem::path>& moved) {
    // The wording depends on whether the file could be renamed; without a new name the user is
    // asked to move the file away.
    std::string text = "店铺历史文件已损坏：" + file.string() + "（" + std::string(reason) + "）。";
    if (moved) {
        text += "本次分析不再记录历史；该文件已改名保存为 " + moved->string() + "，下次分析开始新的历史文件。";
    } else {
        text += "本次分析不再记录历史；该文件无法改名，请把它移走后再分析。";
    }
    return Utf8ToGbk(text);
}

std::string ShopLiveText(std::string_view shopKey) {
    // shopKey is inserted unconverted between two converted parts.
    return Utf8ToGbk("该店铺正在由另一个程序分析（") + std::string(shopKey) + Utf8ToGbk("），请等它结束后再试。");
}

std::string FailureReason(const SqliteError& error, const std::filesystem::path& file) {
    std::string reason = error.what();
    std::error_code ec;
    const auto space = std::filesystem::space(file.parent_path(), ec);
    // Disk full is recognised from SQLITE_FULL, or from IOERR or CANTOPEN when the folder's free
    // space reads as 0. The file path is always appended.
    if (error.Code() == SQLITE_FULL ||
        ((error.Code() == SQLITE_IOERR || error.Code() == SQLITE_CANTOPEN) && !ec && space.available == 0)) {
        reason = "磁盘已满（" + reason + "）";
    }
    return reason + "：" + file.string();
}

// Returns either a store or a message, or both after a recovery. A newer file or a non-damage
// error leaves the file alone. A damaged or foreign file is renamed and a fresh file opened once;
// if that second open fails too, its reason is appended to the message.
OpenedHistory OpenHistory(const std::filesystem::path& dataFolder) {
    OpenedHistory opened;
    const std::filesystem::path file = HistoryStore::FileIn(dataFolder);
    try {
        opened.store = std::make_unique<HistoryStore>(file);
        return opened;
    } catch (const NewerFileError& e) {
        opened.message = HistoryProblemText(FailureReason(e, file));
        return opened;
    } catch (const SqliteError& e) {
        if (!IsDamage(e)) {
            opened.message = HistoryProblemText(FailureReason(e, file));
            return opened;
        }
        const auto moved = MoveAside(file);
        if (!moved) {
            opened.message = HistoryProblemText(FailureReason(e, file));
            return opened;
        }
        opened.message =
            Utf8ToGbk("店铺历史文件已损坏或不是本程序的文件（" + std::string(e.what()) + "），已改名保存为 " +
                      moved->string() + "，并开始新的历史文件（bad history file moved aside）。");
    }
    try {
        opened.store = std::make_unique<HistoryStore>(file);
    } catch (const SqliteError& e) {
        opened.message += HistoryProblemText(FailureReason(e, file));
    }
    return opened;
}

}  // namespace vantrel::history
