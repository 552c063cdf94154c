// The report list while a run fills it: what a row count change repaints, and that the screen always ends up
// showing what a full repaint of the list shows.
#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QScreen>
#include <QScrollBar>
#include <functional>
#include <string>

#include "core/analysis/ResultTable.h"
#include "gui/support/FormControls.h"
#include "gui/support/GuiTestSupport.h"
#include "gui/ui/ResultListView.h"
#include "gui/ui/ResultModel.h"

namespace vantrel::gui::testing {
namespace {

// Lets the delayed layouts and the repaints they asked for run.
void Settle() {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
    }
}

// A row as a run writes it: the row, then its cells one by one.
void AppendItem(ResultModel& model, int n) {
    const int row = model.AppendRow(std::to_string(n));
    model.SetCell(row, kTitle, "item " + std::to_string(n));
    model.SetCell(row, kSalePrice, std::to_string(n) + ".50");
    model.SetCell(row, kItemId, std::to_string(1000 + n));
}

void Fill(ResultModel& model, int rows) {
    for (int n = model.RowCount() + 1; rows-- > 0; ++n) {
        AppendItem(model, n);
    }
}

// Collects the region painted in a widget.
class PaintRecorder final : public QObject {
public:
    explicit PaintRecorder(QWidget* widget) { widget->installEventFilter(this); }
    QRegion painted;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            painted += static_cast<QPaintEvent*>(event)->region();
        }
        return QObject::eventFilter(watched, event);
    }
};

// What the screen shows of the list's rows (the window's backing store) and what a full repaint of them gives.
QImage Shown(const ResultListView& list) {
    const QWidget* viewport = list.viewport();
    const QWidget* top = viewport->window();
    const QPoint at = viewport->mapTo(top, QPoint(0, 0));
    return top->screen()
        ->grabWindow(top->winId(), at.x(), at.y(), viewport->width(), viewport->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

QImage Repainted(const ResultListView& list) {
    return list.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

class ResultListRepaint : public MainWindowTest {
protected:
    // The list of a new main window, shown with rows as a run leaves them.
    ResultListView& ListWithRows(int rows) {
        MainWindow& w = NewWindow();
        Fill(*w.Results(), rows);
        Settle();
        return *Form<ResultListView>(w, "超级列表框1");
    }
    ResultModel& Model() { return *window_->Results(); }
};

TEST_F(ResultListRepaint, AppendedRowsRepaintNoRowAboveThem) {
    struct Case {
        const char* what;
        int rowsBefore;
    };
    const Case cases[] = {
        {"the new rows in the visible part", 3},
        {"the new rows below the visible part", 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResultListView& list = ListWithRows(c.rowsBefore);
        const int scrollRange = list.verticalScrollBar()->maximum();
        const int last = c.rowsBefore - 1;
        const QRect above(0, 0, list.viewport()->width(), list.rowViewportPosition(last) + list.rowHeight(last));
        ASSERT_FALSE(above.isEmpty());

        PaintRecorder recorder(list.viewport());
        for (int i = 0; i < 3; ++i) {
            Fill(Model(), 1);
            Settle();
        }
        EXPECT_TRUE(recorder.painted.intersected(above).isEmpty()) << recorder.painted.boundingRect().top();
        if (c.rowsBefore > 10) {
            EXPECT_EQ(list.verticalScrollBar()->maximum(), scrollRange + 3);  // the layout did run
        }
        EXPECT_EQ(Shown(list), Repainted(list));
    }
}

TEST_F(ResultListRepaint, TheScreenShowsWhatAFullRepaintShows) {
    struct Case {
        const char* what;
        int rowsBefore;
        std::function<void(ResultModel&, ResultListView&)> steps;
    };
    const Case cases[] = {
        {"rows appended into the visible part", 2, [](ResultModel& m, ResultListView&) { Fill(m, 3); }},
        {"a cell of an earlier row set while the appended row waits for its layout", 4,
         [](ResultModel& m, ResultListView&) {
             const int row = m.AppendRow("5");
             m.SetCell(row - 2, kTitle, "changed after the next row came");
             m.SetCell(row, kTitle, "item 5");
         }},
        {"the list cleared and filled again with fewer rows", 12,
         [](ResultModel& m, ResultListView&) {
             m.Clear();
             Fill(m, 2);
         }},
        {"rows appended while the list shows its last rows", 60,
         [](ResultModel& m, ResultListView& list) {
             list.scrollToBottom();
             Settle();
             Fill(m, 3);
             m.SetCell(59, kTitle, "the last row before");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResultListView& list = ListWithRows(c.rowsBefore);
        c.steps(Model(), list);
        Settle();
        EXPECT_EQ(Shown(list), Repainted(list));
    }
}

}  // namespace
}  // namespace vantrel::gui::testing
