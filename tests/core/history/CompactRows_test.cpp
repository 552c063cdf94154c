/*
 * Tests the compact storage of run history. Runs are recorded through HistoryStore, then read back
 * on the same or a new connection and compared with the TruthRun the test built: stored rows, item
 * list, rendered table and run summary. ChurningShop produces day after day of drifting runs,
 * Record writes one in batches, and ExpectRunIs is the shared check. Other tests drive the row,
 * chunk and list codecs directly, migrate a hand-written version 2 file, stop a migration through
 * a hook, prune runs, compare item trends with whole tables, and feed damaged bytes that must fail
 * with SQLITE_CORRUPT.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/history/CompactRows.h"
#include "core/history/HistoryStore.h"
#include "core/history/HistoryTestSupport.h"
#include "core/history/Sqlite.h"

namespace vantrel::history {
namespace {

using test::TempFolder;

// The shop every ChurningShop run is recorded under; Runs, Prune and ItemTrend are filtered by it
// in the tests below.
const std::string kCompactShop = "http://shop1.taobao.com";

// One recorded run as the program saw it.
struct TruthRun {
    std::int64_t startedAt = 0;
    // Left empty for a run that never ended: Record then skips EndRun, so the run stays without an
    // end time, which Prune treats as possibly still recording.
    std::optional<std::int64_t> endedAt;
    // Reaches the store only through EndRun, so it has no effect when endedAt is empty.
    RunOutcome outcome = RunOutcome::Finished;
    // Lists every item of the run, including one whose row is a gap, so items and rows can differ
    // in count.
    std::vector<std::string> items;
    std::vector<StoredRow> rows;  // ascending numbers, gaps allowed
};

// A shop whose catalogue moves from run to run like a watched shop does: a few items leave, one more comes in at
// the top (every row below moves down), about 3 in 10 change a figure, one is renamed (GBK, with a trail byte that
// reads as a backslash). Some cells are empty, one row is wholly empty, and every fifth run misses a row.
class ChurningShop {
public:
    // Item indexes come from next_, so the first catalogue holds items 1 to items in order.
    explicit ChurningShop(int items) {
        for (int i = 0; i < items; ++i) {
            items_.push_back(NewItem());
        }
    }

    // Changes items_ in place, so each call depends on every earlier one; calling with the same
    // days in the same order gives the same runs.
    TruthRun Next(int day) {
        std::vector<Item> kept;
        int removed = 0;
        for (Item& item : items_) {
            // At most three items leave per day, those whose index plus day is a multiple of 13;
            // on day 1 that is item 12 (12 + 1 = 13).
            if ((item.index + day) % 13 == 0 && removed < 3) {
                ++removed;
                continue;
            }
            // The remainder picks one change per item: 1 raises deals by 5 plus index mod 31, 2
            // sets a new sale price, 4 toggles favourites between empty and "1"; any other
            // remainder leaves the item as it was.
            const int r = (item.index + day) % 20;
            if (r == 1) {
                // std::stoi throws if the deals cell is not a decimal number, so this depends on
                // the cells test::RowCells gives.
                item.cells[kDeals30d] = std::to_string(std::stoi(item.cells[kDeals30d]) + 5 + item.index % 31);
            } else if (r == 2) {
                // Day 7 gives "83.50"; from day 50 on the cycle repeats.
                item.cells[kSalePrice] = std::to_string(90 - day % 50) + ".50";
            } else if (r == 4) {
                item.cells[kFavourites] = item.cells[kFavourites].empty() ? "1" : "";
            }
            // The moved-from items left in items_ are never read again, since items_ is replaced
            // below.
            kept.push_back(std::move(item));
        }
        // One more item comes in than went out, so the catalogue grows by one each day and every
        // kept item moves down that many rows; with 40 items on day 1 and none removed, item 1
        // moves from row 1 to row 2.
        for (int n = 0; n <= removed; ++n) {
            kept.insert(kept.begin(), NewItem());
        }
        // The renamed row is 3 * day modulo the catalogue size: with 41 items on day 1 that is
        // index 3, the fourth row. The title is GBK, not UTF-8, so cells must be stored as raw
        // bytes.
        kept[static_cast<std::size_t>(3 * day) % kept.size()].cells[kTitle] =
            "\xd5\x5c" + std::to_string(day) + " " + Utf8ToGbk("连衣裙");
        items_ = std::move(kept);

        TruthRun run;
        // Runs start a day apart in epoch seconds, day 1 at 1700086400, and each ends 600 seconds
        // later.
        run.startedAt = 1700000000 + day * 86400;
        run.endedAt = run.startedAt + 600;
        int number = 0;
        for (const Item& item : items_) {
            ++number;
            run.items.push_back(item.cells[kItemId]);
            // On days divisible by 5 row 3 is skipped, so the stored numbers jump from 2 to 4.
            if (day % 5 == 0 && number == 3) {
                continue;  // not recorded: a gap
            }
            ItemRecord cells = item.cells;
            // The sequence cell always equals the row number, so an item that only moved down
            // differs from its previous row in this cell alone.
            cells[kSeq] = std::to_string(number);
            run.rows.push_back(StoredRow{number, cells});
        }
        // Its number is one past the last item, so the table's row count is items + 1 even when a
        // gap left fewer rows stored.
        run.rows.push_back(StoredRow{number + 1, ItemRecord{}});  // a row whose every cell is empty
        return run;
    }

private:
    // index is fixed when the item is made and drives every day-based choice above; cells carry
    // the values kept from run to run.
    struct Item {
        int index = 0;
        ItemRecord cells;
    };

    // Starts from the test::RowCells cells for the index, then empties the receipts cell, empties
    // favourites for every third index, and puts a NUL byte inside the image address, so storage
    // must keep cells with embedded zero bytes whole.
    Item NewItem() {
        Item item;
        item.index = next_++;
        item.cells = test::RowCells(item.index);
        item.cells[kReceipts30d] = "";
        item.cells[kFavourites] = item.index % 3 == 0 ? "" : "12";
        item.cells[kImageUrl] = "http://img.alicdn.com/" + std::to_string(item.index) + std::string(1, '\0') + ".jpg";
        return item;
    }

    std::vector<Item> items_;
    // Starts at 1 and only grows, so no two items ever share an index.
    int next_ = 1;
};

// Begins the run, stores its item list, appends its rows, and ends it only when endedAt is set;
// returns the store's id for the run.
std::int64_t Record(HistoryStore& store, const TruthRun& run) {
    const auto id = store.BeginRun(kCompactShop, run.startedAt, "2.3");
    store.SetItems(id, run.items);
    // Rows come in batches, as the recorder writes them.
    for (std::size_t first = 0; first < run.rows.size(); first += 7) {
        // The last batch may be shorter: 43 rows go in as six batches of 7 and one of 1.
        const auto last = std::min(run.rows.size(), first + 7);
        store.AppendRows(id, std::vector<StoredRow>(run.rows.begin() + static_cast<std::ptrdiff_t>(first),
                                                    run.rows.begin() + static_cast<std::ptrdiff_t>(last)));
    }
    if (run.endedAt) {
        store.EndRun(id, run.outcome, "done", *run.endedAt);
    }
    return id;
}

// Checks four views of one run against the truth: stored rows with their numbers, the item list,
// the table with gaps filled, and the summary counts.
void ExpectRunIs(HistoryStore& store, std::int64_t id, const TruthRun& truth) {
    const auto rows = store.Rows(id);
    ASSERT_EQ(rows.size(), truth.rows.size()) << "run " << id;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].number, truth.rows[i].number) << "run " << id;
        EXPECT_EQ(rows[i].cells, truth.rows[i].cells) << "run " << id << " row " << rows[i].number;
    }
    EXPECT_EQ(store.Items(id), truth.items) << "run " << id;
    const ResultTable table = store.Table(id);
    // The table has as many rows as the highest stored number, not as many as are stored, because
    // gaps are filled with empty rows.
    ASSERT_EQ(table.RowCount(), truth.rows.empty() ? 0 : truth.rows.back().number) << "run " << id;
    std::size_t next = 0;
    for (int r = 0; r < table.RowCount(); ++r) {
        // Walks the truth rows in step with the table: a truth row is used only when its number is
        // r + 1; otherwise the table row must be a gap.
        if (next < truth.rows.size() && truth.rows[next].number == r + 1) {
            EXPECT_EQ(table.Row(r), truth.rows[next++].cells) << "run " << id << " row " << r + 1;
        } else {
            EXPECT_EQ(table.Row(r), ItemRecord{}) << "a missing row stays empty: run " << id << " row " << r + 1;
        }
    }
    const auto summary = store.Run(id);
    ASSERT_TRUE(summary);
    // rowCount counts stored rows, so a gap lowers it and the trailing empty row counts.
    EXPECT_EQ(summary->rowCount, static_cast<int>(truth.rows.size()));
    EXPECT_EQ(summary->itemCount, static_cast<int>(truth.items.size()));
}

// Seventy runs cross two snapshots: every run reads back byte for byte from a new connection, and no run is
// stored against a chain as long as the snapshot interval.
TEST(CompactRows, EveryRunReadsBackByteExactAcrossSnapshots) {
    TempFolder dir;
    ChurningShop shop(40);
    std::map<std::int64_t, TruthRun> truth;
    {
        HistoryStore store(dir.File());
        for (int day = 1; day <= 70; ++day) {
            TruthRun run = shop.Next(day);
            const auto id = Record(store, run);
            truth[id] = std::move(run);
        }
    }
    HistoryStore store(dir.File());
    for (const auto& [id, run] : truth) {
        ExpectRunIs(store, id, run);
    }
    Database db(dir.File());
    // No run's chain of base runs reaches the snapshot interval.
    EXPECT_LT(db.IntegerOf("SELECT MAX(depth) FROM runs"), compact::kSnapshotEvery);
    // Seventy runs give three runs with no base: the first run and the two snapshots.
    EXPECT_EQ(db.IntegerOf("SELECT COUNT(*) FROM runs WHERE base_run IS NULL"), 3);
}

// A row stores only what moved: the same item on the next day costs two bytes, one changed figure its bytes more.
TEST(CompactRows, ARowKeepsOnlyTheCellsThatDifferFromItsBase) {
    // base holds one decoded row, row 5, with its sequence cell cleared, as the row the encoded
    // rows below are stored against.
    compact::DecodedRun base;
    ItemRecord baseCells = test::RowCells(5);
    baseCells[kSeq].clear();
    compact::Row baseRow{5, "5", {}};
    for (int c = 0; c < kColumnCount; ++c) {
        baseRow.cells[static_cast<std::size_t>(c)] = baseCells[static_cast<std::size_t>(c)];
    }
    ItemRecord cells = baseCells;
    base.rows.push_back(baseRow);
    cells[kSeq] = "9";  // the row moved down: its sequence cell follows its number
    // Only the sequence cell differs from the base row, and the encoding is then 2 bytes.
    EXPECT_EQ(compact::EncodeRow(9, cells, &base.rows[0]).size(), 2u);
    cells[kDeals30d] = "1234";
    const std::string changed = compact::EncodeRow(9, cells, &base.rows[0]);
    // One more changed cell of four characters makes the record 2 + 1 + 4 = 7 bytes.
    EXPECT_EQ(changed.size(), 2u + 1 + 4);
    const compact::Row row = compact::DecodeRow(9, changed, &base);
    EXPECT_EQ(base.Cells(row), cells);
    // With no base row the record must carry every cell on its own.
    const std::string full = compact::EncodeRow(9, cells, nullptr);
    const compact::Row snapshot = compact::DecodeRow(9, full, nullptr);
    EXPECT_EQ(base.Cells(snapshot), cells) << "a snapshot row holds every cell";
}

// Continuing or reworking a run that a later run is stored against leaves the later run as it was.
TEST(CompactRows, ChangingARunKeepsTheRunsStoredAgainstIt) {
    TempFolder dir;
    HistoryStore store(dir.File());
    ChurningShop shop(20);
    TruthRun first = shop.Next(1);
    const auto a = Record(store, first);
    TruthRun second = shop.Next(2);
    const auto b = Record(store, second);
    TruthRun third = shop.Next(3);
    const auto c = Record(store, third);

    // Reopening run a at row 4 keeps its rows 1 to 3 and drops the rest; runs b and c, possibly
    // stored against a, must read back unchanged.
    store.ReopenRun(a, 4);
    first.rows.resize(3);
    ExpectRunIs(store, b, second);
    ExpectRunIs(store, c, third);
    ItemRecord replaced = second.rows[1].cells;
    replaced[kTitle] = "renamed";
    // Appending a row number the run already holds replaces that row; run c must still read as
    // recorded.
    store.AppendRows(b, {StoredRow{2, replaced}});
    second.rows[1].cells = replaced;
    ExpectRunIs(store, c, third);
    EXPECT_EQ(store.Rows(a).size(), 3u);
    ExpectRunIs(store, b, second);
}

// An interrupted run with a gap is continued: the rows from the gap on are dropped and recorded again.
TEST(CompactRows, AContinuedRunRecordsItsRestAfterTheKeptRows) {
    TempFolder dir;
    HistoryStore store(dir.File());
    // 150 items make the rows run past 100, so the partial write below stops mid-run.
    ChurningShop shop(150);
    const TruthRun earlier = shop.Next(1);
    Record(store, earlier);
    TruthRun run = shop.Next(2);
    const auto id = store.BeginRun(kCompactShop, run.startedAt, "2.3");
    store.SetItems(id, run.items);
    // Day 2 is not divisible by 5, so these are rows 1 to 100 with no gap.
    std::vector<StoredRow> partial(run.rows.begin(), run.rows.begin() + 100);
    partial.erase(partial.begin() + 70);  // row 71 never made it
    store.AppendRows(id, partial);
    store.EndRun(id, RunOutcome::Interrupted, "stopped", run.startedAt + 10);
    // Reopening at row 71, the gap, drops every row from there on, so rows 72 to 100 go and 70
    // remain.
    store.ReopenRun(id, 71);
    EXPECT_EQ(store.Run(id)->rowCount, 70);
    // Appends row 71 to the last row, matching the truth again.
    store.AppendRows(id, std::vector<StoredRow>(run.rows.begin() + 70, run.rows.end()));
    store.EndRun(id, RunOutcome::Finished, "done", run.startedAt + 20);
    ExpectRunIs(store, id, run);
}

// The previous release's file: its tables and the statements it recorded with.
void WriteVersion2File(const std::filesystem::path& file, const std::map<std::int64_t, TruthRun>& runs) {
    // Writes a version 2 file through raw SQL: each row is one table row with its cells in c0 to
    // c14 plus seven numeric columns, and the item list is one table row per line.
    Database db(file);
    db.Execute(R"sql(
CREATE TABLE shops(id INTEGER PRIMARY KEY, address TEXT NOT NULL UNIQUE, kind TEXT NOT NULL, last_title BLOB);
CREATE TABLE runs(id INTEGER PRIMARY KEY, shop_id INTEGER NOT NULL REFERENCES shops(id), started_at INTEGER NOT NULL,
    ended_at INTEGER, outcome TEXT NOT NULL, status_text BLOB NOT NULL DEFAULT x'', program_version TEXT NOT NULL);
CREATE TABLE rows(run_id INTEGER NOT NULL REFERENCES runs(id), row_no INTEGER NOT NULL, item_id BLOB NOT NULL,
    c0 BLOB, c1 BLOB, c2 BLOB, c3 BLOB, c4 BLOB, c5 BLOB, c6 BLOB, c7 BLOB,
    c8 BLOB, c9 BLOB, c10 BLOB, c11 BLOB, c12 BLOB, c13 BLOB, c14 BLOB,
    PRIMARY KEY(run_id, row_no)) WITHOUT ROWID;
CREATE TABLE run_items(run_id INTEGER NOT NULL REFERENCES runs(id), line_no INTEGER NOT NULL, line BLOB NOT NULL,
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
INSERT INTO shops(address, kind) VALUES('http://shop1.taobao.com', 'taobao');
PRAGMA journal_mode = WAL;
PRAGMA user_version = 2;
)sql");
    // The prepared statements are reused for every run; each Run executes with the values bound at
    // that point.
    Statement run(db.Handle(),
                  "INSERT INTO runs(id, shop_id, started_at, ended_at, outcome, status_text, program_version) "
                  "VALUES(?1, 1, ?2, ?3, ?4, 'done', '2.2')");
    Statement item(db.Handle(), "INSERT INTO run_items(run_id, line_no, line) VALUES(?1, ?2, ?3)");
    Statement row(db.Handle(),
                  "INSERT OR REPLACE INTO rows(run_id, row_no, item_id, c0, c1, c2, c3, c4, c5, c6, c7, c8, c9, c10, "
                  "c11, c12, c13, c14, list_price, sale_price, lowest_price, favourites, deals_30d, receipts_30d, "
                  "reviews) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, "
                  "?19, ?20, ?21, ?22, ?23, ?24, ?25)");
    // All runs go in as one transaction.
    Transaction transaction(db);
    for (const auto& [id, truth] : runs) {
        run.Bind(1, id).Bind(2, truth.startedAt);
        if (truth.endedAt) {
            run.Bind(3, *truth.endedAt);
        } else {
            run.BindNull(3);
        }
        // The outcome is stored as its name.
        run.BindText(4, std::string(OutcomeName(truth.outcome))).Run();
        std::int64_t line = 0;
        for (const std::string& text : truth.items) {
            // Item lines are numbered from 1.
            item.Bind(1, id).Bind(2, ++line).Bind(3, text).Run();
        }
        for (const StoredRow& r : truth.rows) {
            row.Bind(1, id).Bind(2, std::int64_t{r.number}).Bind(3, r.cells[kItemId]);
            for (int c = 0; c < kColumnCount; ++c) {
                // Cell c goes to placeholder 4 + c, so cells 0 to 14 fill ?4 to ?18, matching the
                // statement's fifteen cell columns.
                row.Bind(4 + c, r.cells[static_cast<std::size_t>(c)]);
            }
            // These seven cells also go in as numbers, CellNumber of each cell, into ?19 to ?25.
            const int numbers[] = {kListPrice, kSalePrice,   kLowestPrice, kFavourites,
                                   kDeals30d,  kReceipts30d, kReviews};
            for (int k = 0; k < 7; ++k) {
                row.Bind(19 + k, CellNumber(r.cells[static_cast<std::size_t>(numbers[k])]));
            }
            row.Run();
        }
    }
    transaction.Commit();
}

// Forty runs with ids 2, 4, ... 80, so ids have gaps. Day 17 failed, day 40 was interrupted with
// no end and only 10 rows, and day 23 has no item list.
std::map<std::int64_t, TruthRun> Version2Runs() {
    ChurningShop shop(30);
    std::map<std::int64_t, TruthRun> runs;
    for (int day = 1; day <= 40; ++day) {
        TruthRun run = shop.Next(day);
        if (day == 17) {
            run.outcome = RunOutcome::Failed;
        }
        if (day == 40) {
            run.outcome = RunOutcome::Interrupted;
            run.endedAt.reset();
            run.rows.resize(10);
        }
        if (day == 23) {
            run.items.clear();  // a run of the first schema: no item list
        }
        runs[day * 2] = std::move(run);
    }
    return runs;
}

TEST(CompactRows, AVersion2FileKeepsEveryRunByteForByte) {
    TempFolder dir;
    const auto truth = Version2Runs();
    WriteVersion2File(dir.File(), truth);
    {
        HistoryStore store(dir.File());
        const auto runs = store.Runs();
        ASSERT_EQ(runs.size(), truth.size());
        for (const RunSummary& summary : runs) {
            const TruthRun& t = truth.at(summary.id);
            EXPECT_EQ(summary.startedAt, t.startedAt);
            EXPECT_EQ(summary.endedAt, t.endedAt);
            EXPECT_EQ(summary.outcome, t.outcome);
            ExpectRunIs(store, summary.id, t);
        }
    }
    Database db(dir.File());
    // A successful open raises user_version to the current schema.
    EXPECT_EQ(db.IntegerOf("PRAGMA user_version"), HistoryStore::kSchemaVersion);
    // The version 2 row and item tables are gone after migration.
    EXPECT_EQ(db.IntegerOf("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('rows', 'run_items')"), 0);
}

// A migration that stops half-way (killed, disk full) leaves the version 2 file as it was; the next open
// migrates it whole.
TEST(CompactRows, AMigrationStoppedHalfWayLeavesTheOldFileUsable) {
    TempFolder dir;
    const auto truth = Version2Runs();
    WriteVersion2File(dir.File(), truth);
    int steps = 0;
    // The hook runs at each migration step; failing at the twelfth, as a full disk would, stops
    // the migration partway through.
    SetMigrationStepHookForTest([&steps](std::int64_t) {
        if (++steps == 12) {
            throw SqliteError(SQLITE_FULL, "database or disk is full");
        }
    });
    EXPECT_THROW(HistoryStore store(dir.File()), SqliteError);
    SetMigrationStepHookForTest(nullptr);
    // The migration reached the twelfth step and no further.
    EXPECT_EQ(steps, 12);
    {
        Database db(dir.File());
        // After the failure the file still reads as version 2, holds every run's rows, and has no
        // row_chunks table, so the partial migration left nothing behind.
        EXPECT_EQ(db.IntegerOf("PRAGMA user_version"), 2);
        EXPECT_EQ(db.IntegerOf("SELECT COUNT(DISTINCT run_id) FROM rows"), static_cast<std::int64_t>(truth.size()));
        EXPECT_EQ(db.IntegerOf("SELECT COUNT(*) FROM sqlite_master WHERE name = 'row_chunks'"), 0);
    }
    // A second open with no hook migrates the whole file, and every run reads back byte for byte.
    HistoryStore store(dir.File());
    for (const auto& [id, run] : truth) {
        ExpectRunIs(store, id, run);
    }
}

// Pruning deletes old ended runs only; a run without an end time (maybe still recording) stays, and the runs
// left read back as before even when they were stored against a deleted one.
TEST(CompactRows, PruneDeletesOldEndedRunsAndKeepsTheRest) {
    TempFolder dir;
    HistoryStore store(dir.File());
    ChurningShop shop(25);
    std::map<std::int64_t, TruthRun> truth;
    std::vector<std::int64_t> ids;
    for (int day = 1; day <= 6; ++day) {
        TruthRun run = shop.Next(day);
        // Day 5 has no end time, so no prune case may delete it.
        if (day == 5) {
            run.endedAt.reset();
            run.outcome = RunOutcome::Interrupted;
        }
        ids.push_back(Record(store, run));
        truth[ids.back()] = std::move(run);
    }
    // A one-row run of another shop, as old as day 1, for the case that prunes every shop.
    const auto other = store.BeginRun("http://other.taobao.com", truth[ids[0]].startedAt, "2.3");
    store.AppendRows(other, {test::Row(1)});
    store.EndRun(other, RunOutcome::Finished, "", truth[ids[0]].startedAt + 5);
    // Now is 100 seconds after day 6 starts.
    const std::int64_t now = truth[ids[5]].startedAt + 100;

    struct Case {
        std::optional<std::string> shop;
        int keepDays;
        int pruned;
        std::vector<std::int64_t> left;  // of kCompactShop, newest first
    };
    // The cases run in order on the same store, each starting from what the one before left.
    const std::vector<Case> cases = {
        {"http://none.taobao.com", 0, 0, {ids[5], ids[4], ids[3], ids[2], ids[1], ids[0]}},
        {kCompactShop, 3, 3, {ids[5], ids[4], ids[3]}},  // days 1..3 started more than 3 days before now
        {kCompactShop, 3, 0, {ids[5], ids[4], ids[3]}},
        {std::nullopt, 0, 3, {ids[4]}},  // the other shop's run too; day 5 has no end time
    };
    // Each case checks the count Prune returns, the runs of kCompactShop left (newest first), and
    // that each one still reads back in full.
    for (const Case& c : cases) {
        EXPECT_EQ(store.Prune(c.shop ? std::optional<std::string_view>(*c.shop) : std::nullopt, c.keepDays, now),
                  c.pruned);
        std::vector<std::int64_t> left;
        for (const RunSummary& run : store.Runs(kCompactShop)) {
            left.push_back(run.id);
        }
        EXPECT_EQ(left, c.left);
        for (const std::int64_t id : left) {
            ExpectRunIs(store, id, truth[id]);
        }
    }
    EXPECT_TRUE(store.Runs("http://other.taobao.com").empty());
    // A negative number of days to keep is refused with a SqliteError.
    EXPECT_THROW(store.Prune(std::nullopt, -1, now), SqliteError);
}

// A history whose runs challenge the reading of one item: a returning item takes the place of another one whose
// cells it partly shares, an id is listed twice, runs fail or stay without an end.
std::vector<std::int64_t> RecordAwkwardHistory(HistoryStore& store, std::map<std::int64_t, TruthRun>& truth) {
    // Row five, index 4, is the one that changes identity; row eight repeats row two's id.
    ChurningShop shop(30);
    std::vector<std::int64_t> ids;
    ItemRecord lastRowFive;
    for (int day = 1; day <= 45; ++day) {
        TruthRun run = shop.Next(day);
        ItemRecord& five = run.rows[4].cells;
        const ItemRecord own = five;
        // On days 5, 9, 13 and on (day mod 4 is 1), row five takes the previous day's row-five
        // cells under the id "returning"; day 1 has no previous row and is skipped.
        if (day % 4 == 1 && !lastRowFive.empty()) {
            // Back after a day away, in the place of the item that stood there the day before, same figures.
            five = lastRowFive;
            five[kSeq] = "5";
            five[kItemId] = "returning";
        } else if (day % 4 != 0) {
            five[kItemId] = "returning";
            five[kSalePrice] = std::to_string(day) + ".00";
        }
        // The cells saved before this day's changes become the next day's source.
        lastRowFive = own;
        run.rows[7].cells[kItemId] = run.rows[1].cells[kItemId];  // listed twice: the first row counts
        // Days 3, 10, 17, 24, 31, 38 fail; days 6, 28 and 39 stay without an end time (day 17
        // already failed).
        if (day % 7 == 3) {
            run.outcome = RunOutcome::Failed;
        } else if (day % 11 == 6) {
            run.outcome = RunOutcome::Interrupted;
            run.endedAt.reset();
        }
        ids.push_back(Record(store, run));
        truth[ids.back()] = std::move(run);
    }
    return ids;
}

// The item's trend as the whole tables of the shop's finished runs give it.
std::vector<TrendPoint> TrendFromTables(HistoryStore& store, const std::string& item) {
    // Runs come newest first, so they are reversed to oldest first.
    std::vector<RunSummary> runs = store.Runs(kCompactShop);
    std::reverse(runs.begin(), runs.end());
    std::vector<TrendPoint> points;
    for (const RunSummary& run : runs) {
        // Only finished runs count toward a trend.
        if (run.outcome != RunOutcome::Finished) {
            continue;
        }
        const ResultTable table = store.Table(run.id);
        for (int r = 0; r < table.RowCount(); ++r) {
            // The first row with the item counts, so a listed-twice id takes row 2's values, not
            // row 8's.
            if (table.Cell(r, kItemId) == item) {
                points.push_back({run.id, run.startedAt, CellNumber(table.Cell(r, kSalePrice)),
                                  CellNumber(table.Cell(r, kDeals30d))});
                break;
            }
        }
    }
    // A stable sort by start time keeps runs that started at the same second in id order.
    std::stable_sort(points.begin(), points.end(),
                     [](const TrendPoint& a, const TrendPoint& b) { return a.startedAt < b.startedAt; });
    return points;
}

void ExpectItemTrendsAsTables(HistoryStore& store, const std::map<std::int64_t, TruthRun>& truth,
                              const std::string& stage) {
    // Also checks an item that was never listed and the empty id, both expected to give the same
    // as the tables, possibly nothing.
    std::vector<std::string> items = {"returning", "never listed", ""};
    for (const auto& [id, run] : truth) {
        for (const StoredRow& row : run.rows) {
            items.push_back(row.cells[kItemId]);
        }
    }
    std::sort(items.begin(), items.end());
    // Each id is checked once.
    items.erase(std::unique(items.begin(), items.end()), items.end());
    for (const std::string& item : items) {
        const auto expected = TrendFromTables(store, item);
        const auto trend = store.ItemTrend(kCompactShop, item);
        ASSERT_EQ(trend.size(), expected.size()) << stage << ", item " << item;
        for (std::size_t i = 0; i < trend.size(); ++i) {
            EXPECT_EQ(trend[i].run, expected[i].run) << stage << ", item " << item;
            EXPECT_EQ(trend[i].startedAt, expected[i].startedAt) << stage << ", item " << item;
            EXPECT_EQ(trend[i].salePrice, expected[i].salePrice)
                << stage << ", item " << item << " run " << trend[i].run;
            EXPECT_EQ(trend[i].deals30d, expected[i].deals30d) << stage << ", item " << item << " run " << trend[i].run;
        }
    }
}

// An item's trend reads only its rows; it gives what the whole tables give, also after a run in the middle of a
// chain was continued and rewritten and after the oldest runs were pruned.
TEST(CompactRows, AnItemsTrendEqualsItsRowsInTheWholeTables) {
    TempFolder dir;
    HistoryStore store(dir.File());
    std::map<std::int64_t, TruthRun> truth;
    const std::vector<std::int64_t> ids = RecordAwkwardHistory(store, truth);
    // At least 20 finished runs must hold the item, so the checks below cover a real trend.
    ASSERT_GE(TrendFromTables(store, "returning").size(), 20u);  // the fixture does hold the item
    ExpectItemTrendsAsTables(store, truth, "recorded");

    // Day 21, in the middle of a chain.
    const std::int64_t middle = ids[20];
    // Keeps rows 1 to 5; the rows from 6 are rewritten with deals set to 7 and row 6 renamed
    // "returning", changing the trend.
    store.ReopenRun(middle, 6);
    std::vector<StoredRow> rest(truth[middle].rows.begin() + 5, truth[middle].rows.end());
    for (StoredRow& row : rest) {
        row.cells[kDeals30d] = "7";
    }
    rest[0].cells[kItemId] = "returning";
    store.AppendRows(middle, rest);
    store.EndRun(middle, RunOutcome::Finished, "done", truth[middle].startedAt + 900);
    ExpectItemTrendsAsTables(store, truth, "continued");

    // With now one second after day 13 starts and nothing kept, ended runs of days 1 to 13 go,
    // except day 6, which has no end: 12 runs.
    EXPECT_EQ(store.Prune(kCompactShop, 0, truth[ids[12]].startedAt + 1), 12);
    // Drops days 1 to 12 from the truth; only the item ids gathered from it are affected.
    truth.erase(truth.begin(), truth.find(ids[12]));
    ExpectItemTrendsAsTables(store, truth, "pruned");
}

// Each value becomes one char, so values above 127 stay as the same bytes.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string s;
    for (const int b : bytes) {
        s.push_back(static_cast<char>(b));
    }
    return s;
}

// Passes only when decode throws a SqliteError with SQLITE_CORRUPT; a normal return adds a
// failure, and any other exception leaves the test and fails it.
void ExpectDamaged(const std::function<void()>& decode, const std::string& what) {
    try {
        decode();
        ADD_FAILURE() << what << ": decoded";
    } catch (const SqliteError& e) {
        EXPECT_EQ(e.Code(), SQLITE_CORRUPT) << what;
    }
}

// Damaged or hostile records fail with SQLITE_CORRUPT: never a read past the bytes, a huge allocation or a crash.
TEST(CompactRows, DamagedRecordsAreRefused) {
    // A base with one row and two item lines, so records that refer to base rows or lines have
    // something to refer to.
    compact::DecodedRun base;
    base.rows.push_back({1, "1", {}});
    base.items = {"a", "b"};
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"", "empty"},
        {Bytes({0x80}), "a number cut short"},
        {Bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}), "a number too long"},
        {Bytes({0, 0x80, 0x80, 0x02}), "cells beyond the 15"},
        {Bytes({0, 2, 0xff, 0xff, 0xff, 0xff, 0x0f, 'x'}), "a cell longer than its record"},
        {Bytes({0, 2, 1}), "a cell's bytes missing"},
        {Bytes({0, 2, 1, 'x', 'y'}), "bytes after the cells"},
        {Bytes({5, 0}), "a base row the base does not hold"},
        {Bytes({0xfe, 0xff, 0xff, 0xff, 0x0f, 0}), "a base row far away"},
    };
    for (const auto& [bytes, what] : rows) {
        // Each case's bytes are copied into the lambda.
        ExpectDamaged([&, b = bytes] { compact::DecodeRow(1, b, &base); }, what);
    }
    ExpectDamaged([] { compact::DecodeRow(1, Bytes({1, 0}), nullptr); }, "a base row without a base run");
    const std::vector<std::pair<std::string, std::string>> chunks = {
        {Bytes({65}), "more rows than a chunk holds"},
        {Bytes({2, 0, 0, 0}), "fewer rows than it says"},
        {Bytes({1, 64, 0, 0}), "a row past its chunk"},
        {Bytes({2, 0, 0, 0, 63, 0, 0}), "a second row past its chunk"},
        {Bytes({1, 0, 0, 0, 9}), "bytes after the rows"},
    };
    for (const auto& [bytes, what] : chunks) {
        ExpectDamaged([&, b = bytes] { compact::SplitChunk(b, 0); }, what);
    }
    // Chunk numbers below zero or far past any row are refused.
    ExpectDamaged([] { compact::SplitChunk(Bytes({0}), -1); }, "a negative chunk");
    ExpectDamaged([] { compact::SplitChunk(Bytes({0}), std::int64_t{1} << 40); }, "a chunk far out");
    const std::vector<std::pair<std::string, std::string>> lists = {
        {Bytes({0xff, 0xff, 0xff, 0xff, 0x0f}), "a list longer than the cap"},
        {Bytes({3, 6, 0}), "copies beyond the base's lines"},
        {Bytes({1, 2, 0x7f}), "a copy before the base's first line"},
        {Bytes({1, 0, 0}), "a copy of no lines"},
        {Bytes({1, 7, 'a'}), "a line longer than its record"},
        {Bytes({2, 3, 'a'}), "fewer lines than it says"},
        {Bytes({1, 3, 'a', 3, 'b'}), "more lines than it says"},
    };
    for (const auto& [bytes, what] : lists) {
        ExpectDamaged([&, b = bytes] { compact::DecodeItems(b, &base.items); }, what);
    }
    ExpectDamaged([] { compact::DecodeItems(Bytes({1, 2, 0}), nullptr); }, "a copy without a base list");
    // A well-formed list built on the base's two lines decodes to three lines.
    EXPECT_EQ(compact::DecodeItems(Bytes({3, 4, 0, 3, 'c'}), &base.items), (std::vector<std::string>{"a", "b", "c"}));
}

// A damaged file (row numbers far past the run's rows, a run stored against itself) gives an error when read.
TEST(CompactRows, ADamagedFileGivesAnErrorNotAHugeTable) {
    const std::vector<std::pair<std::string, std::string>> damage = {
        {"UPDATE row_chunks SET chunk = 3000000 / 64 WHERE chunk = 0", "a row number far out"},
        {"UPDATE runs SET base_run = id", "a run stored against itself"},
        {"UPDATE run_lists SET data = x'ffffffff0f'", "an item list longer than the cap"},
    };
    for (const auto& [sql, what] : damage) {
        // Each damage case gets a fresh file, so one case cannot affect the next.
        TempFolder dir;
        std::int64_t id = 0;
        {
            HistoryStore store(dir.File());
            ChurningShop shop(10);
            Record(store, shop.Next(1));
            // A second run, so it can be stored against the first.
            id = Record(store, shop.Next(2));
        }
        // The damage is written through a raw connection while no store is open.
        Database(dir.File()).Execute(sql.c_str());
        HistoryStore store(dir.File());
        // Either read may throw; the case passes as long as one of them does.
        EXPECT_THROW(
            {
                store.Rows(id);
                store.Items(id);
            },
            SqliteError)
            << what;
    }
}

}  // namespace
}  // namespace vantrel::history
