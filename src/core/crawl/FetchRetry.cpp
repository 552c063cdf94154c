/*
 * Fetches pages through the run host as text and repeats a fetch until its answer is accepted, the
 * tries or the time budget run out, or the run is cancelled.
 */
#include "core/crawl/FetchRetry.h"

#include <algorithm>

#include "core/web/WebRequest.h"

namespace vantrel {

std::string FetchPage(RunHost& host, const std::string& address) {
    return web::PageText(host.Fetch(address));
}

RetryEnd FetchWithRetry(RunHost& host, const RetryPolicy& policy, const std::function<std::string()>& fetchOnce,
                        const std::function<bool(std::string_view answer)>& good, std::string& answer) {
    // With no clock in the policy the steady clock is used.
    const auto now = [&policy] { return policy.clock ? policy.clock() : std::chrono::steady_clock::now(); };
    const auto started = now();
    int pause = policy.pauseMs;
    for (int attempt = 0; attempt < policy.tries; ++attempt) {
        // The budget is checked only before the second and later tries, so the first try always
        // runs; a zero budget sets no time limit.
        if (attempt > 0 && policy.budget.count() > 0 && now() - started >= policy.budget) {
            break;
        }
        if (host.Cancelled()) {
            return RetryEnd::Cancelled;
        }
        answer = fetchOnce();
        // The pause follows every fetch, even one that is then accepted. Starting at 1 with a
        // maximum of 200, the pauses run 1, 2, 4, … 128, then 200.
        if (pause > 0 && !host.Pause(pause)) {
            return RetryEnd::Cancelled;
        }
        if (good(answer)) {
            return RetryEnd::Accepted;
        }
        // Doubled up to maxPauseMs, written so that a large maximum cannot overflow.
        pause = pause <= policy.maxPauseMs - pause ? pause * 2 : std::max(pause, policy.maxPauseMs);
    }
    return RetryEnd::GaveUp;
}

}  // namespace vantrel
