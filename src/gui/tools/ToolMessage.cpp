/*
 * Shows one-button information boxes through a replaceable hook: with a hook set, ShowToolMessage
 * hands it the parent, title and text; otherwise a modal QMessageBox runs until OK is pressed.
 */
#include "gui/tools/ToolMessage.h"

#include <QMessageBox>

namespace vantrel::gui {
namespace {

MessageHook& MessageHookSlot() {
    static MessageHook hook;
    return hook;
}

void DefaultMessage(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
    box.exec();
}

}  // namespace

void SetMessageHook(MessageHook hook) {
    MessageHookSlot() = std::move(hook);
}

void ShowToolMessage(QWidget* parent, const QString& title, const QString& text) {
    if (MessageHookSlot()) {
        MessageHookSlot()(parent, title, text);
    } else {
        DefaultMessage(parent, title, text);
    }
}

}  // namespace vantrel::gui
