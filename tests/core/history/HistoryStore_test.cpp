/*
 * Tests HistoryStore and OpenHistory against real SQLite files, each test in a fresh temporary
 * folder. Most tests write through one store and read back through a second connection, so they
 * check what reached the file rather than what one object holds. Older files are built by hand
 * with raw Database calls: the version 1 tables, or a current file with its watch tables dropped
 * and its version set to 3. OpenHistory can keep and upgrade a file, move it aside under a
 * history.sqlite3.bad- name and start a new store, or return no store with a message when the file
 * is newer or the folder cannot be written. A hook between OpenHistory's version check and its
 * table check lets one test put in a second writer.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/history/HistoryStore.h"
#include "core/history/HistoryTestSupport.h"
#include "core/history/Sqlite.h"
#include "core/platform/FileIO.h"

namespace vantrel::history {
namespace {

using test::Row;
using test::RowCells;
using test::TempFolder;

// Shop address shared by most tests. The store derives the shop kind from the address, so this one
// and the mall address at 197 give different kinds.
const std::string kShop = "http://shop1.taobao.com";

// Every byte value, GBK pairs, separators, quotes and line ends: cells keep them as given.
std::string AwkwardBytes() {
    // Starts with all 256 byte values in order, NUL included, so any byte a cell might drop or
    // change shows up in a comparison.
    std::string s;
    for (int b = 0; b < 256; ++b) {
        s.push_back(static_cast<char>(b));
    }
    // std::string(1, '\0') appends a real NUL; a "\0" literal in the concatenation would add
    // nothing, because a C string ends at its first NUL.
    return s + Utf8ToGbk("连衣裙") + "\t,\"'\r\n;--" + std::string(1, '\0') + "\x81";
}

// The names are sorted because directory_iterator gives no fixed order, and the test at 481
// compares the whole list.
std::vector<std::string> Files(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Only an optional minus, digits, and at most one dot with digits on both sides count as a number.
// Leading zeros are allowed ("007" gives 7); a plus sign, spaces, an exponent, a range or a second
// dot give no value.
TEST(CellNumber, PlainDecimalNumbersOnly) {
    const struct {
        const char* cell;
        std::optional<double> value;
    } cases[] = {
        {"12", 12},
        {"12.50", 12.5},
        {"-3", -3},
        {"0", 0},
        {"007", 7},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"12.00-15.00", std::nullopt},
        {"1.2万", std::nullopt},
        {"+3", std::nullopt},
        {" 12", std::nullopt},
        {"12 ", std::nullopt},
        {"1e5", std::nullopt},
        {".5", std::nullopt},
        {"5.", std::nullopt},
        {"1.2.3", std::nullopt},
        {"-.5", std::nullopt},
        {"--1", std::nullopt},
    };
    for (const auto& c : cases) {
        // Each cell goes through Utf8ToGbk because the stored cells are GBK bytes, so the case
        // with non-ASCII text is checked in the form a real cell has.
        EXPECT_EQ(CellNumber(Utf8ToGbk(c.cell)), c.value) << c.cell;
    }
}

// The history file is the owner's only (its -wal and -shm take its mode), and a planted link is never opened: no
// database is made at a dangling link's target, and a linked database elsewhere is not written.
TEST(HistoryStore, TheFileIsPrivateAndALinkIsNeverOpened) {
    TempFolder dir;
    {
        HistoryStore store(HistoryStore::FileIn(dir.path()));
        store.SetShopTitle(kShop, "t");
        // The empty suffix is the database itself. The -wal and -shm files may be missing, because
        // the branch at 90 fails only when the main file is absent.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            std::filesystem::path file = HistoryStore::FileIn(dir.path());
            file += suffix;
            struct stat st {};
            // lstat reads the entry itself, so a link would show its own mode and not its
            // target's. The 0777 mask keeps only the permission bits.
            if (::lstat(file.c_str(), &st) == 0) {
                EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
            } else {
                EXPECT_STRNE(suffix, "") << "no history file";
            }
        }
    }
    // Dangling: the link in folder "a" points at a path that does not exist. Otherwise: the link
    // in "b" points at the real history file made above. Opening must throw in both cases.
    for (const bool dangling : {true, false}) {
        SCOPED_TRACE(dangling ? "dangling link" : "link to a database");
        const std::filesystem::path linked = dir.path() / (dangling ? "a" : "b");
        // FileIn builds the history file name inside the given folder, so that folder must exist
        // before the link can be made there.
        std::filesystem::create_directory(linked);
        const std::filesystem::path target = dangling ? dir.path() / "made-here" : HistoryStore::FileIn(dir.path());
        std::filesystem::create_symlink(target, HistoryStore::FileIn(linked));
        // Zero for the dangling case, because file_size on a missing target would throw.
        const auto sizeBefore = dangling ? 0 : std::filesystem::file_size(target);
        // The store is built and destroyed inside the macro; a store that opened would fail the
        // expectation and could have written through the link.
        EXPECT_THROW(HistoryStore store(HistoryStore::FileIn(linked)), std::exception);
        EXPECT_EQ(std::filesystem::exists(target), !dangling);
        if (!dangling) {
            EXPECT_EQ(std::filesystem::file_size(target), sizeBefore);
        }
    }
}

// The in-memory database that holds the program's own schema for the file check leaves no file named ":memory:" in
// the folder the program was started from.
TEST(HistoryStore, AnInMemoryDatabaseMakesNoFile) {
    TempFolder dir;
    const std::filesystem::path started = std::filesystem::current_path();
    // A ":memory:" name taken as a file name would land relative to the working directory, so the
    // test moves into its own folder first.
    std::filesystem::current_path(dir.path());
    {
        Database memory(":memory:");
        // Creating a table makes SQLite write, which would create a file if the name were taken
        // literally.
        memory.Execute("CREATE TABLE t(x)");
    }
    // The working directory goes back before the check, so later tests and the TempFolder's
    // removal do not run inside the folder.
    std::filesystem::current_path(started);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / ":memory:"));
}

TEST(HistoryStore, KeepsRunsItemListsAndRowsByteExactAcrossConnections) {
    TempFolder dir;
    // A real row, except that its title holds every byte value and two cells are empty. Empty
    // cells must come back empty, not missing.
    ItemRecord awkward = RowCells(2);
    awkward[kTitle] = AwkwardBytes();
    awkward[kReviews] = "";
    awkward[kImageUrl] = "";
    std::int64_t run = 0;
    {
        HistoryStore store(dir.File());
        run = store.BeginRun(kShop, 1700000000, "2.2");
        // The item list holds an empty line, which must survive and be counted: itemCount is 3 at
        // 148.
        store.SetItems(run, {"520000000001", "", AwkwardBytes()});
        store.AppendRows(run, {Row(1), StoredRow{2, awkward}});
        store.EndRun(run, RunOutcome::Finished, Utf8ToGbk("已完成任务！"), 1700000100);
    }
    // Opened after the first store is destroyed, so every value below is read from the file.
    HistoryStore again(dir.File());
    const auto summary = again.Run(run);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->shopAddress, kShop);
    EXPECT_EQ(summary->kind, ShopKind::Taobao);
    EXPECT_EQ(summary->startedAt, 1700000000);
    EXPECT_EQ(summary->endedAt, 1700000100);
    EXPECT_EQ(summary->outcome, RunOutcome::Finished);
    EXPECT_EQ(summary->statusText, Utf8ToGbk("已完成任务！"));
    EXPECT_EQ(summary->programVersion, "2.2");
    EXPECT_EQ(summary->rowCount, 2);
    EXPECT_EQ(summary->itemCount, 3);
    EXPECT_EQ(again.Items(run), (std::vector<std::string>{"520000000001", "", AwkwardBytes()}));
    const auto rows = again.Rows(run);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].number, 1);
    EXPECT_EQ(rows[0].cells, RowCells(1));
    EXPECT_EQ(rows[1].cells, awkward);
    // Table rows are zero-based: Row(1) is the second stored row, the awkward one numbered 2.
    const ResultTable table = again.Table(run);
    ASSERT_EQ(table.RowCount(), 2);
    EXPECT_EQ(table.Row(1), awkward);
}

// The trend holds the numbers of the price and counter cells, none where a cell is empty or no number.
TEST(HistoryStore, KeepsTheNumbersOfThePriceAndCounterCells) {
    struct Case {
        const char* sale;
        const char* deals;
        std::optional<double> salePrice;
        std::optional<double> deals30d;
    };
    // Each case becomes its own finished run of one row with the same item id, so the trend has
    // one point per case in run order. A range price gives no price, "0" gives zero rather than
    // none, and a counter that is not a plain number gives none.
    const Case cases[] = {
        {"12.50", "678", 12.5, 678},
        {"-", "", std::nullopt, std::nullopt},
        {"12.00-15.00", "40", std::nullopt, 40},
        {"0", "1.2\xcd\xf2", 0, std::nullopt},
    };
    TempFolder dir;
    HistoryStore store(dir.File());
    for (const Case& c : cases) {
        ItemRecord cells = RowCells(1);
        cells[kSalePrice] = c.sale;
        cells[kDeals30d] = c.deals;
        const auto run = store.BeginRun(kShop, 1, "2.2");
        store.AppendRows(run, {StoredRow{1, cells}});
        store.EndRun(run, RunOutcome::Finished, "", 2);
    }
    const auto trend = store.ItemTrend(kShop, RowCells(1)[kItemId]);
    ASSERT_EQ(trend.size(), std::size(cases));
    for (std::size_t i = 0; i < trend.size(); ++i) {
        EXPECT_EQ(trend[i].salePrice, cases[i].salePrice) << cases[i].sale;
        EXPECT_EQ(trend[i].deals30d, cases[i].deals30d) << cases[i].deals;
    }
}

// A run is interrupted, with no end time, from its start until it is ended: a killed process leaves that.
TEST(HistoryStore, ARunIsInterruptedUntilItEndsAndRunsListNewestFirst) {
    TempFolder dir;
    HistoryStore store(dir.File());
    // Runs start at 100, 200 and 300, and only a is ended. The list is newest first, so the order
    // is c, b, a. c has no end time, so it reads as interrupted.
    const auto a = store.BeginRun(kShop, 100, "2.2");
    const auto b = store.BeginRun("http://mall2.tmall.com", 200, "2.2");
    const auto c = store.BeginRun(kShop, 300, "2.2");
    store.AppendRows(a, {Row(1), Row(2), Row(3)});
    store.EndRun(a, RunOutcome::Failed, "x", 150);
    const auto all = store.Runs();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].id, c);
    EXPECT_EQ(all[1].id, b);
    EXPECT_EQ(all[1].kind, ShopKind::Tmall);
    EXPECT_EQ(all[0].outcome, RunOutcome::Interrupted);
    EXPECT_FALSE(all[0].endedAt);
    const auto shop = store.Runs(kShop);
    ASSERT_EQ(shop.size(), 2u);
    EXPECT_EQ(shop[0].id, c);
    EXPECT_EQ(shop[1].id, a);
    EXPECT_EQ(shop[1].outcome, RunOutcome::Failed);
    EXPECT_EQ(shop[1].rowCount, 3);
    EXPECT_TRUE(store.Runs("http://none.taobao.com").empty());
    // No run was given this id, so Run returns an empty result rather than throwing.
    EXPECT_FALSE(store.Run(c + 100));
}

TEST(HistoryStore, AReopenedRunDropsTheRowsFromTheFirstOneToRedo) {
    TempFolder dir;
    HistoryStore store(dir.File());
    const auto run = store.BeginRun(kShop, 100, "2.2");
    // Row number 4 is absent. Reopening from 4 drops every row numbered 4 or above, so row 5 goes
    // and rows 1 to 3 stay.
    store.AppendRows(run, {Row(1), Row(2), Row(3), Row(5)});
    store.EndRun(run, RunOutcome::Interrupted, "stopped", 150);
    store.ReopenRun(run, 4);
    const auto summary = store.Run(run);
    // Reopening also clears the end time and the status text, so the run reads as interrupted
    // again.
    EXPECT_EQ(summary->outcome, RunOutcome::Interrupted);
    EXPECT_FALSE(summary->endedAt);
    EXPECT_EQ(summary->statusText, "");
    const auto rows = store.Rows(run);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows.back().number, 3);
}

TEST(HistoryStore, ShopTitleAndItemTrendOverFinishedRuns) {
    TempFolder dir;
    HistoryStore store(dir.File());
    store.SetShopTitle(kShop, Utf8ToGbk("好店"));
    EXPECT_EQ(store.ShopTitle(kShop), Utf8ToGbk("好店"));
    EXPECT_EQ(store.ShopTitle("http://other.taobao.com"), "");
    const auto first = store.BeginRun(kShop, 100, "2.2");
    store.AppendRows(first, {Row(1), Row(2)});
    store.EndRun(first, RunOutcome::Finished, "", 110);
    // This run is never ended, and the trend leaves it out even though it holds the same item.
    const auto unfinished = store.BeginRun(kShop, 200, "2.2");
    store.AppendRows(unfinished, {Row(2)});
    const auto second = store.BeginRun(kShop, 300, "2.2");
    ItemRecord moved = RowCells(2);
    moved[kSalePrice] = "-";
    moved[kDeals30d] = "9";
    // Row 2's cells are stored as row number 1, so the trend matches rows by item id and not by
    // row number.
    store.AppendRows(second, {StoredRow{1, moved}});
    store.EndRun(second, RunOutcome::Finished, "", 310);
    const auto trend = store.ItemTrend(kShop, RowCells(2)[kItemId]);
    ASSERT_EQ(trend.size(), 2u);
    EXPECT_EQ(trend[0].run, first);
    // From Row(2) of the first run: "2.50" gives 2.5, and the counter is 2 * 3 = 6.
    EXPECT_EQ(trend[0].salePrice, 2.5);
    EXPECT_EQ(trend[0].deals30d, 6);
    EXPECT_EQ(trend[1].run, second);
    EXPECT_FALSE(trend[1].salePrice);
    EXPECT_EQ(trend[1].deals30d, 9);
}

// A file written by the first schema: its rows stay, gain their numbers, and new runs keep their item lists.
TEST(HistoryStore, MigratesAVersionOneFile) {
    TempFolder dir;
    {
        Database db(dir.File());
        // The version 1 layout: row cells in columns c0 to c14 of a rows table, with no item list
        // table.
        db.Execute(R"sql(
CREATE TABLE shops(id INTEGER PRIMARY KEY, address TEXT NOT NULL UNIQUE, kind TEXT NOT NULL, last_title BLOB);
CREATE TABLE runs(id INTEGER PRIMARY KEY, shop_id INTEGER NOT NULL REFERENCES shops(id), started_at INTEGER NOT NULL,
    ended_at INTEGER, outcome TEXT NOT NULL, status_text BLOB NOT NULL DEFAULT x'', program_version TEXT NOT NULL);
CREATE TABLE rows(run_id INTEGER NOT NULL REFERENCES runs(id), row_no INTEGER NOT NULL, item_id BLOB NOT NULL,
    c0 BLOB, c1 BLOB, c2 BLOB, c3 BLOB, c4 BLOB, c5 BLOB, c6 BLOB, c7 BLOB,
    c8 BLOB, c9 BLOB, c10 BLOB, c11 BLOB, c12 BLOB, c13 BLOB, c14 BLOB,
    PRIMARY KEY(run_id, row_no)) WITHOUT ROWID;
INSERT INTO shops VALUES(1, 'http://shop1.taobao.com', 'taobao', NULL);
INSERT INTO runs VALUES(7, 1, 100, 110, 'finished', x'', '2.1');
INSERT INTO rows VALUES(7, 1, '42', '1', 't', '12.00-15.00', '12.50', '-', '678', '52', '40', '3', 'u', 'i', '42',
    '', '', '');
PRAGMA user_version = 1;
)sql");
    }
    {
        HistoryStore store(dir.File());
        const auto rows = store.Rows(7);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].cells[kSalePrice], "12.50");
        // A migrated run has no item list, while a run begun after migration keeps one (288).
        EXPECT_TRUE(store.Items(7).empty());
        const auto run = store.BeginRun(kShop, 200, "2.2");
        store.SetItems(run, {"42"});
        EXPECT_EQ(store.Items(run), std::vector<std::string>{"42"});
        EXPECT_EQ(store.Runs(kShop).size(), 2u);
    }
    {
        // A fresh connection reads the migrated row: its price cell "12.50" and counter cell "52"
        // become 12.5 and 52.
        HistoryStore store(dir.File());
        const auto trend = store.ItemTrend(kShop, "42");
        ASSERT_EQ(trend.size(), 1u);
        EXPECT_EQ(trend[0].salePrice, 12.5);
        EXPECT_EQ(trend[0].deals30d, 52);
    }
    Database db(dir.File());
    EXPECT_EQ(db.IntegerOf("PRAGMA user_version"), HistoryStore::kSchemaVersion);
}

// A version 3 file (the runs without the watch list): brought to the current version in place, every run, its
// item list and rows read back as they were, and the watch tables empty. OpenHistory never moves it aside.
TEST(HistoryStore, MigratesAVersionThreeFileKeepingEveryRun) {
    TempFolder dir;
    std::vector<RunSummary> runsBefore;
    std::vector<std::vector<StoredRow>> rowsBefore;
    {
        HistoryStore store(dir.File());
        for (int r = 0; r < 3; ++r) {
            const auto run = store.BeginRun(kShop, 100 + r, "2.2");
            store.SetItems(run, {"1", AwkwardBytes()});
            store.AppendRows(run, {Row(1), Row(2 + r)});
            store.EndRun(run, r == 1 ? RunOutcome::Failed : RunOutcome::Finished, AwkwardBytes(), 200 + r);
        }
        store.SetShopTitle(kShop, AwkwardBytes());
    }
    {
        // What version 3 of this program wrote: the same tables without those of the watch list.
        Database db(dir.File());
        // Dropping the three watch tables and setting the version to 3 turns a current file into
        // the layout this test treats as version 3.
        db.Execute(
            "DROP TABLE watched_shops; DROP TABLE watch_alerts; DROP TABLE watch_values; "
            "PRAGMA user_version = 3");
    }
    {
        // Access::Read opens for reading, and this constructor still migrates the file, so
        // OpenHistory below meets a file already upgraded.
        HistoryStore old(dir.File(), HistoryStore::Access::Read);  // a reader brings it up to date too
        runsBefore = old.Runs();
        for (const RunSummary& run : runsBefore) {
            rowsBefore.push_back(old.Rows(run.id));
        }
    }
    ASSERT_EQ(runsBefore.size(), 3u);
    const OpenedHistory opened = OpenHistory(dir.path());
    ASSERT_TRUE(opened.store);
    EXPECT_EQ(opened.message, "");
    // No file with the moved-aside prefix may appear: the upgraded file must pass OpenHistory's
    // checks.
    for (const auto& name : Files(dir.path())) {
        EXPECT_FALSE(name.starts_with("history.sqlite3.bad-")) << name;
    }
    const auto runsAfter = opened.store->Runs();
    ASSERT_EQ(runsAfter.size(), runsBefore.size());
    for (std::size_t k = 0; k < runsAfter.size(); ++k) {
        EXPECT_EQ(runsAfter[k].id, runsBefore[k].id);
        EXPECT_EQ(runsAfter[k].outcome, runsBefore[k].outcome);
        EXPECT_EQ(runsAfter[k].statusText, AwkwardBytes());
        EXPECT_EQ(opened.store->Items(runsAfter[k].id), (std::vector<std::string>{"1", AwkwardBytes()}));
        const auto rows = opened.store->Rows(runsAfter[k].id);
        ASSERT_EQ(rows.size(), rowsBefore[k].size());
        for (std::size_t r = 0; r < rows.size(); ++r) {
            EXPECT_EQ(rows[r].number, rowsBefore[k][r].number);
            // EXPECT_TRUE on == rather than EXPECT_EQ, so a failure does not print rows full of
            // raw bytes.
            EXPECT_TRUE(rows[r].cells == rowsBefore[k][r].cells) << "run " << runsAfter[k].id << " row " << r;
        }
    }
    EXPECT_EQ(opened.store->ShopTitle(kShop), AwkwardBytes());
    Database db(dir.File());
    // The upgraded file reports version 4 and has empty watch tables.
    EXPECT_EQ(db.IntegerOf("PRAGMA user_version"), 4);
    EXPECT_EQ(db.IntegerOf("SELECT COUNT(*) FROM watched_shops"), 0);
}

// A file of the current version whose watch tables are not as this program makes them is not a history file.
TEST(OpenHistory, AVersionFourFileWithoutItsWatchTablesIsMovedAside) {
    // Each kind of damage (a missing table, a missing column, a missing index) makes a version 4
    // file fail the table check on its own.
    for (const char* damage : {"DROP TABLE watch_alerts", "ALTER TABLE watched_shops DROP COLUMN next_due",
                               "DROP INDEX watch_alerts_unseen"}) {
        SCOPED_TRACE(damage);
        TempFolder dir;
        { HistoryStore store(dir.File()); }
        // The temporary Database closes at the end of the statement, before OpenHistory opens the
        // file.
        Database(dir.File()).Execute(damage);
        const OpenedHistory opened = OpenHistory(dir.path());
        ASSERT_TRUE(opened.store);
        // OpenHistory still returns a new store; the message carries the moved-aside wording.
        EXPECT_NE(opened.message.find(Utf8ToGbk("已改名保存为")), std::string::npos) << GbkToUtf8(opened.message);
    }
}

// A file that is not a history file is moved aside whole, never deleted, and a new history starts.
TEST(OpenHistory, MovesABadFileAsideAndStartsANewOne) {
    const struct {
        const char* name;
        void (*make)(const std::filesystem::path& file);
    } cases[] = {
        {"garbage",
         [](const std::filesystem::path& f) { ASSERT_TRUE(WriteFileAtomic(f, "not a database\n" + AwkwardBytes())); }},
        {"another program's database",
         [](const std::filesystem::path& f) {
             Database db(f);
             db.Execute("CREATE TABLE cookies(host TEXT, value TEXT); INSERT INTO cookies VALUES('a', 'b');");
         }},
        {"a damaged header",
         [](const std::filesystem::path& f) {
             { HistoryStore store(f); }
             std::string bytes = *ReadWholeFile(f);
             // The 16-byte header string is replaced by a 15-character one, so the file no longer
             // starts as an SQLite database and also loses one byte of length.
             bytes.replace(0, 16, "SQLite format 2");
             ASSERT_TRUE(WriteFileAtomic(f, bytes));
         }},
        // Another program's file whose version number happens to be one this program writes, or none it does.
        {"another program's database of version 1",
         [](const std::filesystem::path& f) { Database(f).Execute("CREATE TABLE notes(x); PRAGMA user_version = 1"); }},
        {"another program's database of version 2",
         [](const std::filesystem::path& f) { Database(f).Execute("CREATE TABLE notes(x); PRAGMA user_version = 2"); }},
        {"another program's database of version -1",
         [](const std::filesystem::path& f) {
             Database(f).Execute("CREATE TABLE notes(x); PRAGMA user_version = -1");
         }},
        {"another program's database of a later version",
         [](const std::filesystem::path& f) { Database(f).Execute("CREATE TABLE notes(x); PRAGMA user_version = 7"); }},
        {"a history with another program's table",
         [](const std::filesystem::path& f) {
             { HistoryStore store(f); }
             Database(f).Execute("CREATE TABLE notes(x)");
         }},
        {"a history without one of its columns",
         [](const std::filesystem::path& f) {
             { HistoryStore store(f); }
             // A history whose runs table has lost its rev column does not match the current
             // tables.
             Database(f).Execute("ALTER TABLE runs DROP COLUMN rev");
         }},
        {"a version 1 file with the tables of version 2",
         [](const std::filesystem::path& f) {
             { HistoryStore store(f); }
             // Current tables under version 1 match neither the version 1 layout nor the current
             // one.
             Database(f).Execute("PRAGMA user_version = 1");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        c.make(dir.File());
        // Read before OpenHistory, so the file moved aside can be compared byte for byte with what
        // was there.
        const std::string before = *ReadWholeFile(dir.File());
        OpenedHistory opened = OpenHistory(dir.path());
        ASSERT_TRUE(opened.store);
        EXPECT_NE(opened.message.find(Utf8ToGbk("已改名保存为")), std::string::npos) << GbkToUtf8(opened.message);
        opened.store->BeginRun(kShop, 1, "2.2");
        // Exactly one run proves the new store started empty and took nothing from the bad file.
        EXPECT_EQ(opened.store->Runs().size(), 1u);
        std::optional<std::filesystem::path> moved;
        for (const auto& name : Files(dir.path())) {
            // The companion -wal and -shm files share the moved name, so they are skipped to find
            // the moved database itself.
            if (name.starts_with("history.sqlite3.bad-") && !name.ends_with("-wal") && !name.ends_with("-shm")) {
                moved = dir.path() / name;
            }
        }
        ASSERT_TRUE(moved);
        EXPECT_TRUE(ReadWholeFile(*moved) == before) << "the moved file is not the file as it was";
        EXPECT_NE(opened.message.find(moved->string()), std::string::npos);
    }
}

// A history that another process creates while this one checks the new, empty file is a good file: it is opened,
// with the other process's run, and nothing is moved aside. The other process commits between the reading of the
// file's version and that of its tables.
TEST(OpenHistory, AHistoryCreatedMeanwhileByAnotherProcessIsKept) {
    TempFolder dir;
    {
        Database empty(dir.File());
        // WAL mode with no tables and version 0 is how an interrupted first creation leaves the
        // file.
        empty.Execute("PRAGMA journal_mode = WAL");  // as the first process leaves it: no tables, version 0
    }
    int calls = 0;
    // The hook runs between OpenHistory's reading of the version and of the tables. On its first
    // call another store creates the full schema and a run, so the tables exist by the time they
    // are read.
    SetBetweenFileChecksHook([&] {
        if (++calls == 1) {
            HistoryStore other(dir.File());
            other.BeginRun(kShop, 100, "2.2");
        }
    });
    OpenedHistory opened = OpenHistory(dir.path());
    // The hook is cleared so that no later OpenHistory call in this process runs it.
    SetBetweenFileChecksHook(nullptr);
    // At least one call, not exactly one: the hook can run more than once, but only the first call
    // writes.
    ASSERT_GE(calls, 1);
    ASSERT_TRUE(opened.store) << GbkToUtf8(opened.message);
    EXPECT_EQ(opened.message, "");
    EXPECT_EQ(opened.store->Runs(kShop).size(), 1u);
    for (const auto& name : Files(dir.path())) {
        EXPECT_FALSE(name.starts_with("history.sqlite3.bad-")) << name;
    }
}

TEST(OpenHistory, LeavesAFileOfANewerVersionAlone) {
    TempFolder dir;
    {
        Database db(dir.File());
        db.Execute("PRAGMA user_version = 99");
    }
    // The bytes are read before opening so the test can show the file was not written, not even by
    // a migration attempt.
    const std::string before = *ReadWholeFile(dir.File());
    const OpenedHistory opened = OpenHistory(dir.path());
    EXPECT_FALSE(opened.store);
    EXPECT_NE(opened.message.find(Utf8ToGbk("不保存历史")), std::string::npos);
    EXPECT_TRUE(ReadWholeFile(dir.File()) == before) << "the file changed";
    // The list holds only the history file: no companion files, and nothing moved aside.
    EXPECT_EQ(Files(dir.path()), std::vector<std::string>{"history.sqlite3"});
}

// A folder where no file can be made. Root writes into a read-only folder regardless, so there a data folder
// below a plain file stands in for it; the mode case runs where the mode holds.
TEST(OpenHistory, AFolderThatCannotBeWrittenGivesAMessageAndNoStore) {
    TempFolder dir;
    ASSERT_TRUE(WriteFileAtomic(dir.path() / "plain", "x"));
    // A folder path under a plain file can never be created, even by root.
    std::vector<std::filesystem::path> folders = {dir.path() / "plain" / "data"};
    const auto locked = dir.path() / "locked";
    std::filesystem::create_directories(locked);
    // Only read and search permission are left. The TempFolder destructor restores owner_all
    // before it removes the folder.
    std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // The locked folder is added only where its mode really blocks writing, which is not the case
    // for root.
    if (::access(locked.c_str(), W_OK) != 0) {
        folders.push_back(locked);
    }
    for (const auto& folder : folders) {
        const OpenedHistory opened = OpenHistory(folder);
        EXPECT_FALSE(opened.store) << folder;
        EXPECT_NE(opened.message.find(Utf8ToGbk("不保存历史")), std::string::npos) << GbkToUtf8(opened.message);
    }
}

// Two programs recording at the same time (the window and the command line): the busy timeout makes each wait
// for the other's transaction, and neither loses a row.
TEST(HistoryStore, TwoConnectionsRecordAtTheSameTime) {
    TempFolder dir;
    { HistoryStore create(dir.File()); }
    // Must be a multiple of 4: the loop appends four rows for r = 1, 5, ..., 397, which ends at
    // row 400.
    constexpr int kRows = 400;
    std::int64_t runs[2] = {0, 0};
    std::thread writers[2];
    for (int w = 0; w < 2; ++w) {
        // w is captured by value because the loop variable changes before the thread reads it;
        // runs and dir are shared by reference.
        writers[w] = std::thread([&, w] {
            HistoryStore store(dir.File());
            runs[w] = store.BeginRun(w == 0 ? kShop : "http://mall2.tmall.com", 1, "2.2");
            for (int r = 1; r <= kRows; r += 4) {
                store.AppendRows(runs[w], {Row(r), Row(r + 1), Row(r + 2), Row(r + 3)});
            }
            store.EndRun(runs[w], RunOutcome::Finished, "", 2);
        });
    }
    for (auto& t : writers) {
        t.join();
    }
    HistoryStore store(dir.File());
    for (const auto run : runs) {
        const auto summary = store.Run(run);
        ASSERT_TRUE(summary);
        EXPECT_EQ(summary->rowCount, kRows);
        EXPECT_EQ(summary->outcome, RunOutcome::Finished);
    }
}

}  // namespace
}  // namespace vantrel::history
