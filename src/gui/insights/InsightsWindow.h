// "店铺洞察": one shop's result table as pictures — the delisting and listing times per weekday and hour, the
// sale-price bands, the items that carry the sales, and the trends over the shop's stored runs.
//
// The figures are computed on a thread the window owns (a large table never holds up the window); it is joined
// when the window closes. Each picture and the whole page can be saved as PNG.
#pragma once

#include <QPixmap>
#include <QWidget>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/analysis/ResultTable.h"
#include "core/insights/Figures.h"
#include "core/insights/Trends.h"

class QChartView;
class QLabel;
class QPushButton;
class QScrollArea;

namespace vantrel::gui {

class HeatmapView;

// What the window is opened on.
struct InsightsInput {
    std::string shopAddress;  // GBK, "http://" + host, as the shop history keys it
    std::shared_ptr<const ResultTable> table;
    std::filesystem::path historyFile;  // the shop history to read the trends from; it is never created
};

// What the window shows, computed off the user-interface thread.
struct InsightsResult {
    insights::ShopFigures figures;
    std::vector<insights::TrendPoint> trends;  // the shop's finished stored runs, oldest first
    std::vector<int> trendRuns;                // each trend point's run as the shop counts it ("第 N 次")
    QString historyProblem;                    // why the stored runs could not be read (empty when they could)
};

struct StoredTrends {
    std::vector<insights::TrendPoint> points;
    std::vector<int> ordinals;  // of each point's run among all the shop's runs, as the history window names it
};

// The trend points of the shop's finished stored runs, oldest first. No history file (or no shop) gives none;
// stop is checked between runs. Throws when the file cannot be read.
StoredTrends LoadStoredTrends(const std::filesystem::path& historyFile, const std::string& shopAddress,
                              const std::atomic<bool>& stop);

class InsightsWindow : public QWidget {
    Q_OBJECT
public:
    // Runs on the window's thread; stop is set when the window closes.
    using Compute = std::function<InsightsResult(const InsightsInput& input, const std::atomic<bool>& stop)>;
    static InsightsResult ComputeInsights(const InsightsInput& input, const std::atomic<bool>& stop);

    explicit InsightsWindow(InsightsInput input, QWidget* parent = nullptr, Compute compute = ComputeInsights);
    ~InsightsWindow() override;

    // The figures, once computed (none before).
    const InsightsResult* Result() const { return result_ ? &*result_ : nullptr; }
    const InsightsInput& Input() const { return input_; }

    HeatmapView* DelistHeatmap() const { return delist_; }
    HeatmapView* ListedHeatmap() const { return listed_; }
    QChartView* PriceChart() const { return prices_; }
    QChartView* TopItemsChart() const { return topItems_; }
    QChartView* TrendChart() const { return trends_; }
    QLabel* TrendNote() const { return trendNote_; }
    QWidget* Page() const { return page_; }

    // Asks for a PNG file name (the save-file dialog) and writes picture there; a failure shows a message.
    // Returns the path written, empty when cancelled or failed.
    QString SavePicture(QWidget* picture, const QString& name);
    // What SavePicture writes of picture: the page without its buttons (they belong to the window, not to the
    // picture).
    QPixmap Picture(QWidget* picture) const;
    // The line shown instead of a heatmap that has no item to place (none while the map is drawn).
    QLabel* DelistNote() const { return delistNote_; }
    QLabel* ListedNote() const { return listedNote_; }

signals:
    // The figures have been computed and shown.
    void figuresShown();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildPage();
    QWidget* Section(QWidget* picture, QLabel* figures, const QString& name, QLabel* note = nullptr);
    // Shows map in view, or only note's line when it places no item.
    void ShowHeatmap(HeatmapView* view, QLabel* figures, QLabel* note, const insights::Heatmap& map,
                     const QString& name);
    void Show(InsightsResult result);
    void Join();

    InsightsInput input_;
    std::optional<InsightsResult> result_;
    std::atomic<bool> stop_{false};
    std::thread thread_;

    QScrollArea* scroll_ = nullptr;
    QWidget* page_ = nullptr;
    QLabel* summary_ = nullptr;
    HeatmapView* delist_ = nullptr;
    HeatmapView* listed_ = nullptr;
    QLabel* delistFigures_ = nullptr;
    QLabel* listedFigures_ = nullptr;
    QLabel* delistNote_ = nullptr;
    QLabel* listedNote_ = nullptr;
    QChartView* prices_ = nullptr;
    QLabel* priceFigures_ = nullptr;
    QChartView* topItems_ = nullptr;
    QLabel* salesFigures_ = nullptr;
    QChartView* trends_ = nullptr;
    QLabel* trendNote_ = nullptr;
};

// The result list's "店铺洞察": opens the window (deleted when closed) on a copy of table, for the shop of the
// address (GBK, as typed), with the trends from the data folder's shop history. An empty table shows
// "暂无数据可分析！" instead and gives nullptr.
InsightsWindow* OpenShopInsights(QWidget* parent, const ResultTable& table, const std::string& shopAddressGbk);

}  // namespace vantrel::gui
