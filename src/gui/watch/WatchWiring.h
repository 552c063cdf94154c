// The watch list in the desktop program: the background runs, the notifications of their alerts and the monitor
// window ("店铺监控" in the tray menu and the list menu; one window at a time).
#pragma once

#include <QObject>
#include <QPointer>
#include <memory>

#include "gui/watch/BackgroundWatch.h"

namespace vantrel::gui {

class MainWindow;
class MonitorWindow;
class Notifier;

class WatchUi final : public QObject {
    Q_OBJECT
public:
    // Child of window. Notifications go to the desktop's service on the session bus, or the tray icon's message.
    WatchUi(MainWindow& window, BackgroundWatch::Options options);
    ~WatchUi() override;

    BackgroundWatch& Watch() const { return *watch_; }
    Notifier& Notifications() const { return *notifier_; }
    // Tests hand their own notifier (kept by the caller).
    void SetNotifier(Notifier* notifier);

    // The monitor window, opened (or brought up when open).
    MonitorWindow* OpenMonitor();
    MonitorWindow* Monitor() const;

private:
    MainWindow& window_;
    BackgroundWatch* watch_;
    Notifier* notifier_ = nullptr;
    QPointer<MonitorWindow> monitor_;
};

// Wires the watch list into the program and starts its timer.
WatchUi& WireWatch(MainWindow& window, BackgroundWatch::Options options = {});

}  // namespace vantrel::gui
