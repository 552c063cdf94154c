#include "gui/export/CsvExport.h"

#include <QFile>
#include <QPushButton>

#include "core/crawl/RunTexts.h"
#include "core/export/Reports.h"
#include "core/platform/FileIO.h"
#include "gui/tools/SaveFileDialog.h"
#include "gui/tools/ToolMessage.h"
#include "gui/ui/GbkText.h"
#include "gui/ui/MainWindow.h"
#include "gui/ui/ResultModel.h"

namespace vantrel::gui {

void CsvExport::Run() {
    window_.ShowExportBusy(MainWindow::ExportCommand::Csv, true);
    const int rows = window_.Results()->RowCount();
    if (rows < 1) {
        ShowToolMessage(&window_, FromGbk(texts::WarningTitle()), QStringLiteral("暂无数据可导出！"));
    } else {
        SaveFileRequest request;
        request.title = QStringLiteral("导出为CSV文档");
        request.filter = QStringLiteral("*.csv");
        request.defaultSuffix = QStringLiteral("csv");
        request.initialPath = lastPath_;
        const QString path = AskSaveFileName(&window_, request);
        if (!path.isEmpty()) {
            const ExportLayout layout = ExportLayoutFor(window_.ShopAddress());
            const std::string bytes = BuildCsv(window_.Results()->FirstRows(rows), layout);
            if (WriteFileAtomic(QFile::encodeName(path).toStdString(), bytes)) {
                lastPath_ = path;
                ShowToolMessage(&window_, QStringLiteral("恭喜："), QStringLiteral("导出CSV成功！"));
            }
        }
    }
    window_.ShowExportBusy(MainWindow::ExportCommand::Csv, false);
}

}  // namespace vantrel::gui
