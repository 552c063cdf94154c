// The program's message boxes with one OK button. Tests replace the box with a hook, so nothing modal is needed.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace vantrel::gui {

// A modal message box with one OK button (title, text). Default: QMessageBox::information. An empty hook restores
// the default.
using MessageHook = std::function<void(QWidget* parent, const QString& title, const QString& text)>;
void SetMessageHook(MessageHook hook);
void ShowToolMessage(QWidget* parent, const QString& title, const QString& text);

}  // namespace vantrel::gui
