// The window's words for the watch list: outcomes, alert kinds, an alert in one line, and the notification of
// the alerts a run brought.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

#include "core/watch/WatchTypes.h"
#include "gui/watch/Notifier.h"

namespace vantrel::gui {

QString ResultText(watch::RunResult result);  // "—", "完成", "失败", "需要登录", "跳过"
QString KindText(watch::AlertKind kind);      // "上新", "降价", ...
QString ScheduleLabel(const watch::Schedule& schedule);
QString TimeText(std::int64_t unixSeconds);  // "2026-12-13 08:30"
// "降价 羽绒服：199 → 149"; "运行失败：无法连接"; texts of the alert are GBK.
QString AlertLine(const watch::Alert& alert);

// "店铺监控：N 条新提醒", the shops they came from and the first few alerts, each line safe for a markup-capable
// notification body and short.
Notification NotificationOf(const std::vector<watch::Alert>& alerts);

}  // namespace vantrel::gui
