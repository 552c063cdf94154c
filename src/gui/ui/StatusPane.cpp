/*
 * A status-bar label that, once given a positive count, paints a highlight-coloured bar over the
 * done share of its width, with the text followed by "n / count" drawn across it. With no count it
 * paints as a plain label. sizeHint asks for the preferred width, while the minimum width of 0
 * lets the pane shrink.
 */
#include "gui/ui/StatusPane.h"

#include <QPainter>
#include <algorithm>

namespace vantrel::gui {

StatusPane::StatusPane(int preferredWidth, QWidget* parent) : QLabel(parent), preferredWidth_(preferredWidth) {
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    setTextFormat(Qt::PlainText);
    setContentsMargins(2, 0, 2, 0);
}

void StatusPane::SetProgress(int n, int count) {
    // A count of zero or below removes the bar, whatever n is.
    if (count <= 0) {
        n = 0;
        count = 0;
    }
    // Repeating the same progress skips the tooltip update and the repaint.
    if (n == n_ && count == count_) {
        return;
    }
    n_ = std::clamp(n, 0, std::max(count, 0));
    count_ = count;
    setToolTip(count_ > 0 ? QStringLiteral("%1 / %2").arg(n_).arg(count_) : QString());
    update();
}

QSize StatusPane::sizeHint() const {
    return {preferredWidth_, QLabel::sizeHint().height()};
}

QSize StatusPane::minimumSizeHint() const {
    return {0, QLabel::minimumSizeHint().height()};
}

QString StatusPane::ShownText() const {
    if (count_ <= 0) {
        return text();
    }
    const QString count = QStringLiteral("%1 / %2").arg(n_).arg(count_);
    return text().isEmpty() ? count : text() + QStringLiteral("  ") + count;
}

void StatusPane::paintEvent(QPaintEvent* event) {
    if (count_ <= 0) {
        QLabel::paintEvent(event);
        return;
    }
    // The done part in the highlight colour with its text in the highlighted-text colour, the rest as the label
    // draws it: the bar reads in any style, and the text stays readable over both parts.
    QPainter painter(this);
    const QRect inside = contentsRect();
    const QString shown = fontMetrics().elidedText(ShownText(), Qt::ElideRight, inside.width());
    // Widened before multiplying so width times n cannot overflow int; for example, width 300 at 2
    // of 8 fills 75 pixels.
    const int done = static_cast<int>(static_cast<long long>(width()) * n_ / count_);
    // The bar spans the pane's whole width, margins included, while the text stays inside the
    // contents rect.
    const QRect filled(0, 1, done, height() - 2);
    painter.fillRect(filled, palette().color(QPalette::Highlight));
    const int flags = static_cast<int>(alignment()) | Qt::TextSingleLine;
    painter.setClipRect(QRect(done, 0, width() - done, height()));
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(inside, flags, shown);
    painter.setClipRect(filled);
    painter.setPen(palette().color(QPalette::HighlightedText));
    painter.drawText(inside, flags, shown);
}

}  // namespace vantrel::gui
