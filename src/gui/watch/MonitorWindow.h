// The monitor window "店铺监控": the watched shops (address, schedule, last run and outcome, next due, unseen
// alerts, paused) with their commands, the background runs' progress, and the alerts pane (newest first,
// filtered by shop and kind, marked as read; a double-click opens the item's trend in the shop-history window).
//
// The watch list is read and changed on the program's work threads; the window shows what comes back. A history
// that cannot be read or written is said in the window's note line; the window goes on.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/watch/WatchTypes.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTableView;

namespace vantrel::watch {
class WatchStore;
}

namespace vantrel::gui {

class AlertTableModel;
class BackgroundWatch;
class MainWindow;
class ScheduleDialog;
class ShopTableModel;
class UiGate;

class MonitorWindow final : public QWidget {
    Q_OBJECT
public:
    MonitorWindow(MainWindow& main, BackgroundWatch& watch, QWidget* parent = nullptr);
    ~MonitorWindow() override;

    ShopTableModel* Shops() const { return shops_; }
    AlertTableModel* Alerts() const { return alerts_; }
    // The note line: the state of the watch list (or what is wrong with the history).
    QString Note() const;
    QString ProgressText() const;
    bool Loading() const { return pending_ > 0; }

    // Reads the watch list and its alerts again.
    void Reload();
    // The commands (rows of the shop table): the address box's shop added (a non-shop address: a message), the
    // schedule and rules edited in a dialog (returned, open; nullptr without a row), paused or resumed, removed
    // after a yes, run now; the login window for a shop whose run needed a login.
    void AddAddressBoxShop();
    ScheduleDialog* EditShop(int row);
    void SetPaused(int row, bool paused);
    void RemoveShop(int row);
    void RunShopNow(int row);
    void LoginForShop(int row);
    // Alerts pane: the filter (empty shop / no kind: all), marking as read (the selected rows, or all shown), the
    // double-click.
    void SetAlertFilter(const QString& shop, std::optional<watch::AlertKind> kind);
    void MarkSelectedSeen();
    void MarkAllSeen();
    void OpenAlert(int row);
    // Brought up on the alerts (a notification was clicked): all alerts shown, the newest selected.
    void ShowAlerts();

signals:
    // A read or change has been shown.
    void loaded();

private:
    struct Snapshot;
    // Runs change(store) (may be empty) and reads the list on a work thread, then shows it here.
    void Change(std::function<void(watch::WatchStore& store)> change);
    void Show(const Snapshot& snapshot);
    void UpdateButtons();
    void FillShopFilter();
    int CurrentShopRow() const;
    const watch::WatchedShop* ShopAt(int row) const;
    void RestoreLayout();
    void SaveLayout() const;

    MainWindow& main_;
    BackgroundWatch& watch_;
    std::shared_ptr<UiGate> gate_;
    ShopTableModel* shops_ = nullptr;
    AlertTableModel* alerts_ = nullptr;
    QLabel* note_ = nullptr;
    QLabel* progress_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QTableView* shopView_ = nullptr;
    QTableView* alertView_ = nullptr;
    QComboBox* shopFilter_ = nullptr;
    QComboBox* kindFilter_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* edit_ = nullptr;
    QPushButton* pause_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* runNow_ = nullptr;
    QPushButton* login_ = nullptr;
    QSplitter* split_ = nullptr;
    int pending_ = 0;
    bool newestWanted_ = false;  // ShowAlerts before the alerts were read: selected once they are
};

}  // namespace vantrel::gui
