/*
 * Tests FetchWithRetry against a FakeRunHost that serves a list of bodies for one address, so each
 * retry sees the next body in turn. Each test builds a RetryPolicy, runs TryAll, then checks the
 * RetryEnd, the answer left behind, the number of fetches and the pauses the host recorded. The
 * timed cases point policy.clock at the host's own clock. Fetches move that clock on by fetchMs
 * and pauses by their length, so budgets are tested without real waiting.
 */
#include "core/crawl/FetchRetry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/crawl/FakeRunHost.h"

namespace vantrel {
namespace {

using fake::FakeRunHost;

const std::string kAddress = "http://counter.example/q";

// An answer is accepted when "ok" appears anywhere in it, so "" and "partial" are refused.
bool HasOk(std::string_view answer) {
    return answer.find("ok") != std::string_view::npos;
}

// Every try fetches the same address, so successive tries walk through the bodies served for it.
// The answer is passed by reference, and the tests read whatever FetchWithRetry left in it.
RetryEnd TryAll(FakeRunHost& h, const RetryPolicy& policy, std::string& answer) {
    return FetchWithRetry(
        h, policy, [&h] { return FetchPage(h, kAddress); }, HasOk, answer);
}

TEST(FetchWithRetry, StopsAtTheFirstGoodAnswer) {
    FakeRunHost h;
    // Expected trace: "" and "partial" are refused, "ok 1" is accepted on the third fetch, and "ok
    // 2" is never read. With the pause at its default, no pause is recorded.
    h.Serve(kAddress, {"", "partial", "ok 1", "ok 2"});
    std::string answer = "before";
    EXPECT_EQ(TryAll(h, RetryPolicy::Tries(10), answer), RetryEnd::Accepted);
    EXPECT_EQ(answer, "ok 1");
    EXPECT_EQ(h.FetchCount(kAddress), 3);
    EXPECT_TRUE(h.pauses.empty());
}

TEST(FetchWithRetry, GivesUpAfterItsTriesKeepingTheLastAnswer) {
    FakeRunHost h;
    // Four tries read "a" to "d". The fifth body, "ok", is never fetched, so the answer holds the
    // last refused body.
    h.Serve(kAddress, {"a", "b", "c", "d", "ok"});
    std::string answer;
    EXPECT_EQ(TryAll(h, RetryPolicy::Tries(4), answer), RetryEnd::GaveUp);
    EXPECT_EQ(answer, "d");
    EXPECT_EQ(h.FetchCount(kAddress), 4);
}

TEST(FetchWithRetry, NoTriesLeaveTheAnswerAsItWas) {
    FakeRunHost h;
    std::string answer = "captured";
    // Zero tries fetch nothing, and the answer keeps its earlier value.
    EXPECT_EQ(TryAll(h, RetryPolicy::Tries(0), answer), RetryEnd::GaveUp);
    EXPECT_EQ(answer, "captured");
    EXPECT_TRUE(h.fetched.empty());
}

TEST(FetchWithRetry, ACancelledRunMakesNoFurtherTry) {
    FakeRunHost h;
    h.Serve(kAddress, "bad");
    // The host sets cancelled once two fetches were made, so no third try follows the second.
    h.cancelAfterFetches = 2;
    std::string answer;
    EXPECT_EQ(TryAll(h, RetryPolicy::Tries(10), answer), RetryEnd::Cancelled);
    EXPECT_EQ(h.FetchCount(kAddress), 2);

    FakeRunHost before;
    // Already cancelled before the call: not even a first try is made.
    before.cancelled = true;
    EXPECT_EQ(TryAll(before, RetryPolicy::Tries(10), answer), RetryEnd::Cancelled);
    EXPECT_TRUE(before.fetched.empty());
}

TEST(FetchWithRetry, ACancelDuringThePauseWinsOverAGoodAnswer) {
    FakeRunHost h;
    h.Serve(kAddress, "ok");
    h.cancelAfterFetches = 1;  // cancelled by the time of the pause after the first try
    RetryPolicy policy = RetryPolicy::Tries(3);
    policy.pauseMs = 50;
    std::string answer;
    // The first body would be accepted, yet the expected end is Cancelled with a single 50 ms
    // pause. The pause follows the try, it reports the cancellation, and that outcome wins.
    EXPECT_EQ(TryAll(h, policy, answer), RetryEnd::Cancelled);
    EXPECT_EQ(h.pauses, std::vector<int>{50});
}

TEST(FetchWithRetry, PausesAfterEveryTryDoublingUpToTheirMaximum) {
    struct Case {
        int pauseMs;
        int maxPauseMs;
        std::vector<int> pauses;
    };
    // Each try, including the accepted sixth one, is followed by a pause that doubles up to
    // maxPauseMs. Example: 3, 6, then 12 capped to 10, then 10 onward. A zero maximum keeps every
    // pause at pauseMs, and a zero pauseMs records no pause at all.
    for (const Case& c : std::vector<Case>{{1, 8, {1, 2, 4, 8, 8, 8}},
                                           {3, 10, {3, 6, 10, 10, 10, 10}},
                                           {50, 50, {50, 50, 50, 50, 50, 50}},
                                           {50, 0, {50, 50, 50, 50, 50, 50}},
                                           {0, 100, {}}}) {
        FakeRunHost h;
        h.Serve(kAddress, {"a", "b", "c", "d", "e", "ok"});
        RetryPolicy policy = RetryPolicy::Tries(6);
        policy.pauseMs = c.pauseMs;
        policy.maxPauseMs = c.maxPauseMs;
        std::string answer;
        EXPECT_EQ(TryAll(h, policy, answer), RetryEnd::Accepted) << c.pauseMs << "/" << c.maxPauseMs;
        EXPECT_EQ(h.pauses, c.pauses) << c.pauseMs << "/" << c.maxPauseMs;
    }
}

TEST(FetchWithRetry, StartsNoTryOnceTheBudgetIsSpent) {
    FakeRunHost h;
    h.Serve(kAddress, "bad");
    h.fetchMs = 40;
    RetryPolicy policy = RetryPolicy::Tries(10);
    policy.budget = std::chrono::milliseconds(100);
    policy.clock = [&h] { return h.clock; };
    std::string answer;
    EXPECT_EQ(TryAll(h, policy, answer), RetryEnd::GaveUp);
    EXPECT_EQ(h.FetchCount(kAddress), 3);  // tries begin at 0, 40 and 80 ms; at 120 ms the budget is gone

    // The first try is made whatever the time: the budget counts from its start.
    FakeRunHost slow;
    slow.Serve(kAddress, "bad");
    slow.fetchMs = 500;
    policy.clock = [&slow] { return slow.clock; };
    // Each 500 ms fetch alone outlasts the 100 ms budget, so after the first try none follows.
    EXPECT_EQ(TryAll(slow, policy, answer), RetryEnd::GaveUp);
    EXPECT_EQ(slow.FetchCount(kAddress), 1);
}

TEST(FetchWithRetry, WithoutABudgetTimeDoesNotLimitTheTries) {
    FakeRunHost h;
    h.Serve(kAddress, "bad");
    // No budget is set, so five one-minute fetches still all take place.
    h.fetchMs = 60000;
    RetryPolicy policy = RetryPolicy::Tries(5);
    policy.clock = [&h] { return h.clock; };
    std::string answer;
    EXPECT_EQ(TryAll(h, policy, answer), RetryEnd::GaveUp);
    EXPECT_EQ(h.FetchCount(kAddress), 5);
}

}  // namespace
}  // namespace vantrel
