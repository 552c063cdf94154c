// The insights window's charts (Qt Charts) and its number texts, written as the result table writes them.
#pragma once

#include <QString>
#include <vector>

#include "core/analysis/ResultTable.h"
#include "core/insights/Figures.h"
#include "core/insights/Trends.h"

class QChart;

namespace vantrel::gui {

// Top items drawn in the sales chart.
inline constexpr int kTopItemsCharted = 10;

// A price as the table shows it: "12.50" (half a cent up).
QString PriceText(double yuan);
// A share as a seller reads it: "12.5%".
QString ShareText(double share);

// Each builds a new chart (animations off, Chinese titles) that the caller hands to a view.
QChart* PriceBandsChart(const insights::PricePicture& prices);
QChart* TopItemsChart(const ResultTable& table, const insights::SalesConcentration& sales);
// Items, median sale price and 30-day deals per stored run; points must not be empty. runs: each point's run as
// the shop counts it ("第 N 次"; the point's place when missing).
QChart* TrendsChart(const std::vector<insights::TrendPoint>& points, const std::vector<int>& runs);

}  // namespace vantrel::gui
