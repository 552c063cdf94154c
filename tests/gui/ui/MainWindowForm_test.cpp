// The main window's form, menus, tray icon, event map and link commands.
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QMovie>
#include <QPushButton>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <string_view>

#include "core/analysis/ResultTable.h"
#include "core/platform/Config.h"
#include "core/tools/LinkTable.h"
#include "gui/run/RunDriver.h"
#include "gui/support/FormControls.h"
#include "gui/support/GuiTestSupport.h"
#include "gui/ui/GbkText.h"
#include "gui/ui/ResultListView.h"
#include "gui/ui/ResultModel.h"
#include "gui/ui/StatusPane.h"

namespace vantrel::gui::testing {
namespace {

using MainWindowForm = MainWindowTest;

QStringList Captions(const QMenu* menu) {
    QStringList captions;
    for (QAction* action : menu->actions()) {
        captions << (action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    return captions;
}

QAction* FindAction(const QMenu* menu, const QString& caption) {
    for (QAction* action : menu->actions()) {
        if (action->text() == caption) {
            return action;
        }
    }
    return nullptr;
}

// Checks the title, the default outer size and every form control's geometry and text against
// fixed values, with no kept settings in place.
TEST_F(MainWindowForm, CaptionSizeAndControlsAsTheFormGivesThem) {
    MainWindow& w = NewWindow();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Vantrel —— 分析店铺情况辅助工具（淘宝、天猫运营必备软件） V2.2"));
    // Without kept settings: the default size, which fits a 1366 x 768 screen with a panel.
    EXPECT_EQ(w.OuterSize(), w.DefaultOuterSize());
    // The width must fit 1366 and the height at most 768 - 48 = 720, so the window fits a 1366 x
    // 768 screen that keeps 48 pixels for a panel.
    EXPECT_LE(w.OuterSize().width(), 1366);
    EXPECT_LE(w.OuterSize().height(), 768 - 48);
    // There is no menu bar; the menus exist only as popups found by object name.
    EXPECT_EQ(w.menuWidget(), nullptr);
    // The client size is taken here so the status bar can be checked below: it must start at y =
    // client height, directly under the central widget, and span its full width.
    const QSize client = w.centralWidget()->size();

    // In each row, name is the Qt object name and geometry is in the parent's coordinates. Text is
    // a button caption, group title, combo text or label text; an empty text on a label means its
    // text is not checked.
    struct Expected {
        const char* name;
        QRect geometry;
        QString text;
    };
    // The list's expected size is the outer size minus MainWindow::kListMargin, so this row
    // follows whatever DefaultOuterSize returns.
    const Expected controls[] = {
        {"分组框1", {0, 5, 488, 65}, QStringLiteral("淘宝、天猫首页网址")},
        {"编辑框1", {8, 29, 392, 20}, QString()},
        {"按钮1", {409, 23, 64, 32}, QStringLiteral("淘一下")},
        {"图片框1", {489, 10, 60, 60}, QString()},
        {"按钮5", {552, 15, 72, 24}, QStringLiteral("打开链接")},
        {"按钮6", {552, 44, 72, 24}, QStringLiteral("历史分析")},
        {"按钮3", {630, 21, 72, 40}, QStringLiteral("保存页面")},
        {"按钮4", {707, 21, 72, 40}, QStringLiteral("导出报表")},
        {"透明标签2",
         {815, 23, 167, 16},
         QString::fromUtf8(config::VendorContact1Text.data(),
                           static_cast<qsizetype>(config::VendorContact1Text.size()))},
        {"透明标签9",
         {815, 47, 167, 16},
         QString::fromUtf8(config::VendorContact2Text.data(),
                           static_cast<qsizetype>(config::VendorContact2Text.size()))},
        {"超级列表框1", {QPoint(1, 76), w.OuterSize() - MainWindow::kListMargin}, QString()},
    };
    for (const Expected& e : controls) {
        SCOPED_TRACE(e.name);
        // Object names are Chinese, so the UTF-8 literal is converted before lookup; a missing
        // name stops this row through ASSERT_NE.
        auto* widget = w.findChild<QWidget*>(QString::fromUtf8(e.name));
        ASSERT_NE(widget, nullptr);
        // The two contact labels may grow to fit their text, so only their position and height are
        // exact and their width is a lower bound.
        if (std::string_view(e.name).starts_with("透明标签")) {
            // The contact labels: in place, and as wide as their text where that is wider than the form's box.
            EXPECT_EQ(widget->geometry().topLeft(), e.geometry.topLeft());
            EXPECT_EQ(widget->height(), e.geometry.height());
            EXPECT_GE(widget->width(), e.geometry.width());
        } else {
            EXPECT_EQ(widget->geometry(), e.geometry);
        }
        // qobject_cast yields null for other types, so each widget takes at most one branch. 图片框1
        // is a label with empty expected text, so it reaches no check here.
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            EXPECT_EQ(button->text(), e.text);
            EXPECT_TRUE(button->isEnabled());
        } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
            EXPECT_EQ(group->title(), e.text);
        } else if (auto* box = qobject_cast<QComboBox*>(widget)) {
            // The address box is an editable combo inside the group box. It is empty because the
            // test data folder holds no url.txt to fill it.
            EXPECT_TRUE(box->isEditable());
            EXPECT_EQ(box->currentText(), e.text);
            EXPECT_EQ(box->count(), 0);  // no url.txt yet
            EXPECT_EQ(box->parentWidget(), Form<QGroupBox>(w, "分组框1"));
        } else if (auto* label = qobject_cast<QLabel*>(widget); label != nullptr && !e.text.isEmpty()) {
            EXPECT_EQ(label->text(), e.text);
        }
    }
    EXPECT_EQ(Form<QPushButton>(w, "按钮1")->parentWidget(), Form<QGroupBox>(w, "分组框1"));
    // The busy picture stays hidden until something shows it.
    EXPECT_FALSE(Form<QLabel>(w, "图片框1")->isVisible());

    // The status bar: two panes of 300 and 500 pixels, pane 0 empty, pane 1 the welcome line with its tooltip.
    EXPECT_EQ(w.statusBar()->objectName(), QStringLiteral("状态条1"));
    EXPECT_EQ(w.statusBar()->geometry(), QRect(0, client.height(), client.width(), 20));
    // The two pane widths are read from sizeHint: 300 for pane 0 and 500 for pane 1.
    EXPECT_EQ(Form<StatusPane>(w, "状态条1.0")->sizeHint().width(), 300);
    EXPECT_EQ(Form<StatusPane>(w, "状态条1.1")->sizeHint().width(), 500);
    EXPECT_TRUE(w.StatusText().isEmpty());
    EXPECT_FALSE(Form<StatusPane>(w, "状态条1.1")->text().isEmpty());
    EXPECT_FALSE(Form<StatusPane>(w, "状态条1.1")->toolTip().isEmpty());

    // The stage timers: idle one-shot timers.
    for (const char* name : {"时钟1", "时钟2", "时钟6"}) {
        auto* timer = w.findChild<QTimer*>(QString::fromUtf8(name));
        ASSERT_NE(timer, nullptr) << name;
        EXPECT_TRUE(timer->isSingleShot());
        EXPECT_FALSE(timer->isActive());
    }
}

TEST_F(MainWindowForm, ResultListHasFifteenColumnsWithTitlesWidthsAndAlignments) {
    MainWindow& w = NewWindow();
    const QStringList titles = {"序号",   "标题", "摆价",     "售价", "历史最低价", "收藏量",   "30天成交", "30天收货",
                                "评价数", "网址", "图片地址", "淘ID", "上新时间",   "发布时间", "下架时间"};
    // Columns 9, 10 and 11 (网址, 图片地址, 淘ID) are hidden. The test checks this through both a zero
    // width and the hidden flag.
    const bool hidden[] = {false, false, false, false, false, false, false, false,
                           false, true,  true,  true,  false, false, false};
    // The numeric and time columns are right-aligned. 序号, 标题 and the three hidden columns are not.
    const bool right[] = {false, false, true,  true,  true, true, true, true,
                          true,  false, false, false, true, true, true};
    ResultModel* model = w.Results();
    // ASSERT rather than EXPECT, so that the loop over 15 indices never reads past the three
    // 15-entry tables.
    ASSERT_EQ(model->columnCount(), 15);
    for (int c = 0; c < 15; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(model->headerData(c, Qt::Horizontal).toString(), titles[c]);
        EXPECT_EQ(Form<ResultListView>(w, "超级列表框1")->ColumnWidth(c) == 0, hidden[c]);
        EXPECT_EQ(Form<ResultListView>(w, "超级列表框1")->isColumnHidden(c), hidden[c]);
        // Alignment is read from the header's TextAlignmentRole as an int and tested only for the
        // AlignRight bit.
        const int align = model->headerData(c, Qt::Horizontal, Qt::TextAlignmentRole).toInt();
        EXPECT_EQ((align & Qt::AlignRight) != 0, right[c]);
    }

    // Hidden columns are written and read like the others.
    const int row = model->AppendRow("1");
    model->SetCell(row, kItemUrl, "https://item.taobao.com/item.htm?id=1");
    model->SetCell(row, kImageUrl, "http://img/1.jpg");
    model->SetCell(row, kItemId, "1");
    // Column 15 is one past the last column (0..14), and row 7 does not exist. Both writes must be
    // ignored without adding rows, so RowCount stays 1 below.
    model->SetCell(row, 15, "ignored");
    model->SetCell(7, 1, "ignored");
    EXPECT_EQ(model->Cell(row, kItemUrl), "https://item.taobao.com/item.htm?id=1");
    EXPECT_EQ(model->Cell(row, kImageUrl), "http://img/1.jpg");
    EXPECT_EQ(model->Cell(row, kItemId), "1");
    EXPECT_EQ(model->Cell(row, 15), "");
    // Out-of-range reads, such as column 15 or row -1, return an empty string rather than failing.
    EXPECT_EQ(model->Cell(-1, 9), "");
    EXPECT_EQ(model->RowCount(), 1);
    // The Qt model interface returns the same value that SetCell wrote, even for a hidden column.
    EXPECT_EQ(model->data(model->index(0, kItemId)).toString(), QStringLiteral("1"));
    // Cells carry the same right alignment as their column header; kListPrice is one of the
    // right-aligned columns.
    const int align = model->data(model->index(0, kListPrice), Qt::TextAlignmentRole).toInt();
    EXPECT_TRUE(align & Qt::AlignRight);
}

TEST_F(MainWindowForm, ResizingKeepsTheListsMargins) {
    MainWindow& w = NewWindow();
    // Both sizes leave the list the same margin: 400 x 300 gives 388 x 163, and 1024 x 768 gives
    // 1012 x 631, so 12 by 137 pixels is lost each time.
    w.ResizeOuter(QSize(400, 300));
    // The resize is handled through events, so they are processed before the geometry is read.
    QApplication::processEvents();
    EXPECT_EQ(Form<ResultListView>(w, "超级列表框1")->geometry(), QRect(1, 76, 388, 163));
    w.ResizeOuter(QSize(1024, 768));
    QApplication::processEvents();
    EXPECT_EQ(Form<ResultListView>(w, "超级列表框1")->geometry(), QRect(1, 76, 1012, 631));
    // Nothing else moves.
    EXPECT_EQ(Form<QPushButton>(w, "按钮4")->geometry(), QRect(707, 21, 72, 40));
    EXPECT_EQ(Form<QGroupBox>(w, "分组框1")->geometry(), QRect(0, 5, 488, 65));
}

TEST_F(MainWindowForm, VendorLabelsAreInsideTheWindowAtItsDefaultSize) {
    MainWindow& w = NewWindow();
    // The label geometries are compared against the central widget's own rectangle, in the same
    // coordinates.
    const QRect client = w.centralWidget()->rect();
    for (const char* name : {"透明标签2", "透明标签9"}) {
        const QLabel* label = Form<QLabel>(w, name);
        EXPECT_TRUE(client.contains(label->geometry())) << name;
        // The whole text, not only the label's box.
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width()) << name;
    }
    EXPECT_EQ(Form<QLabel>(w, "透明标签2")->geometry().topLeft(), QPoint(815, 23));

    // Each label opens its group's join page; the status bar opens the vendor's home page.
    QTest::mouseClick(Form<QLabel>(w, "透明标签2"), Qt::LeftButton);
    QTest::mouseClick(Form<QLabel>(w, "透明标签9"), Qt::LeftButton);
    QTest::mouseClick(Form<StatusPane>(w, "状态条1.0"), Qt::LeftButton);
    QTest::mouseClick(Form<StatusPane>(w, "状态条1.1"), Qt::LeftButton);
    const QString home = QString::fromStdString(Links().makerHome);
    EXPECT_EQ(opened_, QStringList({QString::fromStdString(Links().groupJoinPages[0]),
                                    QString::fromStdString(Links().groupJoinPages[1]), home, home}));
}

// The busy animation is a resource GIF of 85 x 81 pixels with 8 frames of 60 ms each, looping
// endlessly (loopCount -1).
TEST_F(MainWindowForm, BusyPictureIsAnAnimatedGifOfEightFrames) {
    MainWindow& w = NewWindow();
    QImageReader reader(QStringLiteral(":/busy.gif"));
    EXPECT_EQ(reader.format(), QByteArray("gif"));
    EXPECT_EQ(reader.size(), QSize(85, 81));
    EXPECT_EQ(reader.imageCount(), 8);
    EXPECT_EQ(reader.loopCount(), -1);  // forever
    // Each read advances one frame, and nextImageDelay then gives that frame's delay.
    for (int i = 0; i < 8; ++i) {
        ASSERT_FALSE(reader.read().isNull()) << i;
        EXPECT_EQ(reader.nextImageDelay(), 60) << i;
    }
    // The label's movie runs only while the label is shown. show() starts it and hide() stops it.
    EXPECT_TRUE(Form<QLabel>(w, "图片框1")->movie()->isValid());
    EXPECT_EQ(Form<QLabel>(w, "图片框1")->movie()->state(), QMovie::NotRunning);
    Form<QLabel>(w, "图片框1")->show();
    EXPECT_EQ(Form<QLabel>(w, "图片框1")->movie()->state(), QMovie::Running);
    Form<QLabel>(w, "图片框1")->hide();
    EXPECT_EQ(Form<QLabel>(w, "图片框1")->movie()->state(), QMovie::NotRunning);
}

// Captions shows separators as "-", so this order also fixes where the separators sit.
TEST_F(MainWindowForm, TrayMenuHasEveryEntryInOrder) {
    MainWindow& w = NewWindow();
    EXPECT_EQ(Form<QMenu>(w, "托盘菜单")->objectName(), QStringLiteral("托盘菜单"));
    EXPECT_EQ(
        Captions(Form<QMenu>(w, "托盘菜单")),
        QStringList({"Kestrum官网", "官方淘宝店", "-", "短网址生成工具", "文字转语音", "清除COOKIES缓存", "店铺历史",
                     "店铺洞察", "店铺监控", "记录店铺历史", "运营常用网址", "-", "其他电商软件", "-", "退出软件"}));
    QMenu* sites = FindAction(Form<QMenu>(w, "托盘菜单"), QStringLiteral("运营常用网址"))->menu();
    ASSERT_NE(sites, nullptr);
    EXPECT_EQ(Captions(sites),
              QStringList({"生意参谋", "淘宝排行版", "淘宝指数", "搜索诊断助手", "直通车", "站内TOP20万词表",
                           "站外TOP20万词表", "淘宝情报", "超级数据", "阿里指数", "百度指数", "百度搜索风云榜",
                           "新浪微博榜单", "好搜指数", "淘宝模板", "商品类目表"}));
    QMenu* products = FindAction(Form<QMenu>(w, "托盘菜单"), QStringLiteral("其他电商软件"))->menu();
    ASSERT_NE(products, nullptr);
    // The 其他电商软件 submenu has exactly one entry per row of Links().otherProducts.
    EXPECT_EQ(products->actions().size(), static_cast<qsizetype>(Links().otherProducts.size()));

    EXPECT_EQ(Form<QMenu>(w, "右键菜单")->objectName(), QStringLiteral("右键菜单"));
    EXPECT_EQ(Captions(Form<QMenu>(w, "右键菜单")),
              QStringList({"打开链接", "历史分析", "-", "店铺历史", "店铺洞察", "店铺监控"}));
}

// The address is reduced to a shop root. Surrounding spaces are trimmed, the scheme becomes
// lower-case http, the path and query are dropped and a port is kept. A blank box gives an empty
// shop, and the signals still fire.
TEST_F(MainWindowForm, ShopHistoryEntriesAskForTheShopOfTheAddressBox) {
    MainWindow& w = NewWindow();
    QStringList asked;
    QObject::connect(&w, &MainWindow::ShopHistoryRequested, [&](const QString& shop) { asked << "历史 " + shop; });
    QObject::connect(&w, &MainWindow::ShopInsightsRequested, [&](const QString& shop) { asked << "洞察 " + shop; });
    struct Case {
        QString typed;
        QString shop;
    };
    const Case cases[] = {
        {QStringLiteral(" HTTPS://asyn-shop.taobao.com/search.htm?x=1 "),
         QStringLiteral("http://asyn-shop.taobao.com")},
        {QStringLiteral("mall-shop.tmall.com:8080/"), QStringLiteral("http://mall-shop.tmall.com:8080")},
        {QStringLiteral("   "), QString()},
    };
    for (const Case& c : cases) {
        // The address box takes GBK-encoded text, so the typed case is converted first.
        w.SetShopAddress(ToGbk(c.typed));
        for (const char* menu : {"托盘菜单", "右键菜单"}) {
            // The list is cleared for each menu, so each menu's pair of signals is checked on its
            // own.
            asked.clear();
            FindAction(Form<QMenu>(w, menu), QStringLiteral("店铺历史"))->trigger();
            FindAction(Form<QMenu>(w, menu), QStringLiteral("店铺洞察"))->trigger();
            EXPECT_EQ(asked, QStringList({"历史 " + c.shop, "洞察 " + c.shop})) << c.typed.toStdString() << menu;
        }
    }
}

TEST_F(MainWindowForm, EveryLinkEntryOpensItsAddressOnce) {
    MainWindow& w = NewWindow();
    QMenu* sites = FindAction(Form<QMenu>(w, "托盘菜单"), QStringLiteral("运营常用网址"))->menu();
    const auto& table = Links().operationSites;
    // ASSERT, so the loop's 16 indices stay within the submenu's actions.
    ASSERT_EQ(sites->actions().size(), 16);
    for (int i = 0; i < 16; ++i) {
        opened_.clear();
        sites->actions()[i]->trigger();
        ASSERT_EQ(opened_.size(), 1) << i;
        // Entry i must open exactly entry i of operationSites, one address per trigger.
        EXPECT_EQ(opened_[0].toStdString(), table[static_cast<std::size_t>(i)].url);
    }
    opened_.clear();
    FindAction(Form<QMenu>(w, "托盘菜单"), QStringLiteral("Kestrum官网"))->trigger();
    FindAction(Form<QMenu>(w, "托盘菜单"), QStringLiteral("官方淘宝店"))->trigger();
    EXPECT_EQ(opened_,
              QStringList({QString::fromStdString(Links().makerHome), QString::fromStdString(Links().makerShop)}));
    opened_.clear();
    QMenu* products = FindAction(Form<QMenu>(w, "托盘菜单"), QStringLiteral("其他电商软件"))->menu();
    for (QAction* a : products->actions()) {
        a->trigger();
    }
    // Each product entry opens one address; only the count is compared here.
    EXPECT_EQ(opened_.size(), products->actions().size());
}

TEST_F(MainWindowForm, LinkTableKeepsTheSchemesAndPaths) {
    const auto& t = Links().operationSites;
    ASSERT_EQ(t.size(), 16u);
    // rfind at position 0 matches only a prefix. ends checks the sizes first, so compare never
    // gets an offset before the string's start.
    auto starts = [](const std::string& s, std::string_view p) { return s.rfind(p, 0) == 0; };
    auto ends = [](const std::string& s, std::string_view p) {
        return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
    };
    EXPECT_TRUE(starts(t[0].url, "http://") && ends(t[0].url, "/login.htm"));
    for (int i : {1, 2, 3, 4, 7}) {
        EXPECT_TRUE(starts(t[static_cast<std::size_t>(i)].url, "http://")) << i;
        EXPECT_TRUE(ends(t[static_cast<std::size_t>(i)].url, "/")) << i;
    }
    EXPECT_TRUE(starts(t[6].url, "https://") && ends(t[6].url, "/catalog/thread/244117-258918740.htm"));
    EXPECT_TRUE(starts(t[9].url, "http://") && ends(t[9].url, "/alizs/home.htm"));
    EXPECT_TRUE(starts(t[14].url, "http://") && ends(t[14].url, "/listpage/"));
    EXPECT_TRUE(starts(t[15].url, "https://") && ends(t[15].url, "/markets/tbhome/market-list"));
}

// Triggering a tool entry before its hook is set does nothing. The 按钮6 button and the 历史分析 action
// both call the price history hook, so it runs twice, each time with this window.
TEST_F(MainWindowForm, ToolEntriesCallTheirHooks) {
    MainWindow& w = NewWindow();
    int shortUrl = 0;
    int speech = 0;
    int history = 0;
    FindAction(Form<QMenu>(w, "托盘菜单"), QStringLiteral("短网址生成工具"))
        ->trigger();  // no hook yet: nothing happens
    w.SetShortUrlTool([&](MainWindow&) { ++shortUrl; });
    w.SetSpeechTool([&](MainWindow&) { ++speech; });
    w.SetPriceHistoryTool([&](MainWindow& window) {
        EXPECT_EQ(&window, &w);
        ++history;
    });
    FindAction(Form<QMenu>(w, "托盘菜单"), QStringLiteral("短网址生成工具"))->trigger();
    FindAction(Form<QMenu>(w, "托盘菜单"), QStringLiteral("文字转语音"))->trigger();
    QTest::mouseClick(Form<QPushButton>(w, "按钮6"), Qt::LeftButton);
    Form<QAction>(w, "历史分析")->trigger();
    EXPECT_EQ(shortUrl, 1);
    EXPECT_EQ(speech, 1);
    EXPECT_EQ(history, 2);
}

// With no row selected, the 按钮5 button and the 打开链接 action each post one message. A double-click
// on the empty list posts none and opens nothing.
TEST_F(MainWindowForm, RowCommandsWithoutASelectedRow) {
    MainWindow& w = NewWindow();
    QTest::mouseClick(Form<QPushButton>(w, "按钮5"), Qt::LeftButton);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].title, QStringLiteral("信息："));
    EXPECT_EQ(messages_[0].text, QStringLiteral("未选择要打开的商品！"));
    Form<QAction>(w, "打开链接")->trigger();
    EXPECT_EQ(messages_.size(), 2u);
    QTest::mouseDClick(Form<ResultListView>(w, "超级列表框1")->viewport(), Qt::LeftButton);
    EXPECT_EQ(messages_.size(), 2u);  // the double-click stays silent
    EXPECT_TRUE(opened_.isEmpty());

    // With a row whose address is set, all three open it.
    ResultModel* model = w.Results();
    // Two rows are added, with ids 100 and 101; row 1 is then selected, so the button and the
    // action open id=101.
    for (int i = 0; i < 2; ++i) {
        const int row = model->AppendRow(std::to_string(i + 1));
        model->SetCell(row, kItemUrl, "https://item.taobao.com/item.htm?id=10" + std::to_string(i));
    }
    Form<ResultListView>(w, "超级列表框1")->SelectRow(1);
    QTest::mouseClick(Form<QPushButton>(w, "按钮5"), Qt::LeftButton);
    Form<QAction>(w, "打开链接")->trigger();
    // second is the rect of row 0's title cell. Double-clicking it opens row 0's address (id=100),
    // even though row 1 is selected.
    const QRect second = Form<ResultListView>(w, "超级列表框1")->visualRect(model->index(0, 1));
    QTest::mouseDClick(Form<ResultListView>(w, "超级列表框1")->viewport(), Qt::LeftButton, {}, second.center());
    EXPECT_EQ(opened_,
              QStringList({"https://item.taobao.com/item.htm?id=101", "https://item.taobao.com/item.htm?id=101",
                           "https://item.taobao.com/item.htm?id=100"}));
    // Once a row is selected, none of the commands adds a message.
    EXPECT_EQ(messages_.size(), 2u);
}

TEST_F(MainWindowForm, TrayIconTogglesTheWindowAndNeverStaysBehind) {
    MainWindow& w = NewWindow();
    ASSERT_NE(Form<QSystemTrayIcon>(w, "托盘图标"), nullptr);
    EXPECT_EQ(Form<QSystemTrayIcon>(w, "托盘图标")->toolTip(), QStringLiteral("Vantrel"));
    EXPECT_FALSE(Form<QSystemTrayIcon>(w, "托盘图标")->icon().isNull());
    EXPECT_EQ(Form<QSystemTrayIcon>(w, "托盘图标")->isVisible(), true);
    // Starting from visible, a Trigger hides the window and the next Trigger shows it again.
    emit Form<QSystemTrayIcon>(w, "托盘图标")->activated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(w.isVisible());
    emit Form<QSystemTrayIcon>(w, "托盘图标")->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(w.isVisible());
    // A double-click toggles twice.
    emit Form<QSystemTrayIcon>(w, "托盘图标")->activated(QSystemTrayIcon::Trigger);
    // A real double-click arrives as a Trigger followed by a DoubleClick. Each one toggles, so the
    // window ends as it began, visible.
    emit Form<QSystemTrayIcon>(w, "托盘图标")->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(w.isVisible());
    // The right button pops up the tray menu.
    emit Form<QSystemTrayIcon>(w, "托盘图标")->activated(QSystemTrayIcon::Context);
    // The popup may appear only after events run, so the test waits up to two seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Form<QMenu>(w, "托盘菜单")->isVisible(); }, 2000));
    Form<QMenu>(w, "托盘菜单")->hide();

    // "退出软件" ends the program at once, the tray icon removed first.
    Form<QAction>(w, "退出软件")->trigger();
    EXPECT_EQ(quits_, 1);
    EXPECT_FALSE(Form<QSystemTrayIcon>(w, "托盘图标")->isVisible());
}

TEST_F(MainWindowForm, ClosingTheWindowEndsTheProgram) {
    MainWindow& w = NewWindow();
    // The close is accepted and asks the program to quit once, hiding the tray icon as well.
    EXPECT_TRUE(w.close());
    EXPECT_EQ(quits_, 1);
    EXPECT_FALSE(Form<QSystemTrayIcon>(w, "托盘图标")->isVisible());
}

TEST_F(MainWindowForm, RightClickOnTheBackgroundPopsUpTheTrayMenu) {
    MainWindow& w = NewWindow();
    // The point (520, 40) lies inside the box of the hidden busy picture (489..549, 10..70). The
    // hidden control does not take the click, so the background pops up the tray menu.
    QTest::mouseClick(w.centralWidget(), Qt::RightButton, {}, QPoint(520, 40));
    EXPECT_TRUE(QTest::qWaitFor([&] { return Form<QMenu>(w, "托盘菜单")->isVisible(); }, 2000));
    Form<QMenu>(w, "托盘菜单")->hide();
    QApplication::processEvents();
    // Not on a control.
    QTest::mouseClick(Form<QPushButton>(w, "按钮4"), Qt::RightButton);
    // A short wait gives a popup time to appear, so its absence actually shows that a click on a
    // control opens no menu.
    QTest::qWait(50);
    EXPECT_FALSE(Form<QMenu>(w, "托盘菜单")->isVisible());
    // The list's right click pops up 右键菜单.
    emit Form<ResultListView>(w, "超级列表框1")->customContextMenuRequested(QPoint(10, 10));
    EXPECT_TRUE(QTest::qWaitFor([&] { return Form<QMenu>(w, "右键菜单")->isVisible(); }, 2000));
    Form<QMenu>(w, "右键菜单")->hide();
}

}  // namespace
}  // namespace vantrel::gui::testing
