/*
 * Table models for the monitor window. ShopTableModel holds a whole copy of the watched shops,
 * replaced by SetShops, plus the key of the shop whose run is going on. AlertTableModel keeps
 * every alert sorted newest first, with shown_ holding indices into that list for the rows the
 * filter passes. Every visible row is mapped through shown_. Text from the store goes through
 * FromGbk, and times and labels through the AlertTexts helpers.
 */
#include "gui/watch/WatchModels.h"

#include <QColor>
#include <QFont>
#include <algorithm>
#include <set>

#include "gui/ui/GbkText.h"
#include "gui/watch/AlertTexts.h"

namespace vantrel::gui {
namespace {

// Grey for all cells of a paused shop; red for a failed or login-needed outcome.
const QColor kGone(0x80, 0x80, 0x80);
const QColor kFailed(0xD0, 0x21, 0x21);

}  // namespace

// A full reset: views drop their selection and current index.
void ShopTableModel::SetShops(std::vector<watch::WatchedShop> shops) {
    beginResetModel();
    shops_ = std::move(shops);
    endResetModel();
}

// A linear scan that returns the first match.
int ShopTableModel::RowOf(const std::string& shopKey) const {
    for (std::size_t r = 0; r < shops_.size(); ++r) {
        if (shops_[r].shopKey == shopKey) {
            return static_cast<int>(r);
        }
    }
    return -1;
}

// The previously running shop may be on any row, so the whole State column is repainted. With no
// rows there is nothing to repaint and no signal is sent.
void ShopTableModel::SetRunning(const std::string& shopKey) {
    running_ = shopKey;
    if (!shops_.empty()) {
        emit dataChanged(index(0, State), index(rowCount() - 1, State));
    }
}

int ShopTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(shops_.size());
}

int ShopTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ShopTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const watch::WatchedShop& shop = shops_[static_cast<std::size_t>(index.row())];
    // Grey for a paused shop is checked first, so a paused shop's failed outcome is grey, not red.
    if (role == Qt::ForegroundRole) {
        if (!shop.enabled) {
            return kGone;
        }
        if (index.column() == Outcome &&
            (shop.lastResult == watch::RunResult::Failed || shop.lastResult == watch::RunResult::LoginNeeded)) {
            return kFailed;
        }
        return {};
    }
    // The outcome's tooltip shows the full message of the last run.
    if (role == Qt::ToolTipRole && index.column() == Outcome) {
        return FromGbk(shop.lastMessage);
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    switch (index.column()) {
        case Address:
            return FromGbk(shop.shopKey);
        case Schedule:
            return ScheduleLabel(shop.schedule);
        case LastRun:
            // Shows a dash when the shop has never run.
            return shop.lastRunAt ? TimeText(*shop.lastRunAt) : QStringLiteral("—");
        case Outcome:
            return ResultText(shop.lastResult);
        case NextDue:
            // A paused shop has no next run.
            return shop.enabled ? TimeText(shop.nextDue) : QStringLiteral("—");
        case Unseen:
            return shop.unseenAlerts;
        case State:
            // Running takes precedence over watching or paused.
            if (shop.shopKey == running_) {
                return QStringLiteral("运行中");
            }
            return shop.enabled ? QStringLiteral("监控中") : QStringLiteral("已暂停");
        default:
            return {};
    }
}

QVariant ShopTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    // The order of the headers must match the Column enum.
    static const char* const kHeaders[] = {"店铺", "计划", "上次运行", "结果", "下次运行", "未读提醒", "状态"};
    return section >= 0 && section < ColumnCount ? QString::fromUtf8(kHeaders[section]) : QVariant();
}

void AlertTableModel::SetAlerts(std::vector<watch::Alert> alerts) {
    beginResetModel();
    all_ = std::move(alerts);
    // Sorted by time descending, with ties broken by the higher id first. Two alerts at the same
    // time with ids 7 and 9 list 9 first.
    std::stable_sort(all_.begin(), all_.end(), [](const watch::Alert& a, const watch::Alert& b) {
        return a.time != b.time ? a.time > b.time : a.id > b.id;  // newest first
    });
    // Refiltering happens inside the reset, so views see the new rows and the indices together.
    Refilter();
    endResetModel();
}

void AlertTableModel::SetFilter(std::optional<std::string> shopKey, std::optional<watch::AlertKind> kind) {
    beginResetModel();
    shop_ = std::move(shopKey);
    kind_ = kind;
    Refilter();
    endResetModel();
}

// Keeps all_'s sorted order. An unset shop or kind lets every alert through on that test.
void AlertTableModel::Refilter() {
    shown_.clear();
    for (std::size_t a = 0; a < all_.size(); ++a) {
        if ((!shop_ || all_[a].shopKey == *shop_) && (!kind_ || all_[a].kind == *kind_)) {
            shown_.push_back(a);
        }
    }
}

const watch::Alert* AlertTableModel::At(int row) const {
    // The row is mapped through shown_ to its alert in all_.
    return row >= 0 && row < rowCount() ? &all_[shown_[static_cast<std::size_t>(row)]] : nullptr;
}

// Ids not in the table are ignored. No refilter is needed, since the filter does not depend on
// seen. Marked rows can be anywhere, so every shown cell is repainted.
void AlertTableModel::MarkSeen(const std::vector<std::int64_t>& ids) {
    const std::set<std::int64_t> marked(ids.begin(), ids.end());
    for (watch::Alert& alert : all_) {
        if (marked.contains(alert.id)) {
            alert.seen = true;
        }
    }
    if (rowCount() > 0) {
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
    }
}

int AlertTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

int AlertTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant AlertTableModel::data(const QModelIndex& index, int role) const {
    // At is called before the index is checked; an invalid index has row -1, which At turns into
    // nullptr.
    const watch::Alert* alert = At(index.row());
    if (!index.isValid() || alert == nullptr) {
        return {};
    }
    // Unread alerts are bold in every column.
    if (role == Qt::FontRole && !alert->seen) {
        QFont bold;
        bold.setBold(true);
        return bold;
    }
    // The item's tooltip is its link, and the After column's tooltip is its full text.
    if (role == Qt::ToolTipRole && (index.column() == Item || index.column() == After)) {
        return index.column() == Item ? FromGbk(alert->link) : FromGbk(alert->after);
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    switch (index.column()) {
        case Time:
            return TimeText(alert->time);
        case Shop:
            return FromGbk(alert->shopKey);
        case Kind:
            return KindText(alert->kind);
        case Item:
            // An alert without a title shows the item id instead.
            return alert->title.empty() ? FromGbk(alert->itemId) : FromGbk(alert->title);
        case Before:
            return FromGbk(alert->before);
        case After:
            return FromGbk(alert->after);
        case Seen:
            return alert->seen ? QStringLiteral("已读") : QStringLiteral("未读");
        default:
            return {};
    }
}

QVariant AlertTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    // The order of the headers must match the Column enum.
    static const char* const kHeaders[] = {"时间", "店铺", "类型", "宝贝", "之前", "之后", "状态"};
    return section >= 0 && section < ColumnCount ? QString::fromUtf8(kHeaders[section]) : QVariant();
}

}  // namespace vantrel::gui
