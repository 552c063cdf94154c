/*
 * Runs the watch list's scheduler off the user-interface thread on the main window's executor,
 * either on a timer for due shops or on request for named shops. StartPass builds the scheduler's
 * callbacks, which convert GBK shop names and post each event through the gate as a signal.
 * StartPass then queues the pass, and the worker posts its report back to EndPass. busy_ holds for
 * the whole span from start to EndPass and blocks a second pass. Cancellation reaches the pass
 * through a per-pass atomic flag, which YieldTo, the executor's stop request and the destructor
 * all set.
 */
#include "gui/watch/BackgroundWatch.h"

#include <QDateTime>
#include <QTimer>
#include <exception>
#include <filesystem>
#include <stop_token>
#include <utility>

#include "core/history/HistoryStore.h"
#include "core/platform/DataFolder.h"
#include "gui/run/Executor.h"
#include "gui/run/RunDriver.h"
#include "gui/run/UiGate.h"
#include "gui/ui/GbkText.h"
#include "gui/ui/MainWindow.h"
#include "gui/watch/AlertTexts.h"
#include "gui/watch/Notifier.h"

namespace vantrel::gui {

BackgroundWatch::BackgroundWatch(MainWindow& window, Options options, QObject* parent)
    : QObject(parent),
      window_(window),
      options_(std::move(options)),
      gate_(UiGate::Create(this)),
      cancel_(std::make_shared<std::atomic<bool>>(false)) {}

BackgroundWatch::~BackgroundWatch() {
    gate_->Close();
    cancel_->store(true);  // a pass still under way ends at its next request; the executor joins it
}

void BackgroundWatch::Start() {
    // A second Start does nothing, so there is never more than one timer.
    if (timer_ != nullptr) {
        return;
    }
    timer_ = new QTimer(this);
    timer_->setInterval(options_.periodMs);
    connect(timer_, &QTimer::timeout, this, [this] { RunDue(); });
    timer_->start();
    // The one-shot first pass and the periodic timer both go through RunDue, so either is simply
    // refused while a pass is busy.
    QTimer::singleShot(options_.firstDelayMs, this, [this] { RunDue(); });
}

std::int64_t BackgroundWatch::Now() const {
    return options_.now ? options_.now() : QDateTime::currentSecsSinceEpoch();
}

bool BackgroundWatch::RunDue() {
    return StartPass(true, {});
}

bool BackgroundWatch::RunShops(std::vector<std::string> shopKeys) {
    return StartPass(false, std::move(shopKeys));
}

bool BackgroundWatch::YieldTo(std::function<void()> then) {
    // Without a pass, then() is not kept; the caller starts its run itself.
    if (!busy_) {
        return false;
    }
    cancel_->store(true);
    // then() runs from EndPass, which only happens once the worker has returned after seeing the
    // flag.
    afterPass_ = std::move(then);
    return true;
}

bool BackgroundWatch::StartPass(bool due, std::vector<std::string> shopKeys) {
    // The seller's own run and a running pass both refuse a new pass; the history check below
    // applies only to due passes.
    if (busy_ || window_.Run().Running()) {
        return false;
    }
    std::error_code ec;
    if (due && !std::filesystem::exists(history::HistoryStore::FileIn(DataFolder()), ec)) {
        return false;  // no history, no watch list: the look makes no file
    }
    // A fresh flag per pass: a pass cancelled a moment ago may still read the old one.
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    HeadlessRunOptions run = options_.run;
    // The raw pointer is kept alive by the shared_ptr copy the worker lambda captures below, even
    // after cancel_ is replaced by the next pass.
    run.cancel = cancel_.get();
    watch::SchedulerOptions scheduler;
    scheduler.dataFolder = DataFolder();
    // The run's start time is the watch list's clock too: a test moving days moves both.
    scheduler.runner = options_.now ? watch::HeadlessShopRunner(run, options_.now) : watch::HeadlessShopRunner(run);
    scheduler.now = options_.now;
    scheduler.cancel = cancel_.get();
    // The callbacks capture the gate by value, so the worker thread can still post after this
    // object's members change.
    const std::shared_ptr<UiGate> gate = gate_;
    scheduler.onStart = [this, gate](const std::string& shop) {
        gate->Post([this, shop = FromGbk(shop)] { emit shopStarted(shop); });
    };
    scheduler.progress.status = [this, gate](const std::string& shop, const std::string& text) {
        gate->Post([this, shop = FromGbk(shop), text = FromGbk(text)] { emit statusChanged(shop, text); });
    };
    // The stage is dropped; only the counts reach the signal.
    scheduler.progress.progress = [this, gate](const std::string& shop, Stage, int n, int count) {
        gate->Post([this, shop = FromGbk(shop), n, count] { emit progressed(shop, n, count); });
    };
    scheduler.onEnd = [this, gate](const watch::ShopPassResult& result) {
        QString outcome = ResultText(result.result);
        if (!result.message.empty()) {
            outcome += QStringLiteral("：") + QString::fromStdString(result.message);
        }
        gate->Post([this, shop = FromGbk(result.shopKey), outcome] { emit shopEnded(shop, outcome); });
    };
    // busy_ is set before Start, because the worker may post EndPass as soon as it is queued.
    busy_ = true;
    const bool started = window_.Work().Start([this, gate, cancel = cancel_, scheduler = std::move(scheduler), due,
                                               shopKeys = std::move(shopKeys)](std::stop_token stop) mutable {
        // A stop request from the executor sets the same flag the scheduler polls.
        const std::stop_callback onStop(stop, [cancel] { cancel->store(true); });
        watch::PassReport report;
        try {
            watch::Scheduler pass(std::move(scheduler));
            report = due ? pass.RunDue() : pass.RunShops(shopKeys);
        } catch (const std::exception& e) {
            report.problem = e.what();
        }
        gate->Post([this, report = std::move(report)] { EndPass(report); });
    });
    // When the executor refuses the job, no EndPass will come, so busy_ is cleared here.
    if (!started) {
        busy_ = false;
        return false;
    }
    emit passStarted();
    return true;
}

void BackgroundWatch::EndPass(const watch::PassReport& report) {
    // busy_ is cleared first, so then() below and slots on passEnded can start a new run or pass.
    busy_ = false;
    std::vector<watch::Alert> alerts;
    int failed = 0;
    for (const watch::ShopPassResult& shop : report.shops) {
        alerts.insert(alerts.end(), shop.alerts.begin(), shop.alerts.end());
        // A login-needed shop counts as failed along with a failed run.
        failed += shop.result == watch::RunResult::Failed || shop.result == watch::RunResult::LoginNeeded ? 1 : 0;
    }
    QString summary;
    if (!report.problem.empty()) {
        summary = QStringLiteral("后台监控未运行：") + QString::fromStdString(report.problem);
    } else if (report.otherScheduler) {
        summary = QStringLiteral("另一个程序正在运行到期的店铺，本次跳过。");
    } else if (!report.shops.empty()) {
        summary = QStringLiteral("后台运行了 %1 个店铺（失败 %2 个），新提醒 %3 条。")
                      .arg(report.shops.size())
                      .arg(failed)
                      .arg(alerts.size());
    }
    // A pass that ran no shops and met no problem leaves the previous summary in place.
    if (!summary.isEmpty()) {
        lastSummary_ = summary;
    }
    if (!alerts.empty() && notifier_ != nullptr) {
        notifier_->Notify(NotificationOf(alerts));
    }
    emit passEnded(summary, static_cast<int>(alerts.size()));
    if (afterPass_) {
        // afterPass_ is moved out and cleared before the call, so a then() that calls YieldTo
        // again keeps the new callback.
        std::function<void()> then = std::move(afterPass_);
        afterPass_ = nullptr;
        then();
    }
}

}  // namespace vantrel::gui
