// The watch list shared between processes: a shop another process records is skipped and taken at the next pass;
// a second scheduler runs nothing while the first one works; a watch run killed at random moments leaves a sound
// file, the watch list whole, and a next pass that alerts each change once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "Catalogue.h"
#include "Market.h"
#include "core/history/HistoryTestSupport.h"
#include "core/history/ShopRunLock.h"
#include "core/history/Sqlite.h"
#include "core/platform/DataFolder.h"
#include "core/watch/Scheduler.h"
#include "core/watch/WatchStore.h"
#include "core/web/WebRequest.h"
#include "core/web/WebSettings.h"

namespace vantrel::watch {
namespace {

using history::test::TempFolder;

constexpr std::int64_t kStart = 1767254400;  // 2026-01-01 08:00 UTC
constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 24 * kHour;
const std::string kShopA = "http://asyn-shop.taobao.com";
const std::string kShopB = "http://mall-shop.tmall.com";

// A pipe between the test and a child process; each side closes the end it does not use.
class Pipe {
public:
    Pipe() { EXPECT_EQ(::pipe(fds_), 0); }
    ~Pipe() {
        CloseRead();
        CloseWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void CloseRead() { Close(fds_[0]); }
    void CloseWrite() { Close(fds_[1]); }
    int ReadFd() const { return fds_[0]; }
    int WriteFd() const { return fds_[1]; }
    void Send(char c) { (void)!::write(fds_[1], &c, 1); }
    // The next byte, or 0 once the other side has closed its end.
    char Receive() {
        char c = 0;
        return ::read(fds_[0], &c, 1) == 1 ? c : 0;
    }

private:
    static void Close(int& fd) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    int fds_[2] = {-1, -1};
};

// The exit code of a child; -1 when a signal ended it.
int Reap(pid_t child) {
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A runner that records nothing: it counts its calls and checks that it runs under the shop's own lock.
struct CountingRunner {
    std::atomic<int> calls{0};
    std::vector<std::string> shops;
    std::filesystem::path folder;
    std::function<void()> during;  // called inside every run

    ShopRunner Runner() {
        return [this](const WatchedShop& shop, std::shared_ptr<history::ShopRunLock> lock, const std::atomic<bool>*,
                      const RunProgress&) {
            ++calls;
            shops.push_back(shop.shopKey);
            EXPECT_TRUE(lock && lock->ShopKey() == shop.shopKey) << shop.shopKey;
            history::ShopRunLock::Refusal refusal = history::ShopRunLock::Refusal::Unavailable;
            EXPECT_FALSE(history::ShopRunLock::TryAcquire(folder, shop.shopKey, &refusal));
            EXPECT_EQ(refusal, history::ShopRunLock::Refusal::Live);
            if (during) {
                during();
            }
            ShopRunOutcome outcome;
            outcome.result = RunResult::Finished;
            outcome.message = "done";
            return outcome;
        };
    }
};

void WatchShops(const std::filesystem::path& folder, const std::vector<std::string>& keys) {
    WatchStore store(folder);
    for (const std::string& key : keys) {
        ASSERT_TRUE(store.Watch(key, Schedule{Schedule::Kind::EveryHours, 24, 0}, AlertRules{}, kStart));
    }
}

SchedulerOptions OptionsFor(const std::filesystem::path& folder, ShopRunner runner, std::int64_t at) {
    SchedulerOptions options;
    options.dataFolder = folder;
    options.runner = std::move(runner);
    options.now = [at] { return at; };
    return options;
}

const ShopPassResult* ResultOf(const PassReport& pass, const std::string& key) {
    const auto it = std::find_if(pass.shops.begin(), pass.shops.end(),
                                 [&key](const ShopPassResult& r) { return r.shopKey == key; });
    return it == pass.shops.end() ? nullptr : &*it;
}

TEST(WatchProcess, AShopAnotherProcessRecordsIsSkippedAndTakenAtTheNextPass) {
    TempFolder dir;
    WatchShops(dir.path(), {kShopA, kShopB});
    Pipe held, release;
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        held.CloseRead();
        release.CloseWrite();
        const auto lock = history::ShopRunLock::TryAcquire(dir.path(), kShopA);
        held.Send(lock ? 'h' : 'x');
        release.Receive();  // until the test closes its end
        ::_exit(0);
    }
    held.CloseWrite();
    release.CloseRead();
    ASSERT_EQ(held.Receive(), 'h');

    CountingRunner counting;
    counting.folder = dir.path();
    const PassReport first = Scheduler(OptionsFor(dir.path(), counting.Runner(), kStart)).RunDue();
    EXPECT_FALSE(first.otherScheduler);
    ASSERT_EQ(first.shops.size(), 2u);
    const ShopPassResult* skipped = ResultOf(first, kShopA);
    ASSERT_NE(skipped, nullptr);
    EXPECT_EQ(skipped->result, RunResult::Skipped);
    EXPECT_NE(skipped->message, "");  // says why
    EXPECT_EQ(ResultOf(first, kShopB)->result, RunResult::Finished);
    EXPECT_EQ(counting.shops, std::vector<std::string>{kShopB});

    release.CloseWrite();
    EXPECT_EQ(Reap(holder), 0);

    // The timer's next pass, an hour on: the shop skipped runs now, the one that ran is not due.
    const PassReport next = Scheduler(OptionsFor(dir.path(), counting.Runner(), kStart + kHour)).RunDue();
    ASSERT_EQ(next.shops.size(), 1u);
    EXPECT_EQ(next.shops[0].shopKey, kShopA);
    EXPECT_EQ(next.shops[0].result, RunResult::Finished) << next.shops[0].message;
    EXPECT_EQ(counting.shops, (std::vector<std::string>{kShopB, kShopA}));
    WatchStore store(dir.path());
    EXPECT_EQ(store.Shop(kShopA)->lastResult, RunResult::Finished);
    EXPECT_EQ(store.Shop(kShopA)->lastRunAt, kStart + kHour);
}

// A due pass in a child process whose first shop's run waits until the test sends on `go` (it sends on `started`
// first), so that the test acts while the pass works. The child ends with the code `code` gives.
pid_t PassInChild(const std::filesystem::path& folder, Pipe& started, Pipe& go,
                  const std::function<int(const PassReport&, const CountingRunner&)>& code) {
    const pid_t child = ::fork();
    if (child == 0) {
        started.CloseRead();
        go.CloseWrite();
        CountingRunner counting;
        counting.folder = folder;
        counting.during = [&] {
            if (counting.calls == 1) {
                started.Send('s');
                go.Receive();
            }
        };
        const PassReport pass = Scheduler(OptionsFor(folder, counting.Runner(), kStart)).RunDue();
        ::_exit(code(pass, counting));
    }
    started.CloseWrite();
    go.CloseRead();
    return child;
}

TEST(WatchProcess, ASecondSchedulerRunsNothingWhileTheFirstWorks) {
    TempFolder dir;
    WatchShops(dir.path(), {kShopA, kShopB});
    Pipe started, go;
    const pid_t first = PassInChild(dir.path(), started, go, [](const PassReport& pass, const CountingRunner& c) {
        const bool whole = !pass.otherScheduler && pass.shops.size() == 2 && !::testing::Test::HasFailure();
        return whole ? c.calls.load() : 100;
    });
    ASSERT_GE(first, 0);
    ASSERT_EQ(started.Receive(), 's');

    CountingRunner second;
    second.folder = dir.path();
    const PassReport pass = Scheduler(OptionsFor(dir.path(), second.Runner(), kStart)).RunDue();
    EXPECT_TRUE(pass.otherScheduler);
    EXPECT_TRUE(pass.shops.empty());
    EXPECT_EQ(second.calls, 0);

    go.Send('g');
    EXPECT_EQ(Reap(first), 2);  // the first scheduler ran both shops, once each

    // Both ran once: a pass at the same moment finds nothing due.
    const PassReport after = Scheduler(OptionsFor(dir.path(), second.Runner(), kStart)).RunDue();
    EXPECT_FALSE(after.otherScheduler);
    EXPECT_TRUE(after.shops.empty());
    EXPECT_EQ(second.calls, 0);
    WatchStore store(dir.path());
    for (const std::string& key : {kShopA, kShopB}) {
        EXPECT_EQ(store.Shop(key)->lastResult, RunResult::Finished) << key;
        EXPECT_EQ(store.Shop(key)->nextDue, kStart + kDay) << key;
    }
}

// A pass works through the shops due when it began. One of them run meanwhile by another program (the seller's
// "watch run SHOP") and one paused meanwhile (in the window) are not run by it when their turn comes.
TEST(WatchProcess, APassLeavesAShopRunOrPausedElsewhereMeanwhile) {
    const std::string kShopC = "http://search-shop.taobao.com";
    TempFolder dir;
    WatchShops(dir.path(), {kShopA, kShopB, kShopC});
    Pipe started, go;
    const pid_t pass = PassInChild(dir.path(), started, go, [&](const PassReport&, const CountingRunner& c) {
        int ran = 0;  // a bit per shop the pass ran
        for (const std::string& key : c.shops) {
            ran |= key == kShopA ? 1 : key == kShopB ? 2 : 4;
        }
        return ran;
    });
    ASSERT_GE(pass, 0);
    ASSERT_EQ(started.Receive(), 's');

    CountingRunner other;
    other.folder = dir.path();
    const PassReport named = Scheduler(OptionsFor(dir.path(), other.Runner(), kStart)).RunShops({kShopB});
    ASSERT_EQ(named.shops.size(), 1u);
    EXPECT_EQ(named.shops[0].result, RunResult::Finished);
    ASSERT_TRUE(WatchStore(dir.path()).SetEnabled(kShopC, false));

    go.Send('g');
    EXPECT_EQ(Reap(pass), 1);  // the first shop only
    WatchStore store(dir.path());
    EXPECT_EQ(store.Shop(kShopB)->lastResult, RunResult::Finished);
    EXPECT_EQ(store.Shop(kShopB)->nextDue, kStart + kDay);
    EXPECT_EQ(store.Shop(kShopC)->lastResult, RunResult::None);
    EXPECT_FALSE(store.Shop(kShopC)->enabled);
}

// The demo marketplace in a process of its own, so that the test process forks no server threads.
class MarketProcess {
public:
    explicit MarketProcess(demo::ServerOptions options) {
        Pipe port;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            port.CloseRead();
            stop_.CloseWrite();
            demo::DemoMarket market(options);
            const int number = market.Start() ? market.Port() : 0;
            (void)!::write(port.WriteFd(), &number, sizeof number);
            stop_.Receive();
            market.Stop();
            ::_exit(0);
        }
        port.CloseWrite();
        stop_.CloseRead();
        (void)!::read(port.ReadFd(), &port_, sizeof port_);
    }
    ~MarketProcess() {
        stop_.CloseWrite();
        if (pid_ > 0) {
            Reap(pid_);
        }
    }
    MarketProcess(const MarketProcess&) = delete;
    MarketProcess& operator=(const MarketProcess&) = delete;
    int Port() const { return port_; }

private:
    Pipe stop_;
    pid_t pid_ = -1;
    int port_ = 0;
};

void SwitchDay(int day) {
    EXPECT_EQ(web::WebRequest("http://asyn-shop.taobao.com/_demo/day?n=" + std::to_string(day)),
              "day " + std::to_string(day) + "\n");
}

PassReport Pass(const std::filesystem::path& folder, const HeadlessRunOptions& run, std::int64_t at,
                const std::vector<std::string>& only = {}) {
    HeadlessRunOptions options = run;
    options.dataFolder = folder;
    Scheduler scheduler(OptionsFor(folder, HeadlessShopRunner(options, [at] { return at; }), at));
    return only.empty() ? scheduler.RunDue() : scheduler.RunShops(only);
}

using AlertKey = std::tuple<AlertKind, std::string, std::string, std::string>;  // kind, item, before, after

std::multiset<AlertKey> AlertsIn(const std::filesystem::path& folder) {
    std::multiset<AlertKey> keys;
    WatchStore store(folder);
    for (const Alert& a : store.Alerts({})) {
        keys.insert({a.kind, a.itemId, a.before, a.after});
    }
    return keys;
}

// Day 1 is watched to the end; then runs of day 2 are killed at random moments, again and again. The reference is
// the same two days watched without a kill, in a folder of its own.
TEST(WatchProcess, AWatchRunKilledAtRandomMomentsLeavesASoundFileAndAlertsEachChangeOnce) {
    TempFolder dir;
    const std::filesystem::path killed = dir.path() / "killed", reference = dir.path() / "reference";
    std::filesystem::create_directories(killed);
    std::filesystem::create_directories(reference);
    demo::ServerOptions serverOptions;
    serverOptions.catalogue.itemsPerShop = 12;
    MarketProcess market(serverOptions);
    ASSERT_GT(market.Port(), 0);
    SetDataFolder(killed);
    ASSERT_TRUE(web::SetMarketRoute("http://127.0.0.1:" + std::to_string(market.Port())));
    HeadlessRunOptions run;
    run.pauseScale = 0.2;  // long enough runs for the kills to land anywhere in them

    for (const auto& folder : {killed, reference}) {
        WatchShops(folder, {kShopA});
        const PassReport first = Pass(folder, run, kStart);
        ASSERT_EQ(first.shops.size(), 1u);
        ASSERT_EQ(first.shops[0].result, RunResult::Finished) << first.shops[0].message;
    }
    SwitchDay(2);
    const PassReport second = Pass(reference, run, kStart + kDay);
    ASSERT_EQ(second.shops.size(), 1u);
    ASSERT_EQ(second.shops[0].result, RunResult::Finished) << second.shops[0].message;
    const std::multiset<AlertKey> want = AlertsIn(reference);
    ASSERT_FALSE(want.empty());

    std::mt19937 random(20261213);
    constexpr int kRounds = 10;
    int kills = 0;
    for (int round = 0; round < kRounds; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const PassReport pass = Pass(killed, run, kStart + kDay, {kShopA});
            ::_exit(pass.shops.size() == 1 && pass.shops[0].result == RunResult::Finished ? 0 : 1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 450)(random)));
        ::kill(child, SIGKILL);
        const int code = Reap(child);
        EXPECT_NE(code, 1) << "round " << round;  // a run not killed finished
        kills += code == -1;
    }
    EXPECT_GT(kills, 0);
    std::printf("%d of %d watch runs killed\n", kills, kRounds);

    {
        history::Database db(history::HistoryStore::FileIn(killed));
        history::Statement check(db.Handle(), "PRAGMA integrity_check");
        ASSERT_TRUE(check.Step());
        EXPECT_EQ(check.Bytes(0), "ok");
    }
    {
        WatchStore store(killed);
        const std::vector<WatchedShop> shops = store.Shops();
        ASSERT_EQ(shops.size(), 1u);
        EXPECT_EQ(shops[0].shopKey, kShopA);
        EXPECT_EQ(shops[0].schedule, (Schedule{Schedule::Kind::EveryHours, 24, 0}));
        EXPECT_EQ(shops[0].rules, AlertRules{});
        EXPECT_TRUE(shops[0].enabled);
        EXPECT_EQ(shops[0].addedAt, kStart);
    }

    // The next day's pass runs the shop again; no change of day 2 is alerted twice, none that was not made.
    const PassReport next = Pass(killed, run, kStart + 2 * kDay);
    ASSERT_EQ(next.shops.size(), 1u);
    EXPECT_EQ(next.shops[0].result, RunResult::Finished) << next.shops[0].message;
    const std::multiset<AlertKey> got = AlertsIn(killed);
    for (const AlertKey& key : got) {
        EXPECT_EQ(got.count(key), 1u) << AlertKindName(std::get<0>(key)) << " " << std::get<1>(key);
        EXPECT_EQ(want.count(key), 1u) << AlertKindName(std::get<0>(key)) << " " << std::get<1>(key);
    }
    web::SetMarketRoute("");
}

}  // namespace
}  // namespace vantrel::watch
