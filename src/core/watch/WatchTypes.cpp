/*
 * Parses the text forms of watch schedules, turns schedules and run results back into text, and
 * maps each alert kind to its stored name and its shown label through one table. ParseEvery and
 * ParseAt both go through Digits, which accepts only short runs of plain ASCII digits, and then
 * check ranges before they build a Schedule.
 */
#include "core/watch/WatchTypes.h"

#include <cstdio>

namespace vantrel::watch {
namespace {

// The longest EveryHours interval: "7d" (7 × 24 = 168) passes, while "8d" (192) and "169h" are
// refused.
constexpr int kMaxEveryHours = 168;

// A whole number of 1..maxDigits ASCII digits and nothing else (no sign, no blank), or nothing.
std::optional<int> Digits(std::string_view text, std::size_t maxDigits) {
    if (text.empty() || text.size() > maxDigits) {
        return std::nullopt;
    }
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        // With at most three digits the value stays at or below 999, so it cannot overflow an int.
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

std::optional<Schedule> ParseEvery(std::string_view text) {
    // At least one digit and the unit letter: "h" alone or an empty text is refused here.
    if (text.size() < 2) {
        return std::nullopt;
    }
    const char unit = text.back();
    // Three digits cover 168 hours and 7 days; longer numbers are out of range anyway and cannot overflow here.
    const std::optional<int> number = Digits(text.substr(0, text.size() - 1), 3);
    // Zero is refused, so "0h" and "0d" give nothing.
    if (!number || *number < 1) {
        return std::nullopt;
    }
    int hours = 0;
    if (unit == 'h') {
        hours = *number;
    } else if (unit == 'd') {
        // Days become hours, so "2d" gives 48.
        hours = *number * 24;
    } else {
        return std::nullopt;
    }
    if (hours > kMaxEveryHours) {
        return std::nullopt;
    }
    Schedule schedule;
    schedule.kind = Schedule::Kind::EveryHours;
    schedule.hours = hours;
    return schedule;
}

std::optional<Schedule> ParseAt(std::string_view text) {
    const std::size_t colon = text.find(':');
    // The hour part may have one or two digits: in "8:30" the colon is at 1, and 4 − 1 − 1 = 2
    // minute digits pass.
    if (colon == std::string_view::npos || text.size() - colon - 1 != 2) {
        return std::nullopt;  // the minutes always have two digits: "8:5" is refused
    }
    const std::optional<int> hour = Digits(text.substr(0, colon), 2);
    const std::optional<int> minute = Digits(text.substr(colon + 1), 2);
    if (!hour || !minute || *hour > 23 || *minute > 59) {
        return std::nullopt;
    }
    Schedule schedule;
    schedule.kind = Schedule::Kind::DailyAt;
    // For example, "08:30" gives 8 × 60 + 30 = 510.
    schedule.minuteOfDay = *hour * 60 + *minute;
    return schedule;
}

std::string ScheduleText(const Schedule& schedule) {
    if (schedule.kind == Schedule::Kind::DailyAt) {
        char buffer[32];
        // Splits minuteOfDay back into hours and minutes: 510 prints as 08:30.
        std::snprintf(buffer, sizeof buffer, "每天 %02d:%02d", schedule.minuteOfDay / 60, schedule.minuteOfDay % 60);
        return buffer;
    }
    return "每 " + std::to_string(schedule.hours) + " 小时";
}

std::string_view RunResultName(RunResult result) {
    switch (result) {
        case RunResult::Finished:
            return "finished";
        case RunResult::Failed:
            return "failed";
        case RunResult::LoginNeeded:
            return "login";
        case RunResult::Skipped:
            return "skipped";
        // None falls out of the switch to the "none" below, as does any value outside the
        // enumerators.
        case RunResult::None:
            break;
    }
    return "none";
}

namespace {

struct KindEntry {
    AlertKind kind;
    std::string_view name;
    std::string_view label;
};

// Searched from the top by both EntryOf and AlertKindFromName, so each kind and each name must
// appear once.
constexpr KindEntry kKinds[] = {
    {AlertKind::NewItem, "new", "上新"},          {AlertKind::RemovedItem, "removed", "下架"},
    {AlertKind::PriceDown, "price_down", "降价"}, {AlertKind::PriceUp, "price_up", "涨价"},
    {AlertKind::DealsUp, "deals_up", "销量大涨"}, {AlertKind::TitleChanged, "title", "标题变更"},
    {AlertKind::RunFailed, "failed", "运行失败"}, {AlertKind::LoginNeeded, "login", "需要登录"},
};

const KindEntry& EntryOf(AlertKind kind) {
    for (const KindEntry& entry : kKinds) {
        if (entry.kind == kind) {
            return entry;
        }
    }
    // Reached only for a value outside the listed kinds, which then reads as the first entry.
    return kKinds[0];
}

}  // namespace

std::string_view AlertKindName(AlertKind kind) {
    return EntryOf(kind).name;
}

std::string_view AlertKindLabel(AlertKind kind) {
    return EntryOf(kind).label;
}

// The match is exact and case-sensitive: "failed" gives RunFailed, while "Failed" gives nothing.
std::optional<AlertKind> AlertKindFromName(std::string_view name) {
    for (const KindEntry& entry : kKinds) {
        if (entry.name == name) {
            return entry.kind;
        }
    }
    return std::nullopt;
}

}  // namespace vantrel::watch
