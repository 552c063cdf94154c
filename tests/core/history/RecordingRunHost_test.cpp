/*
 * Tests RecordingRunHost, which passes every call on to a wrapped FakeRunHost while it records the
 * run's item list, rows and outcome in the history file of the data folder. Tests drive it as the
 * analysers do: ClearResults, which records the item list from the inner host's state, then
 * AppendRow and SetCell for each row, then FinishRun. A host destroyed without FinishRun leaves
 * its run interrupted. A row reaches the file only once the next row begins or the run finishes,
 * so a flushed or stopped run holds one row fewer than were analysed. A store failure gives one
 * message through onProblem while the wrapped run goes on, and further tests cover continuing an
 * interrupted run under ShopRunLock.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "core/crawl/FakeRunHost.h"
#include "core/crawl/RunTexts.h"
#include "core/history/HistoryStore.h"
#include "core/history/HistoryTestSupport.h"
#include "core/history/RecordingRunHost.h"
#include "core/history/Sqlite.h"
#include "core/platform/FileIO.h"
#include "core/text/Encoding.h"

namespace vantrel::history {
namespace {

using fake::FakeRunHost;
using test::RowCells;
using test::TempFolder;

const std::string kShop = "http://shop1.taobao.com";

RecordingOptions Options(const std::filesystem::path& folder, std::vector<std::string>* messages = nullptr) {
    RecordingOptions o;
    o.dataFolder = folder;
    o.shopAddress = kShop;
    if (messages != nullptr) {
        // Without a messages vector no onProblem is set, so those tests do not collect messages.
        o.onProblem = [messages](const std::string& m) { messages->push_back(m); };
    }
    return o;
}

// The analysis as the analysers drive a host: the list, then per line a row and its cells one by one.
void Analyse(RunHost& host, int firstRow, int lastRow) {
    for (int i = firstRow; i <= lastRow; ++i) {
        const ItemRecord cells = RowCells(i);
        // AppendRow takes the sequence cell and returns the row's index; SetCell then fills the
        // columns from 1 up, one call per cell.
        const int row = host.AppendRow(cells[kSeq]);
        for (int c = 1; c < kColumnCount; ++c) {
            host.SetCell(row, c, cells[static_cast<std::size_t>(c)]);
        }
    }
}

void ListItems(FakeRunHost& inner, int count) {
    for (int i = 1; i <= count; ++i) {
        // The listed ids are those of RowCells(1..count), so the item list matches the rows
        // Analyse produces.
        inner.state.Items.AppendLine(RowCells(i)[kItemId]);
    }
}

TEST(RecordingRunHost, RecordsTheItemListEveryRowAndHowTheRunEnded) {
    const struct {
        std::string finishText;
        RunOutcome outcome;
    } cases[] = {{texts::Finished(), RunOutcome::Finished}, {texts::NetworkTimeout(), RunOutcome::Failed}};
    for (const auto& c : cases) {
        TempFolder dir;
        FakeRunHost inner;
        ListItems(inner, 3);
        std::optional<std::int64_t> run;
        {
            RecordingRunHost host(inner, Options(dir.path()));
            // The run id exists right after construction, so the run is begun in the file before
            // any row.
            run = host.RunId();
            ASSERT_TRUE(run);
            host.SetStatus(texts::Downloading());
            host.ClearResults();
            Analyse(host, 1, 3);
            host.FinishRun(c.finishText);
        }
        // Every call reached the wrapped host.
        EXPECT_EQ(inner.finished, std::vector<std::string>{c.finishText});
        EXPECT_EQ(inner.statuses, std::vector<std::string>{texts::Downloading()});
        ASSERT_EQ(inner.table.RowCount(), 3);
        // The inner table is zero-based, so Row(2) is the third analysed row.
        EXPECT_EQ(inner.table.Row(2), RowCells(3));

        HistoryStore store(HistoryStore::FileIn(dir.path()));
        const auto summary = store.Run(*run);
        ASSERT_TRUE(summary);
        EXPECT_EQ(summary->outcome, c.outcome);
        EXPECT_EQ(summary->statusText, c.finishText);
        EXPECT_TRUE(summary->endedAt);
        EXPECT_EQ(summary->shopAddress, kShop);
        EXPECT_EQ(store.Items(*run), ItemIdList::SplitLines(inner.state.Items.Text()));
        const auto rows = store.Rows(*run);
        ASSERT_EQ(rows.size(), 3u);
        for (int i = 1; i <= 3; ++i) {
            EXPECT_EQ(rows[static_cast<std::size_t>(i - 1)].number, i);
            EXPECT_EQ(rows[static_cast<std::size_t>(i - 1)].cells, RowCells(i));
        }
    }
}

// Stopped inside its third item, the run stays interrupted with the two complete rows: the third may be half
// done.
TEST(RecordingRunHost, AStoppedRunStaysInterruptedWithoutItsLastRow) {
    TempFolder dir;
    FakeRunHost inner;
    ListItems(inner, 5);
    std::optional<std::int64_t> run;
    {
        RecordingRunHost host(inner, Options(dir.path()));
        run = host.RunId();
        host.SetStatus(texts::Downloading());
        host.ClearResults();
        // The host is destroyed without FinishRun: rows 1 and 2 are stored, row 3 is held back,
        // and the run keeps the last status text.
        Analyse(host, 1, 3);
    }
    HistoryStore store(HistoryStore::FileIn(dir.path()));
    const auto summary = store.Run(*run);
    EXPECT_EQ(summary->outcome, RunOutcome::Interrupted);
    EXPECT_EQ(summary->statusText, texts::Downloading());
    EXPECT_EQ(summary->rowCount, 2);
    // itemCount counts all five listed items, not just the three analysed.
    EXPECT_EQ(summary->itemCount, 5);
}

// Rows reach the file while the run goes on, readable by another program.
TEST(RecordingRunHost, RowsAreInTheFileBeforeTheRunEnds) {
    TempFolder dir;
    FakeRunHost inner;
    ListItems(inner, 4);
    RecordingRunHost host(inner, Options(dir.path()));
    host.ClearResults();
    Analyse(host, 1, 4);
    // After four rows and a Flush, a separate reader sees three: the fourth stays pending while
    // the host lives.
    host.Flush();
    HistoryStore reader(HistoryStore::FileIn(dir.path()));
    const auto summary = reader.Run(*host.RunId());
    EXPECT_EQ(summary->rowCount, 3);
    EXPECT_EQ(summary->outcome, RunOutcome::Interrupted);
    EXPECT_FALSE(summary->endedAt);
}

TEST(RecordingRunHost, AHistoryThatCannotBeOpenedGivesOneMessageAndTheRunGoesOn) {
    TempFolder dir;
    ASSERT_TRUE(WriteFileAtomic(dir.path() / "plain", "x"));
    FakeRunHost inner;
    ListItems(inner, 2);
    std::vector<std::string> messages;
    {
        // The data folder lies under a plain file, so no store can open. There is no run id, but
        // every call still reaches the inner host.
        RecordingRunHost host(inner, Options(dir.path() / "plain", &messages));
        EXPECT_FALSE(host.RunId());
        EXPECT_FALSE(host.Recording());
        host.ClearResults();
        Analyse(host, 1, 2);
        host.FinishRun(texts::Finished());
    }
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(Utf8ToGbk("不保存历史")), std::string::npos);
    EXPECT_EQ(inner.table.RowCount(), 2);
    EXPECT_EQ(inner.finished, std::vector<std::string>{texts::Finished()});
}

// The file fails under a running recorder (here its table vanishes): one message, the run goes on unrecorded.
TEST(RecordingRunHost, AStoreFailureDuringTheRunGivesOneMessage) {
    TempFolder dir;
    FakeRunHost inner;
    ListItems(inner, 6);
    std::vector<std::string> messages;
    RecordingRunHost host(inner, Options(dir.path(), &messages));
    host.ClearResults();
    Analyse(host, 1, 2);
    host.Flush();
    {
        Database other(HistoryStore::FileIn(dir.path()));
        // A second connection drops the rows' table, so the next write of the running recorder
        // fails.
        other.Execute("DROP TABLE row_chunks");
    }
    Analyse(host, 3, 6);
    host.Flush();
    host.FinishRun(texts::Finished());
    // Flush and FinishRun after the failure add no message: recording has stopped, and the count
    // at 880 stays at one.
    host.Flush();
    EXPECT_FALSE(host.Recording());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("row_chunks"), std::string::npos) << messages[0];
    EXPECT_EQ(inner.table.RowCount(), 6);
    EXPECT_EQ(inner.finished, std::vector<std::string>{texts::Finished()});
}

// Damage inside the file met during a run (here the page of the rows' table is zeroed): recording stops with
// one message naming the file, the file is moved aside whole, and the next run starts a new history.
TEST(RecordingRunHost, ADamagedFileIsMovedAsideAndTheNextRunStartsANewHistory) {
    TempFolder dir;
    std::int64_t page = 0;
    std::int64_t pageSize = 0;
    {
        HistoryStore store(dir.File());
        for (int r = 1; r <= 4; ++r) {
            const auto run = store.BeginRun(kShop, 100 * r, "2.2");
            store.AppendRows(run, {test::Row(1), test::Row(2)});
            store.EndRun(run, RunOutcome::Finished, "", 100 * r + 10);
        }
        Database db(dir.File());
        // rootpage is the number of the table's first page. Pages are numbered from 1, so the page
        // starts at byte (page - 1) * pageSize; for example, page 3 with 4096-byte pages covers
        // bytes 8192 to 12287.
        page = db.IntegerOf("SELECT rootpage FROM sqlite_master WHERE name = 'row_chunks'");
        pageSize = db.IntegerOf("PRAGMA page_size");
    }
    std::string bytes = *ReadWholeFile(dir.File());
    // The file must reach the end of that page before the page can be zeroed.
    ASSERT_GT(static_cast<std::int64_t>(bytes.size()), page * pageSize);
    bytes.replace(static_cast<std::size_t>((page - 1) * pageSize), static_cast<std::size_t>(pageSize),
                  static_cast<std::size_t>(pageSize), '\0');
    // The damaged bytes replace the whole file; no connection is open at this point.
    ASSERT_TRUE(WriteFileAtomic(dir.File(), bytes));

    // A whole run of n items; the messages it gave.
    const auto wholeRun = [&dir](int n) {
        FakeRunHost inner;
        ListItems(inner, n);
        std::vector<std::string> messages;
        {
            RecordingRunHost host(inner, Options(dir.path(), &messages));
            host.ClearResults();
            Analyse(host, 1, n);
            host.FinishRun(texts::Finished());
        }
        return messages;
    };
    // The first run after the damage meets it: one message naming the damaged file and its
    // moved-aside copy, and history.sqlite3 no longer exists.
    const std::vector<std::string> messages = wholeRun(3);
    ASSERT_EQ(messages.size(), 1u);
    const std::string message = GbkToUtf8(messages[0]);
    EXPECT_NE(message.find("已损坏"), std::string::npos) << message;
    EXPECT_NE(message.find(dir.File().string()), std::string::npos) << message;
    EXPECT_FALSE(std::filesystem::exists(dir.File())) << "the damaged file was moved aside";
    bool kept = false;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("history.sqlite3.bad-") && !name.ends_with("-wal") && !name.ends_with("-shm")) {
            kept = true;
            EXPECT_NE(message.find(entry.path().string()), std::string::npos) << message;
        }
    }
    EXPECT_TRUE(kept);

    // The next run opens a fresh file with no messages, and that file holds only this run.
    EXPECT_TRUE(wholeRun(1).empty()) << "the next run records into a new file";
    HistoryStore fresh(dir.File());
    ASSERT_EQ(fresh.Runs().size(), 1u);
    EXPECT_EQ(fresh.Runs()[0].outcome, RunOutcome::Finished);
}

// Another program holding the write lock: a write is tried again after short pauses; the lock let go during them,
// every row goes in and the run finishes. Held through every try: one message with the path, nothing more is
// recorded, and the run ends as failed (with the reason) rather than interrupted with rows missing.
TEST(RecordingRunHost, AWriteLockHeldElsewhereIsWaitedOutOrEndsTheRunAsFailed) {
    for (const bool letGo : {true, false}) {
        SCOPED_TRACE(letGo ? "let go during the tries" : "held throughout");
        TempFolder dir;
        { HistoryStore create(dir.File()); }
        auto holder = std::make_unique<Database>(dir.File());
        FakeRunHost inner;
        ListItems(inner, 4);
        std::vector<std::string> messages;
        RecordingOptions options = Options(dir.path(), &messages);
        // A 20 ms busy timeout and two 1 ms pauses make each write fail fast, so onRetry is called
        // with attempts 1 and 2.
        options.busyTimeout = std::chrono::milliseconds(20);
        options.retryPauses = {std::chrono::milliseconds(1), std::chrono::milliseconds(1)};
        std::vector<int> tries;
        options.onRetry = [&](int attempt) {
            tries.push_back(attempt);
            if (letGo && attempt == 2) {
                // When let go, the holder commits inside the second retry, so the pending rows go
                // in on that try and the run finishes with all four.
                holder->Execute("COMMIT");
            }
        };
        std::optional<std::int64_t> run;
        {
            RecordingRunHost host(inner, options);
            run = host.RunId();
            // The write lock is taken after the host is built, so the run's start is already in
            // the file when the row writes begin.
            holder->Execute("BEGIN IMMEDIATE");
            host.ClearResults();
            Analyse(host, 1, 4);
            host.Flush();
            if (!letGo) {
                // When held, both tries fail first. FinishRun then finds the file free and records
                // the run as Failed, with a reason in its status text.
                holder->Execute("COMMIT");  // the tries are over: the end of the run finds the file free
            }
            host.FinishRun(texts::Finished());
        }
        ASSERT_TRUE(run);
        HistoryStore store(dir.File());
        const auto summary = store.Run(*run);
        ASSERT_TRUE(summary);
        EXPECT_EQ(tries, (std::vector<int>{1, 2}));
        if (letGo) {
            EXPECT_TRUE(messages.empty()) << GbkToUtf8(messages[0]);
            EXPECT_EQ(summary->outcome, RunOutcome::Finished);
            EXPECT_EQ(summary->rowCount, 4);
        } else {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_NE(GbkToUtf8(messages[0]).find(dir.File().string()), std::string::npos) << GbkToUtf8(messages[0]);
            EXPECT_EQ(summary->outcome, RunOutcome::Failed);
            EXPECT_NE(GbkToUtf8(summary->statusText).find("未能记录全部行"), std::string::npos)
                << GbkToUtf8(summary->statusText);
            // A run ended as failed is not offered for continuation, even to the holder of the
            // shop's lock.
            const auto lock = ShopRunLock::TryAcquire(dir.path(), kShop);
            ASSERT_TRUE(lock);
            EXPECT_FALSE(LastInterruptedRun(store, kShop, *lock)) << "a run with rows missing is not continued";
        }
    }
}

// A run stopped before its item list existed (during the capture or the crawl) has nothing to continue: it is
// not kept as interrupted. Stopped after it, the run stays interrupted.
TEST(RecordingRunHost, ARunStoppedBeforeItsItemListIsNotKept) {
    for (const bool listed : {false, true}) {
        SCOPED_TRACE(listed ? "stopped in the analysis" : "stopped in the crawl");
        TempFolder dir;
        FakeRunHost inner;
        ListItems(inner, 2);
        {
            RecordingRunHost host(inner, Options(dir.path()));
            ASSERT_TRUE(host.RunId());
            // Without ClearResults no item list is recorded, and the destroyed host leaves no run
            // at all.
            if (listed) {
                host.ClearResults();
            }
        }
        HistoryStore store(dir.File());
        const auto runs = store.Runs(kShop);
        if (listed) {
            ASSERT_EQ(runs.size(), 1u);
            EXPECT_EQ(runs[0].outcome, RunOutcome::Interrupted);
            EXPECT_EQ(runs[0].itemCount, 2);
        } else {
            EXPECT_TRUE(runs.empty());
        }
    }
}

// A continued run keeps its first rows, drops those from the first one to redo and records the rest.
TEST(RecordingRunHost, AContinuedRunKeepsItsRowsAndEndsAsOneRun) {
    TempFolder dir;
    std::int64_t run = 0;
    {
        HistoryStore store(HistoryStore::FileIn(dir.path()));
        run = store.BeginRun(kShop, 100, "2.2");
        store.SetItems(run, {"a", "b", "c", "d"});
        // Rows 1, 2 and 4 are stored, row 3 is missing, and the run is never ended.
        store.AppendRows(run, {{1, RowCells(1)}, {2, RowCells(2)}, {4, RowCells(4)}});
    }
    HistoryStore store(HistoryStore::FileIn(dir.path()));
    // The lock is shared so that the test and the continuing host hold the same lock;
    // LastInterruptedRun must be given it.
    auto lock = std::make_shared<ShopRunLock>(*ShopRunLock::TryAcquire(dir.path(), kShop));
    const auto continuation = LastInterruptedRun(store, kShop, *lock);
    ASSERT_TRUE(continuation);
    EXPECT_EQ(continuation->point.run, run);
    // With rows 1, 2 and 4 stored, the continuation keeps 2. remains.rows holds those two rows, so
    // its zero-based Row(1) is RowCells(2).
    EXPECT_EQ(continuation->point.keptRows, 2);
    EXPECT_EQ(continuation->remains.itemLines, (std::vector<std::string>{"a", "b", "c", "d"}));
    ASSERT_EQ(continuation->remains.rows.RowCount(), 2);
    EXPECT_EQ(continuation->remains.rows.Row(1), RowCells(2));

    FakeRunHost inner;
    // The inner table starts with the kept rows, as a continued analysis would find it; Analyse
    // then adds rows 3 and 4.
    inner.table = continuation->remains.rows;
    RecordingOptions options = Options(dir.path());
    options.resume = continuation->point;
    options.lock = lock;
    {
        RecordingRunHost host(inner, options);
        EXPECT_EQ(host.RunId(), run);
        Analyse(host, 3, 4);
        host.FinishRun(texts::Finished());
    }
    ASSERT_EQ(store.Runs(kShop).size(), 1u);
    EXPECT_EQ(store.Run(run)->outcome, RunOutcome::Finished);
    const auto rows = store.Rows(run);
    ASSERT_EQ(rows.size(), 4u);
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(rows[static_cast<std::size_t>(i - 1)].cells, RowCells(i));
    }
    // The finished run is no longer interrupted, so there is nothing left to continue.
    EXPECT_FALSE(LastInterruptedRun(store, kShop, *lock));
}

TEST(LastInterruptedRun, OnlyTheLatestRunAndOnlyOnceItsAnalysisStarted) {
    TempFolder dir;
    HistoryStore store(HistoryStore::FileIn(dir.path()));
    const auto lock = ShopRunLock::TryAcquire(dir.path(), kShop);
    const auto otherLock = ShopRunLock::TryAcquire(dir.path(), "http://other.taobao.com");
    ASSERT_TRUE(lock && otherLock);
    EXPECT_FALSE(LastInterruptedRun(store, kShop, *lock));
    const auto crawlOnly = store.BeginRun(kShop, 100, "2.2");
    // A run without an item list is not offered for continuation.
    EXPECT_FALSE(LastInterruptedRun(store, kShop, *lock)) << "no item list yet";
    store.SetItems(crawlOnly, {"a"});
    EXPECT_TRUE(LastInterruptedRun(store, kShop, *lock));
    EXPECT_FALSE(LastInterruptedRun(store, "http://other.taobao.com", *otherLock));
    // A lock taken for another shop does not permit continuing this shop's run.
    EXPECT_FALSE(LastInterruptedRun(store, kShop, *otherLock)) << "the lock of another shop";
    const auto later = store.BeginRun(kShop, 200, "2.2");
    store.EndRun(later, RunOutcome::Finished, "", 210);
    // Only the latest run of the shop counts: a later finished run hides the earlier interrupted
    // one.
    EXPECT_FALSE(LastInterruptedRun(store, kShop, *lock)) << "a later run finished";
}

// The run lock: held while a run records, by one holder at a time (also within one process), and let go with the
// host, so that a live run is never taken over while a run that ended can be continued.
TEST(ShopRunLock, ALiveRunIsNeverRecordedIntoOrContinuedByAnotherHolder) {
    TempFolder dir;
    FakeRunHost inner;
    ListItems(inner, 3);
    std::int64_t liveRun = 0;
    {
        RecordingRunHost live(inner, Options(dir.path()));
        ASSERT_TRUE(live.RunId());
        liveRun = *live.RunId();
        live.ClearResults();
        Analyse(live, 1, 2);
        live.Flush();
        // The refusal starts as Unavailable, so reading Live afterwards proves TryAcquire set it.
        ShopRunLock::Refusal refusal = ShopRunLock::Refusal::Unavailable;
        EXPECT_FALSE(ShopRunLock::TryAcquire(dir.path(), kShop, &refusal)) << "the live run holds the shop";
        EXPECT_EQ(refusal, ShopRunLock::Refusal::Live);
        EXPECT_TRUE(ShopRunLock::TryAcquire(dir.path(), "http://other.taobao.com")) << "other shops are free";

        // A second recording of the same shop meanwhile records nothing and says why.
        FakeRunHost second;
        std::vector<std::string> messages;
        RecordingOptions options = Options(dir.path(), &messages);
        // The resume point names the live run. The second host is refused, records nothing and
        // gives one message.
        options.resume = ResumePoint{liveRun, 1};
        RecordingRunHost other(second, options);
        EXPECT_FALSE(other.Recording());
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find(Utf8ToGbk("另一个程序")), std::string::npos) << GbkToUtf8(messages[0]);
        Analyse(other, 1, 3);
        other.FinishRun(texts::Finished());
        live.Flush();
        HistoryStore store(HistoryStore::FileIn(dir.path()));
        // The live host flushed after two rows, but only one is in the file; the second stays
        // pending until the next row or the end of the run.
        EXPECT_EQ(store.Rows(liveRun).size(), 1u) << "the live run's rows are its own (its second row is pending)";
        EXPECT_EQ(store.Run(liveRun)->outcome, RunOutcome::Interrupted);
    }
    // The live run was let go (its process stopped it): now it is interrupted and may be continued.
    const auto lock = ShopRunLock::TryAcquire(dir.path(), kShop);
    ASSERT_TRUE(lock);
    HistoryStore store(HistoryStore::FileIn(dir.path()));
    const auto continuation = LastInterruptedRun(store, kShop, *lock);
    ASSERT_TRUE(continuation);
    EXPECT_EQ(continuation->point.run, liveRun);
    // This holder now has the lock, so a second acquire fails even within the same process.
    EXPECT_FALSE(ShopRunLock::TryAcquire(dir.path(), kShop)) << "held by this holder now";
}

TEST(ShopRunLock, ALockFileThatIsNoPlainFileIsRefusedNotFollowed) {
    TempFolder dir;
    const auto target = dir.path() / "target";
    ASSERT_TRUE(WriteFileAtomic(target, "keep"));
    std::filesystem::create_symlink(target, ShopRunLock::FileFor(dir.path(), kShop));
    // The refusal starts as Live, so reading Unavailable proves TryAcquire wrote it for both the
    // link and the FIFO.
    ShopRunLock::Refusal refusal = ShopRunLock::Refusal::Live;
    EXPECT_FALSE(ShopRunLock::TryAcquire(dir.path(), kShop, &refusal));
    EXPECT_EQ(refusal, ShopRunLock::Refusal::Unavailable);
    const auto fifo = ShopRunLock::FileFor(dir.path(), "http://fifo.taobao.com");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(ShopRunLock::TryAcquire(dir.path(), "http://fifo.taobao.com", &refusal));
    EXPECT_EQ(refusal, ShopRunLock::Refusal::Unavailable);
}

}  // namespace
}  // namespace vantrel::history
