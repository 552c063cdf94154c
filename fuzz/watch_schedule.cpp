// libFuzzer target: the schedule texts of the watch list (--every, --at, the window's fields), and the next due
// time of what they give.
//
// Input layout: 16 bytes (two little-endian 64-bit times: the run's start and now) when present, then the text.
//
// Properties besides "no crash, no sanitizer report": a text is taken only in range (1..168 hours, 00:00..23:59)
// and then as the canonical text of its value; the next due time is never before now, and a daily slot never
// comes before the run it follows.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "core/watch/Schedule.h"
#include "core/watch/WatchTypes.h"

namespace {

using vantrel::watch::Schedule;

std::int64_t TimeAt(const std::uint8_t* data) {
    std::uint64_t value = 0;
    std::memcpy(&value, data, sizeof value);
    // Times of the years 1970..2400, as the store keeps them.
    return static_cast<std::int64_t>(value % 13'569'465'600ULL);
}

void Due(const Schedule& schedule, std::int64_t ranAt, std::int64_t now) {
    const std::int64_t due = vantrel::watch::NextDue(schedule, ranAt, now);
    CHECK(due >= now);
    if (schedule.kind == Schedule::Kind::DailyAt) {
        CHECK(due > ranAt || due == now);
    } else {
        CHECK(due == now || due == ranAt + schedule.hours * 3600LL);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::int64_t ranAt = 1'800'000'000;
    std::int64_t now = ranAt;
    if (size >= 16) {
        ranAt = TimeAt(data);
        now = TimeAt(data + 8);
        data += 16;
        size -= 16;
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto every = vantrel::watch::ParseEvery(text)) {
        CHECK(every->kind == Schedule::Kind::EveryHours);
        CHECK(every->hours >= 1 && every->hours <= 168);
        CHECK(vantrel::watch::ParseEvery(std::to_string(every->hours) + "h") == every);
        Due(*every, ranAt, now);
    }
    if (const auto at = vantrel::watch::ParseAt(text)) {
        CHECK(at->kind == Schedule::Kind::DailyAt);
        CHECK(at->minuteOfDay >= 0 && at->minuteOfDay < 1440);
        const std::string shown = vantrel::watch::ScheduleText(*at);
        CHECK(vantrel::watch::ParseAt(std::string_view(shown).substr(shown.size() - 5)) == at);
        Due(*at, ranAt, now);
    }
    return 0;
}
