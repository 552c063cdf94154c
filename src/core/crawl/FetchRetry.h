// Fetching through the run host: one page, and one bounded series of tries of a request that may come back
// wrong (empty, cut short, not yet the expected answer).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core/crawl/RunHost.h"

namespace vantrel {

// The page at address as text: host.Fetch followed by web::PageText.
std::string FetchPage(RunHost& host, const std::string& address);

using RetryClock = std::function<std::chrono::steady_clock::time_point()>;

struct RetryPolicy {
    // At most `count` tries, without pauses or a time budget.
    static RetryPolicy Tries(int count) {
        RetryPolicy policy;
        policy.tries = count;
        return policy;
    }

    int tries = 1;  // at most this many tries
    // The pause after each try (before its answer is judged), in milliseconds; 0: none. It doubles after every try
    // up to maxPauseMs; a maxPauseMs not above pauseMs keeps it constant.
    int pauseMs = 0;
    int maxPauseMs = 0;
    // Above zero: no further try starts once this much time has gone since the first try began, as `clock`
    // measures it (an empty clock is the steady clock).
    std::chrono::milliseconds budget{0};
    RetryClock clock;
};

enum class RetryEnd {
    Accepted,   // the last answer is good
    GaveUp,     // out of tries or time; the last answer is kept as it came
    Cancelled,  // the run was cancelled before a try or during a pause
};

// Tries fetchOnce until good(answer) holds, checking host.Cancelled() before every try. `answer` is the answer
// of the last try made (left as it was when no try was made).
RetryEnd FetchWithRetry(RunHost& host, const RetryPolicy& policy, const std::function<std::string()>& fetchOnce,
                        const std::function<bool(std::string_view answer)>& good, std::string& answer);

}  // namespace vantrel
