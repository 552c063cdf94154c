// A recording process killed with SIGKILL at random moments, again and again on the same file: the file stays
// sound and every row in it is whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "core/crawl/FakeRunHost.h"
#include "core/crawl/RunTexts.h"
#include "core/history/HistoryStore.h"
#include "core/history/HistoryTestSupport.h"
#include "core/history/RecordingRunHost.h"
#include "core/history/Sqlite.h"

namespace vantrel::history {
namespace {

using test::RowCells;
using test::TempFolder;

// The number of rows and of listed items in each child run. The check at 697 expects exactly this
// many rows for every finished run.
constexpr int kRows = 300;

// The child: records one run of kRows rows, writing as often as it can, then ends it.
[[noreturn]] void RecordingChild(const std::filesystem::path& folder, int startedPipe) {
    fake::FakeRunHost inner;
    for (int i = 1; i <= kRows; ++i) {
        inner.state.Items.AppendLine(RowCells(i)[kItemId]);
    }
    RecordingOptions options;
    options.dataFolder = folder;
    options.shopAddress = "http://shop1.taobao.com";
    options.flushDelay = std::chrono::milliseconds(1);
    {
        RecordingRunHost host(inner, options);
        host.ClearResults();
        const char started = 's';
        (void)!::write(startedPipe, &started, 1);
        for (int i = 1; i <= kRows; ++i) {
            const ItemRecord cells = RowCells(i);
            const int row = host.AppendRow(cells[kSeq]);
            for (int c = 1; c < kColumnCount; ++c) {
                host.SetCell(row, c, cells[static_cast<std::size_t>(c)]);
            }
            if (i % 16 == 0) {
                host.Flush();
            }
        }
        host.FinishRun(texts::Finished());
    }
    ::_exit(0);
}

TEST(KilledRecorder, LeavesASoundFileWithWholeRowsOnly) {
    TempFolder dir;
    std::mt19937 random(static_cast<unsigned>(::testing::UnitTest::GetInstance()->random_seed()));
    constexpr int kKills = 16;
    int killed = 0;
    for (int round = 0; round < kKills; ++round) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            RecordingChild(dir.path(), fds[1]);
        }
        ::close(fds[1]);
        // Every other round the kill may land while the file is opened or created; else while rows are written.
        if (round % 2 == 1) {
            char started = 0;
            (void)!::read(fds[0], &started, 1);
        }
        // A delay of up to 20 ms, drawn from a generator seeded with gtest's seed, so a failing
        // sequence can be repeated.
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20000)(random)));
        // kill fails when the child has already exited, so only real kills are counted; 677 needs
        // at least one.
        killed += ::kill(child, SIGKILL) == 0;
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(fds[0]);
    }
    EXPECT_GT(killed, 0);

    {
        Database db(HistoryStore::FileIn(dir.path()));
        Statement check(db.Handle(), "PRAGMA integrity_check");
        ASSERT_TRUE(check.Step());
        EXPECT_EQ(check.Bytes(0), "ok");
    }
    HistoryStore store(HistoryStore::FileIn(dir.path()));
    int rows = 0;
    for (const RunSummary& run : store.Runs()) {
        SCOPED_TRACE("run " + std::to_string(run.id));
        const auto recorded = store.Rows(run.id);
        for (std::size_t k = 0; k < recorded.size(); ++k) {
            // Row numbers must run 1, 2, 3 with no gap, and each row must equal the cells it was
            // given: no partial row survives a kill.
            ASSERT_EQ(recorded[k].number, static_cast<int>(k) + 1);
            ASSERT_EQ(recorded[k].cells, RowCells(recorded[k].number));
        }
        rows += static_cast<int>(recorded.size());
        // The item list is stored either whole or not at all.
        EXPECT_TRUE(run.itemCount == 0 || run.itemCount == kRows) << run.itemCount;
        if (run.outcome == RunOutcome::Finished) {
            EXPECT_EQ(recorded.size(), static_cast<std::size_t>(kRows));
        } else {
            EXPECT_EQ(run.outcome, RunOutcome::Interrupted);
        }
    }
    std::printf("%d runs, %d rows recorded\n", static_cast<int>(store.Runs().size()), rows);
}

}  // namespace
}  // namespace vantrel::history
