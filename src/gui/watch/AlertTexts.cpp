/*
 * Turns watch results and alerts into the window's Chinese texts: outcome words, alert kind
 * labels, times, an alert as one line, and the notification for a batch of alerts. AlertLine
 * builds each alert's line, and NotificationOf combines a per-shop count line with the first few
 * alert lines.
 */
#include "gui/watch/AlertTexts.h"

#include <QDateTime>
#include <QStringList>
#include <map>
#include <string>
#include <string_view>

#include "gui/ui/GbkText.h"

namespace vantrel::gui {
namespace {

constexpr std::size_t kShownAlerts = 3;  // alerts named in the body; the rest are counted
// Shops named in the notification's first line; with more, the line gives the total number of
// shops.
constexpr std::size_t kShownShops = 3;

// The length is passed explicitly, so the view need not end in a null character.
QString Utf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QString ResultText(watch::RunResult result) {
    switch (result) {
        case watch::RunResult::Finished:
            return QStringLiteral("完成");
        case watch::RunResult::Failed:
            return QStringLiteral("失败");
        case watch::RunResult::LoginNeeded:
            return QStringLiteral("需要登录");
        case watch::RunResult::Skipped:
            return QStringLiteral("跳过");
        // None, and any value outside the listed cases, falls through to the dash.
        case watch::RunResult::None:
            break;
    }
    return QStringLiteral("—");
}

QString KindText(watch::AlertKind kind) {
    return Utf8(watch::AlertKindLabel(kind));
}

QString ScheduleLabel(const watch::Schedule& schedule) {
    return QString::fromStdString(watch::ScheduleText(schedule));
}

QString TimeText(std::int64_t unixSeconds) {
    // fromSecsSinceEpoch gives local time, so the text follows the machine's time zone.
    return QDateTime::fromSecsSinceEpoch(unixSeconds).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString AlertLine(const watch::Alert& alert) {
    QString line = KindText(alert.kind);
    const QString title = FromGbk(alert.title).simplified();
    // A blank title, after whitespace is collapsed, falls back to the item id; with neither, the
    // line is the kind label alone.
    if (!title.isEmpty()) {
        line += QStringLiteral(" ") + title;
    } else if (!alert.itemId.empty()) {
        line += QStringLiteral(" ") + FromGbk(alert.itemId);
    }
    const QString before = FromGbk(alert.before).simplified();
    const QString after = FromGbk(alert.after).simplified();
    // The arrow appears only when both sides are present, for example before "199" and after "149"
    // gives "：199 → 149".
    if (!before.isEmpty() && !after.isEmpty()) {
        line += QStringLiteral("：%1 → %2").arg(before, after);
    } else if (alert.itemId.empty() && !after.isEmpty()) {
        line += QStringLiteral("：") + after;  // a failed run: why
    }
    return line;
}

Notification NotificationOf(const std::vector<watch::Alert>& alerts) {
    Notification notification;
    notification.summary = QStringLiteral("店铺监控：%1 条新提醒").arg(alerts.size());
    std::vector<std::string> shops;
    std::map<std::string, int> perShop;
    for (const watch::Alert& alert : alerts) {
        // The map counts alerts per shop, and shops keeps each shop once, in order of first
        // appearance, for naming.
        if (perShop[alert.shopKey]++ == 0) {
            shops.push_back(alert.shopKey);
        }
    }
    QStringList named;
    for (std::size_t s = 0; s < shops.size() && s < kShownShops; ++s) {
        named << QStringLiteral("%1（%2 条）").arg(FromGbk(shops[s])).arg(perShop[shops[s]]);
    }
    QString shopLine = named.join(QStringLiteral("、"));
    // With 5 shops, 3 are named and the line ends "等 5 个店铺": the total, not the remainder.
    if (shops.size() > kShownShops) {
        shopLine += QStringLiteral(" 等 %1 个店铺").arg(shops.size());
    }
    // The shop line is passed an explicit limit of 160; the alert lines use NotificationSafe's
    // default.
    QStringList lines{NotificationSafe(shopLine, 160)};
    for (std::size_t a = 0; a < alerts.size() && a < kShownAlerts; ++a) {
        lines << NotificationSafe(AlertLine(alerts[a]));
    }
    // With 5 alerts, 3 lines are shown and the last line reads "另有 2 条".
    if (alerts.size() > kShownAlerts) {
        lines << QStringLiteral("……另有 %1 条").arg(alerts.size() - kShownAlerts);
    }
    notification.body = lines.join(QChar(u'\n'));
    return notification;
}

}  // namespace vantrel::gui
