#include "gui/export/CsvExport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QStandardPaths>

#include "core/crawl/RunTexts.h"
#include "core/export/Reports.h"
#include "core/platform/FileIO.h"
#include "core/workbook/Workbook.h"
#include "gui/run/RunDriver.h"
#include "gui/tools/SaveFileDialog.h"
#include "gui/tools/ToolMessage.h"
#include "gui/ui/GbkText.h"
#include "gui/ui/MainWindow.h"
#include "gui/ui/ResultModel.h"
#include "gui/ui/WindowSettings.h"

namespace vantrel::gui {
namespace {

// The workbook is chosen by its file type in the dialog, which gives the name its extension.
bool IsWorkbookPath(const QString& path) {
    return path.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive);
}

const QString& FolderKey() {
    static const QString key = QStringLiteral("Export/folder");
    return key;
}

// The folder of a written export is where the next one starts.
void KeepFolderOf(const QString& path) {
    SaveSettings({{FolderKey(), QFileInfo(path).absolutePath()}});
}

}  // namespace

void CsvExport::Run() {
    window_.ShowExportBusy(MainWindow::ExportCommand::Csv, true);
    const int rows = window_.Results()->RowCount();
    if (rows < 1) {
        ShowToolMessage(&window_, FromGbk(texts::WarningTitle()), QStringLiteral("暂无数据可导出！"));
    } else {
        SaveFileRequest request;
        request.title = QStringLiteral("导出报表");
        request.filter = QStringLiteral("Excel 工作簿 (*.xlsx);;CSV 文档 (*.csv)");
        request.defaultSuffix = QStringLiteral("xlsx");
        request.initialPath = QDir(StartFolder()).filePath(DefaultFileName(QDate::currentDate()));
        const QString path = AskSaveFileName(&window_, request);
        if (IsWorkbookPath(path)) {
            WriteWorkbookFile(path, rows);
        } else if (!path.isEmpty()) {
            const ExportLayout layout = ExportLayoutFor(window_.ShopAddress());
            const std::string bytes = BuildCsv(window_.Results()->FirstRows(rows), layout);
            if (WriteFileAtomic(QFile::encodeName(path).toStdString(), bytes)) {
                lastPath_ = path;
                KeepFolderOf(path);
                ShowToolMessage(&window_, QStringLiteral("恭喜："), QStringLiteral("导出CSV成功！"));
            }
        }
    }
    window_.ShowExportBusy(MainWindow::ExportCommand::Csv, false);
}

QString CsvExport::DefaultFileName(const QDate& day) const {
    const std::string title = ReportTitleFor(window_.Run().State().ListingPageText(), window_.ShopAddress());
    // The report's file name rule keeps the name inside its folder and within the name length limit.
    QString name = FromGbk(ReportFileName(title + "-" + day.toString(QStringLiteral("yyyy-MM-dd")).toStdString()));
    const QString html = QStringLiteral(".html");
    if (name.endsWith(html)) {
        name.chop(html.size());
    }
    return name + QStringLiteral(".xlsx");
}

QString CsvExport::StartFolder() {
    QString kept = LoadSetting(FolderKey()).toString();
    if (!kept.isEmpty() && QFileInfo(kept).isDir()) {
        return kept;
    }
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

// The sheet is named after the shop's host label: the home page, which holds the shop's name, is not fetched
// here, as the export runs on the user-interface thread.
void CsvExport::WriteWorkbookFile(const QString& path, int rows) {
    const std::string address = window_.ShopAddress();
    const WorkbookError error = WriteWorkbook(QFile::encodeName(path).toStdString(), window_.Results()->FirstRows(rows),
                                              ExportLayoutFor(address), ReportTitleFor({}, address));
    if (error == WorkbookError::None) {
        lastPath_ = path;
        KeepFolderOf(path);
        ShowToolMessage(&window_, QStringLiteral("恭喜："), QStringLiteral("导出Excel工作簿成功！"));
    } else {
        ShowToolMessage(
            &window_, FromGbk(texts::WarningTitle()),
            QStringLiteral("无法导出Excel工作簿：%1\n%2").arg(path, QString::fromStdString(WorkbookErrorText(error))));
    }
}

}  // namespace vantrel::gui
