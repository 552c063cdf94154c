// Desktop notifications over a real, private session bus: the test starts its own dbus-daemon and a small server
// that owns org.freedesktop.Notifications and records every Notify call; the notifier sends to it, a click on the
// notification (ActionInvoked) reaches the program, and without the service the fallback shows it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "gui/watch/Notifier.h"

namespace vantrel::gui::testing {
namespace {

// Runs events until done() or about two seconds passed.
bool SpinUntil(const std::function<bool()>& done, int ms = 2000) {
    const QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

// A session bus of the test's own; the daemon is killed when the test ends.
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

// The stand-in for the desktop's notification service: records Notify and answers with an id (or refuses).
class RecordingServer final : public QDBusVirtualObject {
public:
    std::vector<NotifyCall> calls;
    bool refuse = false;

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
        connection.send(message.createReply(QVariant::fromValue(static_cast<uint>(40 + calls.size()))));
        return true;
    }
};

class Recorded final : public Notifier {
public:
    std::vector<Notification> shown;
    bool Notify(const Notification& notification) override {
        shown.push_back(notification);
        return true;
    }
};

class NotifierOnBus : public ::testing::Test {
protected:
    void SetUp() override {
        if (bus_.Address().isEmpty()) {
            GTEST_SKIP() << "dbus-daemon could not be started";
        }
    }
    // Puts the server on the bus under the service's name.
    void StartServer() {
        server_ = bus_.Connect(QStringLiteral("server"));
        ASSERT_TRUE(server_.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &service_));
        ASSERT_TRUE(server_.registerService(QStringLiteral("org.freedesktop.Notifications")));
    }
    void InvokeAction(uint id, const QString& action) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"),
                                                         QStringLiteral("ActionInvoked"));
        signal << id << action;
        ASSERT_TRUE(server_.send(signal));
    }

    PrivateBus bus_;
    RecordingServer service_;
    QDBusConnection server_{QString()};
    Recorded fallback_;
};

TEST_F(NotifierOnBus, TheServiceReceivesTheNotificationAndItsClickOpensTheAlerts) {
    StartServer();
    DBusNotifier notifier(bus_.Connect(QStringLiteral("client")), &fallback_);
    int clicks = 0;
    QObject::connect(&notifier, &Notifier::clicked, [&clicks] { ++clicks; });
    const Notification sent{QStringLiteral("店铺监控：2 条新提醒"),
                            QStringLiteral("http://mall-shop.tmall.com（2 条）\n降价 &lt;b&gt;羽绒服：199 → 149")};
    ASSERT_TRUE(notifier.Notify(sent));
    ASSERT_TRUE(SpinUntil([&] { return notifier.Sent() == 1; }));

    ASSERT_EQ(service_.calls.size(), 1U);
    EXPECT_EQ(service_.calls[0].appName, QStringLiteral("Vantrel"));
    EXPECT_EQ(service_.calls[0].summary, sent.summary);
    EXPECT_EQ(service_.calls[0].body, sent.body);
    EXPECT_TRUE(service_.calls[0].actions.contains(QStringLiteral("default")));
    EXPECT_TRUE(fallback_.shown.empty());

    // Another program's notification, and another action of ours, open nothing.
    InvokeAction(7, QStringLiteral("default"));
    InvokeAction(41, QStringLiteral("other"));
    InvokeAction(41, QStringLiteral("default"));
    ASSERT_TRUE(SpinUntil([&] { return clicks > 0; }));
    SpinUntil([] { return false; }, 200);  // a wrong click would have arrived by now
    EXPECT_EQ(clicks, 1);
}

TEST_F(NotifierOnBus, WithoutTheServiceOrWhenItRefusesTheFallbackShowsIt) {
    DBusNotifier notifier(bus_.Connect(QStringLiteral("client")), &fallback_);
    int clicks = 0;
    QObject::connect(&notifier, &Notifier::clicked, [&clicks] { ++clicks; });
    const Notification sent{QStringLiteral("店铺监控：1 条新提醒"), QStringLiteral("上新 连衣裙")};
    ASSERT_TRUE(notifier.Notify(sent));  // nobody owns the service's name yet
    ASSERT_EQ(fallback_.shown.size(), 1U);
    EXPECT_EQ(fallback_.shown[0].summary, sent.summary);
    EXPECT_EQ(fallback_.shown[0].body, sent.body);
    emit fallback_.clicked();  // the tray's message clicked
    EXPECT_EQ(clicks, 1);

    service_.refuse = true;
    StartServer();
    ASSERT_TRUE(notifier.Notify(sent));
    ASSERT_TRUE(SpinUntil([&] { return fallback_.shown.size() == 2; }));
    EXPECT_EQ(notifier.Sent(), 0);
}

TEST(NotificationSafe, EscapesMarkupBlanksControlsAndCutsWholeCharacters) {
    const struct {
        QString in;
        int max;
        QString out;
    } cases[] = {
        {QStringLiteral("<b>A & B</b>"), 120, QStringLiteral("&lt;b&gt;A &amp; B&lt;/b&gt;")},
        {QStringLiteral("a\nb\tc\x01"
                        "d\u200Ee"),
         120, QStringLiteral("a b c d e")},
        {QStringLiteral("abcdef"), 4, QStringLiteral("abc…")},
        // The cut comes before the escape: never half an entity.
        {QStringLiteral("ab&&"), 3, QStringLiteral("ab…")},
        {QStringLiteral("ab&&"), 4, QStringLiteral("ab&amp;&amp;")},
        // Never half of a character outside the basic plane.
        {QStringLiteral("a\U0001F600b"), 3, QStringLiteral("a…")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NotificationSafe(c.in, c.max), c.out) << c.in.toStdString();
    }
}

}  // namespace
}  // namespace vantrel::gui::testing
