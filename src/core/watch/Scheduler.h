// Runs the watched shops: those due (or those named) one after another as ordinary recorded runs, at most
// `parallel` at once, each under the shop's live-run lock (a shop held elsewhere is skipped and said so), then
// evaluates their rules against the shop's previous finished run and stores the alerts.
//
// Only one scheduler runs the due shops at a time (a lock beside the history); a second one says so and runs
// nothing. The clock is injectable, so that tests move days in milliseconds.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/analysis/ResultTable.h"
#include "core/crawl/RunHost.h"
#include "core/history/ShopRunLock.h"
#include "core/run/HeadlessRun.h"
#include "core/watch/WatchTypes.h"

namespace vantrel::watch {

// What one shop's run gave.
struct ShopRunOutcome {
    RunResult result = RunResult::Failed;
    std::optional<std::int64_t> run;  // the history's run id
    std::string message;              // end text or failure (GBK)
    ResultTable table;                // the rows (Finished)
};

// Progress of a run: the status texts and the stages, as HeadlessRunCallbacks give them.
struct RunProgress {
    std::function<void(const std::string& shopKey, const std::string& text)> status;
    std::function<void(const std::string& shopKey, Stage stage, int n, int count)> progress;
};

// Runs one shop as a recorded run while the lock is held.
using ShopRunner = std::function<ShopRunOutcome(const WatchedShop& shop, std::shared_ptr<history::ShopRunLock> lock,
                                                const std::atomic<bool>* cancel, const RunProgress& progress)>;

// The unattended run: RunShop through a RecordingRunHost, headless (no login window: a login wall ends the run
// as LoginNeeded with "需要登录").
ShopRunner HeadlessShopRunner(HeadlessRunOptions options);
// The same with the run's start time in the history taken from the clock (the scheduler's injected one).
ShopRunner HeadlessShopRunner(HeadlessRunOptions options, std::function<std::int64_t()> now);

// A run stopped through `cancel` (the window takes the shop over) is Skipped, as a shop held elsewhere: neither a
// failure nor a success, no alert, the shop stays due.
struct ShopPassResult {
    std::string shopKey;
    RunResult result = RunResult::Skipped;
    std::string message;        // why it failed or was skipped (UTF-8)
    std::vector<Alert> alerts;  // stored
};

struct PassReport {
    bool otherScheduler = false;  // another scheduler runs the due shops now: nothing was run
    std::string problem;          // the watch list could not be read or written (UTF-8); nothing was run
    std::vector<ShopPassResult> shops;
};

struct SchedulerOptions {
    std::filesystem::path dataFolder;
    ShopRunner runner;
    std::function<std::int64_t()> now;  // empty: the system clock
    int parallel = 1;                   // shops run at once (1..8)
    const std::atomic<bool>* cancel = nullptr;
    RunProgress progress;
    std::function<void(const std::string& shopKey)> onStart;
    // Called on the thread that ran the shop (a worker thread when parallel > 1).
    std::function<void(const ShopPassResult& result)> onEnd;  // after its alerts were stored
};

class Scheduler {
public:
    explicit Scheduler(SchedulerOptions options);
    // The enabled shops due at now.
    PassReport RunDue();
    // The named shops (watched ones, due or not, paused too); an unwatched one is reported as Skipped.
    PassReport RunShops(const std::vector<std::string>& shopKeys);

private:
    SchedulerOptions options_;
};

}  // namespace vantrel::watch
