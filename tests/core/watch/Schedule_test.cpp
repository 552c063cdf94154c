#include "core/watch/Schedule.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "core/watch/WatchTypes.h"

namespace vantrel::watch {
namespace {

TEST(WatchParse, EveryAndAtTakeOnlyWellFormedTextsInRange) {
    struct Case {
        const char* text;
        bool at;                   // ParseAt, else ParseEvery
        std::optional<int> value;  // hours, or minute of the day
    };
    const Case cases[] = {
        {"24h", false, 24},         {"1h", false, 1},     {"168h", false, 168}, {"1d", false, 24},
        {"7d", false, 168},         {"03h", false, 3},    {"0h", false, {}},    {"169h", false, {}},
        {"8d", false, {}},          {"0d", false, {}},    {"+3h", false, {}},   {" 3h", false, {}},
        {"3h ", false, {}},         {"-3h", false, {}},   {"3", false, {}},     {"h", false, {}},
        {"3m", false, {}},          {"", false, {}},      {"1.5h", false, {}},  {"99999999999999999999h", false, {}},
        {"4294967320h", false, {}}, {"08:30", true, 510}, {"8:30", true, 510},  {"23:59", true, 1439},
        {"00:00", true, 0},         {"25:00", true, {}},  {"24:00", true, {}},  {"8:5", true, {}},
        {"8:60", true, {}},         {"08:300", true, {}}, {"008:30", true, {}}, {":30", true, {}},
        {"8:", true, {}},           {" 8:30", true, {}},  {"8:30 ", true, {}},  {"+8:30", true, {}},
        {"8-30", true, {}},         {"", true, {}},
    };
    for (const Case& c : cases) {
        const std::optional<Schedule> parsed = c.at ? ParseAt(c.text) : ParseEvery(c.text);
        ASSERT_EQ(parsed.has_value(), c.value.has_value()) << '"' << c.text << '"';
        if (parsed) {
            EXPECT_EQ(parsed->kind, c.at ? Schedule::Kind::DailyAt : Schedule::Kind::EveryHours) << c.text;
            EXPECT_EQ(c.at ? parsed->minuteOfDay : parsed->hours, *c.value) << c.text;
        }
    }
}

TEST(WatchParse, ScheduleTextsAndNamesRoundTrip) {
    EXPECT_EQ(ScheduleText(*ParseEvery("1d")), "每 24 小时");
    EXPECT_EQ(ScheduleText(*ParseAt("8:05")), "每天 08:05");
    for (const AlertKind kind :
         {AlertKind::NewItem, AlertKind::RemovedItem, AlertKind::PriceDown, AlertKind::PriceUp, AlertKind::DealsUp,
          AlertKind::TitleChanged, AlertKind::RunFailed, AlertKind::LoginNeeded}) {
        EXPECT_EQ(AlertKindFromName(AlertKindName(kind)), kind);
        EXPECT_FALSE(AlertKindLabel(kind).empty());
    }
    EXPECT_EQ(AlertKindFromName("Price_Down"), std::nullopt);
    EXPECT_EQ(AlertKindFromName(""), std::nullopt);
    EXPECT_EQ(RunResultName(RunResult::LoginNeeded), "login");
}

// Sets TZ for one test and puts the previous zone back.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* zone) {
        const char* old = std::getenv("TZ");
        if (old != nullptr) {
            old_ = old;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneGuard() {
        if (old_) {
            setenv("TZ", old_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    ZoneGuard(const ZoneGuard&) = delete;
    ZoneGuard& operator=(const ZoneGuard&) = delete;

private:
    std::optional<std::string> old_;
};

// Unix seconds of a UTC date-time.
std::int64_t Utc(int year, int month, int day, int hour, int minute) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return timegm(&t);
}

TEST(WatchSchedule, NextDueKeepsTheLocalTimeAcrossDaylightSavingAndRunsMissedSlotsOnce) {
    const Schedule every3 = *ParseEvery("3h");
    const Schedule at0830 = *ParseAt("08:30");
    const Schedule at0230 = *ParseAt("02:30");
    struct Case {
        const char* zone;
        Schedule schedule;
        std::int64_t ranAt;
        std::int64_t now;
        std::int64_t due;
    };
    const Case cases[] = {
        // Every N hours from the run's start; a slot long past is due now, once.
        {"Asia/Shanghai", every3, 1'000'000, 1'000'100, 1'000'000 + 3 * 3600},
        {"Asia/Shanghai", every3, 1'000'000, 1'000'000 + 30 * 86400, 1'000'000 + 30 * 86400},
        {"Asia/Shanghai", every3, 1'000'000, 1'000'000 + 3 * 3600, 1'000'000 + 3 * 3600},
        // Shanghai (UTC+8, no daylight saving): 08:30 local is 00:30 UTC.
        {"Asia/Shanghai", at0830, Utc(2026, 3, 1, 0, 0), Utc(2026, 3, 1, 0, 0), Utc(2026, 3, 1, 0, 30)},
        {"Asia/Shanghai", at0830, Utc(2026, 3, 1, 0, 30), Utc(2026, 3, 1, 0, 30), Utc(2026, 3, 2, 0, 30)},
        {"Asia/Shanghai", at0830, Utc(2026, 3, 1, 5, 0), Utc(2026, 3, 1, 5, 0), Utc(2026, 3, 2, 0, 30)},
        // A week switched off: one run at once, not seven.
        {"Asia/Shanghai", at0830, Utc(2026, 3, 1, 5, 0), Utc(2026, 3, 8, 7, 0), Utc(2026, 3, 8, 7, 0)},
        // Berlin, clocks forward on 2026-03-29 (02:00 CET → 03:00 CEST): 08:30 is 07:30 UTC before, 06:30 after.
        {"Europe/Berlin", at0830, Utc(2026, 3, 28, 7, 30), Utc(2026, 3, 28, 7, 30), Utc(2026, 3, 29, 6, 30)},
        {"Europe/Berlin", at0830, Utc(2026, 3, 29, 6, 30), Utc(2026, 3, 29, 6, 30), Utc(2026, 3, 30, 6, 30)},
        // Clocks back on 2026-10-25 (03:00 CEST → 02:00 CET): 08:30 is 07:30 UTC that day.
        {"Europe/Berlin", at0830, Utc(2026, 10, 24, 6, 30), Utc(2026, 10, 24, 6, 30), Utc(2026, 10, 25, 7, 30)},
        // 02:30 comes twice on 2026-10-25 (00:30 and 01:30 UTC): a run at the first is not repeated at the second.
        {"Europe/Berlin", at0230, Utc(2026, 10, 25, 0, 30), Utc(2026, 10, 25, 0, 30), Utc(2026, 10, 26, 1, 30)},
        // 02:30 does not exist on 2026-03-29: the day still gets one run, after the run of the day before.
        {"Europe/Berlin", at0230, Utc(2026, 3, 28, 1, 30), Utc(2026, 3, 28, 1, 30), Utc(2026, 3, 29, 1, 30)},
    };
    for (const Case& c : cases) {
        const ZoneGuard zone(c.zone);
        EXPECT_EQ(NextDue(c.schedule, c.ranAt, c.now), c.due)
            << c.zone << ' ' << ScheduleText(c.schedule) << " ranAt " << c.ranAt;
    }
}

TEST(WatchSchedule, NextDueIsAlwaysAfterTheRunWhateverTheZone) {
    // Every minute of the day, a day and a half around both Berlin changes: the slot is later than the run and
    // at most a day and an hour away.
    const ZoneGuard zone("Europe/Berlin");
    for (const std::int64_t day : {Utc(2026, 3, 28, 12, 0), Utc(2026, 10, 24, 12, 0)}) {
        for (std::int64_t ranAt = day; ranAt < day + 36 * 3600; ranAt += 1800) {
            for (int minute = 0; minute < 24 * 60; minute += 17) {
                Schedule s;
                s.kind = Schedule::Kind::DailyAt;
                s.minuteOfDay = minute;
                const std::int64_t due = NextDue(s, ranAt, ranAt);
                ASSERT_GT(due, ranAt) << ranAt << ' ' << minute;
                ASSERT_LE(due - ranAt, 25 * 3600) << ranAt << ' ' << minute;
            }
        }
    }
}

TEST(WatchSchedule, BackOffDoublesFromAnHourUpToADay) {
    const std::pair<int, std::int64_t> cases[] = {
        {1, 3600},  {2, 7200},   {3, 14400},  {4, 28800},          {5, 57600}, {6, 86400},
        {7, 86400}, {31, 86400}, {64, 86400}, {2147483647, 86400}, {0, 0},     {-5, 0},
    };
    for (const auto& [failures, pause] : cases) {
        EXPECT_EQ(BackOff(failures), pause) << failures;
    }
}

}  // namespace
}  // namespace vantrel::watch
