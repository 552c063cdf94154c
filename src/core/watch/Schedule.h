// When watched shops fall due: the next slot of a schedule, and the back-off of a failing shop.
#pragma once

#include <cstdint>

#include "core/watch/WatchTypes.h"

namespace vantrel::watch {

// The next due time after a run that started at ranAt, judged at now (both Unix seconds): EveryHours: ranAt +
// hours, DailyAt: the first HH:MM local time after ranAt. A slot already past at now is not run once per missed
// slot: the result is then now (due once, at once).
std::int64_t NextDue(const Schedule& schedule, std::int64_t ranAt, std::int64_t now);

// The pause after the failures-th failed run in a row (1 h, 2 h, 4 h, ... at most a day), in seconds.
std::int64_t BackOff(int failures);

}  // namespace vantrel::watch
