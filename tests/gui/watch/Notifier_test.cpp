// Desktop notifications over a real, private session bus: the test starts its own dbus-daemon and a small server
// that owns org.freedesktop.Notifications and records every Notify call; the notifier sends to it, a click on the
// notification (ActionInvoked) reaches the program, and without the service the fallback shows it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <functional>

#include "gui/support/SessionBus.h"
#include "gui/watch/AlertTexts.h"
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
        ASSERT_TRUE(service_.Register(server_));
    }
    void InvokeAction(uint id, const QString& action) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"),
                                                         QStringLiteral("ActionInvoked"));
        signal << id << action;
        ASSERT_TRUE(server_.send(signal));
    }

    PrivateBus bus_;
    NotificationServer service_;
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
    ASSERT_TRUE(SpinUntil([&] { return !fallback_.shown.empty(); }));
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
    EXPECT_EQ(notifier.FellBack(), 2);

    // No session bus at all.
    DBusNotifier unconnected(QDBusConnection(QStringLiteral("none")), &fallback_);
    EXPECT_TRUE(unconnected.Notify(sent));
    EXPECT_EQ(fallback_.shown.size(), 3U);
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

namespace vantrel::gui::testing {
namespace {

TEST(NotificationOfAlerts, NamesTheShopsAndTheFirstAlertsSafelyAndShortly) {
    std::vector<watch::Alert> alerts;
    auto add = [&](const std::string& shop, watch::AlertKind kind, const std::string& title) {
        watch::Alert alert;
        alert.shopKey = shop;
        alert.kind = kind;
        alert.itemId = "1";
        alert.title = title;
        alert.before = kind == watch::AlertKind::PriceDown ? "199" : "";
        alert.after = kind == watch::AlertKind::PriceDown ? "149" : title;
        alerts.push_back(alert);
    };
    // A hostile title: markup, an entity, control bytes and a very long tail.
    add("http://a.taobao.com", watch::AlertKind::PriceDown,
        "<img src=x onerror=alert(1)>&amp;\x01\x1b[31m" + std::string(300, 'z'));
    add("http://a.taobao.com", watch::AlertKind::NewItem, "dress");
    add("http://b.taobao.com", watch::AlertKind::RemovedItem, "coat");
    for (const char* shop : {"http://c.tmall.com", "http://d.tmall.com", "http://a.taobao.com"}) {
        add(shop, watch::AlertKind::NewItem, "hat");
    }
    const Notification n = NotificationOf(alerts);
    EXPECT_EQ(n.summary, QStringLiteral("店铺监控：6 条新提醒"));
    const QStringList lines = n.body.split(QChar(u'\n'));
    ASSERT_EQ(lines.size(), 5) << n.body.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("http://a.taobao.com（3 条）、http://b.taobao.com（1 条）、"
                                       "http://c.tmall.com（1 条） 等 4 个店铺"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("降价 &lt;img src=x onerror=alert(1)&gt;&amp;amp;")))
        << lines[1].toStdString();
    EXPECT_LE(lines[1].size(), 150);
    EXPECT_EQ(lines[2], QStringLiteral("上新 dress"));
    EXPECT_EQ(lines[3], QStringLiteral("下架 coat"));
    EXPECT_EQ(lines[4], QStringLiteral("……另有 3 条"));
    for (const QChar c : n.body) {
        EXPECT_TRUE(c == u'\n' || (c != u'<' && c != u'>' && c.category() != QChar::Other_Control));
    }
}

}  // namespace
}  // namespace vantrel::gui::testing
