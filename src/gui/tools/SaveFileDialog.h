// The save-file dialog of the exports and the tools. Tests replace it with a hook, so nothing modal is needed.
//
// The default dialog is a non-native QFileDialog in save mode: it confirms overwriting, appends the default
// suffix, and refuses a file name whose folder does not exist (the dialog stays open and says so).
#pragma once

#include <QFileDialog>
#include <QString>
#include <functional>

namespace vantrel::gui {

// What the dialog is opened with.
struct SaveFileRequest {
    QString title;          // dialog caption, e.g. "保存为MP3"
    QString filter;         // Qt filter text, e.g. "*.mp3 (*.mp3)" (shown as "*.mp3")
    QString defaultSuffix;  // appended to a name typed without extension, e.g. "mp3"
    QString initialPath;    // the file-name field's initial content (empty, or the previous choice)
};

// Asks for a file name to save to. Returns the chosen path, or an empty text when the user cancels. An empty hook
// restores the default dialog.
using SaveFileHook = std::function<QString(QWidget* parent, const SaveFileRequest& request)>;
void SetSaveFileHook(SaveFileHook hook);
QString AskSaveFileName(QWidget* parent, const SaveFileRequest& request);

class SaveFileDialog : public QFileDialog {
    Q_OBJECT
public:
    explicit SaveFileDialog(QWidget* parent = nullptr);

public slots:
    void accept() override;
};

// The default dialog itself, set up for request and not yet shown. Exposed for tests.
SaveFileDialog* CreateSaveFileDialog(QWidget* parent, const SaveFileRequest& request);

}  // namespace vantrel::gui
