// The shop-history window: the shop's recorded runs on the left, newest first; on the right what changed in the
// chosen run against the finished run before it (new items, removed items, and the sale price, 30-day deals,
// favourites, reviews and title of items in both; rises red with ↑, falls green with ↓), with a filter. Double-
// clicking a change shows that item's sale price and 30-day deals over the shop's finished runs. Runs are named
// "第 N 次" in the shop's own count. The tables and the chart share the window's room in splitters whose sizes are
// kept in vantrel.ini with the window's size.
//
// Everything is read from the history file on the program's work threads (a run may hold 10,000 rows); the
// window only shows what comes back, and a window closed meanwhile drops it.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/history/HistoryStore.h"
#include "core/history/RunCompare.h"

class QComboBox;
class QLabel;
class QSplitter;
class QStackedWidget;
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
    // Reads and charts the trend of the item (its id, GBK): the watch list's alerts open it so.
    void ShowItemTrend(const std::string& itemId);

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
    // The shop's name of run id ("第 N 次"; the id itself for a run not in the list).
    QString NameOf(std::int64_t run) const;
    // Makes every column of the run list as wide as its texts and keeps the list that wide.
    void FitRunList();
    void RestoreLayout();
    void SaveLayout() const;

    Executor& work_;
    QString shop_;
    std::shared_ptr<UiGate> gate_;
    QLabel* note_ = nullptr;
    QTableWidget* runList_ = nullptr;
    QComboBox* filter_ = nullptr;
    QTableWidget* changeList_ = nullptr;
    QLabel* trendTitle_ = nullptr;
    QStackedWidget* trendArea_ = nullptr;  // the hint until an item's trend is drawn, then the chart
    QLabel* trendHint_ = nullptr;
    HistoryChart* chart_ = nullptr;
    QSplitter* runSplit_ = nullptr;     // the run list | the changes and the chart
    QSplitter* changeSplit_ = nullptr;  // the changes over the chart
    std::vector<history::RunSummary> runs_;
    std::map<std::int64_t, int> ordinals_;
    std::vector<history::Change> changes_;
    int pending_ = 0;
    std::uint64_t changeRequest_ = 0;
};

// Opens the shop-history window on the main window's "店铺历史" entries (a message when no shop is typed).
void WireShopHistory(MainWindow& window);

}  // namespace vantrel::gui
