// The item analysers: one row of the result table per ItemIdList line, then FinishRun.
//
// Every page is fetched with host.Fetch followed by web::PageText. host.Cancelled() is checked before
// every request; a cancelled pass stops quietly (it does not call FinishRun).
#pragma once

#include <chrono>
#include <functional>

#include "core/crawl/RunHost.h"

namespace vantrel {

void TaobaoItemAnalyser(RunHost& host);
void TmallItemAnalyser(RunHost& host);

// The item-page fetch is bounded: at most this many tries, with a pause
// after each try that starts at 1 ms and doubles up to kItemPageMaxPauseMs, and no further try once
// kItemPageTimeBudget has gone on the item since its first try (a page that stalls each try would otherwise
// cost every try's full request time). An item whose page never comes gets columns 0, 9 and 11 (Tmall also
// 12 "-") and the pass goes on with the next line.
inline constexpr int kItemPageTries = 20;
inline constexpr int kItemPageMaxPauseMs = 200;
inline constexpr std::chrono::milliseconds kItemPageTimeBudget{60000};

// Tests only: the clock that measures kItemPageTimeBudget (an empty function restores the steady clock).
using AnalyserClock = std::function<std::chrono::steady_clock::time_point()>;
void SetAnalyserClockForTests(AnalyserClock clock);

}  // namespace vantrel
