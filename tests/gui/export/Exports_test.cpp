// "导出报表" (CSV or the Excel workbook through the save dialog) and "保存页面" (the HTML report into the data folder).
#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "core/analysis/ResultTable.h"
#include "core/export/Reports.h"
#include "core/platform/DataFolder.h"
#include "core/platform/FileIO.h"
#include "core/text/Encoding.h"
#include "core/web/WebRequest.h"
#include "core/workbook/XlsxReader.h"
#include "gui/export/CsvExport.h"
#include "gui/export/HtmlReportExport.h"
#include "gui/run/RunDriver.h"
#include "gui/support/FormControls.h"
#include "gui/support/GuiTestSupport.h"
#include "gui/ui/ResultModel.h"

namespace vantrel::gui::testing {
namespace {

using Exports = MainWindowTest;

QString Today() {
    return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
}

// Two rows of the asynchronous Taobao shop, written straight into the list.
void FillTwoRows(MainWindow& w) {
    const demo::Catalogue& cat = Market().Catalogue();
    const demo::Shop& shop = cat.ShopOf(demo::ShopKind::TaobaoAsync);
    const auto items = cat.ItemsOf(shop);
    for (int r = 0; r < 2; ++r) {
        const demo::ExpectedRow row = cat.Expected(*items[static_cast<std::size_t>(r)]);
        w.Results()->AppendRow(std::to_string(r + 1));
        for (int c = 1; c < kColumnCount; ++c) {
            w.Results()->SetCell(r, c, row.cells[static_cast<std::size_t>(c)]);
        }
    }
    w.Results()->SetCell(1, kTitle, Gbk(QStringLiteral("标题, 带逗号")));
    Form<QComboBox>(w, "编辑框1")->setEditText(QString::fromStdString(shop.address));
}

TEST_F(Exports, CsvWithoutRowsSaysSo) {
    MainWindow& w = NewWindow();
    QTest::mouseClick(Form<QPushButton>(w, "按钮4"), Qt::LeftButton);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].title, QStringLiteral("Lumora提醒您："));
    EXPECT_EQ(messages_[0].text, QStringLiteral("暂无数据可导出！"));
    EXPECT_TRUE(saveRequests_.empty());
    EXPECT_TRUE(Form<QPushButton>(w, "按钮4")->isEnabled());
}

TEST_F(Exports, CsvThroughTheSaveDialog) {
    MainWindow& w = NewWindow();
    FillTwoRows(w);

    // Cancelled: nothing written, no message, the button enabled again.
    saveAnswer_.clear();
    QTest::mouseClick(Form<QPushButton>(w, "按钮4"), Qt::LeftButton);
    ASSERT_EQ(saveRequests_.size(), 1u);
    EXPECT_EQ(saveRequests_[0].title, QStringLiteral("导出报表"));
    EXPECT_EQ(saveRequests_[0].filter, QStringLiteral("Excel 工作簿 (*.xlsx);;CSV 文档 (*.csv)"));
    EXPECT_EQ(saveRequests_[0].defaultSuffix, QStringLiteral("xlsx"));
    EXPECT_EQ(QFileInfo(saveRequests_[0].initialPath).fileName(), QStringLiteral("asyn-shop-") + Today() + ".xlsx");
    EXPECT_NE(QFileInfo(saveRequests_[0].initialPath).absolutePath(), QDir::currentPath());
    EXPECT_TRUE(messages_.empty());
    EXPECT_TRUE(Form<QPushButton>(w, "按钮4")->isEnabled());

    // Written: the builder's bytes, the success message, and the path remembered for the next export.
    const QString path = QString::fromStdString((dataDir_ / "export.csv").string());
    saveAnswer_ = path;
    QTest::mouseClick(Form<QPushButton>(w, "按钮4"), Qt::LeftButton);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].title, QStringLiteral("恭喜："));
    EXPECT_EQ(messages_[0].text, QStringLiteral("导出CSV成功！"));
    EXPECT_EQ(ReadDataFile("export.csv"), BuildCsv(w.Results()->Table(), ExportLayout::Taobao));
    EXPECT_EQ(w.Csv().LastPath(), path);
    EXPECT_TRUE(Form<QPushButton>(w, "按钮4")->isEnabled());

    // A Tmall address gives the Tmall layout; the dialog starts in the previous folder with the shop's name.
    Form<QComboBox>(w, "编辑框1")->setEditText(QStringLiteral("http://mall-shop.tmall.com"));
    QTest::mouseClick(Form<QPushButton>(w, "按钮4"), Qt::LeftButton);
    ASSERT_EQ(saveRequests_.size(), 3u);
    EXPECT_EQ(saveRequests_[2].initialPath,
              QDir(QString::fromStdString(dataDir_.string())).filePath("mall-shop-" + Today() + ".xlsx"));
    EXPECT_EQ(ReadDataFile("export.csv"), BuildCsv(w.Results()->Table(), ExportLayout::Tmall));

    // A write that fails shows nothing and leaves no file.
    messages_.clear();
    saveAnswer_ = QString::fromStdString((dataDir_ / "missing-folder" / "x.csv").string());
    QTest::mouseClick(Form<QPushButton>(w, "按钮4"), Qt::LeftButton);
    EXPECT_TRUE(messages_.empty());
    EXPECT_FALSE(std::filesystem::exists(dataDir_ / "missing-folder"));
    EXPECT_EQ(w.Csv().LastPath(), path);
    EXPECT_TRUE(Form<QPushButton>(w, "按钮4")->isEnabled());
}

// The workbook's sheet as written, checked against the list: the Taobao columns, numbers, links, frozen header.
void ExpectWorkbookOfTheList(const std::filesystem::path& file, MainWindow& w, const std::string& sheetName) {
    const auto sheet = xlsx_reader::ReadFirstSheet(file);
    ASSERT_TRUE(sheet.has_value()) << file;
    EXPECT_EQ(sheet->name, sheetName);
    EXPECT_EQ(sheet->cells.at("G1").value, "月成交量");
    EXPECT_EQ(sheet->autoFilter, "A1:M3");
    EXPECT_EQ(sheet->pane.at("state"), "frozen");
    EXPECT_EQ(sheet->pane.at("topLeftCell"), "A2");
    for (int r = 0; r < 2; ++r) {
        const std::string n = std::to_string(r + 2);
        EXPECT_EQ(sheet->cells.at("A" + n).type, "") << n;
        EXPECT_EQ(sheet->cells.at("A" + n).value, std::to_string(r + 1));
        EXPECT_EQ(sheet->cells.at("B" + n).value, GbkToUtf8(w.Results()->Table().Cell(r, kTitle)));
        EXPECT_EQ(sheet->links.at("J" + n), w.Results()->Table().Cell(r, kItemUrl));
    }
}

TEST_F(Exports, WorkbookThroughTheSaveDialog) {
    MainWindow& w = NewWindow();
    FillTwoRows(w);

    // The workbook's file type: the workbook, named after the shop's host, with its own success message.
    const QString path = QString::fromStdString((dataDir_ / "export.xlsx").string());
    saveAnswer_ = path;
    QTest::mouseClick(Form<QPushButton>(w, "按钮4"), Qt::LeftButton);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].title, QStringLiteral("恭喜："));
    EXPECT_EQ(messages_[0].text, QStringLiteral("导出Excel工作簿成功！"));
    ExpectWorkbookOfTheList(dataDir_ / "export.xlsx", w, "asyn-shop");
    EXPECT_EQ(w.Csv().LastPath(), path);
    EXPECT_TRUE(Form<QPushButton>(w, "按钮4")->isEnabled());

    // A workbook that cannot be written says where and why, and leaves nothing behind.
    messages_.clear();
    const std::filesystem::path missing = dataDir_ / "missing-folder" / "x.xlsx";
    saveAnswer_ = QString::fromStdString(missing.string());
    QTest::mouseClick(Form<QPushButton>(w, "按钮4"), Qt::LeftButton);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].title, QStringLiteral("Lumora提醒您："));
    EXPECT_TRUE(messages_[0].text.contains(QString::fromStdString(missing.string())))
        << messages_[0].text.toStdString();
    EXPECT_TRUE(messages_[0].text.contains(QStringLiteral("文件夹不存在"))) << messages_[0].text.toStdString();
    EXPECT_FALSE(std::filesystem::exists(dataDir_ / "missing-folder"));
    EXPECT_EQ(w.Csv().LastPath(), path);
    EXPECT_TRUE(Form<QPushButton>(w, "按钮4")->isEnabled());
}

// Answers the modal widgets as they come up, from a timer (the dialogs run their own event loops). An answer that
// opens a further modal widget must not run inside the timer's tick (the tick would not come again while that
// widget's loop runs): the steps queue such answers.
class ModalDriver {
public:
    explicit ModalDriver(std::function<bool(QWidget* modal)> step) : step_(std::move(step)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal != nullptr && modal != last_ && step_(modal)) {
                last_ = modal;
            }
        });
        timer_.start(20);
    }

private:
    std::function<bool(QWidget*)> step_;
    QTimer timer_;
    QWidget* last_ = nullptr;
};

TEST_F(Exports, CsvWithTheRealDialogAndMessageBoxes) {
    SetSaveFileHook(nullptr);
    SetMessageHook(nullptr);
    MainWindow& w = NewWindow();
    FillTwoRows(w);

    QStringList seen;
    bool replace = false;
    ModalDriver driver([&](QWidget* modal) {
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            seen << QStringLiteral("dialog:") + dialog->windowTitle() + QStringLiteral("|") +
                        dialog->nameFilters().join(QStringLiteral(";")) + QStringLiteral("|") + dialog->defaultSuffix();
            dialog->setDirectory(QString::fromStdString(dataDir_.string()));
            auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            QTest::keyClick(types, Qt::Key_Down);  // as the user picks the second type, CSV
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            name->setText(QStringLiteral("report"));  // no extension: ".csv" is added
            QMetaObject::invokeMethod(
                name, [name] { QTest::keyClick(name, Qt::Key_Return); }, Qt::QueuedConnection);
            return true;
        }
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            seen << QStringLiteral("box:") + box->windowTitle() + QStringLiteral("|") + box->text();
            if (box->button(QMessageBox::Yes) != nullptr) {  // the dialog's overwrite confirmation
                replace = true;
                QMetaObject::invokeMethod(box->button(QMessageBox::Yes), &QPushButton::click, Qt::QueuedConnection);
            } else {
                QMetaObject::invokeMethod(box->button(QMessageBox::Ok), &QPushButton::click, Qt::QueuedConnection);
            }
            return true;
        }
        return false;
    });

    QTest::mouseClick(Form<QPushButton>(w, "按钮4"), Qt::LeftButton);
    ASSERT_GE(seen.size(), 2);
    EXPECT_EQ(seen[0], QStringLiteral("dialog:导出报表|Excel 工作簿 (*.xlsx);CSV 文档 (*.csv)|xlsx"));
    EXPECT_EQ(seen[1], QStringLiteral("box:恭喜：|导出CSV成功！"));
    EXPECT_EQ(ReadDataFile("report.csv"), BuildCsv(w.Results()->Table(), ExportLayout::Taobao));
    EXPECT_FALSE(replace);

    // The same name again: the dialog asks before replacing the file.
    w.Results()->SetCell(0, kTitle, "changed");
    QTest::mouseClick(Form<QPushButton>(w, "按钮4"), Qt::LeftButton);
    EXPECT_TRUE(replace);
    EXPECT_EQ(ReadDataFile("report.csv"), BuildCsv(w.Results()->Table(), ExportLayout::Taobao));
    EXPECT_TRUE(Form<QPushButton>(w, "按钮4")->isEnabled());
}

// The workbook's file type, offered first in the real dialog, gives a bare name the ".xlsx" extension and writes
// the workbook.
TEST_F(Exports, WorkbookFileTypeInTheRealDialog) {
    SetSaveFileHook(nullptr);
    MainWindow& w = NewWindow();
    FillTwoRows(w);

    QString suffix;
    ModalDriver driver([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (dialog == nullptr) {
            return false;
        }
        dialog->setDirectory(QString::fromStdString(dataDir_.string()));
        suffix = dialog->defaultSuffix();
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        name->setText(QStringLiteral("book"));
        QMetaObject::invokeMethod(
            name, [name] { QTest::keyClick(name, Qt::Key_Return); }, Qt::QueuedConnection);
        return true;
    });

    QTest::mouseClick(Form<QPushButton>(w, "按钮4"), Qt::LeftButton);
    EXPECT_EQ(suffix, QStringLiteral("xlsx"));
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, QStringLiteral("导出Excel工作簿成功！"));
    EXPECT_FALSE(std::filesystem::exists(dataDir_ / "book.csv"));
    ExpectWorkbookOfTheList(dataDir_ / "book.xlsx", w, "asyn-shop");
}

// The real dialog opens with the shop's name and the day in the workbook's type; choosing CSV changes the name's
// extension with it, so the file written is of the type chosen.
TEST_F(Exports, TheRealDialogsDefaultNameFollowsTheChosenType) {
    SetSaveFileHook(nullptr);
    MainWindow& w = NewWindow();
    FillTwoRows(w);

    QStringList names;
    ModalDriver driver([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (dialog == nullptr) {
            return false;
        }
        dialog->setDirectory(QString::fromStdString(dataDir_.string()));
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        names << name->text();
        QTest::keyClick(dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")), Qt::Key_Down);
        names << name->text();
        QMetaObject::invokeMethod(
            name, [name] { QTest::keyClick(name, Qt::Key_Return); }, Qt::QueuedConnection);
        return true;
    });

    QTest::mouseClick(Form<QPushButton>(w, "按钮4"), Qt::LeftButton);
    const QString stem = QStringLiteral("asyn-shop-") + Today();
    EXPECT_EQ(names, QStringList({stem + ".xlsx", stem + ".csv"}));
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, QStringLiteral("导出CSV成功！"));
    EXPECT_EQ(ReadDataFile((stem + ".csv").toStdString()), BuildCsv(w.Results()->Table(), ExportLayout::Taobao));
}

// The default name: the shop's name from the captured page, made safe for a file name; the folder of the last
// export, kept for the next session.
TEST_F(Exports, DefaultNameFromTheShopAndTheLastFolderKept) {
    MainWindow& w = NewWindow();
    FillTwoRows(w);
    w.Run().State().SetListingPageText(Gbk(QStringLiteral("<title>首页-H/M:童装*旗舰店-淘宝网</title>")));
    const std::filesystem::path folder = dataDir_ / "报表";
    std::filesystem::create_directories(folder);
    saveAnswer_ = QString::fromStdString((folder / "first.xlsx").string());
    QTest::mouseClick(Form<QPushButton>(w, "按钮4"), Qt::LeftButton);
    ASSERT_EQ(saveRequests_.size(), 1u);
    EXPECT_EQ(QFileInfo(saveRequests_[0].initialPath).fileName(),
              QStringLiteral("H_M_童装_旗舰店-") + Today() + ".xlsx");
    ASSERT_TRUE(std::filesystem::exists(folder / "first.xlsx"));

    DestroyWindow();
    MainWindow& again = NewWindow();
    FillTwoRows(again);
    saveAnswer_.clear();
    QTest::mouseClick(Form<QPushButton>(again, "按钮4"), Qt::LeftButton);
    ASSERT_EQ(saveRequests_.size(), 2u);
    EXPECT_EQ(QFileInfo(saveRequests_[1].initialPath).absolutePath(), QString::fromStdString(folder.string()));

    // A kept folder that is gone is not offered.
    std::filesystem::remove_all(folder);
    QTest::mouseClick(Form<QPushButton>(again, "按钮4"), Qt::LeftButton);
    ASSERT_EQ(saveRequests_.size(), 3u);
    EXPECT_NE(QFileInfo(saveRequests_[2].initialPath).absolutePath(), QString::fromStdString(folder.string()));
    EXPECT_TRUE(QFileInfo(QFileInfo(saveRequests_[2].initialPath).absolutePath()).isDir());
}

TEST_F(Exports, HtmlReportIsWrittenIntoTheDataFolderWhichIsThenOpened) {
    MainWindow& w = NewWindow();
    FillTwoRows(w);
    const demo::Shop& shop = Market().Catalogue().ShopOf(demo::ShopKind::TaobaoAsync);
    QSignalSpy done(&w.HtmlReport(), &HtmlReportExport::finished);
    QTest::mouseClick(Form<QPushButton>(w, "按钮3"), Qt::LeftButton);
    EXPECT_FALSE(Form<QPushButton>(w, "按钮3")->isEnabled());
    ASSERT_TRUE(done.wait(30000));
    EXPECT_TRUE(Form<QPushButton>(w, "按钮3")->isEnabled());
    EXPECT_TRUE(messages_.empty());

    const std::string page = web::PageText(web::WebRequest(shop.address));
    const std::string title = ReportTitleFor(page, shop.address);
    EXPECT_EQ(Q(title), QString::fromStdString(shop.name));
    // The file carries the shop's name in UTF-8, as the file manager shows it.
    const std::filesystem::path file = dataDir_ / (shop.name + ".html");
    EXPECT_EQ(file, ReportFilePath(dataDir_, title));
    EXPECT_EQ(done.at(0).at(0).toString(), QString::fromStdString(file.string()));
    EXPECT_EQ(ReadWholeFile(file).value_or(""), BuildHtmlReport(w.Results()->Table(), ExportLayout::Taobao, title));
    ASSERT_EQ(opened_.size(), 1);
    EXPECT_EQ(opened_[0], QString::fromStdString(dataDir_.string()));
    // The status says where the page is.
    EXPECT_EQ(w.StatusText(), QStringLiteral("页面已保存到：") + QString::fromStdString(file.string()));
}

TEST_F(Exports, HtmlReportWithoutRowsSaysSo) {
    MainWindow& w = NewWindow();
    QTest::mouseClick(Form<QPushButton>(w, "按钮3"), Qt::LeftButton);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].title, QStringLiteral("Lumora提醒您："));
    EXPECT_EQ(messages_[0].text, QStringLiteral("暂无数据可保存"));
    EXPECT_TRUE(Form<QPushButton>(w, "按钮3")->isEnabled());
    EXPECT_TRUE(opened_.isEmpty());
}

TEST_F(Exports, HtmlReportThatCannotBeWrittenOpensNothing) {
    MainWindow& w = NewWindow();
    FillTwoRows(w);
    // A data folder that is a file: the write fails (also for root).
    WriteDataFile("not-a-folder", "x");
    SetDataFolder(dataDir_ / "not-a-folder");
    QSignalSpy done(&w.HtmlReport(), &HtmlReportExport::finished);
    QTest::mouseClick(Form<QPushButton>(w, "按钮3"), Qt::LeftButton);
    const bool ended = done.wait(30000);
    SetDataFolder(dataDir_);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(done.at(0).at(0).toString().isEmpty());
    EXPECT_TRUE(opened_.isEmpty());
    EXPECT_TRUE(messages_.empty());
    EXPECT_TRUE(Form<QPushButton>(w, "按钮3")->isEnabled());
}

}  // namespace
}  // namespace vantrel::gui::testing
