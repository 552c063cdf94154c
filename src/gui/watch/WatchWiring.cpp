#include "gui/watch/WatchWiring.h"

#include <QDBusConnection>
#include <QPointer>

#include "gui/run/RunDriver.h"
#include "gui/ui/MainWindow.h"
#include "gui/watch/MonitorWindow.h"
#include "gui/watch/Notifier.h"

namespace vantrel::gui {

WatchUi::WatchUi(MainWindow& window, BackgroundWatch::Options options)
    : QObject(&window), window_(window), watch_(new BackgroundWatch(window, std::move(options), this)) {
    auto* tray = new TrayNotifier(window.TrayIcon(), this);
    SetNotifier(new DBusNotifier(QDBusConnection::sessionBus(), tray, this));
    connect(&window, &MainWindow::MonitorRequested, this, [this] { OpenMonitor(); });
    // The seller's run goes first: a background pass is cancelled, and the run starts once it has returned. The
    // hook outlives this object when the window goes (children are deleted after the window's own members), so it
    // asks whether the background watch is still there instead of being taken back then.
    window.Run().SetBeforeRun([watch = QPointer<BackgroundWatch>(watch_)](std::function<void()> resume) {
        return !watch.isNull() && watch->YieldTo(std::move(resume));
    });
}

WatchUi::~WatchUi() = default;

void WatchUi::SetNotifier(Notifier* notifier) {
    if (notifier_ != nullptr) {
        disconnect(notifier_, nullptr, this, nullptr);
    }
    notifier_ = notifier;
    watch_->SetNotifier(notifier);
    connect(notifier, &Notifier::clicked, this, [this] { OpenMonitor()->ShowAlerts(); });
}

MonitorWindow* WatchUi::OpenMonitor() {
    if (monitor_.isNull()) {
        monitor_ = new MonitorWindow(window_, *watch_, &window_);
    }
    monitor_->showNormal();
    monitor_->raise();
    monitor_->activateWindow();
    return monitor_.data();
}

MonitorWindow* WatchUi::Monitor() const {
    return monitor_.data();
}

WatchUi& WireWatch(MainWindow& window, BackgroundWatch::Options options) {
    auto* ui = new WatchUi(window, std::move(options));
    ui->Watch().Start();
    return *ui;
}

}  // namespace vantrel::gui
