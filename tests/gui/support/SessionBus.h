// A private session bus for a test: its own dbus-daemon (killed when the test ends), and a stand-in for the
// desktop's notification service that owns org.freedesktop.Notifications on it and records every Notify call.
// Needs a QCoreApplication; the calls are answered while the test runs events.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStringList>
#include <QVariantList>
#include <vector>

namespace vantrel::gui::testing {

class PrivateBus {
public:
    PrivateBus() {
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!daemon_.waitForStarted(5000)) {
            return;
        }
        const QDeadlineTimer deadline(5000);
        while (!daemon_.canReadLine() && !deadline.hasExpired()) {
            daemon_.waitForReadyRead(100);
        }
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateBus() {
        for (const QString& name : names_) {
            QDBusConnection::disconnectFromBus(name);
        }
        daemon_.kill();
        daemon_.waitForFinished(3000);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when the daemon could not be started.
    const QString& Address() const { return address_; }
    QDBusConnection Connect(const QString& name) {
        names_ << name;
        return QDBusConnection::connectToBus(address_, name);
    }

private:
    QProcess daemon_;
    QString address_;
    QStringList names_;
};

struct NotifyCall {
    QString appName;
    QString summary;
    QString body;
    QStringList actions;
};

// Records Notify and answers with the ids 41, 42, ... (or refuses every call).
class NotificationServer final : public QDBusVirtualObject {
public:
    static constexpr unsigned kFirstId = 41;
    std::vector<NotifyCall> calls;
    bool refuse = false;

    // Owns the service's name on connection.
    bool Register(QDBusConnection connection) {
        return connection.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), this) &&
               connection.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }

    QString introspect(const QString&) const override {
        return QStringLiteral("<interface name=\"org.freedesktop.Notifications\"/>");
    }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QStringLiteral("Notify")) {
            return false;
        }
        if (refuse) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                                     QStringLiteral("refused by the test")));
            return true;
        }
        const QVariantList args = message.arguments();
        NotifyCall call;
        if (args.size() == 8) {
            call = {args[0].toString(), args[3].toString(), args[4].toString(), args[5].toStringList()};
        }
        calls.push_back(call);
        connection.send(message.createReply(QVariant::fromValue(static_cast<uint>(kFirstId - 1 + calls.size()))));
        return true;
    }
};

}  // namespace vantrel::gui::testing
