#include "core/history/HistoryStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <ctime>
#include <functional>
#include <limits>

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

// The cells whose numbers are kept, in the order of the number columns.
constexpr std::array<int, 7> kNumberCells = {kListPrice, kSalePrice,   kLowestPrice, kFavourites,
                                             kDeals30d,  kReceipts30d, kReviews};

constexpr const char* kRunColumns = R"sql(
SELECT r.id, s.address, s.kind, r.started_at, r.ended_at, r.outcome, r.status_text, r.program_version,
       (SELECT COUNT(*) FROM rows WHERE run_id = r.id), (SELECT COUNT(*) FROM run_items WHERE run_id = r.id)
FROM runs r JOIN shops s ON s.id = r.shop_id )sql";

// A file of a later version: left as it is, used by no one here.
class NewerFileError : public SqliteError {
public:
    explicit NewerFileError(std::int64_t version)
        : SqliteError(SQLITE_CANTOPEN,
                      "history file of a newer program version (schema " + std::to_string(version) + ")") {}
};

// The file is a database but not ours: another program's tables.
class ForeignFileError : public SqliteError {
public:
    ForeignFileError() : SqliteError(SQLITE_NOTADB, "not a Vantrel history file") {}
};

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

RunOutcome OutcomeFrom(std::string_view name) {
    if (name == "finished") {
        return RunOutcome::Finished;
    }
    return name == "failed" ? RunOutcome::Failed : RunOutcome::Interrupted;
}

// Binds the number columns of a row starting at parameter first.
void BindNumbers(Statement& statement, int first, const ItemRecord& cells) {
    for (std::size_t k = 0; k < kNumberCells.size(); ++k) {
        statement.Bind(first + static_cast<int>(k), CellNumber(cells[static_cast<std::size_t>(kNumberCells[k])]));
    }
}

// The schema steps a file of the given version has been through.
constexpr std::array<const char*, HistoryStore::kSchemaVersion> kSchemaSteps = {kSchemaV1, kSchemaV2};

// More entries than this in a file's schema: not ours, whatever else it holds.
constexpr int kMaxSchemaEntries = 64;

// A file's tables and indexes, and each table's columns, one "type name [column]" text per entry in sorted order;
// SQLite's own entries (automatic indexes, statistics) are left out. Nothing when there are too many to be ours.
std::optional<std::vector<std::string>> SchemaOf(Database& db) {
    std::vector<std::string> entries;
    std::vector<std::string> tables;
    Statement master(db.Handle(),
                     "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
                     "ORDER BY type, name LIMIT ?1");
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
    Statement columns(db.Handle(), "SELECT name FROM pragma_table_info(?1) LIMIT ?2");
    for (const std::string& table : tables) {
        columns.BindText(1, table).Bind(2, std::int64_t{kMaxSchemaEntries + 1});
        columns.ForEachRow([&](Statement& q) { entries.push_back("column " + table + ' ' + q.Bytes(0)); });
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// The schema this program gives a file of the version (1..kSchemaVersion), made once in memory from the steps.
const std::vector<std::string>& OwnSchema(std::int64_t version) {
    static const auto schemas = [] {
        std::array<std::vector<std::string>, HistoryStore::kSchemaVersion> made;
        Database memory(":memory:");
        for (std::size_t v = 0; v < made.size(); ++v) {
            memory.Execute(kSchemaSteps[v]);
            made[v] = *SchemaOf(memory);
        }
        return made;
    }();
    return schemas[static_cast<std::size_t>(version - 1)];
}

std::function<void()>& BetweenFileChecks() {
    static std::function<void()> hook;
    return hook;
}

// Ends a read transaction begun by CheckOwnFile, whichever way it is left.
struct ReadTransaction {
    Database& db;
    bool begun = false;
    explicit ReadTransaction(Database& d) : db(d), begun(sqlite3_get_autocommit(d.Handle()) != 0) {
        if (begun) {
            db.Execute("BEGIN");
        }
    }
    ~ReadTransaction() {
        if (begun) {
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
    const ReadTransaction transaction(db);
    const std::int64_t version = db.IntegerOf("PRAGMA user_version");
    if (BetweenFileChecks()) {
        BetweenFileChecks()();
    }
    const auto schema = SchemaOf(db);
    if (!schema) {
        throw ForeignFileError();
    }
    if (version > HistoryStore::kSchemaVersion) {
        // A later version of this program keeps its runs in these tables; another program's file need not.
        const bool ours = schema->empty() || (std::binary_search(schema->begin(), schema->end(), "table runs") &&
                                              std::binary_search(schema->begin(), schema->end(), "table shops"));
        if (!ours) {
            throw ForeignFileError();
        }
        throw NewerFileError(version);
    }
    if (version < 0 || (version == 0 && !schema->empty()) || (version > 0 && *schema != OwnSchema(version))) {
        throw ForeignFileError();
    }
    return version;
}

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
        Statement read(db.Handle(), "SELECT run_id, row_no, c2, c3, c4, c5, c6, c7, c8 FROM rows");
        Statement write(db.Handle(),
                        "UPDATE rows SET list_price = ?3, sale_price = ?4, lowest_price = ?5, favourites = ?6, "
                        "deals_30d = ?7, receipts_30d = ?8, reviews = ?9 WHERE run_id = ?1 AND row_no = ?2");
        while (read.Step()) {
            write.Bind(1, read.Int(0)).Bind(2, read.Int(1));
            for (int k = 0; k < 7; ++k) {
                write.Bind(3 + k, CellNumber(read.Bytes(2 + k)));
            }
            write.Run();
        }
    }
    db.Execute("PRAGMA user_version = 2");
    transaction.Commit();
}

std::string Timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &local);
    return buffer;
}

}  // namespace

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
    for (const char* journal : {"-wal", "-shm"}) {
        const std::filesystem::path from = file.string() + journal;
        if (std::filesystem::exists(from, error)) {
            std::filesystem::rename(from, target.string() + journal, error);
        }
    }
    return target;
}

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
    explicit Statements(sqlite3* db)
        : insertShop(db, "INSERT INTO shops(address, kind) VALUES(?1, ?2) ON CONFLICT(address) DO NOTHING"),
          shopId(db, "SELECT id FROM shops WHERE address = ?1"),
          insertRun(
              db, "INSERT INTO runs(shop_id, started_at, outcome, program_version) VALUES(?1, ?2, 'interrupted', ?3)"),
          dropItems(db, "DELETE FROM run_items WHERE run_id = ?1"),
          insertItem(db, "INSERT INTO run_items(run_id, line_no, line) VALUES(?1, ?2, ?3)"),
          insertRow(db,
                    "INSERT OR REPLACE INTO rows(run_id, row_no, item_id, c0, c1, c2, c3, c4, c5, c6, c7, c8, c9, c10, "
                    "c11, c12, c13, c14, list_price, sale_price, lowest_price, favourites, deals_30d, receipts_30d, "
                    "reviews) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, "
                    "?19, ?20, ?21, ?22, ?23, ?24, ?25)"),
          endRun(db, "UPDATE runs SET outcome = ?2, status_text = ?3, ended_at = ?4 WHERE id = ?1"),
          reopenRun(db, "UPDATE runs SET outcome = 'interrupted', status_text = x'', ended_at = NULL WHERE id = ?1"),
          dropRows(db, "DELETE FROM rows WHERE run_id = ?1 AND row_no >= ?2"),
          dropRun(db, "DELETE FROM runs WHERE id = ?1"),
          setTitle(db, "UPDATE shops SET last_title = ?2 WHERE address = ?1"),
          title(db, "SELECT last_title FROM shops WHERE address = ?1"),
          runs(db, std::string(kRunColumns) + "WHERE ?1 IS NULL OR s.address = ?1 ORDER BY r.id DESC"),
          run(db, std::string(kRunColumns) + "WHERE r.id = ?1"),
          items(db, "SELECT line FROM run_items WHERE run_id = ?1 ORDER BY line_no"),
          rows(db,
               "SELECT row_no, c0, c1, c2, c3, c4, c5, c6, c7, c8, c9, c10, c11, c12, c13, c14 FROM rows "
               "WHERE run_id = ?1 ORDER BY row_no"),
          trend(db,
                "SELECT r.id, r.started_at, w.sale_price, w.deals_30d FROM rows w JOIN runs r ON r.id = w.run_id "
                "JOIN shops s ON s.id = r.shop_id WHERE w.item_id = ?2 AND s.address = ?1 AND r.outcome = 'finished' "
                "GROUP BY r.id ORDER BY r.started_at, r.id") {}

    Statement insertShop, shopId, insertRun, dropItems, insertItem, insertRow, endRun, reopenRun, dropRows, dropRun,
        setTitle, title, runs, run, items, rows, trend;
};

HistoryStore::HistoryStore(const std::filesystem::path& file, Access access) : file_(file) {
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
            return;
        }
        db_.reset();
        immutable_ = false;
    }
    db_ = std::make_unique<Database>(file);
    // Reading the version is the first access to the file: a file that is no database fails here. A file that
    // is not ours is refused before anything (the journal mode included) changes a byte of it.
    CheckOwnFile(*db_);
    db_->Execute("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON");
    Migrate(*db_);
    {
        // Recording writes: a file that can only be read (no write access, no shared memory file) fails here,
        // before anyone is told there is nothing to continue.
        const Transaction probe(*db_);
    }
    st_ = std::make_unique<Statements>(db_->Handle());
}

void HistoryStore::SetBusyTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard lock(mutex_);
    db_->SetBusyTimeout(static_cast<int>(timeout.count()));
}

bool HistoryStore::MissesRecentChanges() const {
    std::error_code error;
    return immutable_ && std::filesystem::file_size(file_.string() + "-wal", error) > 0 && !error;
}

HistoryStore::~HistoryStore() = default;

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
    st_->insertRun.Bind(1, shop).Bind(2, startedAt).BindText(3, programVersion).Run();
    const std::int64_t id = db_->LastInsertId();
    transaction.Commit();
    return id;
}

void HistoryStore::SetItems(std::int64_t run, const std::vector<std::string>& lines) {
    std::lock_guard lock(mutex_);
    Transaction transaction(*db_);
    st_->dropItems.Bind(1, run).Run();
    std::int64_t number = 0;
    for (const std::string& line : lines) {
        st_->insertItem.Bind(1, run).Bind(2, ++number).Bind(3, line).Run();
    }
    transaction.Commit();
}

void HistoryStore::AppendRows(std::int64_t run, const std::vector<StoredRow>& rows) {
    std::lock_guard lock(mutex_);
    Transaction transaction(*db_);
    Statement& insert = st_->insertRow;
    for (const StoredRow& row : rows) {
        insert.Bind(1, run).Bind(2, std::int64_t{row.number}).Bind(3, row.cells[kItemId]);
        for (int c = 0; c < kColumnCount; ++c) {
            insert.Bind(4 + c, row.cells[static_cast<std::size_t>(c)]);
        }
        BindNumbers(insert, 19, row.cells);
        insert.Run();
    }
    transaction.Commit();
}

void HistoryStore::EndRun(std::int64_t run, RunOutcome outcome, std::string_view statusText, std::int64_t endedAt) {
    std::lock_guard lock(mutex_);
    st_->endRun.Bind(1, run).BindText(2, OutcomeName(outcome)).Bind(3, statusText).Bind(4, endedAt).Run();
}

void HistoryStore::ReopenRun(std::int64_t run, int firstDropped) {
    std::lock_guard lock(mutex_);
    Transaction transaction(*db_);
    st_->reopenRun.Bind(1, run).Run();
    st_->dropRows.Bind(1, run).Bind(2, std::int64_t{firstDropped}).Run();
    transaction.Commit();
}

void HistoryStore::DropRun(std::int64_t run) {
    std::lock_guard lock(mutex_);
    Transaction transaction(*db_);
    st_->dropRows.Bind(1, run).Bind(2, std::int64_t{0}).Run();
    st_->dropItems.Bind(1, run).Run();
    st_->dropRun.Bind(1, run).Run();
    transaction.Commit();
}

void HistoryStore::SetShopTitle(std::string_view shopAddress, std::string_view title) {
    std::lock_guard lock(mutex_);
    Transaction transaction(*db_);
    ShopId(shopAddress);
    st_->setTitle.BindText(1, shopAddress).Bind(2, title).Run();
    transaction.Commit();
}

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
    return s;
}

std::vector<RunSummary> HistoryStore::Runs(std::optional<std::string_view> shopAddress) {
    std::lock_guard lock(mutex_);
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
    query.ForEachRow([&](Statement& q) { summary = SummaryFrom(q); });
    return summary;
}

std::vector<std::string> HistoryStore::Items(std::int64_t run) {
    std::lock_guard lock(mutex_);
    Statement& query = st_->items;
    query.Bind(1, run);
    std::vector<std::string> lines;
    query.ForEachRow([&](Statement& q) { lines.push_back(q.Bytes(0)); });
    return lines;
}

std::vector<StoredRow> HistoryStore::Rows(std::int64_t run) {
    std::lock_guard lock(mutex_);
    Statement& query = st_->rows;
    query.Bind(1, run);
    std::vector<StoredRow> rows;
    query.ForEachRow([&](Statement& q) {
        StoredRow row;
        const std::int64_t number = q.Int(0);
        row.number = number >= 1 && number <= std::numeric_limits<int>::max() ? static_cast<int>(number) : 0;
        for (int c = 0; c < kColumnCount; ++c) {
            row.cells[static_cast<std::size_t>(c)] = q.Bytes(1 + c);
        }
        rows.push_back(std::move(row));
    });
    return rows;
}

ResultTable HistoryStore::Table(std::int64_t run) {
    // A row number beyond the run's rows and item lines was never written by this program (a damaged or hostile
    // file): such a row is left out rather than padding the table up to it.
    const auto summary = Run(run);
    const int last = summary ? std::max(summary->rowCount, summary->itemCount) : 0;
    ResultTable table;
    for (const StoredRow& row : Rows(run)) {
        if (row.number < 1 || row.number > last) {
            continue;
        }
        while (table.RowCount() < row.number) {
            table.AppendRow({});
        }
        for (int c = 0; c < kColumnCount; ++c) {
            table.SetCell(row.number - 1, c, row.cells[static_cast<std::size_t>(c)]);
        }
    }
    return table;
}

std::string HistoryStore::ShopTitle(std::string_view shopAddress) {
    std::lock_guard lock(mutex_);
    Statement& query = st_->title;
    query.BindText(1, shopAddress);
    std::string title = query.Step() ? query.Bytes(0) : std::string();
    query.Reset();
    return title;
}

std::vector<TrendPoint> HistoryStore::ItemTrend(std::string_view shopAddress, std::string_view itemId) {
    std::lock_guard lock(mutex_);
    Statement& query = st_->trend;
    query.BindText(1, shopAddress).Bind(2, itemId);
    std::vector<TrendPoint> points;
    query.ForEachRow([&](Statement& q) {
        TrendPoint p;
        p.run = q.Int(0);
        p.startedAt = q.Int(1);
        if (!q.IsNull(2)) {
            p.salePrice = q.Real(2);
        }
        if (!q.IsNull(3)) {
            p.deals30d = q.Real(3);
        }
        points.push_back(p);
    });
    return points;
}

void SetBetweenFileChecksHook(std::function<void()> hook) {
    BetweenFileChecks() = std::move(hook);
}

std::string HistoryProblemText(std::string_view reason) {
    return Utf8ToGbk("店铺历史不可用（shop history off）：" + std::string(reason) +
                     "。本次分析照常进行，但不保存历史。");
}

bool IsDamage(const SqliteError& error) {
    return error.Code() == SQLITE_CORRUPT || error.Code() == SQLITE_NOTADB;
}

std::string DamagedFileText(const std::filesystem::path& file, std::string_view reason,
                            const std::optional<std::filesystem::path>& moved) {
    std::string text = "店铺历史文件已损坏：" + file.string() + "（" + std::string(reason) + "）。";
    if (moved) {
        text += "本次分析不再记录历史；该文件已改名保存为 " + moved->string() + "，下次分析开始新的历史文件。";
    } else {
        text += "本次分析不再记录历史；该文件无法改名，请把它移走后再分析。";
    }
    return Utf8ToGbk(text);
}

std::string ShopLiveText(std::string_view shopKey) {
    return Utf8ToGbk("该店铺正在由另一个程序分析（") + std::string(shopKey) + Utf8ToGbk("），请等它结束后再试。");
}

std::string FailureReason(const SqliteError& error, const std::filesystem::path& file) {
    std::string reason = error.what();
    std::error_code ec;
    const auto space = std::filesystem::space(file.parent_path(), ec);
    if (error.Code() == SQLITE_FULL ||
        ((error.Code() == SQLITE_IOERR || error.Code() == SQLITE_CANTOPEN) && !ec && space.available == 0)) {
        reason = "磁盘已满（" + reason + "）";
    }
    return reason + "：" + file.string();
}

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
