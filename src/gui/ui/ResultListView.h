// 超级列表框1 (ResultList): the report-style list of results. Whole rows are selected, one at a time; a column
// of width 0 is hidden but keeps its cells. Every shown column starts wide enough for its title and its usual
// content in the list's font (a whole date-time, a price, a long title); the user may resize it.
//
// A run appends a row about every tenth of a second. The table view answers every row count change with a layout
// that repaints the whole visible list; here a layout that follows only appended rows (and cell changes) repaints
// just the rows from the first touched one down, which is nothing while the new rows are below the visible part.
#pragma once

#include <QList>
#include <QTableView>

namespace vantrel::gui {

class ResultModel;

class ResultListView final : public QTableView {
    Q_OBJECT
public:
    explicit ResultListView(ResultModel* model, QWidget* parent = nullptr);

    // Width in pixels; 0 for a hidden column. Setting 0 hides the column, a positive width shows it.
    int ColumnWidth(int column) const;
    void SetColumnWidth(int column, int width);

    // The width a column needs for its title and its usual content in the current font; 0 for the columns that
    // are never shown (the addresses and the id).
    int FittingWidth(int column) const;
    // Shows or hides a column that may be shown; a shown column gets its kept width back.
    void ShowColumn(int column, bool shown);
    // The kept width of every column (also of a hidden one: the width it gets back when shown), and setting them
    // (a list of another length, or a width out of bounds, leaves that column as it is).
    QList<int> KeptWidths() const;
    void SetKeptWidths(const QList<int>& widths);

    // Index of the selected row, -1 when none.
    int SelectedRow() const;
    void SelectRow(int row);

    void doItemsLayout() override;
    void reset() override;

signals:
    // A double-click anywhere in the list (after the click has updated the selection).
    void doubleClickedAnywhere();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;

private:
    void NeedFullLayout();
    void KeepWidth(int column, int width);

    // Since the last layout: the first row appended or changed (-1: none), and whether anything else changed.
    int firstTouchedRow_ = -1;
    bool fullLayoutPending_ = false;
    QList<int> kept_;
};

}  // namespace vantrel::gui
