/*
 * Builds the insights window's Qt Charts from computed figures, and formats prices and shares as
 * text. Each builder starts from NewChart's common styling, fills a bar or line series, and
 * attaches a category axis and one or more value axes made by CountAxis, which leaves 10% headroom
 * above the largest value. The caller takes the returned chart. TrendsChart draws three lines over
 * one category axis of runs, each line on its own value axis.
 */
#include "gui/insights/InsightsCharts.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QDateTime>
#include <QHorizontalBarSeries>
#include <QLineSeries>
#include <QPen>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

#include "gui/history/RunOrdinals.h"
#include "gui/ui/GbkText.h"

namespace vantrel::gui {
namespace {

constexpr int kTitleChars = 20;  // of an item title on the sales chart's axis

// Common style: a bold title, no animation, square corners, narrow margins and the legend at the
// bottom.
QChart* NewChart(const QString& title) {
    auto* chart = new QChart;
    chart->setTitle(title);
    QFont font = chart->titleFont();
    font.setBold(true);
    chart->setTitleFont(font);
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->setBackgroundRoundness(0);
    chart->setMargins(QMargins(4, 4, 4, 4));
    chart->legend()->setAlignment(Qt::AlignBottom);
    return chart;
}

// A count axis from 0 with whole-number ticks.
QValueAxis* CountAxis(const QString& title, double highest) {
    // The top of the range is 110% of highest, and never below 1, so a series of zeros still has a
    // range. applyNiceNumbers may widen it to round ticks. Example: highest 42 asks for 46.2,
    // which is then rounded to nice ticks.
    auto* axis = new QValueAxis;
    axis->setTitleText(title);
    axis->setRange(0, std::max(1.0, highest * 1.1));
    axis->applyNiceNumbers();
    axis->setLabelFormat(QStringLiteral("%d"));
    return axis;
}

QString Shortened(const QString& text) {
    // Example: a 25-character title keeps its first 19 characters plus "…", 20 in all; titles of
    // 20 or fewer are left whole.
    return text.size() <= kTitleChars ? text : text.left(kTitleChars - 1) + QStringLiteral("…");
}

QLineSeries* Line(QChart* chart, const QString& name, const QColor& colour) {
    // The series is parented to the chart and added to it, and the caller attaches its axes.
    auto* line = new QLineSeries(chart);
    line->setName(name);
    line->setPen(QPen(colour, 2));
    line->setPointsVisible(true);
    chart->addSeries(line);
    return line;
}

}  // namespace

QString PriceText(double yuan) {
    // The nudge absorbs the binary error of decimal prices (22.495 is stored as 22.49499...).
    return QString::number(std::floor(yuan * 100 + 0.5 + 1e-6) / 100, 'f', 2);
}

QString ShareText(double share) {
    // Example: 0.125 becomes "12.5%".
    return QString::number(share * 100, 'f', 1) + QLatin1Char('%');
}

QChart* PriceBandsChart(const insights::PricePicture& prices) {
    // One bar per price band, labelled "low–high"; most tracks the tallest bar, which sets the
    // count axis.
    QChart* chart = NewChart(QStringLiteral("价格分布（售价，每档 %1 元）").arg(prices.step));
    auto* set = new QBarSet(QStringLiteral("商品数"));
    set->setColor(QColor(0x2F, 0x7E, 0xD8));
    QStringList bands;
    int most = 0;
    for (const insights::PriceBand& band : prices.bands) {
        set->append(band.count);
        bands << QStringLiteral("%1–%2").arg(band.low).arg(band.high);
        most = std::max(most, band.count);
    }
    auto* series = new QBarSeries(chart);
    series->append(set);
    series->setLabelsVisible(true);
    series->setLabelsPosition(QAbstractBarSeries::LabelsOutsideEnd);
    chart->addSeries(series);
    auto* x = new QBarCategoryAxis;
    x->append(bands);
    x->setTitleText(QStringLiteral("售价（元）"));
    chart->addAxis(x, Qt::AlignBottom);
    series->attachAxis(x);
    QValueAxis* y = CountAxis(QStringLiteral("商品数（件）"), most);
    chart->addAxis(y, Qt::AlignLeft);
    series->attachAxis(y);
    chart->legend()->hide();
    return chart;
}

QChart* TopItemsChart(const ResultTable& table, const insights::SalesConcentration& sales) {
    // At most kTopItemsCharted items are shown, fewer when the ranking is shorter, and the title
    // states the number actually shown.
    const int shown = std::min(kTopItemsCharted, static_cast<int>(sales.ranking.size()));
    QChart* chart = NewChart(QStringLiteral("成交最多的 %1 件商品（30天成交）").arg(shown));
    auto* set = new QBarSet(QStringLiteral("30天成交"));
    set->setColor(QColor(0xE0, 0x6C, 0x1F));
    QStringList names;
    std::int64_t most = 0;
    // The horizontal chart draws its first category at the bottom: the best item goes last.
    for (int i = shown - 1; i >= 0; --i) {
        const insights::RankedItem& item = sales.ranking[static_cast<std::size_t>(i)];
        set->append(static_cast<qreal>(item.deals));
        // The label carries the rank i + 1, so item 1 stays number 1 even though it is appended
        // last.
        names << QStringLiteral("%1. %2").arg(i + 1).arg(Shortened(FromGbk(table.Cell(item.row, kTitle))));
        most = std::max(most, item.deals);
    }
    auto* series = new QHorizontalBarSeries(chart);
    series->append(set);
    series->setLabelsVisible(true);
    series->setLabelsPosition(QAbstractBarSeries::LabelsOutsideEnd);
    // A high precision keeps large deal counts from being shortened in the bar labels.
    series->setLabelsPrecision(12);
    chart->addSeries(series);
    auto* y = new QBarCategoryAxis;
    y->append(names);
    y->setTruncateLabels(false);  // the titles are short already; Qt would cut them down to an ellipsis
    chart->addAxis(y, Qt::AlignLeft);
    series->attachAxis(y);
    QValueAxis* x = CountAxis(QStringLiteral("30天成交"), static_cast<double>(most));
    chart->addAxis(x, Qt::AlignBottom);
    series->attachAxis(x);
    chart->legend()->hide();
    return chart;
}

// The x value is each point's index and the category axis names it. A point without a median is
// left out of the price line, which then joins its neighbours.
QChart* TrendsChart(const std::vector<insights::TrendPoint>& points, const std::vector<int>& runs) {
    QChart* chart = NewChart(QStringLiteral("趋势（已保存的 %1 次分析）").arg(points.size()));
    QLineSeries* items = Line(chart, QStringLiteral("商品数（件）"), QColor(0x2F, 0x7E, 0xD8));
    QLineSeries* deals = Line(chart, QStringLiteral("30天成交合计"), QColor(0xE0, 0x6C, 0x1F));
    QLineSeries* median = Line(chart, QStringLiteral("中位售价（元）"), QColor(0x1E, 0x9E, 0x4A));
    QStringList categories;
    double mostItems = 0;
    double mostDeals = 0;
    double highestMedian = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const insights::TrendPoint& p = points[i];
        const auto x = static_cast<qreal>(i);
        items->append(x, p.items);
        deals->append(x, static_cast<qreal>(p.totalDeals));
        if (p.medianSalePrice) {
            median->append(x, *p.medianSalePrice);
            highestMedian = std::max(highestMedian, *p.medianSalePrice);
        }
        mostItems = std::max<double>(mostItems, p.items);
        mostDeals = std::max<double>(mostDeals, static_cast<double>(p.totalDeals));
        // The run's number keeps the categories apart (two runs may start in the same minute).
        const int run = i < runs.size() ? runs[i] : static_cast<int>(i) + 1;
        categories << QStringLiteral("%1（%2）")
                          .arg(RunName(run))
                          .arg(QDateTime::fromSecsSinceEpoch(p.startedAt).toString(QStringLiteral("MM-dd hh:mm")));
    }
    auto* x = new QBarCategoryAxis;
    x->append(categories);
    chart->addAxis(x, Qt::AlignBottom);
    QValueAxis* itemAxis = CountAxis(QStringLiteral("商品数（件）"), mostItems);
    chart->addAxis(itemAxis, Qt::AlignLeft);
    QValueAxis* dealAxis = CountAxis(QStringLiteral("30天成交"), mostDeals);
    chart->addAxis(dealAxis, Qt::AlignRight);
    // Prices get their own axis rather than CountAxis, because they need no whole-number label
    // format.
    auto* priceAxis = new QValueAxis;
    priceAxis->setTitleText(QStringLiteral("中位售价（元）"));
    priceAxis->setRange(0, std::max(1.0, highestMedian * 1.1));
    priceAxis->applyNiceNumbers();
    chart->addAxis(priceAxis, Qt::AlignRight);
    // All three lines share the run axis, but each line gets its own value axis below.
    for (QLineSeries* line : {items, deals, median}) {
        line->attachAxis(x);
    }
    items->attachAxis(itemAxis);
    deals->attachAxis(dealAxis);
    median->attachAxis(priceAxis);
    return chart;
}

}  // namespace vantrel::gui
