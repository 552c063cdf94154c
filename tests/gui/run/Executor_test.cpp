// The executor of the window's background work: its threads, their end, and its stop.
#include "gui/run/Executor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/web/WebRequest.h"
#include "gui/support/SilentServer.h"

namespace vantrel::gui {
namespace {

using namespace std::chrono_literals;

// Holds the jobs until opened.
struct Latch {
    std::mutex mutex;
    std::condition_variable_any changed;
    bool open = false;
    int waiting = 0;

    void Wait() {
        std::unique_lock lock(mutex);
        ++waiting;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
    }
    // Waits until the job's stop is asked for; true when it was.
    bool WaitForStop(std::stop_token stop) {
        std::unique_lock lock(mutex);
        ++waiting;
        changed.notify_all();
        changed.wait(lock, stop, [] { return false; });
        return stop.stop_requested();
    }
    void AwaitWaiting(int n) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return waiting == n; });
    }
    void Open() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

bool StopsAtOnce(Executor& work) {
    const auto begun = std::chrono::steady_clock::now();
    work.Stop();
    return std::chrono::steady_clock::now() - begun < 5s;  // a hang guard, not a timing target
}

TEST(Executor, JobsRunOnThreadsOfTheirOwnUntilTheyEnd) {
    Executor work;
    Latch latch;
    std::mutex mutex;
    std::vector<std::thread::id> threads;
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(work.Start([&] {
            {
                std::lock_guard lock(mutex);
                threads.push_back(std::this_thread::get_id());
            }
            latch.Wait();
        }));
    }
    latch.AwaitWaiting(3);
    EXPECT_EQ(work.Running(), 3);
    EXPECT_FALSE(work.WaitIdle(0ms));
    latch.Open();
    EXPECT_TRUE(work.WaitIdle(10s));
    EXPECT_EQ(work.Running(), 0);
    ASSERT_EQ(threads.size(), 3u);
    for (const std::thread::id& id : threads) {
        EXPECT_NE(id, std::this_thread::get_id());
        EXPECT_EQ(std::count(threads.begin(), threads.end(), id), 1);
    }

    // Ended threads make room for new ones, again and again.
    std::atomic<int> ran{0};
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(work.Start([&] { ++ran; }));
    }
    EXPECT_TRUE(work.WaitIdle(10s));
    EXPECT_EQ(ran.load(), 200);
}

// A window's job holds the gate and the run state by shared pointer: once the work is idle, nothing of them may be
// kept by the executor.
TEST(Executor, WhatAJobHoldsIsReleasedBeforeItCountsAsEnded) {
    Executor work;
    auto held = std::make_shared<int>(7);
    ASSERT_TRUE(work.Start([held] { EXPECT_EQ(*held, 7); }));
    ASSERT_TRUE(work.Start(Executor::Job([held](std::stop_token) { EXPECT_EQ(*held, 7); })));
    ASSERT_TRUE(work.WaitIdle(10s));
    EXPECT_EQ(held.use_count(), 1);
}

TEST(Executor, StopAsksEveryJobToStopAndJoinsIt) {
    Executor work;
    Latch latch;
    std::atomic<int> stopped{0};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(work.Start(Executor::Job([&](std::stop_token stop) {
            if (latch.WaitForStop(stop)) {
                std::this_thread::sleep_for(20ms);  // still at work for a moment after the stop was asked for
                ++stopped;
            }
        })));
    }
    latch.AwaitWaiting(3);
    EXPECT_TRUE(StopsAtOnce(work));
    EXPECT_EQ(stopped.load(), 3);
    EXPECT_EQ(work.Running(), 0);
}

TEST(Executor, DestructionStopsAndJoins) {
    Latch latch;
    std::atomic<bool> stopped{false};
    {
        Executor work;
        ASSERT_TRUE(work.Start(Executor::Job([&](std::stop_token stop) { stopped = latch.WaitForStop(stop); })));
        latch.AwaitWaiting(1);
    }
    EXPECT_TRUE(stopped.load());
}

// A job that starts another one while the work stops starts nothing; afterwards the executor takes work again.
TEST(Executor, NothingStartsWhileTheWorkStops) {
    Executor work;
    Latch latch;
    std::atomic<bool> startedLate{true};
    std::atomic<bool> lateRan{false};
    ASSERT_TRUE(work.Start(Executor::Job([&](std::stop_token stop) {
        latch.WaitForStop(stop);
        startedLate = work.Start([&] { lateRan = true; });
    })));
    latch.AwaitWaiting(1);
    work.Stop();
    EXPECT_FALSE(startedLate.load());
    EXPECT_FALSE(lateRan.load());

    std::atomic<bool> ran{false};
    ASSERT_TRUE(work.Start([&] { ran = true; }));
    EXPECT_TRUE(work.WaitIdle(10s));
    EXPECT_TRUE(ran.load());
}

// The end of the program must not wait for a server: a job inside a request that is never answered returns at
// once, and requests go out again once the work has stopped.
TEST(Executor, StopEndsARequestThatIsNeverAnsweredAndRequestsGoOutAgainAfterwards) {
    testing::SilentServer silent;
    Executor work;
    std::string body = "unset";
    ASSERT_TRUE(work.Start([&] { body = web::WebRequest(silent.Url("/never")); }));
    for (int i = 0; i < 1000 && silent.Connections() < 1; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(silent.Connections(), 1);
    EXPECT_TRUE(StopsAtOnce(work));
    EXPECT_EQ(body, "");

    ASSERT_TRUE(work.Start([&] { web::WebRequest(silent.Url("/again")); }));
    for (int i = 0; i < 1000 && silent.Connections() < 2; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(silent.Connections(), 2);
    EXPECT_TRUE(StopsAtOnce(work));
}

}  // namespace
}  // namespace vantrel::gui
