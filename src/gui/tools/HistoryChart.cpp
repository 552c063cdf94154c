/*
 * Draws a price and 30-day sales history. SetRows builds a series with tools::HistoryChartSeries
 * and fills a price line, a sales line and one lowest-price marker. All three share one x axis,
 * with price on a left axis and sales on a right axis. The x axis shows dates when the series is
 * flagged as all dated, and serial numbers otherwise. Each SetRows builds a new QChart and deletes
 * the one it replaces, so the stored series pointers belong to the chart on screen.
 */
#include "gui/tools/HistoryChart.h"

#include <QChart>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QPen>
#include <QScatterSeries>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <utility>

namespace vantrel::gui {
namespace {

// Dated points use local midnight of their day, in milliseconds since the epoch. p.date is read
// only when dated is true.
double PointX(const tools::HistoryPoint& p, bool dated) {
    if (dated) {
        return static_cast<double>(QDate(p.date->year, p.date->month, p.date->day).startOfDay().toMSecsSinceEpoch());
    }
    return p.serial;
}

// An axis range with a little room above and below, never empty.
void FitRange(QValueAxis* axis, double lo, double hi) {
    // A flat or empty range is widened. Example: lo = hi = 5 gives lo 0 and hi 5, then a pad of
    // 0.4 and a range of 0 to 5.4 before nice numbers. The lower bound never goes below 0.
    if (!(hi > lo)) {
        lo = std::min(lo, 0.0);
        hi = std::max(hi, lo + 1.0);
    }
    const double pad = (hi - lo) * 0.08;
    axis->setRange(std::max(0.0, lo - pad), hi + pad);
    axis->applyNiceNumbers();
}

// The lowest and highest of the values one series shows ({0, 0} for none).
struct Span {
    double lo = 0;
    double hi = 0;
    bool empty = true;
    // The first value sets both ends. A span that receives no values keeps empty true and lo = hi
    // = 0.
    void Take(double v) {
        lo = empty ? v : std::min(lo, v);
        hi = empty ? v : std::max(hi, v);
        empty = false;
    }
};

QLineSeries* NewLine(QChart* chart, const QString& name, const QColor& colour) {
    auto* line = new QLineSeries(chart);
    line->setName(name);
    line->setPen(QPen(colour, 2));
    return line;
}

QScatterSeries* NewLowestMark(QChart* chart) {
    auto* mark = new QScatterSeries(chart);
    mark->setName(QStringLiteral("最低价"));
    mark->setMarkerSize(11);
    mark->setColor(QColor(0x1E, 0x9E, 0x4A));
    mark->setPointLabelsVisible(true);
    mark->setPointLabelsFormat(QStringLiteral("最低 @yPoint 元"));
    mark->setPointLabelsClipping(false);
    return mark;
}

// Dates from the first to the last point, ticks on whole days, at most 8: the range ends on a whole number of
// steps of whole days.
QAbstractAxis* NewDateAxis(QChart* chart, double firstMs, double lastMs) {
    constexpr double kDayMs = 86400000.0;
    auto* axis = new QDateTimeAxis(chart);
    axis->setFormat(QStringLiteral("MM-dd"));
    axis->setTitleText(QStringLiteral("日期"));
    // Example: 20 days between first and last point gives a step of (20+6)/7 = 3 days and 7 steps.
    // The axis then ends 21 days after the first point, with 8 ticks.
    const auto days = std::max<long long>(1, std::llround((lastMs - firstMs) / kDayMs));
    const long long step = (days + 6) / 7;
    const long long steps = (days + step - 1) / step;
    const double hi = firstMs + static_cast<double>(steps * step) * kDayMs;
    axis->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(firstMs)),
                   QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(hi)));
    axis->setTickCount(static_cast<int>(steps) + 1);
    return axis;
}

// Serial numbers 1..count when the rows carry no dates.
QAbstractAxis* NewSerialAxis(QChart* chart, int count) {
    auto* axis = new QValueAxis(chart);
    axis->setTitleText(QStringLiteral("序号"));
    axis->setLabelFormat(QStringLiteral("%d"));
    const int n = std::max<int>(1, count);
    // With one point or none, the range is 0 to 2 so the point sits mid-axis. Otherwise it is 1 to
    // count, with 2 to 6 ticks.
    axis->setRange(n > 1 ? 1 : 0, n > 1 ? n : 2);
    axis->setTickCount(std::clamp(n, 2, 6));
    return axis;
}

QValueAxis* NewValueAxis(QChart* chart, const QString& title, const QString& labelFormat, const Span& span) {
    auto* axis = new QValueAxis(chart);
    axis->setTitleText(title);
    axis->setLabelFormat(labelFormat);
    FitRange(axis, span.lo, span.hi);
    return axis;
}

// The chart's three series.
struct Lines {
    QLineSeries* price;
    QLineSeries* sales;
    QScatterSeries* lowest;
};

std::pair<Span, Span> FillSeries(const tools::HistorySeries& series, bool dated, const Lines& lines) {
    // Points in the order of their x values: the service may send its days in any order.
    std::vector<std::size_t> order(series.points.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    // A stable sort keeps points with equal x in the order they were received.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return PointX(series.points[a], dated) < PointX(series.points[b], dated);
    });
    Span priceSpan;
    Span salesSpan;
    for (std::size_t i : order) {
        const tools::HistoryPoint& p = series.points[i];
        const double x = PointX(p, dated);
        lines.price->append(x, p.price);
        lines.sales->append(x, p.sales);
        priceSpan.Take(p.price);
        salesSpan.Take(p.sales);
    }
    // lowest is an index into series.points, negative when there is none. The marker takes that
    // point's own x, so it sits on the sorted price line.
    if (series.lowest >= 0) {
        const tools::HistoryPoint& p = series.points[static_cast<std::size_t>(series.lowest)];
        lines.lowest->append(PointX(p, dated), p.price);
    }
    return {priceSpan, salesSpan};
}

void AddAxes(QChart* chart, bool dated, const Lines& lines, const Span& priceSpan, const Span& salesSpan) {
    // After FillSeries has sorted the points, the first and last points of the price line are the
    // earliest and latest days.
    QAbstractAxis* xAxis =
        dated ? NewDateAxis(chart, lines.price->at(0).x(), lines.price->at(lines.price->count() - 1).x())
              : NewSerialAxis(chart, lines.price->count());
    QValueAxis* priceAxis = NewValueAxis(chart, QStringLiteral("价格（元）"), QStringLiteral("%.2f"), priceSpan);
    QValueAxis* salesAxis = NewValueAxis(chart, QStringLiteral("30天内销量"), QStringLiteral("%d"), salesSpan);
    chart->addAxis(xAxis, Qt::AlignBottom);
    chart->addAxis(priceAxis, Qt::AlignLeft);
    chart->addAxis(salesAxis, Qt::AlignRight);
    // The lowest marker shares the price axis so it lines up with the price line. Only the sales
    // line uses the right-hand axis.
    lines.price->attachAxis(xAxis);
    lines.price->attachAxis(priceAxis);
    lines.lowest->attachAxis(xAxis);
    lines.lowest->attachAxis(priceAxis);
    lines.sales->attachAxis(xAxis);
    lines.sales->attachAxis(salesAxis);
}

}  // namespace

HistoryChart::HistoryChart(QWidget* parent) : QChartView(parent) {
    setRenderHint(QPainter::Antialiasing);
    SetRows({});
}

void HistoryChart::SetRows(const std::vector<tools::HistoryRow>& rows) {
    const tools::HistorySeries series = tools::HistoryChartSeries(rows);
    dateAxis_ = series.allDated;

    auto* chart = new QChart();
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->setTitle(QStringLiteral("价格与30天内销量走势"));
    chart->legend()->setAlignment(Qt::AlignBottom);
    price_ = NewLine(chart, QStringLiteral("价格（元）"), QColor(0xD9, 0x3A, 0x2B));
    sales_ = NewLine(chart, QStringLiteral("30天内销量"), QColor(0x2B, 0x6C, 0xD9));
    lowest_ = NewLowestMark(chart);

    const Lines lines{price_, sales_, lowest_};
    const auto [priceSpan, salesSpan] = FillSeries(series, dateAxis_, lines);
    chart->addSeries(price_);
    chart->addSeries(sales_);
    chart->addSeries(lowest_);
    AddAxes(chart, dateAxis_, lines, priceSpan, salesSpan);

    // The old chart is deleted only after the view has switched to the new one. Its series and
    // axes go with it.
    QChart* old = this->chart();
    setChart(chart);
    delete old;
}

}  // namespace vantrel::gui
