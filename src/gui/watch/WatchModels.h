// The monitor window's tables: the watched shops and their alerts.
#pragma once

#include <QAbstractTableModel>
#include <optional>
#include <string>
#include <vector>

#include "core/watch/WatchTypes.h"

namespace vantrel::gui {

class ShopTableModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Address, Schedule, LastRun, Outcome, NextDue, Unseen, State, ColumnCount };

    using QAbstractTableModel::QAbstractTableModel;
    void SetShops(std::vector<watch::WatchedShop> shops);
    const std::vector<watch::WatchedShop>& Shops() const { return shops_; }
    // The row of the shop, -1 when it is not in the list.
    int RowOf(const std::string& shopKey) const;
    // The shop whose background run goes on now ("" when none): its state reads "运行中".
    void SetRunning(const std::string& shopKey);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<watch::WatchedShop> shops_;
    std::string running_;
};

// All alerts read (newest first); the rows shown are those the filter lets through.
class AlertTableModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Time, Shop, Kind, Item, Before, After, Seen, ColumnCount };

    using QAbstractTableModel::QAbstractTableModel;
    void SetAlerts(std::vector<watch::Alert> alerts);
    void SetFilter(std::optional<std::string> shopKey, std::optional<watch::AlertKind> kind);
    // The alert shown in row (nullptr out of range).
    const watch::Alert* At(int row) const;
    // Marks the alerts as seen in the table (after the store did).
    void MarkSeen(const std::vector<std::int64_t>& ids);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    void Refilter();

    std::vector<watch::Alert> all_;
    std::vector<std::size_t> shown_;
    std::optional<std::string> shop_;
    std::optional<watch::AlertKind> kind_;
};

}  // namespace vantrel::gui
