// Placing a form control: its form name and its geometry on the form.
#pragma once

#include <QRect>
#include <QString>

namespace vantrel::gui {

// Gives a form control its form name (as objectName, UTF-8) and its geometry; returns it.
template <typename Widget>
Widget* Placed(Widget* widget, const char* formName, const QRect& geometry) {
    widget->setObjectName(QString::fromUtf8(formName));
    widget->setGeometry(geometry);
    return widget;
}

}  // namespace vantrel::gui
