// The main window as a seller sees it on a laptop and on a large screen: whole date-times in the list, the kept
// sizes and widths, the progress and the end of a run, the thirty-day columns, clearing the cookies, Qt's texts.
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/analysis/ResultTable.h"
#include "core/platform/FileIO.h"
#include "core/web/CookieStore.h"
#include "gui/app/QtTranslations.h"
#include "gui/history/HistorySetting.h"
#include "gui/history/RunRecording.h"
#include "gui/run/RunDriver.h"
#include "gui/support/FormControls.h"
#include "gui/support/GuiTestSupport.h"
#include "gui/ui/ResultModel.h"
#include "gui/ui/WindowSettings.h"

namespace vantrel::gui::testing {
namespace {

using MainWindowLayout = MainWindowTest;

const QString kWholeTime = QStringLiteral("2016-02-07 12:34:56");
constexpr int kTimeColumns[] = {kListedAt, kPublishedAt, kDelistAt};

// Screens of a 1366 x 768 laptop and a 2560 x 1440 monitor, each less a panel of 48 pixels.
const QSize kScreens[] = {{1366, 768 - 48}, {2560, 1440 - 48}};

// A row as a run fills it, with whole date-times and large figures.
void AppendFullRow(ResultModel& model) {
    const int row = model.AppendRow("12345");
    model.SetCell(row, kTitle, Gbk(QStringLiteral("春夏新款 纯棉短袖T恤 男 宽松 大码 圆领 半袖")));
    model.SetCell(row, kListPrice, "1299.00-1599.00");
    model.SetCell(row, kSalePrice, "129900.00");
    model.SetCell(row, kLowestPrice, "99999.00");
    model.SetCell(row, kFavourites, "1234567");
    model.SetCell(row, kDeals30d, "123456");
    model.SetCell(row, kReceipts30d, "123456");
    model.SetCell(row, kReviews, "1234567");
    for (const int column : kTimeColumns) {
        model.SetCell(row, column, Gbk(kWholeTime));
    }
}

// Every shown column holds its title and its cells whole: the widest cell as the view sizes it, and the title.
void ExpectEveryShownColumnFits(ResultListView& list) {
    auto& view = static_cast<QAbstractItemView&>(list);
    for (int c = 0; c < kColumnCount; ++c) {
        if (list.isColumnHidden(c) || c == kTitle) {  // titles may be longer than any column
            continue;
        }
        SCOPED_TRACE(c);
        EXPECT_LE(view.sizeHintForColumn(c), list.columnWidth(c));
        const QString title = list.model()->headerData(c, Qt::Horizontal).toString();
        EXPECT_LE(list.horizontalHeader()->fontMetrics().horizontalAdvance(title), list.columnWidth(c));
    }
    for (const int column : kTimeColumns) {
        EXPECT_LE(list.fontMetrics().horizontalAdvance(kWholeTime), list.columnWidth(column)) << column;
    }
}

TEST_F(MainWindowLayout, WholeDateTimesAndControlsAtLaptopAndLargeScreenSizes) {
    MainWindow& w = NewWindow();
    auto* list = Form<ResultListView>(w, "超级列表框1");
    AppendFullRow(*w.Results());
    for (const QSize& screen : kScreens) {
        SCOPED_TRACE(screen.width());
        w.ResizeOuter(screen);
        QApplication::processEvents();
        ExpectEveryShownColumnFits(*list);
        const QRect client = w.centralWidget()->rect();
        for (const char* name : {"透明标签2", "透明标签9", "按钮4", "分组框1"}) {
            EXPECT_TRUE(client.contains(Form<QWidget>(w, name)->geometry())) << name;
        }
        // The list takes the window's width and height less the form's margins.
        EXPECT_EQ(list->size(), screen - MainWindow::kListMargin);
        // The busy picture leaves the address box whole.
        const QRect box(Form<QWidget>(w, "编辑框1")->mapTo(w.centralWidget(), QPoint(0, 0)),
                        Form<QWidget>(w, "编辑框1")->size());
        EXPECT_FALSE(box.intersects(Form<QLabel>(w, "图片框1")->geometry()));
    }
}

TEST_F(MainWindowLayout, ColumnsFitInALargerFontToo) {
    const QFont usual = QApplication::font();
    QFont large = usual;
    large.setPointSizeF(usual.pointSizeF() * 2);
    QApplication::setFont(large);
    MainWindow& w = NewWindow();
    AppendFullRow(*w.Results());
    QApplication::processEvents();
    ExpectEveryShownColumnFits(*Form<ResultListView>(w, "超级列表框1"));
    DestroyWindow();
    QApplication::setFont(usual);
}

TEST_F(MainWindowLayout, SizePositionAndColumnWidthsAreKeptInTheIni) {
    MainWindow& w = NewWindow();
    auto* list = Form<ResultListView>(w, "超级列表框1");
    list->horizontalHeader()->resizeSection(kTitle, 123);  // as the user drags it
    list->horizontalHeader()->resizeSection(kDelistAt, 211);
    list->horizontalHeader()->resizeSection(kDeals30d, 77);
    w.ShowThirtyDayColumns(false);  // a Tmall run hid it: its width is kept all the same
    w.ResizeOuter(QSize(700, 500));
    w.move(20, 30);
    QApplication::processEvents();
    const QPoint at = w.pos();
    DestroyWindow();

    const std::filesystem::path ini = dataDir_ / "vantrel.ini";
    ASSERT_TRUE(std::filesystem::exists(ini));
    EXPECT_EQ(std::filesystem::status(ini).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    MainWindow& again = NewWindow();
    auto* kept = Form<ResultListView>(again, "超级列表框1");
    EXPECT_EQ(kept->ColumnWidth(kTitle), 123);
    EXPECT_EQ(kept->ColumnWidth(kDelistAt), 211);
    EXPECT_EQ(kept->ColumnWidth(kDeals30d), 77);
    EXPECT_EQ(kept->ColumnWidth(kItemUrl), 0);  // never shown
    EXPECT_EQ(again.OuterSize(), QSize(700, 500));
    EXPECT_EQ(again.pos(), at);
}

TEST_F(MainWindowLayout, ADamagedOrStrangeIniIsIgnored) {
    const std::string cases[] = {
        std::string("\x00\xff\xfe[MainWindow\n\x01\x02=\xff", 14),
        "[MainWindow]\nsize=@Size(abc def)\nposition=@Point(1 2)\ncolumnWidths=1, 2, 3\n",
        "[MainWindow]\nsize=@Size(10 10)\nposition=@Point(0 0)\n",                          // smaller than any window
        "[MainWindow]\nsize=@Size(99999 99999)\nposition=@Point(0 0)\n",                    // larger than any screen
        "[MainWindow]\ncolumnWidths=40, -5, 100000, x, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1\n",  // none in bounds
        "[MainWindow]\nsize=@Size(700 500)\nposition=@Point(1 2)\n" + std::string(70000, '#'),  // too large
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(::testing::PrintToString(bytes.substr(0, 60)));
        WriteDataFile("vantrel.ini", bytes);
        MainWindow& w = NewWindow();
        EXPECT_EQ(w.OuterSize(), w.DefaultOuterSize());
        auto* list = Form<ResultListView>(w, "超级列表框1");
        for (int c = 0; c < kColumnCount; ++c) {
            EXPECT_EQ(list->ColumnWidth(c), list->FittingWidth(c)) << c;
        }
        // The next save replaces it with a file that reads back.
        w.ResizeOuter(QSize(650, 450));
        QApplication::processEvents();
        DestroyWindow();
        EXPECT_EQ(NewWindow().OuterSize(), QSize(650, 450));
        DestroyWindow();
    }
}

// vantrel.ini planted as a link: its target is neither read nor written; the next save replaces the link itself.
TEST_F(MainWindowLayout, ALinkedIniIsNeitherReadNorWrittenThrough) {
    const std::filesystem::path outside = dataDir_.parent_path() / (dataDir_.filename().string() + "-outside.ini");
    const std::string planted = "[MainWindow]\nsize=@Size(650 450)\n[history]\nrecord=false\n";
    ASSERT_TRUE(WriteFileAtomic(outside, planted));
    std::filesystem::create_symlink(outside, dataDir_ / "vantrel.ini");

    EXPECT_TRUE(SavedHistoryChoice());
    MainWindow& w = NewWindow();
    EXPECT_EQ(w.OuterSize(), w.DefaultOuterSize());
    w.ResizeOuter(QSize(700, 500));
    QApplication::processEvents();
    DestroyWindow();
    SaveHistoryChoice(true);

    EXPECT_EQ(ReadWholeFile(outside), planted);
    EXPECT_FALSE(std::filesystem::is_symlink(dataDir_ / "vantrel.ini"));
    EXPECT_EQ(NewWindow().OuterSize(), QSize(700, 500));
    DestroyWindow();
    std::filesystem::remove(outside);
}

TEST_F(MainWindowLayout, AKeptWindowIsPutBackOnTheScreenItHas) {
    struct Case {
        QPoint at;
        QSize size;
        QRect screen;
        QRect expected;
    };
    const Case cases[] = {
        {{100, 50}, {1000, 600}, {0, 0, 1366, 720}, {100, 50, 1000, 600}},          // fits: as kept
        {{0, 0}, {2400, 1300}, {0, 0, 1366, 720}, {0, 0, 1366, 720}},               // kept on a large screen
        {{2000, 900}, {1000, 600}, {0, 0, 1366, 720}, {366, 120, 1000, 600}},       // the second screen is gone
        {{-500, -40}, {800, 600}, {0, 0, 2560, 1392}, {0, 0, 800, 600}},            // off the left and top
        {{2500, 100}, {1366, 720}, {1366, 0, 2560, 1392}, {2500, 100, 1366, 720}},  // on a screen to the right
        {{3000, 100}, {1366, 720}, {1366, 0, 2560, 1392}, {2560, 100, 1366, 720}},  // partly off it
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FitWindowRect(c.at, c.size, c.screen), c.expected) << c.at.x() << "," << c.at.y();
    }
}

TEST_F(MainWindowLayout, ProgressShowsTheCountInTheTextOverAVisibleBar) {
    MainWindow& w = NewWindow();
    auto* pane = Form<StatusPane>(w, "状态条1.0");
    w.SetStatus(QStringLiteral("正在分析宝贝信息……"));
    EXPECT_EQ(pane->ShownText(), QStringLiteral("正在分析宝贝信息……"));
    w.ShowProgress(87, 300);
    EXPECT_EQ(pane->ShownText(), QStringLiteral("正在分析宝贝信息……  87 / 300"));
    EXPECT_EQ(w.StatusText(), QStringLiteral("正在分析宝贝信息……"));  // the status text itself stays

    // The done part is drawn in the highlight colour itself (the row above the text), the rest is not.
    w.ShowProgress(150, 300);
    const QImage picture = pane->grab().toImage();
    const QColor highlight = pane->palette().color(QPalette::Highlight);
    EXPECT_EQ(picture.pixelColor(1, 1), highlight);
    EXPECT_EQ(picture.pixelColor(pane->width() / 2 - 2, 1), highlight);
    EXPECT_NE(picture.pixelColor(pane->width() / 2 + 2, 1), highlight);
    EXPECT_NE(picture.pixelColor(pane->width() - 2, 1), highlight);

    w.ShowProgress(0, 0);
    EXPECT_EQ(pane->ShownText(), QStringLiteral("正在分析宝贝信息……"));
}

TEST_F(MainWindowLayout, TheEndOfARunSaysHowManyItemsAndHowLong) {
    MainWindow& w = NewWindow();
    struct Case {
        int items;
        qint64 ms;
        const char* text;
    };
    const Case cases[] = {
        {0, 400, "共 0 件宝贝，用时 0 秒"},
        {12, 7600, "共 12 件宝贝，用时 8 秒"},
        {300, 65000, "共 300 件宝贝，用时 1 分 5 秒"},
        {4321, 3723000, "共 4321 件宝贝，用时 1 小时 2 分 3 秒"},
    };
    for (const Case& c : cases) {
        w.ShowRunSummary(c.items, c.ms);
        EXPECT_EQ(Form<StatusPane>(w, "状态条1.1")->text(), QString::fromUtf8(c.text));
    }
}

TEST_F(MainWindowLayout, ThirtyDayColumnsOfATmallRunComeWithTheFirstFigure) {
    MainWindow& w = NewWindow();
    auto* list = Form<ResultListView>(w, "超级列表框1");
    ResultModel& model = *w.Results();
    const int width = list->ColumnWidth(kDeals30d);
    ASSERT_GT(width, 0);

    w.ShowThirtyDayColumns(false);
    EXPECT_TRUE(list->isColumnHidden(kDeals30d));
    EXPECT_TRUE(list->isColumnHidden(kReceipts30d));
    // Rows without a figure in them keep them hidden.
    model.AppendRow("1");
    model.SetCell(0, kDeals30d, "");
    model.SetCell(0, kReceipts30d, "-");
    model.SetCell(0, kReviews, "25");
    EXPECT_TRUE(list->isColumnHidden(kDeals30d));
    // A figure in either brings both back at their widths.
    model.AppendRow("2");
    model.SetCell(1, kReceipts30d, "7");
    EXPECT_EQ(list->ColumnWidth(kDeals30d), width);
    EXPECT_GT(list->ColumnWidth(kReceipts30d), 0);

    // The next Tmall run starts with the list cleared: hidden again until its own figures come.
    w.ShowThirtyDayColumns(false);
    EXPECT_FALSE(list->isColumnHidden(kDeals30d));  // the rows shown still have figures
    model.Clear();
    EXPECT_TRUE(list->isColumnHidden(kDeals30d));

    // A Taobao run shows them whatever the rows hold.
    w.ShowThirtyDayColumns(true);
    EXPECT_EQ(list->ColumnWidth(kDeals30d), width);
}

web::Cookie LoginCookie() {
    web::Cookie cookie;
    cookie.name = "_tb_token_";
    cookie.value = "abc123";
    cookie.domain = "taobao.com";
    cookie.path = "/";
    cookie.expiry = 4102444800;  // 2100-01-01: kept in the file
    return cookie;
}

TEST_F(MainWindowLayout, ClearingTheCookiesAsksFirstAndEmptiesTheStoreAndItsFile) {
    MainWindow& w = NewWindow();
    std::vector<Message> questions;
    bool answer = false;
    SetQuestionHook([&](QWidget*, const QString& title, const QString& text) {
        questions.push_back({title, text});
        return answer;
    });
    ASSERT_TRUE(web::SetCookie(LoginCookie()));
    const auto fileHolds = [] {
        return ReadWholeFile(web::CookieStoreFile()).value_or(std::string()).find("abc123") != std::string::npos;
    };
    ASSERT_TRUE(fileHolds());

    QAction* entry = Form<QAction>(w, "清除COOKIES缓存");
    entry->trigger();  // answered no: nothing changes
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_TRUE(questions[0].text.contains(QStringLiteral("清除COOKIES缓存"))) << questions[0].text.toStdString();
    EXPECT_EQ(web::ListCookies().size(), 1u);
    EXPECT_TRUE(fileHolds());

    answer = true;
    entry->trigger();
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_TRUE(web::ListCookies().empty());
    EXPECT_FALSE(fileHolds());
    EXPECT_EQ(w.StatusText(), QStringLiteral("已清除COOKIES缓存。"));
    EXPECT_TRUE(messages_.empty());
    SetQuestionHook(nullptr);
}

// A capture that never captures: the run stays at its start until the window ends it.
class NeverCapturing final : public CaptureWindowFactory {
public:
    void Reopen(CaptureHost&) override {}
    void CloseAll() override {}
    bool IsOpen() const override { return false; }
};

TEST_F(MainWindowLayout, CookiesAreNotClearedDuringARun) {
    MainWindow& w = NewWindow();
    int questions = 0;
    SetQuestionHook([&](QWidget*, const QString&, const QString&) {
        ++questions;
        return true;
    });
    w.Run().SetCaptureFactory(std::make_unique<NeverCapturing>());
    Form<QComboBox>(w, "编辑框1")->setEditText(QStringLiteral("http://asyn-shop.taobao.com"));
    QTest::mouseClick(Form<QPushButton>(w, "按钮1"), Qt::LeftButton);
    ASSERT_TRUE(w.Run().Running());
    // The run's own start clears the cookies on a worker: the cookie is set once that is done.
    ASSERT_TRUE(work_.WaitIdle(std::chrono::seconds(30)));
    ASSERT_TRUE(web::SetCookie(LoginCookie()));

    Form<QAction>(w, "清除COOKIES缓存")->trigger();
    EXPECT_EQ(questions, 0);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_TRUE(messages_[0].text.contains(QStringLiteral("任务完成后"))) << messages_[0].text.toStdString();
    EXPECT_EQ(web::ListCookies().size(), 1u);
    SetQuestionHook(nullptr);
    web::ClearBrowserCookies();
}

// Qt's own texts, checked in a process of their own whose locale is C (English).
TEST(QtTexts, AreChineseUnderTheCLocale) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    environment.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("VANTREL_QT_TEXTS_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=QtTexts.InThisProcess")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray output = child.readAllStandardOutput() + child.readAllStandardError();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

TEST(QtTexts, InThisProcess) {
    if (qEnvironmentVariableIsEmpty("VANTREL_QT_TEXTS_CHILD")) {
        GTEST_SKIP() << "run by QtTexts.AreChineseUnderTheCLocale";
    }
    ASSERT_NE(QLocale::system().language(), QLocale::Chinese);
    ASSERT_TRUE(InstallQtTranslations());

    QMessageBox box(QMessageBox::Question, QStringLiteral("提示："), QStringLiteral("确定吗？"),
                    QMessageBox::Yes | QMessageBox::No);
    EXPECT_TRUE(box.button(QMessageBox::Yes)->text().startsWith(QStringLiteral("是")))
        << box.button(QMessageBox::Yes)->text().toStdString();
    EXPECT_TRUE(box.button(QMessageBox::No)->text().startsWith(QStringLiteral("否")))
        << box.button(QMessageBox::No)->text().toStdString();

    QLineEdit edit(QStringLiteral("http://asyn-shop.taobao.com"));
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList captions;
    for (QAction* action : menu->actions()) {
        captions << action->text();
    }
    EXPECT_TRUE(captions.join(QLatin1Char('|')).contains(QStringLiteral("全选"))) << captions.join('|').toStdString();
    EXPECT_TRUE(captions.join(QLatin1Char('|')).contains(QStringLiteral("复制"))) << captions.join('|').toStdString();
    EXPECT_FALSE(captions.join(QLatin1Char('|')).contains(QStringLiteral("Select All")));
}

}  // namespace
}  // namespace vantrel::gui::testing
