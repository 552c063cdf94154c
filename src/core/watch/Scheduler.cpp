#include "core/watch/Scheduler.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/history/HistoryStore.h"
#include "core/history/Sqlite.h"
#include "core/text/Encoding.h"
#include "core/watch/Rules.h"
#include "core/watch/Schedule.h"
#include "core/watch/WatchStore.h"

namespace vantrel::watch {
namespace {

constexpr int kMaxParallel = 8;

// The lock of the scheduler beside the history: one process at a time runs the due shops. Held while the object
// lives; the kernel lets it go when the process ends, however it ends. The file is never removed.
class SchedulerLock {
public:
    enum class State { Held, Taken, Unavailable };
    explicit SchedulerLock(const std::filesystem::path& dataFolder) {
        const std::filesystem::path file = history::HistoryStore::FileIn(dataFolder).string() + ".watch.lock";
        // Owner-only, never through a link, not handed to programs started later.
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
        struct stat info {};
        if (fd_ < 0 || ::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
            error_ = fd_ < 0 ? std::strerror(errno) : "not a regular file";
            error_ += "：" + file.string();
            Close();
            return;
        }
        int rc = 0;
        do {
            rc = ::flock(fd_, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            state_ = errno == EWOULDBLOCK ? State::Taken : State::Unavailable;
            error_ = std::string(std::strerror(errno)) + "：" + file.string();
            Close();
            return;
        }
        state_ = State::Held;
    }
    ~SchedulerLock() { Close(); }
    SchedulerLock(const SchedulerLock&) = delete;
    SchedulerLock& operator=(const SchedulerLock&) = delete;
    State Get() const { return state_; }
    const std::string& Error() const { return error_; }

private:
    void Close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    int fd_ = -1;
    State state_ = State::Unavailable;
    std::string error_;
};

std::string ProblemText(const std::exception& e, const std::filesystem::path& dataFolder) {
    const std::filesystem::path file = history::HistoryStore::FileIn(dataFolder);
    if (const auto* sqlite = dynamic_cast<const history::SqliteError*>(&e)) {
        return "无法读写监控列表：" + history::FailureReason(*sqlite, file);
    }
    return "无法读写监控列表：" + std::string(e.what()) + "：" + file.string();
}

class Pass {
public:
    // dueAt: a pass of the due shops, judged at that time; none: the named shops, due or not.
    Pass(const SchedulerOptions& options, WatchStore& store, std::optional<std::int64_t> dueAt = std::nullopt)
        : options_(options), store_(store), dueAt_(dueAt) {}

    std::int64_t Now() const {
        if (options_.now) {
            return options_.now();
        }
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    bool Cancelled() const { return options_.cancel != nullptr && options_.cancel->load(); }

    // Runs the shops, at most `parallel` at once; the results in the shops' order.
    std::vector<ShopPassResult> RunAll(const std::vector<WatchedShop>& shops) {
        std::vector<ShopPassResult> results(shops.size());
        const int workers = static_cast<int>(std::min<std::size_t>(
            static_cast<std::size_t>(std::clamp(options_.parallel, 1, kMaxParallel)), shops.size()));
        std::atomic<std::size_t> next{0};
        const auto work = [&] {
            for (std::size_t k = next++; k < shops.size(); k = next++) {
                results[k] = RunOne(shops[k]);
            }
        };
        if (workers <= 1) {
            work();
            return results;
        }
        std::vector<std::thread> threads;
        threads.reserve(static_cast<std::size_t>(workers));
        for (int w = 0; w < workers; ++w) {
            try {
                threads.emplace_back(work);
            } catch (const std::system_error&) {
                break;  // no more threads to be had: those started share the shops
            }
        }
        if (threads.empty()) {
            work();
        }
        for (std::thread& t : threads) {
            t.join();
        }
        return results;
    }

private:
    ShopPassResult RunOne(const WatchedShop& listed) {
        ShopPassResult result;
        result.shopKey = listed.shopKey;
        try {
            Run(listed, result);
        } catch (const history::SqliteError& e) {
            result.result = RunResult::Failed;
            result.message = ProblemText(e, options_.dataFolder);
        } catch (const std::exception& e) {
            result.result = RunResult::Failed;
            result.message = "运行出错：" + std::string(e.what());
        }
        if (options_.onEnd) {
            options_.onEnd(result);
        }
        return result;
    }

    void Run(const WatchedShop& listed, ShopPassResult& result) {
        if (Cancelled()) {
            result.result = RunResult::Skipped;
            result.message = "已取消，未运行";
            return;
        }
        history::ShopRunLock::Refusal refusal = history::ShopRunLock::Refusal::Unavailable;
        auto held = history::ShopRunLock::TryAcquire(options_.dataFolder, listed.shopKey, &refusal);
        if (!held) {
            // Not a failure of the shop: it stays due and is run at the next pass.
            result.result = RunResult::Skipped;
            result.message = refusal == history::ShopRunLock::Refusal::Live
                                 ? "该店铺正在由另一个程序分析，已跳过"
                                 : "无法取得店铺的运行锁（" +
                                       history::ShopRunLock::FileFor(options_.dataFolder, listed.shopKey).string() +
                                       "），已跳过";
            return;
        }
        const auto lock = std::make_shared<history::ShopRunLock>(std::move(*held));
        // Read again under the lock: another program may have run, changed or removed the shop meanwhile.
        std::optional<WatchedShop> current = store_.Shop(listed.shopKey);
        if (!current) {
            result.result = RunResult::Skipped;
            result.message = "该店铺已不在监控列表中";
            return;
        }
        // A due shop paused, or run by another program, since the pass began is left to its next turn.
        if (dueAt_ && (!current->enabled || current->nextDue > *dueAt_)) {
            result.result = RunResult::Skipped;
            result.message = current->enabled ? "该店铺刚由另一个程序运行过，尚未到期" : "该店铺已暂停，未运行";
            return;
        }
        WatchedShop shop = std::move(*current);
        // The comparison base: the shop's latest finished run up to the watch's own last run. A run finished
        // after it (a watch run whose alerts a killed process never stored, or one of the seller's runs) is no
        // base, so that no change goes unalerted.
        std::optional<std::int64_t> base;
        for (const history::RunSummary& run : store_.History().Runs(shop.shopKey)) {
            if (run.outcome == history::RunOutcome::Finished && (!shop.lastRun || run.id <= *shop.lastRun)) {
                base = run.id;
                break;
            }
        }
        if (options_.onStart) {
            options_.onStart(shop.shopKey);
        }
        const std::int64_t ranAt = Now();
        ShopRunOutcome outcome = options_.runner(shop, lock, options_.cancel, options_.progress);
        const std::int64_t endedAt = Now();
        if (outcome.run && !store_.History().Run(*outcome.run)) {
            outcome.run.reset();  // stopped before its item list: the history kept nothing of it
        }

        std::vector<Alert> alerts;
        if (outcome.run || outcome.result == RunResult::Finished) {
            shop.lastRun = outcome.run;  // a run the history dropped leaves the base where it was
        }
        shop.lastRunAt = ranAt;
        shop.lastMessage = outcome.message;
        result.message = GbkToUtf8(outcome.message);
        if (outcome.result == RunResult::Finished) {
            shop.lastResult = RunResult::Finished;
            shop.failures = 0;
            shop.nextDue = NextDue(shop.schedule, ranAt, endedAt);
            if (base) {
                alerts = EvaluateRules(shop.rules, store_.History().Table(*base), outcome.table, shop.shopKey,
                                       outcome.run, endedAt);
            }
        } else if ((outcome.result == RunResult::Failed || outcome.result == RunResult::LoginNeeded) && !Cancelled()) {
            shop.lastResult = outcome.result;
            if (shop.failures == 0 && shop.rules.runFailed) {
                Alert alert;
                alert.shopKey = shop.shopKey;
                alert.run = outcome.run;
                alert.kind = outcome.result == RunResult::LoginNeeded ? AlertKind::LoginNeeded : AlertKind::RunFailed;
                alert.after = outcome.message;
                alert.time = endedAt;
                alerts.push_back(std::move(alert));
            }
            shop.failures = std::min(shop.failures + 1, kMaxFailures);
            shop.nextDue = endedAt + BackOff(shop.failures);
        } else {
            // Cancelled (the window takes the shop over) or given up by the runner: neither a failure nor a
            // success. Recorded as Skipped; the failures and the due time stay, so the shop is run again soon.
            shop.lastResult = RunResult::Skipped;
            if (result.message.empty()) {
                result.message = "已中断，未完成";
            }
        }
        result.result = shop.lastResult;
        result.alerts = store_.RecordRun(shop, std::move(alerts));
    }

    const SchedulerOptions& options_;
    WatchStore& store_;
    std::optional<std::int64_t> dueAt_;
};

}  // namespace

Scheduler::Scheduler(SchedulerOptions options) : options_(std::move(options)) {}

PassReport Scheduler::RunDue() {
    PassReport report;
    const SchedulerLock lock(options_.dataFolder);
    if (lock.Get() == SchedulerLock::State::Taken) {
        report.otherScheduler = true;
        return report;
    }
    if (lock.Get() != SchedulerLock::State::Held) {
        report.problem = "无法取得监控的运行锁：" + lock.Error();
        return report;
    }
    try {
        WatchStore store(options_.dataFolder);
        const std::int64_t now = Pass(options_, store).Now();
        Pass pass(options_, store, now);
        std::vector<WatchedShop> due;
        for (WatchedShop& shop : store.Shops()) {
            if (shop.enabled && shop.nextDue <= now) {
                due.push_back(std::move(shop));
            }
        }
        report.shops = pass.RunAll(due);
    } catch (const std::exception& e) {
        report.problem = ProblemText(e, options_.dataFolder);
    }
    return report;
}

PassReport Scheduler::RunShops(const std::vector<std::string>& shopKeys) {
    PassReport report;
    try {
        WatchStore store(options_.dataFolder);
        Pass pass(options_, store);
        std::vector<WatchedShop> named;
        report.shops.resize(shopKeys.size());
        for (std::size_t k = 0; k < shopKeys.size(); ++k) {
            report.shops[k].shopKey = shopKeys[k];
            if (std::optional<WatchedShop> shop = store.Shop(shopKeys[k])) {
                named.push_back(std::move(*shop));
            } else {
                report.shops[k].message = "该店铺不在监控列表中";
            }
        }
        // The results of the watched ones in their places, the order of the names kept.
        std::vector<ShopPassResult> ran = pass.RunAll(named);
        std::size_t next = 0;
        for (ShopPassResult& slot : report.shops) {
            if (slot.message.empty() && next < ran.size()) {
                slot = std::move(ran[next++]);
            }
        }
    } catch (const std::exception& e) {
        report.problem = ProblemText(e, options_.dataFolder);
    }
    return report;
}

}  // namespace vantrel::watch
