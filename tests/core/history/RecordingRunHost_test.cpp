#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/crawl/FakeRunHost.h"
#include "core/crawl/RunTexts.h"
#include "core/history/HistoryStore.h"
#include "core/history/HistoryTestSupport.h"
#include "core/history/RecordingRunHost.h"
#include "core/history/Sqlite.h"
#include "core/platform/FileIO.h"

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
        o.onProblem = [messages](const std::string& m) { messages->push_back(m); };
    }
    return o;
}

// The analysis as the analysers drive a host: the list, then per line a row and its cells one by one.
void Analyse(RunHost& host, int firstRow, int lastRow) {
    for (int i = firstRow; i <= lastRow; ++i) {
        const ItemRecord cells = RowCells(i);
        const int row = host.AppendRow(cells[kSeq]);
        for (int c = 1; c < kColumnCount; ++c) {
            host.SetCell(row, c, cells[static_cast<std::size_t>(c)]);
        }
    }
}

void ListItems(FakeRunHost& inner, int count) {
    for (int i = 1; i <= count; ++i) {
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
        Analyse(host, 1, 3);
    }
    HistoryStore store(HistoryStore::FileIn(dir.path()));
    const auto summary = store.Run(*run);
    EXPECT_EQ(summary->outcome, RunOutcome::Interrupted);
    EXPECT_EQ(summary->statusText, texts::Downloading());
    EXPECT_EQ(summary->rowCount, 2);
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
        other.Execute("DROP TABLE row_chunks");
    }
    Analyse(host, 3, 6);
    host.Flush();
    host.FinishRun(texts::Finished());
    host.Flush();
    EXPECT_FALSE(host.Recording());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("row_chunks"), std::string::npos) << messages[0];
    EXPECT_EQ(inner.table.RowCount(), 6);
    EXPECT_EQ(inner.finished, std::vector<std::string>{texts::Finished()});
}

// A continued run keeps its first rows, drops those from the first one to redo and records the rest.
TEST(RecordingRunHost, AContinuedRunKeepsItsRowsAndEndsAsOneRun) {
    TempFolder dir;
    std::int64_t run = 0;
    {
        HistoryStore store(HistoryStore::FileIn(dir.path()));
        run = store.BeginRun(kShop, 100, "2.2");
        store.SetItems(run, {"a", "b", "c", "d"});
        store.AppendRows(run, {{1, RowCells(1)}, {2, RowCells(2)}, {4, RowCells(4)}});
    }
    HistoryStore store(HistoryStore::FileIn(dir.path()));
    const auto continuation = LastInterruptedRun(store, kShop);
    ASSERT_TRUE(continuation);
    EXPECT_EQ(continuation->point.run, run);
    EXPECT_EQ(continuation->point.keptRows, 2);
    EXPECT_EQ(continuation->remains.itemLines, (std::vector<std::string>{"a", "b", "c", "d"}));
    ASSERT_EQ(continuation->remains.rows.RowCount(), 2);
    EXPECT_EQ(continuation->remains.rows.Row(1), RowCells(2));

    FakeRunHost inner;
    inner.table = continuation->remains.rows;
    RecordingOptions options = Options(dir.path());
    options.resume = continuation->point;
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
    EXPECT_FALSE(LastInterruptedRun(store, kShop));
}

TEST(LastInterruptedRun, OnlyTheLatestRunAndOnlyOnceItsAnalysisStarted) {
    TempFolder dir;
    HistoryStore store(HistoryStore::FileIn(dir.path()));
    EXPECT_FALSE(LastInterruptedRun(store, kShop));
    const auto crawlOnly = store.BeginRun(kShop, 100, "2.2");
    EXPECT_FALSE(LastInterruptedRun(store, kShop)) << "no item list yet";
    store.SetItems(crawlOnly, {"a"});
    EXPECT_TRUE(LastInterruptedRun(store, kShop));
    EXPECT_FALSE(LastInterruptedRun(store, "http://other.taobao.com"));
    const auto later = store.BeginRun(kShop, 200, "2.2");
    store.EndRun(later, RunOutcome::Finished, "", 210);
    EXPECT_FALSE(LastInterruptedRun(store, kShop)) << "a later run finished";
}

}  // namespace
}  // namespace vantrel::history
