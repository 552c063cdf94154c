/*
 * Tests the skin support: the three built-in skin blocks, the text format ParseSkin reads (a
 * "VSKIN 1" first line, then name and palette lines, a "---" line and a style sheet), the refusal
 * of malformed blocks, and how AttachSkin changes the application's style, style sheet and
 * palette. A global environment creates one QApplication for the whole binary. SkinTest records
 * the look before each test, and its TearDown puts that look back and resets the block source, so
 * a skin or source set by one test does not reach the next. The last two tests build a MainWindow
 * on an Executor: one checks that it still opens when the skin data is broken, the other draws it
 * with skin 2.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPalette>
#include <QStyle>
#include <QTest>
#include <cstdlib>
#include <memory>
#include <set>

#include "core/analysis/ResultTable.h"
#include "core/skin/MappedModule.h"
#include "core/text/Encoding.h"
#include "gui/run/Executor.h"
#include "gui/skin/Skin.h"
#include "gui/support/FormControls.h"
#include "gui/ui/MainWindow.h"
#include "gui/ui/ResultListView.h"
#include "gui/ui/ResultModel.h"
#include "gui/ui/StatusPane.h"

namespace vantrel::gui {
namespace {

using testing::Form;

class QtEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        // QApplication keeps a reference to argc and uses argv for its whole life, so both need
        // static storage rather than SetUp's stack frame.
        static int argc = 1;
        static char name[] = "skin_gui_tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
        // Closing a test's last window must not quit the application the later tests still use.
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};

// Registering during static initialisation lets gtest run SetUp before the first test; gtest owns
// the environment object from here on.
[[maybe_unused]] const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// What a skin changes in the application.
struct Look {
    QString style;
    QString styleSheet;
    QPalette palette;

    // Captures the three things a skin can change, so a test can compare the look before and after
    // with one ==.
    static Look Now() { return {QApplication::style()->name(), qApp->styleSheet(), QApplication::palette()}; }
    bool operator==(const Look& other) const {
        return style == other.style && styleSheet == other.styleSheet && palette == other.palette;
    }
};

// Every test starts from the standard look and leaves it so.
class SkinTest : public ::testing::Test {
protected:
    void SetUp() override { standard_ = Look::Now(); }
    void TearDown() override {
        // An empty source is set so that the replacement source installed by the broken-data test
        // does not serve blocks to later tests; after that the sheet, the style by name and the
        // palette from SetUp are restored.
        SetSkinBlockSource({});
        qApp->setStyleSheet({});
        QApplication::setStyle(standard_.style);
        QApplication::setPalette(standard_.palette);
    }

    Look standard_;
};

QByteArray Block(const char* text) {
    return QByteArray(text);
}

// Indices 1 to 3 must each give a non-empty block that parses. Each set ends with 3 entries from 3
// inserts only if the names, window colours and sheets all differ pairwise. Indices 0 and 4 give
// nothing.
TEST_F(SkinTest, TheProgramCarriesThreeDistinctSkins) {
    std::set<QString> names;
    std::set<QRgb> windows;
    std::set<QString> sheets;
    for (int n = 1; n <= 3; ++n) {
        const QByteArray block = SkinBlock(n);
        ASSERT_FALSE(block.isEmpty()) << n;
        const auto skin = ParseSkin(block);
        ASSERT_TRUE(skin.has_value()) << n;
        names.insert(skin->name);
        // Colours go in as QRgb because std::set needs operator<, which QColor does not provide.
        windows.insert(skin->palette.color(QPalette::Window).rgb());
        sheets.insert(skin->styleSheet);
        // Each styles every kind of window and the controls the program uses.
        for (const char* selector : {"QMainWindow", "QDialog", "vantrel--gui--LoginBrowserWindow", "QPushButton",
                                     "QComboBox", "QLineEdit", "QTableView", "QHeaderView", "QStatusBar", "QMenu"}) {
            EXPECT_TRUE(skin->styleSheet.contains(QLatin1String(selector))) << n << " " << selector;
        }
    }
    EXPECT_EQ(names.size(), 3u);
    EXPECT_EQ(windows.size(), 3u);
    EXPECT_EQ(sheets.size(), 3u);
    EXPECT_TRUE(SkinBlock(0).isEmpty());
    EXPECT_TRUE(SkinBlock(4).isEmpty());
}

// A palette line without a group sets the role in every group, so Window reads 102030 for both
// Active and Disabled. "Disabled.Text" touches only the Disabled group, so Active Text must
// differ. Colour names such as red are accepted, and the comment and blank line in the header are
// skipped. The sheet passes even though it has a '}' inside a comment and one inside a quoted
// string, so the brace balance check must skip both.
TEST_F(SkinTest, TheFormatReadsNamePaletteAndStyleSheet) {
    const auto skin =
        ParseSkin(Block("VSKIN 1\n"
                        "# a comment\n"
                        "\n"
                        "name: 测试\n"
                        "palette Window: #102030\n"
                        "palette Disabled.Text: #405060\n"
                        "palette Highlight: red\n"
                        "---\n"
                        "QPushButton { color: #112233; } /* } in a comment */\n"
                        "QLabel { font-family: \"A } B\"; }\n"));
    ASSERT_TRUE(skin.has_value());
    EXPECT_EQ(skin->name, QStringLiteral("测试"));
    EXPECT_EQ(skin->palette.color(QPalette::Active, QPalette::Window), QColor(0x10, 0x20, 0x30));
    EXPECT_EQ(skin->palette.color(QPalette::Disabled, QPalette::Window), QColor(0x10, 0x20, 0x30));
    EXPECT_EQ(skin->palette.color(QPalette::Disabled, QPalette::Text), QColor(0x40, 0x50, 0x60));
    EXPECT_NE(skin->palette.color(QPalette::Active, QPalette::Text), QColor(0x40, 0x50, 0x60));
    EXPECT_EQ(skin->palette.color(QPalette::Highlight), QColor(Qt::red));
    EXPECT_TRUE(skin->styleSheet.startsWith(QStringLiteral("QPushButton { color: #112233; }")));
}

// Each block must be refused by ParseSkin and by AttachSkinData, and no refused block may leave
// the look changed.
TEST_F(SkinTest, BrokenBlocksAreRefused) {
    const QByteArray good = SkinBlock(2);
    ASSERT_TRUE(ParseSkin(good).has_value());
    const QByteArray broken[] = {
        {},
        Block("VSKIN 2\nname: x\n---\n"),                             // unknown version
        Block("name: x\n---\n"),                                      // no first line
        Block("VSKIN 1\nname: x\n"),                                  // no end of header
        Block("VSKIN 1\n---\n"),                                      // no name
        Block("VSKIN 1\nname: x\npalette Windows: #fff\n---\n"),      // unknown role
        Block("VSKIN 1\nname: x\npalette NoRole: #fff\n---\n"),       // not a colour role
        Block("VSKIN 1\nname: x\npalette Normal.Text: #fff\n---\n"),  // unknown group
        Block("VSKIN 1\nname: x\npalette Window: #ggg\n---\n"),       // not a colour
        Block("VSKIN 1\nname: x\npalette Window #fff\n---\n"),        // no colon
        Block("VSKIN 1\nname: x\ncolour: #fff\n---\n"),               // unknown key
        Block("VSKIN 1\nname: x\n---\nQWidget { color: red;\n"),      // unbalanced braces
        Block("VSKIN 1\nname: x\n---\nQWidget { color: red; }}\n"),
        Block("VSKIN 1\nname: x\n---\n/* never closed\n"),
        Block("VSKIN 1\nname: \xff\xfe\n---\n"),            // not UTF-8
        QByteArray("VSKIN 1\nname: x\0\n---\n", 20),        // a zero byte
        good.left(good.indexOf('{', good.size() / 2) + 1),  // cut off inside a rule
        good + QByteArray(256 * 1024, ' '),                 // far too large
    };
    for (const QByteArray& block : broken) {
        // Only the first 60 bytes of the block go into the failure message, enough to tell which
        // entry failed.
        EXPECT_FALSE(ParseSkin(block).has_value()) << block.left(60).toStdString();
        EXPECT_FALSE(AttachSkinData(block));
    }
    EXPECT_TRUE(Look::Now() == standard_);
}

// An index outside 1 to 3 must be refused without changing the style, sheet or palette.
TEST_F(SkinTest, AttachingASkinOutsideOneToThreeChangesNothing) {
    for (int n : {4, 0, -1, 100}) {
        EXPECT_FALSE(AttachSkin(n)) << n;
    }
    EXPECT_TRUE(Look::Now() == standard_);
}

TEST_F(SkinTest, AttachingSkinTwoChangesTheApplicationsStyleSheetAndPalette) {
    const auto skin = ParseSkin(SkinBlock(2));
    ASSERT_TRUE(skin.has_value());
    ASSERT_TRUE(AttachSkin(2));
    EXPECT_EQ(qApp->styleSheet(), skin->styleSheet);
    EXPECT_FALSE(qApp->styleSheet().isEmpty());
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(0xf6, 0xf2, 0xed));
    EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), skin->palette.color(QPalette::Highlight));
    EXPECT_FALSE(Look::Now() == standard_);

    // Later windows and controls get the skin too.
    QLineEdit edit;
    // A widget created after attaching gets the skin's colours through the application palette.
    EXPECT_EQ(edit.palette().color(QPalette::Window), QColor(0xf6, 0xf2, 0xed));

    // Under the style sheet lies the Fusion style, which draws with the palette on every platform.
    qApp->setStyleSheet({});
    EXPECT_EQ(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
}

// Attaching skins 1, 2 and 3 in a row must each time leave the application's window colour equal
// to the one parsed from that skin's block.
TEST_F(SkinTest, EachSkinCanBeAttached) {
    for (int n = 1; n <= 3; ++n) {
        ASSERT_TRUE(AttachSkin(n)) << n;
        EXPECT_EQ(QApplication::palette().color(QPalette::Window),
                  ParseSkin(SkinBlock(n))->palette.color(QPalette::Window));
    }
}

// With no library image loaded, the module reports base address 0 and the named export lookup
// gives 0, yet AttachSkin still applies the style sheet parsed from the skin block.
TEST_F(SkinTest, WithoutASkinLibraryImageOurOwnSkinIsAttached) {
    EXPECT_FALSE(LoadSkinLibrary());  // this build carries no library image
    EXPECT_EQ(SkinModule().BaseAddress(), 0u);
    EXPECT_EQ(SkinModule().FindExport("SkinH_AttachRes"), 0u);
    EXPECT_TRUE(AttachSkin(2));
    EXPECT_EQ(qApp->styleSheet(), ParseSkin(SkinBlock(2))->styleSheet);
}

TEST_F(SkinTest, TheMainWindowStillOpensWhenTheSkinDataIsBroken) {
    // For skin 2 this source returns a block that ends inside an open rule; for every other index
    // it returns an empty block.
    SetSkinBlockSource(
        [](int n) { return n == 2 ? QByteArray("VSKIN 1\nname: cut off\n---\nQWidget {") : QByteArray(); });
    EXPECT_FALSE(AttachSkin(2));
    Executor work;
    auto window = std::make_unique<MainWindow>(work);  // its "created" handler attaches skin 2
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_TRUE(window->isVisible());
    // The window opens even though attaching skin 2 fails, and the application keeps the look
    // SkinTest recorded.
    EXPECT_TRUE(Look::Now() == standard_);  // the standard look
}

// The main window drawn with skin 2, a few rows in its list. Writes the picture to VANTREL_SKIN_SCREENSHOT when set.
TEST_F(SkinTest, ScreenshotOfTheMainWindowWithSkinTwo) {
    ASSERT_TRUE(AttachSkin(2));
    Executor work;
    auto window = std::make_unique<MainWindow>(work);
    ResultModel& model = *window->Results();
    const char* rows[][5] = {
        {"2024春季新款纯棉宽松短袖T恤女", "89.00", "59.00", "49.00", "1532"},
        {"北欧简约陶瓷马克杯 大容量咖啡杯", "45.00", "32.80", "29.90", "868"},
        {"手工编织草帽 夏季遮阳沙滩帽", "68.00", "48.00", "45.00", "421"},
        {"天然竹制砧板 家用切菜板加厚", "79.00", "66.00", "66.00", "297"},
        {"复古帆布双肩包 大学生书包", "129.00", "99.00", "89.00", "1104"},
    };
    for (int i = 0; i < 5; ++i) {
        // AppendRow returns the new row's index. Five texts per row go into kTitle and the four
        // columns after it, as GBK converted from the UTF-8 literals.
        const int row = model.AppendRow(std::to_string(i + 1));
        for (int c = 0; c < 5; ++c) {
            model.SetCell(row, kTitle + c, Utf8ToGbk(rows[i][c]));
        }
        // The counts grow with the row so each row differs; for example row i=2 gets 74 deals, 57
        // receipts and 382 reviews.
        model.SetCell(row, kDeals30d, std::to_string(40 + 17 * i));
        model.SetCell(row, kReceipts30d, std::to_string(31 + 13 * i));
        model.SetCell(row, kReviews, std::to_string(200 + 91 * i));
        model.SetCell(row, kListedAt, "2024-03-0" + std::to_string(i + 1) + " 10:2" + std::to_string(i) + ":00");
    }
    // Controls are found by their form names; Form aborts the binary when one is missing.
    Form<QComboBox>(*window, "编辑框1")->setEditText(QStringLiteral("https://shop.taobao.com/"));
    Form<StatusPane>(*window, "状态条1.0")->setText(QStringLiteral("已完成任务！"));
    Form<ResultListView>(*window, "超级列表框1")->SelectRow(1);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Running events after the window is exposed lets pending layout and paint work finish before
    // the grab.
    QApplication::processEvents();

    const QImage picture = window->grab().toImage();
    ASSERT_FALSE(picture.isNull());
    // Between the address group and the buttons the window shows the skin's window colour.
    EXPECT_EQ(picture.pixelColor(520, 40), QColor(0xf6, 0xf2, 0xed));

    const char* path = std::getenv("VANTREL_SKIN_SCREENSHOT");
    // The picture is written only when the variable is set and not empty, so an ordinary run
    // leaves no file behind.
    if (path != nullptr && *path != '\0') {
        EXPECT_TRUE(picture.save(QString::fromLocal8Bit(path), "PNG"));
    }
}

}  // namespace
}  // namespace vantrel::gui
