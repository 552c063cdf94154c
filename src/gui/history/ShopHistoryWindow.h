// The shop-history window: the shop's recorded runs on the left, newest first; on the right what changed in the
// chosen run against the finished run before it (new items, removed items, and the sale price, 30-day deals,
// favourites, reviews and title of items in both; rises red with ↑, falls green with ↓), with a filter. Double-
// clicking a change shows that item's sale price and 30-day deals over the shop's finished runs.
//
// Everything is read from the history file on the program's work threads (a run may hold 10,000 rows); the
// window only shows what comes back, and a window closed meanwhile drops it.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/history/HistoryStore.h"
#include "core/history/RunCompare.h"

class QComboBox;
class QLabel;
class QTableWidget;

namespace vantrel::gui {

class Executor;
class HistoryChart;
class MainWindow;
class UiGate;

class ShopHistoryWindow final : public QWidget {
    Q_OBJECT
public:
    // shopAddress: "http://" + host, as the history keys the shop.
    ShopHistoryWindow(Executor& work, QString shopAddress, QWidget* parent = nullptr);
    ~ShopHistoryWindow() override;

    const QString& Shop() const { return shop_; }
    // Whether a read is under way.
    bool Loading() const { return pending_ > 0; }

    // The filter's entries, in order: 全部, 新宝贝, 已下架, 有变化.
    enum class Filter { All, Added, Removed, Changed };
    void SetFilter(Filter filter);

    // Shows the changes of the run in row `row` of the run list (reads them).
    void ShowRun(int row);
    // Reads and charts the trend of the item of row `row` of the change list.
    void ShowTrend(int row);

    const std::vector<history::RunSummary>& Runs() const { return runs_; }
    const std::vector<history::Change>& Changes() const { return changes_; }

signals:
    // A read has been shown (runs, changes or a trend).
    void loaded();

private:
    void LoadRuns();
    void ShowRuns(std::vector<history::RunSummary> runs, const QString& problem);
    void ShowChanges(std::vector<history::Change> changes, const QString& note);
    void ShowTrendPoints(const QString& itemId, const std::vector<history::TrendPoint>& points);
    // Runs read(store) on a work thread and show(result) back here; a missing or unreadable file shows its
    // message instead.
    template <typename Read, typename Show>
    void Load(Read read, Show show);
    void ApplyFilter();

    Executor& work_;
    QString shop_;
    std::shared_ptr<UiGate> gate_;
    QLabel* note_ = nullptr;
    QTableWidget* runList_ = nullptr;
    QComboBox* filter_ = nullptr;
    QTableWidget* changeList_ = nullptr;
    QLabel* trendTitle_ = nullptr;
    HistoryChart* chart_ = nullptr;
    std::vector<history::RunSummary> runs_;
    std::vector<history::Change> changes_;
    int pending_ = 0;
    std::uint64_t changeRequest_ = 0;
};

// Opens the shop-history window on the main window's "店铺历史" entries (a message when no shop is typed).
void WireShopHistory(MainWindow& window);

}  // namespace vantrel::gui
