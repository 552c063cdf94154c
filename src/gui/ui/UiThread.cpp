/*
 * Posts a function into the application object's event queue, so it runs later on that object's
 * thread.
 */
#include "gui/ui/UiThread.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace vantrel::gui {

void PostToUi(std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        return;
    }
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

}  // namespace vantrel::gui
