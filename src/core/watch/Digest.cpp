/*
 * Builds the digest page as one GBK string. It writes a heading with the alert range, then, for
 * each shop, a summary table and its alerts, newest first. Bytes from shops go through Text or
 * Attribute to be HTML-escaped, and the fixed labels go through Fixed. Only at the very end is the
 * whole page converted to UTF-8, if that is asked for. Shop and item names become links only for
 * http or https addresses.
 */
#include "core/watch/Digest.h"

#include <algorithm>
#include <ctime>

#include "core/export/Reports.h"
#include "core/text/Encoding.h"

namespace vantrel::watch {
namespace {

// The page is put together in GBK, the shops' own encoding: their bytes are escaped as the HTML report escapes
// its cells, and the fixed texts (UTF-8 here) are converted once. A UTF-8 page is the whole GBK page converted.
std::string Fixed(std::string_view utf8) {
    return Utf8ToGbk(utf8);
}

std::string Text(std::string_view gbk) {
    return HtmlEscaped(gbk, false);
}

std::string Attribute(std::string_view gbk) {
    return HtmlEscaped(gbk, true);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char lower, char c) {
               return (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == lower;
           });
}

// Only a web address becomes a link: a javascript:, data: or file: address from a page stays text.
bool WebAddress(std::string_view link) {
    return StartsWithNoCase(link, "http://") || StartsWithNoCase(link, "https://");
}

// Gives "YYYY-MM-DD hh:mm" in local time. If localtime_r fails, the year falls outside 1..9999, or
// strftime writes nothing, the bare count of seconds is shown instead.
std::string TimeText(std::int64_t seconds) {
    const auto t = static_cast<std::time_t>(seconds);
    std::tm local{};
    char buffer[32];
    if (localtime_r(&t, &local) == nullptr || local.tm_year < 1 - 1900 || local.tm_year > 9999 - 1900 ||
        std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", &local) == 0) {
        return std::to_string(seconds);
    }
    return buffer;
}

// None, and any value outside the listed ones, falls through to the "not yet run" label.
std::string_view ResultLabel(RunResult result) {
    switch (result) {
        case RunResult::Finished:
            return "完成";
        case RunResult::Failed:
            return "失败";
        case RunResult::LoginNeeded:
            return "需要登录";
        case RunResult::Skipped:
            return "跳过";
        case RunResult::None:
            break;
    }
    return "尚未运行";
}

// The cell must already be GBK and escaped; only the heading is converted here.
std::string Row(std::string_view headUtf8, const std::string& cellGbk) {
    return "<tr><th>" + Fixed(headUtf8) + "</th><td>" + cellGbk + "</td></tr>\n";
}

// With no before value, only the after value is shown, or "-" when both are empty.
std::string Change(const Alert& alert) {
    if (alert.before.empty()) {
        return alert.after.empty() ? std::string("-") : Text(alert.after);
    }
    return Text(alert.before) + Fixed(" → ") + Text(alert.after);
}

// The title is used, falling back to the item id. The href goes through attribute escaping, so a
// quote in the link cannot end the attribute.
std::string Item(const Alert& alert) {
    std::string name = alert.title.empty() ? alert.itemId : alert.title;
    if (name.empty()) {
        return "-";
    }
    if (!WebAddress(alert.link)) {
        return Text(name);
    }
    return "<a href=\"" + Attribute(alert.link) + "\">" + Text(name) + "</a>";
}

std::string ShopSection(const DigestShop& entry) {
    const WatchedShop& shop = entry.shop;
    std::string out = "<section class=\"shop\">\n<h2>" + Text(entry.title.empty() ? shop.shopKey : entry.title) +
                      "</h2>\n<table class=\"summary\">\n";
    out += Row("店铺", WebAddress(shop.shopKey)
                           ? "<a href=\"" + Attribute(shop.shopKey) + "\">" + Text(shop.shopKey) + "</a>"
                           : Text(shop.shopKey));
    out += Row("计划", Fixed(ScheduleText(shop.schedule)) + (shop.enabled ? "" : Fixed("（已暂停）")));
    // The time and its blank come first only when the shop has run; the result label always
    // follows.
    std::string last = shop.lastRunAt ? Fixed(TimeText(*shop.lastRunAt)) + " " : std::string();
    last += Fixed(ResultLabel(shop.lastResult));
    if (!shop.lastMessage.empty()) {
        last += Fixed("：") + Text(shop.lastMessage);
    }
    out += Row("最近运行", last);
    out += Row("下次运行", shop.enabled ? Fixed(TimeText(shop.nextDue)) : Fixed("已暂停"));
    out += "</table>\n";
    // Pointers let the alerts be sorted without copying them; they point into entry.alerts, which
    // outlives this function's use of them.
    std::vector<const Alert*> alerts;
    for (const Alert& alert : entry.alerts) {
        alerts.push_back(&alert);
    }
    // Newest first, and the larger id first when times are equal. stable_sort keeps the input
    // order when both are equal.
    std::stable_sort(alerts.begin(), alerts.end(), [](const Alert* a, const Alert* b) {
        return a->time != b->time ? a->time > b->time : a->id > b->id;
    });
    if (alerts.empty()) {
        return out + "<p class=\"none\">" + Fixed("没有新提醒") + "</p>\n</section>\n";
    }
    out += "<table class=\"alerts\">\n<tr><th>" + Fixed("时间") + "</th><th>" + Fixed("提醒") + "</th><th>" +
           Fixed("商品") + "</th><th>" + Fixed("变化") + "</th></tr>\n";
    for (const Alert* alert : alerts) {
        out += "<tr><td>" + Fixed(TimeText(alert->time)) + "</td><td>" + Fixed(AlertKindLabel(alert->kind)) +
               "</td><td>" + Item(*alert) + "</td><td>" + Change(*alert) + "</td></tr>\n";
    }
    return out + "</table>\n</section>\n";
}

}  // namespace

std::string DigestHtml(const std::vector<DigestShop>& shops, std::int64_t since, std::int64_t now, bool utf8) {
    std::string out = "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"";
    out += utf8 ? "utf-8" : "gbk";
    out += "\">\n<title>" + Fixed("店铺监控摘要") + "</title>\n";
    out +=
        "<style>body{font-family:sans-serif;margin:1em 2em}table{border-collapse:collapse;margin:.5em 0}"
        "th,td{border:1px solid #ccc;padding:2px 6px;text-align:left;vertical-align:top}"
        ".summary th{background:#f4f4f4}.none{color:#777}</style>\n</head>\n<body>\n";
    out += "<h1>" + Fixed("店铺监控摘要") + "</h1>\n<p class=\"range\">";
    // TimeText gives only ASCII, so joining it to the UTF-8 words before one Fixed call converts
    // cleanly.
    out += since > 0 ? Fixed(TimeText(since) + " 至 " + TimeText(now) + " 的提醒")
                     : Fixed("截至 " + TimeText(now) + " 的全部提醒");
    out += "</p>\n";
    if (shops.empty()) {
        out += "<p class=\"none\">" + Fixed("没有监控的店铺") + "</p>\n";
    }
    for (const DigestShop& shop : shops) {
        out += ShopSection(shop);
    }
    out += "</body>\n</html>\n";
    // The charset written above is decided by the same flag, so the declaration always matches the
    // bytes returned.
    return utf8 ? GbkToUtf8(out) : out;
}

}  // namespace vantrel::watch
