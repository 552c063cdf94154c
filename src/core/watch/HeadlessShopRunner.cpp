#include <chrono>
#include <mutex>

#include "core/export/Reports.h"
#include "core/history/HistoryStore.h"
#include "core/history/RecordingRunHost.h"
#include "core/platform/DataFolder.h"
#include "core/text/Encoding.h"
#include "core/watch/Scheduler.h"
#include "core/web/WebRequest.h"

namespace vantrel::watch {
namespace {

// What the run met on its way, gathered from its callbacks (the run's own thread and the recorder's writer).
struct Seen {
    std::mutex mutex;
    bool loginWall = false;      // the shop page came back as no listing (a login form)
    bool securityCheck = false;  // the marketplace asked for a security check
    std::string unreachable;     // where no connection could be made at all (host:port, GBK); empty: none
    std::string problems;        // the history's messages (GBK)
    std::optional<std::int64_t> run;
};

ShopRunOutcome RunOnce(const HeadlessRunOptions& base, const std::function<std::int64_t()>& now,
                       const WatchedShop& shop, const std::shared_ptr<history::ShopRunLock>& lock,
                       const std::atomic<bool>* cancel, const RunProgress& progress) {
    HeadlessRunOptions options = base;
    if (options.dataFolder.empty()) {
        options.dataFolder = DataFolder();
    }
    if (cancel != nullptr) {
        options.cancel = cancel;
    }
    auto seen = std::make_shared<Seen>();
    history::RecordingOptions recording;
    recording.dataFolder = options.dataFolder;
    recording.shopAddress = shop.shopKey;
    recording.lock = lock;
    recording.startedAt = now ? now() : 0;
    recording.onProblem = [seen](const std::string& message) {
        const std::lock_guard guard(seen->mutex);
        seen->problems += message;
    };
    options.wrapHost = [recording, seen](RunHost& host) {
        auto recorder = std::make_unique<history::RecordingRunHost>(host, recording);
        const std::lock_guard guard(seen->mutex);
        seen->run = recorder->RunId();
        return recorder;
    };
    HeadlessRunCallbacks callbacks;
    const std::string key = shop.shopKey;
    if (progress.status) {
        callbacks.status = [&progress, key](const std::string& text) { progress.status(key, text); };
    }
    if (progress.progress) {
        callbacks.progress = [&progress, key](Stage stage, int n, int count, const std::string&) {
            progress.progress(key, stage, n, count);
        };
    }
    callbacks.captured = [seen](const std::string&, bool good) {
        if (!good) {
            const std::lock_guard guard(seen->mutex);
            seen->loginWall = true;
        }
    };
    // A marketplace that cannot be reached is no login wall: the seller cannot log in to mend it.
    callbacks.cannotConnect = [seen](const std::string&, const std::string& hostPort) {
        const std::lock_guard guard(seen->mutex);
        seen->unreachable = hostPort;
    };
    callbacks.securityCheck = [seen](const std::string&) {
        const std::lock_guard guard(seen->mutex);
        seen->securityCheck = true;
    };

    HeadlessRunResult ran = RunShop(shop.shopKey, options, callbacks);
    ShopRunOutcome outcome;
    const std::lock_guard guard(seen->mutex);
    outcome.run = seen->run;
    if (ran.outcome == RunOutcome::Finished) {
        outcome.result = RunResult::Finished;
        outcome.message = ran.finalText;
        outcome.table = std::move(ran.table);
        // The shop's name for the digest and the window, as a run from the command line keeps it.
        try {
            const web::Fetcher fetch = options.fetch ? options.fetch : web::Fetcher(web::WebRequest);
            const std::string title = ReportTitleFor(web::PageText(fetch(ran.shopAddress)), ran.shopAddress);
            history::HistoryStore(history::HistoryStore::FileIn(options.dataFolder))
                .SetShopTitle(ran.shopAddress, title);
        } catch (const std::exception&) {
            // The run is recorded; a missing name only leaves the address in its place.
        }
        return outcome;
    }
    if (seen->loginWall || seen->securityCheck) {
        // Unattended, nobody can log in or pass the check: the seller has to, in the window.
        outcome.result = RunResult::LoginNeeded;
        outcome.message = Utf8ToGbk("需要登录");
        return outcome;
    }
    outcome.result = RunResult::Failed;
    outcome.message = ran.finalText.empty() ? Utf8ToGbk("运行失败") : ran.finalText;
    if (!seen->unreachable.empty()) {
        outcome.message = Utf8ToGbk("无法连接到 ") + seen->unreachable + Utf8ToGbk("：") + outcome.message;
    }
    if (!seen->problems.empty()) {
        outcome.message += seen->problems;
    }
    return outcome;
}

}  // namespace

ShopRunner HeadlessShopRunner(HeadlessRunOptions options, std::function<std::int64_t()> now) {
    return
        [options = std::move(options), now = std::move(now)](
            const WatchedShop& shop, const std::shared_ptr<history::ShopRunLock>& lock, const std::atomic<bool>* cancel,
            const RunProgress& progress) { return RunOnce(options, now, shop, lock, cancel, progress); };
}

ShopRunner HeadlessShopRunner(HeadlessRunOptions options) {
    return HeadlessShopRunner(std::move(options), nullptr);
}

}  // namespace vantrel::watch
