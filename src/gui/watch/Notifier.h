// Desktop notifications of the watch list's new alerts. A Notifier shows one; clicking it emits clicked(). The
// desktop's own service (org.freedesktop.Notifications on the session bus) is used where it runs, the tray icon's
// balloon message elsewhere; a Windows build plugs in its own Notifier.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <set>

class QSystemTrayIcon;

namespace vantrel::gui {

struct Notification {
    QString summary;  // plain text
    QString body;     // may be read as markup by the server: built with NotificationBody
};

// Text for a markup-capable notification body: & < > escaped, control characters blanked, at most maxChars of
// the text (an ellipsis marks the cut).
QString NotificationSafe(const QString& text, int maxChars = 120);

class Notifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Shows it; false when it could not be handed to anyone.
    virtual bool Notify(const Notification& notification) = 0;

signals:
    // The user clicked a notification this notifier showed.
    void clicked();
};

// The tray icon's balloon message; its click is clicked().
class TrayNotifier final : public Notifier {
    Q_OBJECT
public:
    explicit TrayNotifier(QSystemTrayIcon* tray, QObject* parent = nullptr);
    bool Notify(const Notification& notification) override;

private:
    QSystemTrayIcon* tray_;
};

// The desktop's notification service on bus. Without the service on the bus, or when it refuses the call, the
// notification goes to fallback (when given). Its "default" action (a click on the notification) is clicked().
class DBusNotifier final : public Notifier {
    Q_OBJECT
public:
    static constexpr int kCallTimeoutMs = 3000;

    DBusNotifier(QDBusConnection bus, Notifier* fallback, QObject* parent = nullptr);
    bool Notify(const Notification& notification) override;

    // Notifications the service showed (their ids), and those that went to the fallback.
    int Sent() const { return sent_; }
    int FellBack() const { return fellBack_; }

private slots:
    void OnActionInvoked(uint id, const QString& action);
    void OnClosed(uint id, uint reason);

private:
    void FallBack(const Notification& notification);

    QDBusConnection bus_;
    Notifier* fallback_;
    std::set<uint> shown_;
    int sent_ = 0;
    int fellBack_ = 0;
};

}  // namespace vantrel::gui
