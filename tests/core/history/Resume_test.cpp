/*
 * Checks that a shop run cancelled partway can be resumed into the same recorded run, ending with
 * the rows an uninterrupted run produces. Options points each run at the stub Answer for its pages
 * and wraps the run host in a RecordingRunHost, copying that host's run id into a Recorded so runs
 * can be compared by id. The first test records a reference run in one folder. In a second folder
 * it cancels during the fourth item, asks LastInterruptedRun for the continuation and resumes it.
 * The second test resumes with every item line already kept and expects no fetch.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/crawl/RunTexts.h"
#include "core/history/HistoryStore.h"
#include "core/history/HistoryTestSupport.h"
#include "core/history/RecordingRunHost.h"
#include "core/run/HeadlessRun.h"
#include "core/text/Encoding.h"

namespace vantrel::history {
namespace {

using test::TempFolder;

const std::string kShop = "http://shop1.taobao.com";
constexpr int kItems = 6;

// A Taobao marketplace of item pages and prices only: item N has the title "商品N" and the price N.00.
std::string Answer(const std::string& address) {
    // The id is everything after the first "id=", or empty when there is none; for
    // ".../item.htm?id=704" it is "704", giving the title 商品704 and the price 704.00.
    const auto at = address.find("id=");
    const std::string id = at == std::string::npos ? std::string() : address.substr(at + 3);
    if (address.find("/item.htm?id=") != std::string::npos) {
        // Pages are served as GBK bytes, so the tests compare title cells against Utf8ToGbk text.
        return Utf8ToGbk("<html><title>商品" + id + "-淘宝网</title></html>");
    }
    if (address.find("/price/?id=") != std::string::npos) {
        return Utf8ToGbk("<p>当前价：<b>" + id + ".00</b></p>");
    }
    return {};
}

// One line per item, "701" to "706", matching the ids the stub answers for.
std::vector<std::string> ItemLines() {
    std::vector<std::string> lines;
    for (int i = 1; i <= kItems; ++i) {
        lines.push_back(std::to_string(700 + i));
    }
    return lines;
}

struct Recorded {
    std::optional<std::int64_t> run;
};

HeadlessRunOptions Options(const std::filesystem::path& folder, Recorded& recorded,
                           std::optional<ResumePoint> resume = std::nullopt) {
    HeadlessRunOptions o;
    o.dataFolder = folder;
    o.pauseScale = 0;
    o.fetch = Answer;
    // Captures recorded by reference, so the Recorded must outlive the run. When resume holds a
    // point, the recorder continues that run, which is why the resumed id equals the stopped one.
    o.wrapHost = [&recorded, folder, resume](RunHost& host) {
        RecordingOptions r;
        r.dataFolder = folder;
        r.shopAddress = kShop;
        r.resume = resume;
        auto recorder = std::make_unique<RecordingRunHost>(host, r);
        recorded.run = recorder->RunId();
        return std::unique_ptr<RunHost>(std::move(recorder));
    };
    return o;
}

// Stopped during its fourth item and continued, a run ends as one finished run with the rows of a run that was
// never stopped, numbered as those are.
TEST(ResumeShop, AStoppedRunContinuedEqualsARunFromTheStart) {
    TempFolder clean;
    Recorded cleanRun;
    const HeadlessRunResult whole = ResumeShop(kShop, {ItemLines(), {}}, Options(clean.path(), cleanRun), {});
    ASSERT_EQ(whole.outcome, vantrel::RunOutcome::Finished);
    ASSERT_EQ(whole.table.RowCount(), kItems);
    EXPECT_EQ(whole.table.Cell(5, kTitle), Utf8ToGbk("商品706"));
    EXPECT_EQ(whole.table.Cell(5, kSalePrice), "706.00");

    TempFolder dir;
    Recorded stopped;
    std::atomic<bool> cancel{false};
    HeadlessRunOptions first = Options(dir.path(), stopped);
    first.cancel = &cancel;
    // Raises the cancel flag when item 704 is requested but still answers it; the continuation
    // then reports three kept rows, those of items 701 to 703.
    first.fetch = [&cancel](const std::string& address) {
        if (address.find("/item.htm?id=704") != std::string::npos) {
            cancel = true;
        }
        return Answer(address);
    };
    const HeadlessRunResult part = ResumeShop(kShop, {ItemLines(), {}}, first, {});
    EXPECT_EQ(part.outcome, vantrel::RunOutcome::Failed);
    EXPECT_TRUE(part.finalText.empty());

    HistoryStore store(HistoryStore::FileIn(dir.path()));
    // The lock is dereferenced without a check, so the test relies on it being free once the
    // cancelled run has returned.
    auto continuation = LastInterruptedRun(store, kShop, *ShopRunLock::TryAcquire(dir.path(), kShop));
    ASSERT_TRUE(continuation);
    EXPECT_EQ(continuation->point.run, *stopped.run);
    EXPECT_EQ(continuation->point.keptRows, 3);
    EXPECT_EQ(continuation->remains.itemLines, ItemLines());

    Recorded resumed;
    const HeadlessRunResult rest =
        ResumeShop(kShop, std::move(continuation->remains), Options(dir.path(), resumed, continuation->point), {});
    EXPECT_EQ(rest.outcome, vantrel::RunOutcome::Finished);
    EXPECT_EQ(resumed.run, stopped.run);
    ASSERT_EQ(rest.table.RowCount(), kItems);
    for (int r = 0; r < kItems; ++r) {
        EXPECT_EQ(rest.table.Row(r), whole.table.Row(r)) << r;
    }
    // The resumed run wrote into the stopped run's record, so the shop has exactly one run, now
    // finished, holding all six rows.
    const auto runs = store.Runs(kShop);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].outcome, RunOutcome::Finished);
    EXPECT_EQ(store.Table(runs[0].id).RowCount(), kItems);
    for (int r = 0; r < kItems; ++r) {
        EXPECT_EQ(store.Table(runs[0].id).Row(r), whole.table.Row(r)) << r;
    }
}

TEST(ResumeShop, AllRowsKeptEndsFinishedWithoutARequest) {
    TempFolder dir;
    ResultTable rows;
    for (int i = 1; i <= 2; ++i) {
        rows.SetCell(rows.AppendRow(std::to_string(i)), kItemId, std::to_string(i));
    }
    HeadlessRunOptions o;
    o.dataFolder = dir.path();
    int fetches = 0;
    o.fetch = [&fetches](const std::string&) {
        ++fetches;
        return std::string();
    };
    // The remains hold two item lines and a kept table that already has a row for each, so nothing
    // is left to fetch.
    const HeadlessRunResult r = ResumeShop(kShop, {{"1", "2"}, rows}, o, {});
    EXPECT_EQ(r.outcome, vantrel::RunOutcome::Finished);
    EXPECT_EQ(r.table.RowCount(), 2);
    EXPECT_EQ(fetches, 0);
}

}  // namespace
}  // namespace vantrel::history
