// Figures of the shop history (printed, not judged):
//  1. recording cost per row on the run's thread (the recorder's AppendRow and SetCell calls against the bare
//     host's) and the writer thread's CPU per row, each as a share of the per-item time of a demo marketplace run
//     (goal: under 1 %);
//  2. the comparison of two 10,000-row runs, and reading one 10,000-row run from the file (goal: compare under
//     50 ms);
//  3. the file size per 10,000 rows.
// With --year: a year of daily runs of watched shops (the demo marketplace's daily rule applied to its shops of
// 1,000 items), the bytes per item per run, the file size, and the time of each reading query at that size.
//
// usage: history_bench [--year [SHOPS]]
#include <sys/resource.h>

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Catalogue.h"
#include "Market.h"
#include "cli/InsightsCommands.h"
#include "core/history/HistoryStore.h"
#include "core/history/RecordingRunHost.h"
#include "core/history/RunCompare.h"
#include "core/history/ShopRunLock.h"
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

// ---- a year of watching ----

constexpr int kYearItems = 1000;
constexpr int kYearDays = 365;

std::int64_t CentsOf(const std::string& cell) {
    const auto value = history::CellNumber(cell);
    return value ? static_cast<std::int64_t>(*value * 100 + 0.5) : -1;
}

std::string PriceText(std::int64_t cents) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld.%02lld", static_cast<long long>(cents / 100),
                  static_cast<long long>(cents % 100));
    return buffer;
}

// A demo shop of 1,000 items moved from day to day by the demo marketplace's daily rule (demo/README.md, "Days"):
// items with (index + d) % 13 == 0 leave (five at most), one more comes in at the top, every other item changes
// by (index + d) % 20 (deals up or down, sale price down 10 % or up 5 %, favourites, reviews), one is renamed.
// The cells are those a correct run writes for the demo's items (Catalogue::Expected).
class YearShop {
public:
    YearShop(const demo::Catalogue& catalogue, const demo::Shop& shop) : catalogue_(catalogue), shop_(shop) {
        for (int i = 0; i < kYearItems; ++i) {
            listing_.push_back(Take());
        }
    }
    const std::string& Address() const { return shop_.address; }

    // The run of day `day` (1-based): its item lines and rows.
    void Day(int day, std::vector<std::string>& lines, std::vector<history::StoredRow>& rows) {
        if (day > 1) {
            NextDay(day - 1);
        }
        lines.clear();
        rows.clear();
        int number = 0;
        for (const Entry& entry : listing_) {
            lines.push_back(entry.line);
            ItemRecord cells = entry.cells;
            cells[kSeq] = std::to_string(++number);
            rows.push_back({number, std::move(cells)});
        }
    }

private:
    struct Entry {
        int index = 0;
        std::string line;
        ItemRecord cells;
        std::string title;  // without the renaming prefix
    };

    Entry Take() {
        const demo::Item& item = catalogue_.Items()[static_cast<std::size_t>(shop_.items.at(next_))];
        Entry entry;
        entry.index = next_++;
        entry.line = catalogue_.ItemLine(item);
        entry.cells = catalogue_.Expected(item).cells;
        entry.title = entry.cells[kTitle];
        return entry;
    }

    void NextDay(int d) {
        std::vector<Entry> kept;
        int removed = 0;
        for (Entry& e : listing_) {
            if ((e.index + d) % 13 == 0 && removed < 5) {
                ++removed;
                continue;
            }
            ItemRecord& c = e.cells;
            const auto add = [&c](int cell, std::int64_t by) {
                if (const auto v = history::CellNumber(c[static_cast<std::size_t>(cell)])) {
                    c[static_cast<std::size_t>(cell)] = std::to_string(static_cast<std::int64_t>(*v) + by);
                }
            };
            const std::int64_t cents = CentsOf(c[kSalePrice]);
            switch ((e.index + d) % 20) {
                case 1:
                    add(kDeals30d, 5 + e.index % 31);
                    break;
                case 11:
                    if (const auto deals = history::CellNumber(c[kDeals30d])) {
                        const auto n = static_cast<std::int64_t>(*deals);
                        c[kDeals30d] = std::to_string(n - n / 4);
                        if (CentsOf(c[kReceipts30d]) > (n - n / 4) * 100) {
                            c[kReceipts30d] = c[kDeals30d];
                        }
                    }
                    break;
                case 2:
                    if (cents > 0) {
                        c[kSalePrice] = PriceText(cents * 9 / 10);
                        if (CentsOf(c[kLowestPrice]) > cents * 9 / 10) {
                            c[kLowestPrice] = c[kSalePrice];
                        }
                    }
                    break;
                case 12:
                    if (cents > 0) {
                        c[kSalePrice] = PriceText(cents * 105 / 100);
                    }
                    break;
                case 4:
                    add(kFavourites, 3 * (1 + e.index % 50));
                    break;
                case 14:
                    add(kReviews, 1 + e.index % 17);
                    break;
                default:
                    break;
            }
            kept.push_back(std::move(e));
        }
        std::vector<Entry> added;
        for (int n = 0; n <= removed && next_ < static_cast<int>(shop_.items.size()); ++n) {
            added.push_back(Take());
        }
        kept.insert(kept.begin(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
        Entry& renamed = kept[static_cast<std::size_t>(3 * d) % kept.size()];
        renamed.cells[kTitle] = "\xd5\x5c\xc6\xb7" + std::to_string(d + 1) + " " + renamed.title;
        listing_ = std::move(kept);
    }

    const demo::Catalogue& catalogue_;
    const demo::Shop& shop_;
    std::vector<Entry> listing_;
    int next_ = 0;
};

// A query's time: the slowest of a few tries, as wall time and as the CPU time of the thread (the wall time
// includes the waits of a machine shared with other work).
struct QueryTime {
    double wallMs = 0;
    double cpuMs = 0;
};

template <typename Query>
QueryTime Worst(int tries, Query query) {
    QueryTime worst;
    for (int i = 0; i < tries; ++i) {
        const double cpu0 = ThreadCpuMs();
        const auto t0 = Clock::now();
        query(i);
        worst.wallMs = std::max(worst.wallMs, Ms(Clock::now() - t0));
        worst.cpuMs = std::max(worst.cpuMs, ThreadCpuMs() - cpu0);
    }
    return worst;
}

int Year(int shops) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("vantrel-history-year-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    demo::Options options;
    options.itemsPerShop = kYearItems + 6 * kYearDays;  // room for the items that come in over the year
    const demo::Catalogue catalogue(options);
    std::vector<YearShop> watched;
    for (const demo::Shop& shop : catalogue.Shops()) {
        if (!shop.items.empty() && static_cast<int>(watched.size()) < shops) {
            watched.emplace_back(catalogue, shop);
        }
    }
    shops = static_cast<int>(watched.size());
    const std::filesystem::path file = history::HistoryStore::FileIn(folder);
    std::int64_t rowsStored = 0;
    double recordMs = 0;
    {
        history::HistoryStore store(file);
        std::vector<std::string> lines;
        std::vector<history::StoredRow> rows;
        const std::int64_t start = 1454284800;
        for (int day = 1; day <= kYearDays; ++day) {
            for (YearShop& shop : watched) {
                shop.Day(day, lines, rows);
                const auto t0 = Clock::now();
                const std::int64_t run = store.BeginRun(shop.Address(), start + day * 86400LL, "bench");
                store.SetItems(run, lines);
                // The recorder writes a batch of rows at a time.
                for (std::size_t first = 0; first < rows.size(); first += 50) {
                    store.AppendRows(
                        run, std::vector<history::StoredRow>(
                                 rows.begin() + static_cast<std::ptrdiff_t>(first),
                                 rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), first + 50))));
                }
                store.EndRun(run, history::RunOutcome::Finished, "done", start + day * 86400LL + 3600);
                recordMs += Ms(Clock::now() - t0);
                rowsStored += static_cast<std::int64_t>(rows.size());
            }
        }
        // An interrupted run of the first shop: half its rows, to be continued.
        watched[0].Day(kYearDays + 1, lines, rows);
        const std::int64_t run = store.BeginRun(watched[0].Address(), start + (kYearDays + 1) * 86400LL, "bench");
        store.SetItems(run, lines);
        rows.resize(rows.size() / 2);
        store.AppendRows(run, rows);
        store.EndRun(run, history::RunOutcome::Interrupted, "stopped", start + (kYearDays + 1) * 86400LL + 60);
        rowsStored += static_cast<std::int64_t>(rows.size());
    }
    std::error_code ignored;
    const auto bytes = static_cast<double>(std::filesystem::file_size(file, ignored) +
                                           std::filesystem::file_size(file.string() + "-wal", ignored));
    std::printf("year: %d shops x %d items (growing by one a day) x %d daily runs = %lld rows stored\n", shops,
                kYearItems, kYearDays, static_cast<long long>(rowsStored));
    std::printf("file size: %.1f MB; %.1f bytes per item per run\n", bytes / 1e6,
                bytes / static_cast<double>(rowsStored));
    std::printf("extrapolated to 100 shops: %.2f GB (the file grows by the shop: each shop's runs stand alone)\n",
                bytes / shops * 100 / 1e9);
    std::printf("recording (store calls on the writer thread): %.1f us per row\n",
                recordMs * 1e3 / static_cast<double>(rowsStored));

    history::HistoryStore store(file);
    const std::string& shop = watched[0].Address();
    const auto runs = store.Runs(shop);
    const QueryTime runsMs = Worst(5, [&](int) { store.Runs(shop); });
    // Runs to compare: the oldest against the newest, and pairs at the longest chains (just before a snapshot).
    const std::vector<std::pair<std::size_t, std::size_t>> pairs = {
        {runs.size() - 1, 1}, {runs.size() - 30, runs.size() - 31}, {2, 100}, {200, 201}};
    std::size_t changes = 0;
    const QueryTime diffMs = Worst(static_cast<int>(pairs.size()), [&](int i) {
        const auto [a, b] = pairs[static_cast<std::size_t>(i)];
        changes = history::CompareRuns(store.Table(runs[a].id), store.Table(runs[b].id)).size();
    });
    const ResultTable latest = store.Table(runs[1].id);
    const std::string item = latest.Cell(latest.RowCount() - 1, kItemId);
    std::size_t points = 0;
    const QueryTime trendMs = Worst(3, [&](int) { points = store.ItemTrend(shop, item).size(); });
    std::size_t trendRuns = 0;
    const history::RunSummary chosen = runs[1];  // the latest finished run
    // The first reading works out every run's point and keeps it; later ones read the kept points.
    const QueryTime firstInsightsMs = Worst(1, [&](int) { trendRuns = cli::StoredShopTrends(store, chosen).size(); });
    const QueryTime insightsMs = Worst(3, [&](int) { trendRuns = cli::StoredShopTrends(store, chosen).size(); });
    std::size_t kept = 0;
    const std::optional<history::ShopRunLock> lock = history::ShopRunLock::TryAcquire(folder, shop);
    if (!lock) {
        std::fprintf(stderr, "history_bench: the shop's run lock cannot be taken in %s\n", folder.c_str());
        return 1;
    }
    const QueryTime resumeMs = Worst(3, [&](int) {
        const auto c = history::LastInterruptedRun(store, shop, *lock);
        kept = c ? static_cast<std::size_t>(c->point.keptRows) : 0;
    });
    std::printf("queries at this size (slowest of a few tries; wall time, thread CPU time):\n");
    std::printf("  the shop's runs (%zu): %.1f ms, %.1f ms CPU\n", runs.size(), runsMs.wallMs, runsMs.cpuMs);
    std::printf("  diff of two runs (last: %zu changes): %.1f ms, %.1f ms CPU\n", changes, diffMs.wallMs, diffMs.cpuMs);
    std::printf("  one item's trend (%zu points): %.1f ms, %.1f ms CPU\n", points, trendMs.wallMs, trendMs.cpuMs);
    std::printf(
        "  the shop's trends for the insights (%zu runs): %.1f ms, %.1f ms CPU (the first reading, which keeps "
        "every run's point: %.1f ms, %.1f ms CPU)\n",
        trendRuns, insightsMs.wallMs, insightsMs.cpuMs, firstInsightsMs.wallMs, firstInsightsMs.cpuMs);
    std::printf("  continuing the interrupted run (%zu rows kept): %.1f ms, %.1f ms CPU\n", kept, resumeMs.wallMs,
                resumeMs.cpuMs);
    if (watched.size() > 1) {
        // The reading after the next day's run: only that run and the one before it are decoded.
        YearShop& next = watched[1];
        cli::StoredShopTrends(store, store.Runs(next.Address()).front());
        std::vector<std::string> lines;
        std::vector<history::StoredRow> rows;
        next.Day(kYearDays + 1, lines, rows);
        const std::int64_t at = 1454284800 + (kYearDays + 1) * 86400LL;
        const std::int64_t run = store.BeginRun(next.Address(), at, "bench");
        store.SetItems(run, lines);
        store.AppendRows(run, rows);
        store.EndRun(run, history::RunOutcome::Finished, "done", at + 3600);
        const QueryTime afterRunMs =
            Worst(1, [&](int) { trendRuns = cli::StoredShopTrends(store, *store.Run(run)).size(); });
        std::printf("  the insights' trends after the next day's run (%zu runs): %.1f ms, %.1f ms CPU\n", trendRuns,
                    afterRunMs.wallMs, afterRunMs.cpuMs);
    }
    double load[1] = {0};
    if (getloadavg(load, 1) == 1) {
        std::printf("(load average during the run: %.1f)\n", load[0]);
    }
    std::filesystem::remove_all(folder, ignored);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "--year") {
        return Year(argc > 2 ? std::max(1, std::atoi(argv[2])) : 3);
    }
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
