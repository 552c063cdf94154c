// Figures of the shop history (printed, not judged):
//  1. recording cost per row on the run's thread (the recorder's AppendRow and SetCell calls against the bare
//     host's) and the writer thread's CPU per row, each as a share of the per-item time of a demo marketplace run
//     (goal: under 1 %);
//  2. the comparison of two 10,000-row runs, and reading one 10,000-row run from the file (goal: compare under
//     50 ms);
//  3. the file size per 10,000 rows.
//
// usage: history_bench
#include <sys/resource.h>

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "Market.h"
#include "core/history/HistoryStore.h"
#include "core/history/RecordingRunHost.h"
#include "core/history/RunCompare.h"
#include "core/platform/CommonOptions.h"
#include "core/run/HeadlessRun.h"
#include "core/run/StartUp.h"

namespace {

using namespace vantrel;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double ProcessCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// A row like a real one: 15 cells of typical lengths; every seventh row's price and deals move with variant.
ItemRecord RowOf(int n, int variant) {
    ItemRecord cells;
    const std::string id = std::to_string(546111234567LL + n);
    cells[kSeq] = std::to_string(n);
    cells[kTitle] = "2016 new item title with some words " + id;
    cells[kListPrice] = "128.00-168.00";
    cells[kSalePrice] = std::to_string(99 + (n % 7 == 0 ? variant : 0)) + ".00";
    cells[kLowestPrice] = "89.00";
    cells[kFavourites] = std::to_string(1000 + n);
    cells[kDeals30d] = std::to_string(50 + (n % 7 == 0 ? variant * 3 : 0));
    cells[kReceipts30d] = "40";
    cells[kReviews] = std::to_string(300 + n);
    cells[kItemUrl] = "https://item.taobao.com/item.htm?id=" + id;
    cells[kImageUrl] = "http://img.alicdn.com/bao/uploaded/i4/" + id + "/TB1xxxxxxxxxxx.jpg";
    cells[kItemId] = id;
    cells[kListedAt] = "2016-01-01 00:00:00";
    cells[kPublishedAt] = "2016-01-01 00:00:00";
    cells[kDelistAt] = "2016-01-08 00:00:00";
    return cells;
}

// A host that only keeps the table: the cost of the calls without recording.
class TableHost final : public RunHost {
public:
    RunState& State() override { return state_; }
    std::string ShopAddress() override { return "http://shop1.taobao.com"; }
    std::string Fetch(const std::string&) override { return {}; }
    void ClearResults() override { table_.Clear(); }
    int AppendRow(const std::string& seq) override { return table_.AppendRow(seq); }
    void SetCell(int row, int column, const std::string& text) override { table_.SetCell(row, column, text); }
    void SetStatus(const std::string&) override {}
    void Progress(Stage, int, int, const std::string&) override {}
    void ArmAnalysis() override {}
    void ArmSecurityCheck() override {}
    void ReopenLoginWindow() override {}
    void FinishRun(const std::string&) override {}
    void ClearBrowserState() override {}
    bool Pause(int) override { return true; }
    bool Cancelled() override { return false; }

private:
    RunState state_;
    ResultTable table_;
};

void Fill(RunHost& host, int rows, int variant) {
    host.ClearResults();
    for (int n = 1; n <= rows; ++n) {
        const ItemRecord cells = RowOf(n, variant);
        const int row = host.AppendRow(cells[kSeq]);
        for (int c = 1; c < kColumnCount; ++c) {
            host.SetCell(row, c, cells[static_cast<std::size_t>(c)]);
        }
    }
}

}  // namespace

int main() {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("vantrel-history-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "run");
    constexpr int kRows = 10000;

    // 1. Per-item time of a demo run, with recording.
    demo::DemoMarket market;
    if (!market.Start()) {
        std::fprintf(stderr, "cannot start the demo marketplace\n");
        return 1;
    }
    CommonOptions common;
    common.market = "http://127.0.0.1:" + std::to_string(market.Port());
    common.dataDir = folder / "run";
    std::string error;
    ApplyCommonOptions(common, {}, error);
    HeadlessRunOptions options;
    options.dataFolder = folder / "run";
    options.wrapHost = [&folder](RunHost& host) {
        history::RecordingOptions r;
        r.dataFolder = folder / "run";
        r.shopAddress = "http://asyn-shop.taobao.com";
        return std::unique_ptr<RunHost>(std::make_unique<history::RecordingRunHost>(host, r));
    };
    const auto runStart = Clock::now();
    const HeadlessRunResult run = RunShop("http://asyn-shop.taobao.com", options, {});
    const double perItemMs = Ms(Clock::now() - runStart) / std::max(1, run.table.RowCount());

    // The run-side cost of recording: the same calls with and without the recorder.
    TableHost bare;
    auto t0 = Clock::now();
    Fill(bare, kRows, 0);
    const double bareMs = Ms(Clock::now() - t0);
    TableHost inner;
    double recordedMs = 0;
    double writerCpuMs = 0;
    {
        history::RecordingOptions r;
        r.dataFolder = folder;
        r.shopAddress = "http://shop1.taobao.com";
        history::RecordingRunHost recorder(inner, r);
        const double cpu0 = ProcessCpuMs();
        const double thread0 = ThreadCpuMs();
        t0 = Clock::now();
        Fill(recorder, kRows, 0);
        recordedMs = Ms(Clock::now() - t0);
        const double runThreadMs = ThreadCpuMs() - thread0;
        recorder.FinishRun("done");
        recorder.Flush();
        writerCpuMs = ProcessCpuMs() - cpu0 - runThreadMs;
    }
    const double perRowUs = (recordedMs - bareMs) / kRows * 1e3;
    const double writerPerRowUs = writerCpuMs / kRows * 1e3;
    std::printf("demo run: %d items, %.1f ms per item (with recording)\n", run.table.RowCount(), perItemMs);
    std::printf(
        "recording on the run's thread: %.2f us per row (%.4f %% of an item); writer thread CPU: %.2f us "
        "per row (%.4f %%)\n",
        perRowUs, perRowUs / 1e3 / perItemMs * 100, writerPerRowUs, writerPerRowUs / 1e3 / perItemMs * 100);

    // 2. Compare two 10,000-row runs, and read one back.
    {
        TableHost second;
        history::RecordingOptions r;
        r.dataFolder = folder;
        r.shopAddress = "http://shop1.taobao.com";
        history::RecordingRunHost recorder(second, r);
        Fill(recorder, kRows, 1);
        recorder.FinishRun("done");
    }
    history::HistoryStore store(history::HistoryStore::FileIn(folder));
    const auto runs = store.Runs(std::string_view("http://shop1.taobao.com"));
    t0 = Clock::now();
    const ResultTable a = store.Table(runs[1].id);
    const ResultTable b = store.Table(runs[0].id);
    const double readMs = Ms(Clock::now() - t0) / 2;
    t0 = Clock::now();
    const auto changes = history::CompareRuns(a, b);
    const double compareMs = Ms(Clock::now() - t0);
    std::printf("compare of two %d-row runs: %.1f ms (%zu changes); reading one run from the file: %.1f ms\n", kRows,
                compareMs, changes.size(), readMs);

    // 3. File size per 10,000 rows: the two runs above (20,000 rows) after the store is closed.
    std::error_code ignored;
    const auto bytes = std::filesystem::file_size(history::HistoryStore::FileIn(folder), ignored);
    std::printf("file size: %.2f MB per %d rows\n", static_cast<double>(bytes) / 2 / 1e6, kRows);
    market.Stop();
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
