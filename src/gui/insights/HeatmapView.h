// A weekday × hour grid of one time column's counts, painted cell by cell. Cell edges fall on whole device pixels
// at any device pixel ratio, so the grid stays sharp on a high-resolution screen and in a saved picture. Hovering a
// cell shows its count and the first items in it.
#pragma once

#include <QColor>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

#include "core/analysis/ResultTable.h"
#include "core/insights/Figures.h"

namespace vantrel::gui {

class HeatmapView : public QWidget {
    Q_OBJECT
public:
    // Items a cell's tooltip names before "……".
    static constexpr int kItemsInTip = 5;

    // title: drawn above the grid (so a saved picture carries it).
    explicit HeatmapView(const QString& title, QWidget* parent = nullptr);

    // The counts to show; table holds the rows the heatmap's cells name (for their titles).
    void SetHeatmap(const insights::Heatmap& map, std::shared_ptr<const ResultTable> table);
    const insights::Heatmap& Heatmap() const { return map_; }

    struct Cell {
        int weekday = 0;
        int hour = 0;
    };
    // The cell under pos (widget coordinates); none outside the grid.
    std::optional<Cell> CellAt(const QPointF& pos) const;
    // Where a cell is painted, in widget coordinates at the device pixel ratio dpr.
    QRectF CellRect(Cell cell, qreal dpr) const;
    // The fill of a cell holding count items when the busiest cell holds busiest.
    static QColor CellColour(int count, int busiest);
    // The tooltip text of the cell under pos; empty outside the grid.
    QString ToolTipAt(const QPointF& pos) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QRectF GridArea() const;

    QString title_;
    insights::Heatmap map_;
    std::shared_ptr<const ResultTable> table_;
};

}  // namespace vantrel::gui
