/*
 * Handles the HTML report click. On the user-interface thread it checks that the list has rows,
 * then hands the rest to a worker of work_, which reaches the window only through the run's
 * UiGate. The worker fetches the shop page for the report's title, copies the first rows through
 * the gate, builds the page with the layout for the address, and writes it owner-only into the
 * data folder. A last gate call opens that folder when the file was written, re-enables the button
 * and emits finished with the path or an empty string.
 */
#include "gui/export/HtmlReportExport.h"

#include <QFile>
#include <QPushButton>

#include "core/crawl/RunTexts.h"
#include "core/export/Reports.h"
#include "core/platform/DataFolder.h"
#include "core/platform/FileIO.h"
#include "core/web/WebRequest.h"
#include "gui/run/Executor.h"
#include "gui/run/RunDriver.h"
#include "gui/tools/ToolMessage.h"
#include "gui/ui/GbkText.h"
#include "gui/ui/MainWindow.h"
#include "gui/ui/ResultModel.h"

namespace vantrel::gui {

void HtmlReportExport::Start() {
    // The button is shown busy before anything else; the empty-list case below turns it back on at
    // once.
    window_.ShowExportBusy(MainWindow::ExportCommand::HtmlReport, true);
    const int rows = window_.Results()->RowCount();
    if (rows < 1) {
        ShowToolMessage(&window_, FromGbk(texts::WarningTitle()), QStringLiteral("暂无数据可保存"));
        window_.ShowExportBusy(MainWindow::ExportCommand::HtmlReport, false);
        return;
    }
    // The layout is fixed once, from the address as it stands now.
    const std::string address = window_.ShopAddress();
    const std::filesystem::path folder = DataFolder();
    const std::shared_ptr<UiGate> gate = window_.Run().Gate();
    MainWindow* window = &window_;
    // The worker gets copies of the row count, address and folder, so later edits of the address
    // box do not change this report.
    work_.Start([this, window, gate, rows, address, folder, fetch = window_.Run().Fetcher()](std::stop_token stop) {
        // Stopping the work closes the gate, so the worker's remaining Calls no longer run on the
        // window.
        const std::stop_callback release(stop, [&gate] { gate->Close(); });
        const std::string title = ReportTitleFor(web::PageText(fetch(address)), address);
        ResultTable table;
        // Only the rows counted at the click are copied, on the user-interface thread, after the
        // slow page fetch has finished.
        if (!gate->Call([&] { table = window->Results()->FirstRows(rows); })) {
            return;
        }
        const std::string page = BuildHtmlReport(table, ExportLayoutFor(address), title);
        // The shop name is GBK; the file system wants UTF-8 names.
        const std::filesystem::path file = ReportFilePath(folder, title);
        const bool written = WriteFileAtomic(file, page, FileAccess::OwnerOnly);
        gate->Call([&] {
            if (written) {
                window->OpenAddress(QFile::decodeName(folder.c_str()));
            }
            window->ShowExportBusy(MainWindow::ExportCommand::HtmlReport, false);
            emit finished(written ? QFile::decodeName(file.c_str()) : QString());
        });
    });
}

}  // namespace vantrel::gui
