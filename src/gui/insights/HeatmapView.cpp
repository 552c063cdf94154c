/*
 * Paints a weekday-by-hour grid of counts from an insights heatmap, with the title and hour labels
 * above it, weekday labels on its left and a colour legend below it. GridArea cuts fixed margins
 * off the widget, CellRect turns a cell into a rectangle snapped to device pixels, and CellAt maps
 * a mouse position back to a cell, so painting and tooltips share one geometry. SetHeatmap stores
 * the counts and the shared result table that tooltips read item titles from, then asks for a
 * repaint. Fills ramp from kFew to kMost by each count's share of the busiest cell's count, and
 * empty cells take kEmpty.
 */
#include "gui/insights/HeatmapView.h"

#include <QEvent>
#include <QHelpEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "gui/ui/GbkText.h"

namespace vantrel::gui {
namespace {

using insights::kHours;
using insights::kWeekdays;

// Indexed by weekday with Monday first; both the row labels and the tooltips read it.
const std::array<QString, kWeekdays> kDayNames = {
    QStringLiteral("周一"), QStringLiteral("周二"), QStringLiteral("周三"), QStringLiteral("周四"),
    QStringLiteral("周五"), QStringLiteral("周六"), QStringLiteral("周日")};

// Room around the grid: the title and hour labels above, the weekday labels left, the legend below.
constexpr qreal kLeft = 40;
constexpr qreal kTop = 46;
constexpr qreal kRight = 8;
constexpr qreal kBottom = 30;
// Side of one cell in the size hints: the minimum width allows kMinCell per hour, and the
// preferred size allows kPreferredCell per hour and per weekday.
constexpr int kMinCell = 14;
constexpr int kPreferredCell = 30;

// kEmpty fills cells holding nothing; per CellColour, a one-item cell takes kFew and the busiest
// cell takes kMost.
const QColor kEmpty(0xF2, 0xF2, 0xF2);
const QColor kFew(0xFF, 0xE3, 0xC2);
const QColor kMost(0xB7, 0x2A, 0x12);

// A logical coordinate moved to the nearest whole device pixel.
qreal Snap(qreal v, qreal dpr) {
    // Example: v 10.3 at dpr 1.5 is 15.45 device pixels, which rounds to 15, giving 10.0 logical.
    return std::round(v * dpr) / dpr;
}

// Callers keep the indexes in range: CellAt clamps them and the paint loops are bounded by
// kWeekdays and kHours.
int Count(const insights::Heatmap& map, int weekday, int hour) {
    return map.counts[static_cast<std::size_t>(weekday)][static_cast<std::size_t>(hour)];
}

}  // namespace

HeatmapView::HeatmapView(const QString& title, QWidget* parent) : QWidget(parent), title_(title) {
    setMouseTracking(true);
    // The height stays at the preferred one from sizeHint, and only the width grows, which widens
    // the cells.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The table is held shared, so the rows that tooltips name stay readable for as long as this view
// holds it.
void HeatmapView::SetHeatmap(const insights::Heatmap& map, std::shared_ptr<const ResultTable> table) {
    map_ = map;
    table_ = std::move(table);
    update();
}

QSize HeatmapView::sizeHint() const {
    return {static_cast<int>(kLeft + kRight) + kHours * kPreferredCell,
            static_cast<int>(kTop + kBottom) + kWeekdays * kPreferredCell};
}

QSize HeatmapView::minimumSizeHint() const {
    return {static_cast<int>(kLeft + kRight) + kHours * kMinCell, sizeHint().height()};
}

// Each side is clamped at zero, so a widget smaller than its margins has an empty grid, which
// CellAt treats as no cell at all.
QRectF HeatmapView::GridArea() const {
    return QRectF(kLeft, kTop, std::max(0.0, width() - kLeft - kRight), std::max(0.0, height() - kTop - kBottom));
}

// Each edge is computed from the grid and snapped on its own, so neighbouring cells meet on the
// same snapped edge. The gap is then taken from the right and the bottom. Example at dpr 1 with w
// 30, hour 2 and grid left 40: x0 is 100 and x1 is 130, so the width is 29. At dpr 1.5 the gap is
// 2 / 1.5 logical, which is two device pixels.
QRectF HeatmapView::CellRect(Cell cell, qreal dpr) const {
    const QRectF grid = GridArea();
    const qreal w = grid.width() / kHours;
    const qreal h = grid.height() / kWeekdays;
    const qreal x0 = Snap(grid.left() + cell.hour * w, dpr);
    const qreal x1 = Snap(grid.left() + (cell.hour + 1) * w, dpr);
    const qreal y0 = Snap(grid.top() + cell.weekday * h, dpr);
    const qreal y1 = Snap(grid.top() + (cell.weekday + 1) * h, dpr);
    // One whole device pixel (at least) of background between neighbours.
    const qreal gap = std::max<qreal>(1, std::round(dpr)) / dpr;
    return QRectF(x0, y0, std::max<qreal>(0, x1 - x0 - gap), std::max<qreal>(0, y1 - y0 - gap));
}

std::optional<HeatmapView::Cell> HeatmapView::CellAt(const QPointF& pos) const {
    const QRectF grid = GridArea();
    if (grid.isEmpty() || !grid.contains(pos)) {
        return std::nullopt;
    }
    // Truncation picks the column. A point exactly on the right edge yields kHours, which the
    // clamp pulls back to the last column. The proportions are not snapped, so a point inside a
    // gap counts as the cell on its left or above it.
    const int hour = std::clamp(static_cast<int>((pos.x() - grid.left()) * kHours / grid.width()), 0, kHours - 1);
    const int day = std::clamp(static_cast<int>((pos.y() - grid.top()) * kWeekdays / grid.height()), 0, kWeekdays - 1);
    return Cell{day, hour};
}

// Example: with busiest 5, a count of 3 gives t = 2 / 4 = 0.5, so each channel lies halfway
// between kFew and kMost. With busiest 1, t is 1, so a lone item shows the darkest fill.
QColor HeatmapView::CellColour(int count, int busiest) {
    if (count <= 0 || busiest <= 0) {
        return kEmpty;
    }
    // The fewest items still stand clearly apart from an empty cell; the busiest cell is the darkest.
    const double t = busiest == 1 ? 1.0 : static_cast<double>(count - 1) / (busiest - 1);
    const auto mix = [t](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * t)); };
    return QColor(mix(kFew.red(), kMost.red()), mix(kFew.green(), kMost.green()), mix(kFew.blue(), kMost.blue()));
}

// The tip reads "weekday hh:00–hh:59：n 件". It then names up to kItemsInTip of the cell's rows by
// their kTitle column and counts the rest. Example: 8 rows name 5 titles and end with "……还有 3 件".
// Without a table no titles are named, but the remainder line still appears.
QString HeatmapView::ToolTipAt(const QPointF& pos) const {
    const std::optional<Cell> cell = CellAt(pos);
    if (!cell) {
        return {};
    }
    const int count = Count(map_, cell->weekday, cell->hour);
    QString tip = QStringLiteral("%1 %2:00–%2:59：%3 件")
                      .arg(kDayNames[static_cast<std::size_t>(cell->weekday)])
                      .arg(cell->hour, 2, 10, QLatin1Char('0'))
                      .arg(count);
    const auto& rows = map_.rows[static_cast<std::size_t>(cell->weekday)][static_cast<std::size_t>(cell->hour)];
    const int named = std::min<int>(kItemsInTip, static_cast<int>(rows.size()));
    for (int i = 0; i < named && table_; ++i) {
        tip += QStringLiteral("\n· ") + FromGbk(table_->Cell(rows[static_cast<std::size_t>(i)], kTitle));
    }
    if (static_cast<int>(rows.size()) > named) {
        tip += QStringLiteral("\n……还有 %1 件").arg(static_cast<int>(rows.size()) - named);
    }
    return tip;
}

// Returning true in both branches keeps QWidget's own tooltip handling out. An empty tip hides any
// tooltip still shown from another cell.
bool HeatmapView::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString tip = ToolTipAt(help->pos());
        if (tip.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), tip, this);
        }
        return true;
    }
    return QWidget::event(event);
}

void HeatmapView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The scale to device pixels: a widget rendered into a picture of another ratio paints through its own device.
    const qreal dpr = painter.deviceTransform().m11() > 0 ? painter.deviceTransform().m11() : 1.0;
    // Antialiasing stays off so the snapped rectangles keep hard edges, while text is still
    // smoothed.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.fillRect(rect(), Qt::white);

    QFont titleFont = font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.15);
    painter.setFont(titleFont);
    painter.setPen(QColor(0x33, 0x33, 0x33));
    // The title takes the top strip of the kTop margin; the hour labels sit in the 20 pixels just
    // above the grid.
    painter.drawText(QRectF(kLeft, 2, width() - kLeft - kRight, 22), Qt::AlignLeft | Qt::AlignVCenter, title_);

    QFont small = font();
    small.setPointSizeF(std::max(6.0, font().pointSizeF() * 0.85));
    painter.setFont(small);
    const QRectF grid = GridArea();
    const qreal cellW = grid.width() / kHours;
    // Hour labels thin out as the cells narrow: every hour from 20 pixels wide, every third from
    // 10, otherwise every sixth. Example: with cells 15 wide, labels appear at 00, 03, 06 and so
    // on.
    const int labelEvery = cellW >= 20 ? 1 : (cellW >= 10 ? 3 : 6);
    painter.setPen(QColor(0x55, 0x55, 0x55));
    for (int h = 0; h < kHours; h += labelEvery) {
        // The label is centred over the snapped column actually painted, not over the raw grid
        // fraction.
        const QRectF cell = CellRect({0, h}, dpr);
        painter.drawText(QRectF(cell.left(), kTop - 20, cell.width(), 18), Qt::AlignCenter,
                         QStringLiteral("%1").arg(h, 2, 10, QLatin1Char('0')));
    }
    for (int d = 0; d < kWeekdays; ++d) {
        const QRectF cell = CellRect({d, 0}, dpr);
        painter.drawText(QRectF(0, cell.top(), kLeft - 6, cell.height()), Qt::AlignRight | Qt::AlignVCenter,
                         kDayNames[static_cast<std::size_t>(d)]);
    }

    const int busiest = map_.Busiest();
    // Numbers are drawn only in cells at least 18 pixels wide; dark fills (lightness under 140)
    // get white text.
    const bool numbers = cellW >= 18;
    for (int d = 0; d < kWeekdays; ++d) {
        for (int h = 0; h < kHours; ++h) {
            const int n = Count(map_, d, h);
            const QRectF cell = CellRect({d, h}, dpr);
            const QColor fill = CellColour(n, busiest);
            painter.fillRect(cell, fill);
            if (numbers && n > 0) {
                painter.setPen(fill.lightness() < 140 ? Qt::white : QColor(0x33, 0x33, 0x33));
                painter.drawText(cell, Qt::AlignCenter, QString::number(n));
            }
        }
    }

    // Legend: the ramp from few to most, and what the grid leaves out.
    const qreal y = Snap(grid.bottom() + 8, dpr);
    painter.setPen(QColor(0x55, 0x55, 0x55));
    painter.drawText(QRectF(kLeft, y, 20, 16), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("少"));
    constexpr int kSteps = 8;
    for (int i = 0; i < kSteps; ++i) {
        const QRectF swatch(Snap(kLeft + 20 + i * 14, dpr), Snap(y + 2, dpr), 12, 12);
        // Swatch i shows count 1 + i·(busiest − 1) / 7 in integer division, so the ramp runs from
        // 1 to busiest. Example: busiest 15 gives 1, 3, 5, …, 15. The max calls keep both
        // arguments valid when the map is empty.
        painter.fillRect(swatch, CellColour(1 + i * std::max(0, busiest - 1) / (kSteps - 1), std::max(1, busiest)));
    }
    // The legend names the busiest cell's count, the placed items and the items without a time.
    const QString legend = QStringLiteral("多　最多一格 %1 件；已计 %2 件，无时间 %3 件")
                               .arg(busiest)
                               .arg(map_.Placed())
                               .arg(map_.withoutTime);
    painter.drawText(QRectF(kLeft + 20 + kSteps * 14 + 4, y, width() - kLeft - 150, 16),
                     Qt::AlignLeft | Qt::AlignVCenter, legend);
}

}  // namespace vantrel::gui
