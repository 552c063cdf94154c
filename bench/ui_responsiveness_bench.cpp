// How long the user-interface thread stays busy during a big shop run in the main window.
//
// A 1,000-item shop of the demo marketplace is run in the window (offscreen unless QT_QPA_PLATFORM says
// otherwise), started once the window is on the screen. Meanwhile a 5 ms timer measures its own lateness: the gap
// between two of its ticks beyond the 5 ms is the time the thread spent on something else without returning to
// the event loop. Prints the longest gap and a few percentiles; the goal is a longest gap of one frame (16 ms).
//
// The worst gaps are taken apart: how long the thread ran (its CPU time), how long it stood ready while other
// threads had the processors (the kernel's run-queue wait), how long it slept beyond its timer; the longest
// events it handled in that gap, by type and receiver; and how late a bare thread of the same process, sleeping
// for the same 5 ms period and doing nothing else, woke at the same time. A gap the bare thread saw as well is the
// machine's (its load, a virtual machine's processor that did not run), not the window's work. Then where the
// thread's time went over the whole run: events by type and receiver, repaints by widget.
//
// usage: ui_responsiveness_bench [ITEMS]   (default 1000)
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QMetaEnum>
#include <QPaintEvent>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Market.h"
#include "core/platform/DataFolder.h"
#include "core/web/WebSettings.h"
#include "gui/run/Executor.h"
#include "gui/run/RunDriver.h"
#include "gui/ui/MainWindow.h"
#include "gui/ui/ResultModel.h"

namespace {

constexpr int kPeriodMs = 5;
constexpr double kGoalMs = 16.0;  // one frame

using Clock = std::chrono::steady_clock;

double Ms(long long ns) {
    return static_cast<double>(ns) / 1e6;
}

// Time since the run's start in ns (before the start: negative).
class RunClock {
public:
    void Start() { start_ = Clock::now(); }
    long long Ns() const { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count(); }

private:
    Clock::time_point start_ = Clock::now();
};

// The calling thread's CPU time and its run-queue wait (time ready to run but not running), in ns.
class ThreadClock {
public:
    ThreadClock() : schedstat_(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {}
    ~ThreadClock() {
        if (schedstat_ >= 0) {
            ::close(schedstat_);
        }
    }
    ThreadClock(const ThreadClock&) = delete;
    ThreadClock& operator=(const ThreadClock&) = delete;

    static long long CpuNs() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
    }
    // The second field of schedstat; 0 where the kernel does not keep it.
    long long RunQueueNs() const {
        char text[128];
        const ssize_t n = schedstat_ < 0 ? -1 : ::pread(schedstat_, text, sizeof text - 1, 0);
        if (n <= 0) {
            return 0;
        }
        text[n] = '\0';
        long long onCpu = 0;
        long long waited = 0;
        return std::sscanf(text, "%lld %lld", &onCpu, &waited) == 2 ? waited : 0;
    }

private:
    int schedstat_;
};

std::string TypeName(QEvent::Type type) {
    const char* name = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
    return name != nullptr ? name : std::to_string(static_cast<int>(type));
}

struct Total {
    long count = 0;
    double ms = 0;
    double pixels = 0;  // repaints: the area painted
};

struct Dispatch {
    long long endNs;
    double wallMs;
    double cpuMs;
    std::string what;  // event type -> receiver class
};

// Times the events the user-interface thread handles at the outermost level (keeps those of 0.2 ms or more), and
// the repaints by widget.
class TimedApplication final : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        if (!recording || QThread::currentThread() != thread()) {
            return QApplication::notify(receiver, event);
        }
        if (event->type() == QEvent::Paint) {
            return TimePaint(receiver, event);
        }
        if (depth_ > 0) {
            return Nested(receiver, event);
        }
        // Named before the call: the event may be gone afterwards.
        const std::string what = TypeName(event->type()) + " -> " + receiver->metaObject()->className();
        const long long begin = clock.Ns();
        const long long cpuBegin = ThreadClock::CpuNs();
        const bool handled = Nested(receiver, event);
        const long long end = clock.Ns();
        Total& total = totals[what];
        total.count += 1;
        total.ms += Ms(end - begin);
        if (Ms(end - begin) >= 0.2) {
            dispatches.push_back({end, Ms(end - begin), Ms(ThreadClock::CpuNs() - cpuBegin), what});
        }
        return handled;
    }

    bool recording = false;
    RunClock clock;
    std::vector<Dispatch> dispatches;
    std::map<std::string, Total> totals;
    std::map<std::string, Total> paints;  // by widget

private:
    bool Nested(QObject* receiver, QEvent* event) {
        ++depth_;
        const bool handled = QApplication::notify(receiver, event);
        --depth_;
        return handled;
    }

    bool TimePaint(QObject* receiver, QEvent* event) {
        double pixels = 0;
        for (const QRect& r : static_cast<QPaintEvent*>(event)->region()) {
            pixels += static_cast<double>(r.width()) * r.height();
        }
        const std::string widget =
            std::string(receiver->metaObject()->className()) + " '" + receiver->objectName().toStdString() + "'";
        const long long begin = clock.Ns();
        const bool handled = Nested(receiver, event);
        Total& total = paints[widget];
        total.count += 1;
        total.ms += Ms(clock.Ns() - begin);
        total.pixels += pixels;
        return handled;
    }

    int depth_ = 0;
};

// One tick of the user-interface thread's probe: the gap since the tick before and what the thread did in it.
struct Tick {
    long long endNs;
    double lateMs;
    double gapMs;
    double cpuMs;
    double runQueueMs;
};

std::string Parts(const Tick& t, double ms) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "thread ran %.2f ms, waited for a processor %.2f ms, slept beyond its timer %.2f ms", t.cpuMs,
                  t.runQueueMs, std::max(0.0, ms - t.cpuMs - t.runQueueMs));
    return text;
}

// A thread that sleeps to a deadline every period and notes how late it woke: what the machine alone does to a
// thread that asks for nothing else.
class BareThread {
public:
    explicit BareThread(const RunClock& clock)
        : thread_([this, &clock] {
              long long due = clock.Ns();
              while (!stop_) {
                  due += kPeriodMs * 1000000LL;
                  std::this_thread::sleep_until(Clock::now() + std::chrono::nanoseconds(due - clock.Ns()));
                  late_.push_back({due, clock.Ns()});
              }
          }) {}
    ~BareThread() { Stop(); }
    BareThread(const BareThread&) = delete;
    BareThread& operator=(const BareThread&) = delete;

    void Stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // Stopped only: how much of [beginNs, endNs] the thread spent waking late, at most.
    double LateWithin(long long beginNs, long long endNs) const {
        long long most = 0;
        for (const Wake& w : late_) {
            most = std::max(most, std::min(w.wokeNs, endNs) - std::max(w.dueNs, beginNs));
        }
        return Ms(most);
    }
    double LongestMs() const {
        long long most = 0;
        for (const Wake& w : late_) {
            most = std::max(most, w.wokeNs - w.dueNs);
        }
        return Ms(most);
    }

private:
    struct Wake {
        long long dueNs;
        long long wokeNs;
    };
    std::atomic<bool> stop_{false};
    std::vector<Wake> late_;
    std::thread thread_;
};

template <class Map>
void PrintLargest(const Map& map, std::size_t n, const char* heading) {
    std::vector<std::pair<std::string, Total>> rows(map.begin(), map.end());
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second.ms > b.second.ms; });
    for (std::size_t i = 0; i < std::min(rows.size(), n); ++i) {
        std::printf("ui_responsiveness: %s %s: %ld, %.1f ms", heading, rows[i].first.c_str(), rows[i].second.count,
                    rows[i].second.ms);
        if (rows[i].second.pixels > 0) {
            std::printf(", %.0f kpixels", rows[i].second.pixels / 1000);
        }
        std::printf(" in all\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    const int items = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    TimedApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    vantrel::demo::ServerOptions options;
    options.catalogue.itemsPerShop = items;
    vantrel::demo::DemoMarket market(options);
    if (!market.Start()) {
        std::fprintf(stderr, "ui_responsiveness_bench: the demo marketplace did not start\n");
        return 1;
    }
    vantrel::web::SetMarketRoute("http://127.0.0.1:" + std::to_string(market.Port()));
    const auto folder =
        std::filesystem::temp_directory_path() / ("vantrel-ui-bench-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder);
    vantrel::SetDataFolder(folder);

    const vantrel::demo::Shop& shop = market.Catalogue().ShopOf(vantrel::demo::ShopKind::TaobaoAsync);
    vantrel::gui::Executor work;
    auto* window = new vantrel::gui::MainWindow(work);
    window->show();
    // A user clicks once the window is on the screen: its first paint is not part of the run.
    {
        QEventLoop settle;
        QTimer::singleShot(300, &settle, &QEventLoop::quit);
        settle.exec();
    }

    std::vector<Tick> ticks;
    ThreadClock threadClock;
    long long lastNs = 0;
    long long lastCpu = 0;
    long long lastQueue = 0;
    auto sample = [&] {
        const long long now = app.clock.Ns();
        const long long cpu = ThreadClock::CpuNs();
        const long long queue = threadClock.RunQueueNs();
        const Tick tick{now, 0, Ms(now - lastNs), Ms(cpu - lastCpu), Ms(queue - lastQueue)};
        lastNs = now;
        lastCpu = cpu;
        lastQueue = queue;
        return tick;
    };
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        Tick tick = sample();
        tick.lateMs = std::max(0.0, tick.gapMs - kPeriodMs);
        ticks.push_back(tick);
    });

    Tick click{};  // the click's own handler: the run's start on the user-interface thread
    std::unique_ptr<BareThread> bare;
    QEventLoop loop;
    QObject::connect(&window->Run(), &vantrel::gui::RunDriver::runFinished, &loop, &QEventLoop::quit);
    QTimer::singleShot(0, [&] {
        window->findChild<QComboBox*>(QStringLiteral("编辑框1"))->setEditText(QString::fromStdString(shop.address));
        app.clock.Start();
        sample();
        bare = std::make_unique<BareThread>(app.clock);
        app.recording = true;
        probe.start(kPeriodMs);
        const long long cpu = ThreadClock::CpuNs();
        const long long queue = threadClock.RunQueueNs();
        window->findChild<QPushButton*>(QStringLiteral("按钮1"))->click();
        const long long now = app.clock.Ns();
        click = {now, 0, Ms(now), Ms(ThreadClock::CpuNs() - cpu), Ms(threadClock.RunQueueNs() - queue)};
    });
    loop.exec();
    probe.stop();
    app.recording = false;
    bare->Stop();
    const double seconds = Ms(app.clock.Ns()) / 1000.0;

    const QString status = window->StatusText();
    const int rows = window->Results()->RowCount();
    delete window;
    work.WaitIdle(std::chrono::seconds(10));
    market.Stop();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);

    std::vector<double> sorted;
    for (const Tick& t : ticks) {
        sorted.push_back(t.lateMs);
    }
    std::sort(sorted.begin(), sorted.end());
    auto pct = [&](double p) {
        return sorted.empty() ? 0.0 : sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * sorted.size()))];
    };
    const double longest = sorted.empty() ? 0.0 : sorted.back();
    std::printf("ui_responsiveness: %d of %d items in %.1f s, final status %s\n", rows, items, seconds,
                status.toUtf8().constData());
    std::printf("ui_responsiveness: %zu probe ticks of %d ms; lateness median %.2f ms, p99 %.2f ms, p99.9 %.2f ms\n",
                sorted.size(), kPeriodMs, pct(0.5), pct(0.99), pct(0.999));
    std::printf("ui_responsiveness: a bare thread sleeping %d ms at a time woke at most %.2f ms late\n", kPeriodMs,
                bare->LongestMs());
    std::printf("ui_responsiveness: the click's handler (the run's start) took %.2f ms (%s)\n", click.gapMs,
                Parts(click, click.gapMs).c_str());

    // The worst gaps, each with the longest events that ended inside it.
    std::vector<Tick> worst = ticks;
    std::sort(worst.begin(), worst.end(), [](const Tick& a, const Tick& b) { return a.lateMs > b.lateMs; });
    worst.resize(std::min<std::size_t>(worst.size(), 5));
    for (const Tick& t : worst) {
        const long long begin = t.endNs - static_cast<long long>(t.gapMs * 1e6);
        std::printf("ui_responsiveness: gap at %.3f s: %.2f ms late (%s); the bare thread %.2f ms late then\n",
                    static_cast<double>(t.endNs) / 1e9, t.lateMs, Parts(t, t.lateMs).c_str(),
                    bare->LateWithin(begin, t.endNs));
        std::vector<Dispatch> inside;
        for (const Dispatch& d : app.dispatches) {
            if (d.endNs > begin && d.endNs <= t.endNs) {
                inside.push_back(d);
            }
        }
        std::sort(inside.begin(), inside.end(),
                  [](const Dispatch& a, const Dispatch& b) { return a.wallMs > b.wallMs; });
        for (std::size_t i = 0; i < std::min<std::size_t>(inside.size(), 3); ++i) {
            std::printf("ui_responsiveness:     %s %.2f ms (CPU %.2f ms)\n", inside[i].what.c_str(), inside[i].wallMs,
                        inside[i].cpuMs);
        }
    }

    // Where the thread's time went over the whole run.
    PrintLargest(app.totals, 6, "events");
    PrintLargest(app.paints, 6, "repaints of");

    double beyondQueue = 0;    // the longest gap less the time the thread stood ready without a processor
    double beyondMachine = 0;  // the longest gap less what the bare thread saw at the same time
    for (const Tick& t : ticks) {
        beyondQueue = std::max(beyondQueue, t.lateMs - t.runQueueMs);
        const long long begin = t.endNs - static_cast<long long>(t.gapMs * 1e6);
        beyondMachine = std::max(beyondMachine, t.lateMs - bare->LateWithin(begin, t.endNs));
    }
    std::printf(
        "ui_responsiveness: longest gap less its run-queue wait: %.2f ms; less the bare thread's lateness: "
        "%.2f ms\n",
        beyondQueue, beyondMachine);
    std::printf(
        "ui_responsiveness: longest time the UI thread stayed busy between two events: %.2f ms (goal <= %.0f ms): %s\n",
        longest, kGoalMs, longest <= kGoalMs ? "met" : "NOT met");
    return rows == static_cast<int>(market.Catalogue().ItemsOf(shop).size()) ? 0 : 1;
}
