// Figures of the watch list (printed, not judged): demo shops watched daily over simulated days, the demo
// marketplace moved a day before each pass and the scheduler's clock a day on.
//  1. wall time per shop-day against the pacing floor (the pauses a run asks for, as slept at the chosen pause
//     scale; counted per item on a run of each shop before the watch), and the floor at the real pacing (scale 1);
//  2. the scheduler's own time per shop-day: the pass's wall time outside the runner (the watch list read and
//     written, the previous run read back, the rules, the alerts stored);
//  3. rule evaluation per run: EvaluateRules on two 1,000-item tables of consecutive demo days (goal: under 5 ms);
//  4. database growth per shop-day.
// The demo marketplace has six shops that list items, each host once, so the figures are per shop-day and the
// total for 50 shops over 30 days is worked out from them (each watched shop's runs stand alone in the file).
//
// usage: watch_bench [--quick] [--shops N] [--items N] [--days N] [--pause-scale X]
//   defaults: every listing shop of the demo (6), 500 items each, 30 days, pause scale 0.01;
//   --quick: 2 shops of 20 items over 3 days (a smoke run of a few seconds).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Catalogue.h"
#include "Market.h"
#include "core/history/HistoryStore.h"
#include "core/platform/DataFolder.h"
#include "core/watch/Rules.h"
#include "core/watch/Scheduler.h"
#include "core/watch/WatchStore.h"
#include "core/web/WebSettings.h"

namespace {

using namespace vantrel;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Settings {
    int shops = 6;
    int items = 500;
    int days = 30;
    double pauseScale = 0.01;
};

bool Listing(demo::ShopKind kind) {
    // The empty shop lists nothing; the render-error shop's run ends failed by design.
    return kind != demo::ShopKind::TaobaoEmpty && kind != demo::ShopKind::TmallRenderError;
}

// Counts the pauses a run asks for; every call goes on to the host it wraps.
class PauseCounter final : public RunHost {
public:
    PauseCounter(RunHost& inner, std::atomic<long long>& askedMs) : inner_(inner), askedMs_(askedMs) {}
    RunState& State() override { return inner_.State(); }
    std::string ShopAddress() override { return inner_.ShopAddress(); }
    std::string Fetch(const std::string& address) override { return inner_.Fetch(address); }
    void ClearResults() override { inner_.ClearResults(); }
    int AppendRow(const std::string& seq) override { return inner_.AppendRow(seq); }
    void SetCell(int row, int column, const std::string& text) override { inner_.SetCell(row, column, text); }
    void SetStatus(const std::string& text) override { inner_.SetStatus(text); }
    void Progress(Stage stage, int n, int count, const std::string& detail) override {
        inner_.Progress(stage, n, count, detail);
    }
    void ArmAnalysis() override { inner_.ArmAnalysis(); }
    void ArmSecurityCheck() override { inner_.ArmSecurityCheck(); }
    void ReopenLoginWindow() override { inner_.ReopenLoginWindow(); }
    void FinishRun(const std::string& statusText) override { inner_.FinishRun(statusText); }
    void ClearBrowserState() override { inner_.ClearBrowserState(); }
    bool Pause(int ms) override {
        askedMs_ += std::max(0, ms);
        return inner_.Pause(ms);
    }
    bool Cancelled() override { return inner_.Cancelled(); }

private:
    RunHost& inner_;
    std::atomic<long long>& askedMs_;
};

// Two tables of consecutive demo days of one shop, as runs write them.
std::pair<ResultTable, ResultTable> DayPair(int items) {
    const demo::Catalogue one({.itemsPerShop = items, .day = 1});
    const demo::Catalogue two({.itemsPerShop = items, .day = 2});
    const auto tableOf = [](const demo::Catalogue& cat) {
        ResultTable table;
        for (const demo::Item* item : cat.ItemsOf(cat.ShopOf(demo::ShopKind::TaobaoAsync))) {
            const demo::ExpectedRow row = cat.Expected(*item);
            const int r = table.AppendRow(std::to_string(table.RowCount() + 1));
            for (int c = 1; c < kColumnCount; ++c) {
                table.SetCell(r, c, row.cells[static_cast<std::size_t>(c)]);
            }
        }
        return table;
    };
    return {tableOf(one), tableOf(two)};
}

void RuleFigures() {
    const auto [before, after] = DayPair(1000);
    constexpr int kTries = 51;
    std::size_t alerts = 0;
    std::vector<double> times;
    for (int i = 0; i < kTries; ++i) {
        const auto t0 = Clock::now();
        alerts = watch::EvaluateRules(watch::AlertRules{}, before, after, "http://asyn-shop.taobao.com", 1, 0).size();
        times.push_back(Ms(Clock::now() - t0));
    }
    std::sort(times.begin(), times.end());
    std::printf(
        "rule evaluation, %d -> %d items (%zu alerts): %.2f ms per run (median of %d), %.2f ms at worst "
        "(goal: under 5 ms)\n",
        before.RowCount(), after.RowCount(), alerts, times[times.size() / 2], kTries, times.back());
}

std::uintmax_t FileBytes(const std::filesystem::path& folder) {
    const std::filesystem::path file = history::HistoryStore::FileIn(folder);
    std::error_code ignored;
    std::uintmax_t bytes = std::filesystem::file_size(file, ignored);
    const std::uintmax_t wal = std::filesystem::file_size(file.string() + "-wal", ignored);
    return (bytes == static_cast<std::uintmax_t>(-1) ? 0 : bytes) + (wal == static_cast<std::uintmax_t>(-1) ? 0 : wal);
}

// A folder of the bench's own, gone when the bench ends however it ends its figures.
struct BenchFolder {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("vantrel-watch-bench-" + std::to_string(::getpid()));
    BenchFolder() {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~BenchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;
};

int Watch(const Settings& settings) {
    const BenchFolder bench;
    const std::filesystem::path& folder = bench.path;
    SetDataFolder(folder);

    demo::ServerOptions serverOptions;
    serverOptions.catalogue.itemsPerShop = settings.items;
    demo::DemoMarket market(serverOptions);
    if (!market.Start()) {
        std::fprintf(stderr, "watch_bench: cannot start the demo marketplace\n");
        return 1;
    }
    web::SetMarketRoute("http://127.0.0.1:" + std::to_string(market.Port()));

    std::int64_t now = 1767254400;  // 2026-01-01 08:00 UTC
    std::vector<std::string> shops;
    {
        watch::WatchStore store(folder);
        for (const demo::Shop& shop : market.Catalogue().Shops()) {
            if (Listing(shop.kind) && static_cast<int>(shops.size()) < settings.shops) {
                store.Watch(shop.address, watch::Schedule{}, watch::AlertRules{}, now);
                shops.push_back(shop.address);
            }
        }
    }

    // The pacing floor: the unattended runner wraps the run's host with its recorder, so the pauses are counted
    // on a run of each shop of its own (not recorded) before the watch, per item listed, and applied to every
    // shop-day's items (a run's pauses follow its items and its listing pages).
    HeadlessRunOptions run;
    run.dataFolder = folder;
    run.pauseScale = settings.pauseScale;
    std::map<std::string, double> askedPerItemMs;
    for (const std::string& shop : shops) {
        std::atomic<long long> asked{0};
        HeadlessRunOptions counted = run;
        counted.wrapHost = [&asked](RunHost& host) { return std::make_unique<PauseCounter>(host, asked); };
        const HeadlessRunResult calibration = RunShop(shop, counted, {});
        askedPerItemMs[shop] = static_cast<double>(asked.load()) / std::max(1, calibration.table.RowCount());
    }
    const watch::ShopRunner inner = watch::HeadlessShopRunner(run, [&now] { return now; });
    double runnerMs = 0;
    double askedMs = 0;
    long long rows = 0;
    watch::SchedulerOptions options;
    options.dataFolder = folder;
    options.now = [&now] { return now; };
    options.runner = [&](const watch::WatchedShop& shop, std::shared_ptr<history::ShopRunLock> lock,
                         const std::atomic<bool>* cancel, const watch::RunProgress& progress) {
        const auto t0 = Clock::now();
        watch::ShopRunOutcome outcome = inner(shop, std::move(lock), cancel, progress);
        runnerMs += Ms(Clock::now() - t0);
        rows += outcome.table.RowCount();
        askedMs += askedPerItemMs[shop.shopKey] * outcome.table.RowCount();
        return outcome;
    };
    watch::Scheduler scheduler(options);

    double passMs = 0;
    int shopDays = 0, failed = 0;
    std::map<watch::AlertKind, long long> alerts;
    std::uintmax_t afterFirstDay = 0;
    for (int day = 1; day <= settings.days; ++day) {
        market.SetDay(day);
        const auto t0 = Clock::now();
        const watch::PassReport pass = scheduler.RunDue();
        passMs += Ms(Clock::now() - t0);
        if (!pass.problem.empty() || pass.otherScheduler) {
            std::fprintf(stderr, "watch_bench: the pass ran nothing: %s\n", pass.problem.c_str());
            return 1;
        }
        for (const watch::ShopPassResult& shop : pass.shops) {
            ++shopDays;
            failed += shop.result != watch::RunResult::Finished;
            for (const watch::Alert& alert : shop.alerts) {
                ++alerts[alert.kind];
            }
        }
        if (day == 1) {
            afterFirstDay = FileBytes(folder);
        }
        now += 24 * 3600;
    }
    market.Stop();
    web::SetMarketRoute("");
    const std::uintmax_t bytes = FileBytes(folder);
    if (shopDays == 0) {
        std::fprintf(stderr, "watch_bench: no shop ran\n");
        return 1;
    }

    const double perShopDay = passMs / shopDays;
    const double floorMs = askedMs * settings.pauseScale / shopDays;
    const double realFloorMs = askedMs / shopDays;
    const double overheadMs = (passMs - runnerMs) / shopDays;
    std::printf("watch: %zu shops x %d items x %d days = %d shop-days (%d not finished), %lld rows, pause scale %g\n",
                shops.size(), settings.items, settings.days, shopDays, failed, rows, settings.pauseScale);
    std::printf(
        "wall time per shop-day: %.0f ms; pacing floor at this scale: %.0f ms (%.0f %% of it); "
        "the rest (requests, analysis, recording): %.0f ms\n",
        perShopDay, floorMs, perShopDay > 0 ? floorMs / perShopDay * 100 : 0.0, perShopDay - floorMs);
    std::printf("pacing floor at the real pacing (scale 1): %.1f s per shop-day; %.1f ms per item\n", realFloorMs / 1e3,
                realFloorMs * shopDays / static_cast<double>(std::max(1LL, rows)));
    std::printf("scheduler's own time (outside the runner): %.1f ms per shop-day (%.2f %% of the wall time)\n",
                overheadMs, perShopDay > 0 ? overheadMs / perShopDay * 100 : 0.0);
    std::printf("alerts:");
    for (const auto& [kind, n] : alerts) {
        std::printf(" %s %lld", std::string(watch::AlertKindName(kind)).c_str(), n);
    }
    std::printf("\n");
    const double growth = settings.days > 1 ? (static_cast<double>(bytes) - static_cast<double>(afterFirstDay)) /
                                                  (static_cast<double>(shops.size()) * (settings.days - 1))
                                            : static_cast<double>(bytes) / static_cast<double>(shops.size());
    std::printf(
        "database: %.2f MB after day 1, %.2f MB after day %d; growth %.1f KB per shop-day "
        "(%.1f bytes per item)\n",
        static_cast<double>(afterFirstDay) / 1e6, static_cast<double>(bytes) / 1e6, settings.days, growth / 1e3,
        growth / settings.items);
    std::printf(
        "50 shops of %d items over 30 days, worked out: %.0f min of wall time a day at the real pacing (one shop "
        "after another), of which %.1f s the scheduler's own; %.1f MB of history (%.1f MB of it the first day)\n",
        settings.items, (perShopDay - floorMs + realFloorMs) * 50 / 6e4, overheadMs * 50 / 1e3,
        (static_cast<double>(afterFirstDay) / static_cast<double>(shops.size()) * 50 + growth * 50 * 29) / 1e6,
        static_cast<double>(afterFirstDay) / static_cast<double>(shops.size()) * 50 / 1e6);
    return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool valued = i + 1 < argc;
        if (arg == "--quick") {
            settings = {.shops = 2, .items = 20, .days = 3, .pauseScale = 0.01};
        } else if (arg == "--shops" && valued) {
            settings.shops = std::clamp(std::atoi(argv[++i]), 1, 6);
        } else if (arg == "--items" && valued) {
            settings.items = std::clamp(std::atoi(argv[++i]), 1, 10000);
        } else if (arg == "--days" && valued) {
            settings.days = std::clamp(std::atoi(argv[++i]), 1, demo::kLastDay);
        } else if (arg == "--pause-scale" && valued) {
            settings.pauseScale = std::clamp(std::atof(argv[++i]), 0.0, 1.0);
        } else {
            std::fprintf(stderr, "usage: watch_bench [--quick] [--shops N] [--items N] [--days N] [--pause-scale X]\n");
            return 2;
        }
    }
    RuleFigures();
    return Watch(settings);
}
