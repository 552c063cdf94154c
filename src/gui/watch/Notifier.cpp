#include "gui/watch/Notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QSystemTrayIcon>
#include <QVariantMap>
#include <algorithm>

namespace vantrel::gui {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

}  // namespace

QString NotificationSafe(const QString& text, int maxChars) {
    QString cut;
    for (const QChar c : text) {
        // Control characters (a run's bytes may hold any) would end lines or confuse the server: blanks.
        cut += (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) ? QChar(u' ') : c;
    }
    if (cut.size() > maxChars) {
        qsizetype keep = std::max<qsizetype>(maxChars - 1, 0);
        if (keep > 0 && cut[keep - 1].isHighSurrogate()) {
            --keep;  // never half a character
        }
        cut = cut.left(keep) + QChar(u'…');
    }
    // Cut before escaping, so that no entity is cut in half.
    return cut.toHtmlEscaped().replace(QStringLiteral("&quot;"), QStringLiteral("\""));
}

TrayNotifier::TrayNotifier(QSystemTrayIcon* tray, QObject* parent) : Notifier(parent), tray_(tray) {
    if (tray_ != nullptr) {
        connect(tray_, &QSystemTrayIcon::messageClicked, this, &Notifier::clicked);
    }
}

bool TrayNotifier::Notify(const Notification& notification) {
    if (tray_ == nullptr) {
        return false;
    }
    // The balloon shows plain text: the body's escapes are undone.
    QString body = notification.body;
    body.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
        .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
        .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    tray_->showMessage(notification.summary, body, QSystemTrayIcon::Information);
    return true;
}

DBusNotifier::DBusNotifier(QDBusConnection bus, Notifier* fallback, QObject* parent)
    : Notifier(parent), bus_(std::move(bus)), fallback_(fallback) {
    if (fallback_ != nullptr) {
        connect(fallback_, &Notifier::clicked, this, &Notifier::clicked);
    }
    if (bus_.isConnected()) {
        bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                     SLOT(OnActionInvoked(uint, QString)));
        bus_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                     SLOT(OnClosed(uint, uint)));
    }
}

void DBusNotifier::FallBack(const Notification& notification) {
    ++fellBack_;
    if (fallback_ != nullptr) {
        fallback_->Notify(notification);
    }
}

bool DBusNotifier::Notify(const Notification& notification) {
    if (!bus_.isConnected()) {
        FallBack(notification);
        return fallback_ != nullptr;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    call << QStringLiteral("Vantrel") << 0U << QString() << notification.summary << notification.body
         << QStringList{QStringLiteral("default"), QStringLiteral("查看提醒")} << QVariantMap() << -1;
    // The answer comes later: the window never waits on the bus. No service on the bus answers with an error
    // (ServiceUnknown) at once, which goes to the fallback too.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, notification] {
        const QDBusPendingReply<uint> reply = *watcher;
        watcher->deleteLater();
        if (reply.isError()) {
            FallBack(notification);
            return;
        }
        ++sent_;
        shown_.insert(reply.value());
    });
    return true;
}

void DBusNotifier::OnActionInvoked(uint id, const QString& action) {
    // Other programs' notifications share the signal: only ours count.
    if (shown_.contains(id) && action == QStringLiteral("default")) {
        emit clicked();
    }
}

void DBusNotifier::OnClosed(uint id, uint /*reason*/) {
    shown_.erase(id);
}

}  // namespace vantrel::gui
