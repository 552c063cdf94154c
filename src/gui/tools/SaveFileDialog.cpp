/*
 * Routes every save-file question through one replaceable hook, with Qt's own widget file dialog
 * as the default. CreateSaveFileDialog sets up the dialog from the request, DefaultSaveFile runs
 * it modally and reads the choice, and SaveFileDialog::accept keeps the dialog open while the
 * typed name's folder is missing. Choosing another file type in the dialog moves the default
 * suffix and the typed name's extension along with it.
 */
#include "gui/tools/SaveFileDialog.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>

#include "gui/tools/ToolMessage.h"

namespace vantrel::gui {
namespace {

SaveFileHook& SaveFileHookSlot() {
    static SaveFileHook hook;
    return hook;
}

// The dialog can be deleted while exec runs, for instance together with its parent; the QPointer
// then turns null and the answer counts as a cancel.
QString DefaultSaveFile(QWidget* parent, const SaveFileRequest& request) {
    QPointer<SaveFileDialog> dialog = CreateSaveFileDialog(parent, request);
    const int rc = dialog->exec();
    if (!dialog) {
        return {};
    }
    const QStringList files = dialog->selectedFiles();
    delete dialog;
    return rc == QDialog::Accepted && !files.isEmpty() ? files.first() : QString();
}

}  // namespace

SaveFileDialog::SaveFileDialog(QWidget* parent) : QFileDialog(parent) {
    // The fileNameEdit lookup below exists only in Qt's widget dialog; if it is not found, only
    // the default suffix follows the chosen type.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
}

void SaveFileDialog::accept() {
    const QStringList files = selectedFiles();
    if (!files.isEmpty()) {
        const QFileInfo info(files.first());
        // A chosen folder passes on to the base class; for a file such as C:/nope/a.mp3 with no
        // C:/nope, the message names the folder with native separators and the dialog stays open.
        if (!info.isDir() && !QFileInfo(info.absolutePath()).isDir()) {
            ShowToolMessage(this, windowTitle(),
                            QStringLiteral("文件夹不存在：%1\n请检查路径后重试。")
                                .arg(QDir::toNativeSeparators(info.absolutePath())));
            return;
        }
    }
    QFileDialog::accept();
}

void SetSaveFileHook(SaveFileHook hook) {
    SaveFileHookSlot() = std::move(hook);
}

QString AskSaveFileName(QWidget* parent, const SaveFileRequest& request) {
    return SaveFileHookSlot() ? SaveFileHookSlot()(parent, request) : DefaultSaveFile(parent, request);
}

SaveFileDialog* CreateSaveFileDialog(QWidget* parent, const SaveFileRequest& request) {
    auto* dialog = new SaveFileDialog(parent);
    dialog->setWindowTitle(request.title);
    dialog->setNameFilter(request.filter);
    dialog->setDefaultSuffix(request.defaultSuffix);
    // With several file types, a name typed without extension takes the one of the type chosen, and a name that
    // ends in another offered type's extension changes to the chosen one: the file's type follows its name.
    QObject::connect(dialog, &QFileDialog::filterSelected, dialog, [dialog](const QString& filter) {
        // Takes the first "*.ext" in a filter text, so "*.mp3 (*.mp3)" gives mp3; a filter without
        // one changes nothing.
        static const QRegularExpression pattern(QStringLiteral("\\*\\.(\\w+)"));
        const QRegularExpressionMatch match = pattern.match(filter);
        if (!match.hasMatch()) {
            return;
        }
        const QString suffix = match.captured(1);
        dialog->setDefaultSuffix(suffix);
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (name == nullptr) {
            return;
        }
        for (const QString& offered : dialog->nameFilters()) {
            const QString other = pattern.match(offered).captured(1);
            const QString ending = QLatin1Char('.') + other;
            // With mp3 and wav offered, choosing wav turns "song.MP3" into "song.wav"; the
            // comparison is case-insensitive and stops at the first offered extension that
            // matches.
            if (!other.isEmpty() && other != suffix && name->text().endsWith(ending, Qt::CaseInsensitive)) {
                name->setText(name->text().chopped(ending.size()) + QLatin1Char('.') + suffix);
                break;
            }
        }
    });
    // The folder is applied only if it exists; the file name is filled in either way.
    if (!request.initialPath.isEmpty()) {
        const QFileInfo info(request.initialPath);
        if (info.absoluteDir().exists()) {
            dialog->setDirectory(info.absoluteDir());
        }
        dialog->selectFile(info.fileName());
    }
    return dialog;
}

}  // namespace vantrel::gui
