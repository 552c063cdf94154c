// The watch list's runs while the program runs: a timer (at start and then every period) asks the scheduler to
// run the due shops on the program's executor, never on the user-interface thread and never while the seller's
// own run goes on. The seller's "淘一下" during a pass cancels it (the shop's run stops at its current request or
// item) and starts once the pass has returned. A pass that brought alerts sends a notification.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/run/HeadlessRun.h"
#include "core/watch/Scheduler.h"

class QTimer;

namespace vantrel::gui {

class MainWindow;
class Notifier;
class UiGate;

class BackgroundWatch final : public QObject {
    Q_OBJECT
public:
    struct Options {
        HeadlessRunOptions run;             // the unattended runs (pacing, fetcher); its cancel flag is ours
        std::function<std::int64_t()> now;  // empty: the system clock
        int periodMs = 60 * 1000;           // how often the due shops are looked for
        int firstDelayMs = 10 * 1000;       // after Start: the program's start is not slowed down
    };

    BackgroundWatch(MainWindow& window, Options options, QObject* parent = nullptr);
    ~BackgroundWatch() override;

    // Starts the timer (and a pass after firstDelayMs).
    void Start();
    void SetNotifier(Notifier* notifier) { notifier_ = notifier; }

    // A pass over the due shops, or over the named ones (watched, due or not), now. False (nothing started) while
    // a pass or the seller's run goes on, and for the due shops while the data folder holds no history.
    bool RunDue();
    bool RunShops(std::vector<std::string> shopKeys);
    bool Busy() const { return busy_; }
    // The line of the latest pass that ran shops or met a problem (for a monitor window opened later).
    const QString& LastSummary() const { return lastSummary_; }
    // The watch list's clock (Unix seconds): the injected one, or the system's.
    std::int64_t Now() const;

    // The seller's run wants to start. Without a pass: false, start at once. During one: the pass is cancelled,
    // true is returned and then() is called once it has returned (a later call replaces an earlier then()).
    bool YieldTo(std::function<void()> then);

signals:
    void passStarted();
    void shopStarted(const QString& shop);
    // The shop's run: the stage's n of count items (0 of 0: none), and its latest status text.
    void progressed(const QString& shop, int n, int count);
    void statusChanged(const QString& shop, const QString& text);
    void shopEnded(const QString& shop, const QString& outcome);
    // The pass has returned: what it did in a line, or why it ran nothing (empty when nothing was due), and the
    // alerts it stored.
    void passEnded(const QString& summary, int alerts);

private:
    bool StartPass(bool due, std::vector<std::string> shopKeys);
    void EndPass(const watch::PassReport& report);

    MainWindow& window_;
    Options options_;
    std::shared_ptr<UiGate> gate_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    QTimer* timer_ = nullptr;
    Notifier* notifier_ = nullptr;
    bool busy_ = false;
    std::function<void()> afterPass_;
    QString lastSummary_;
};

}  // namespace vantrel::gui
