// A pane of the status bar 状态条1: a text with a preferred width, which may shrink when the window is narrow.
// Pane 0 also shows the progress of a run: a bar in the highlight colour behind its text, and "n / count" after the
// text, so the status texts themselves stay as they are.
#pragma once

#include <QLabel>

namespace vantrel::gui {

class StatusPane final : public QLabel {
    Q_OBJECT
public:
    StatusPane(int preferredWidth, QWidget* parent = nullptr);

    // n of count (n 1-based); count <= 0 removes the bar.
    void SetProgress(int n, int count);
    int ProgressN() const { return n_; }
    int ProgressCount() const { return count_; }
    // What the pane shows: the text, followed by "n / count" while a progress is shown.
    QString ShownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int preferredWidth_;
    int n_ = 0;
    int count_ = 0;
};

}  // namespace vantrel::gui
