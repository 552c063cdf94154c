#include "core/watch/Schedule.h"

#include <ctime>
#include <limits>

namespace vantrel::watch {
namespace {

constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 24 * kHour;

// The first HH:MM local time after ranAt. mktime with tm_isdst = -1 settles the offset of each day on its own,
// so a day of 23 or 25 hours keeps the wall-clock time; a time that the clock skips resolves as mktime does.
std::int64_t NextDailySlot(int minuteOfDay, std::int64_t ranAt) {
    const auto ran = static_cast<std::time_t>(ranAt);
    std::tm base{};
    if (localtime_r(&ran, &base) == nullptr) {
        return ranAt + kDay;
    }
    // A run at or after the day's slot waits for tomorrow's: on a day whose slot comes twice (the clock going
    // back) the second one must not run the shop again.
    const int ranMinute = base.tm_hour * 60 + base.tm_min;
    for (int day = ranMinute >= minuteOfDay ? 1 : 0; day < 4; ++day) {
        std::tm slot = base;
        slot.tm_mday += day;
        slot.tm_hour = minuteOfDay / 60;
        slot.tm_min = minuteOfDay % 60;
        slot.tm_sec = 0;
        slot.tm_isdst = -1;
        const std::time_t at = std::mktime(&slot);
        if (at != static_cast<std::time_t>(-1) && at > ran) {
            return at;
        }
    }
    return ranAt + kDay;
}

}  // namespace

std::int64_t NextDue(const Schedule& schedule, std::int64_t ranAt, std::int64_t now) {
    std::int64_t due = 0;
    if (schedule.kind == Schedule::Kind::DailyAt && schedule.minuteOfDay >= 0 && schedule.minuteOfDay < 24 * 60) {
        due = NextDailySlot(schedule.minuteOfDay, ranAt);
    } else {
        const std::int64_t step = (schedule.hours >= 1 && schedule.hours <= 168 ? schedule.hours : 24) * kHour;
        due = ranAt > std::numeric_limits<std::int64_t>::max() - step ? std::numeric_limits<std::int64_t>::max()
                                                                      : ranAt + step;
    }
    // Slots missed while nothing ran (the computer was off) are run once, now.
    return due <= now ? now : due;
}

std::int64_t BackOff(int failures) {
    if (failures <= 0) {
        return 0;
    }
    if (failures > 5) {
        return kDay;  // 2^5 hours is past a day already; no shift of a huge count
    }
    const std::int64_t pause = kHour << (failures - 1);
    return pause < kDay ? pause : kDay;
}

}  // namespace vantrel::watch
