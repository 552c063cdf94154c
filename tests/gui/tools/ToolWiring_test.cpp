// The main window's tool commands open the tool windows once wired.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "core/analysis/ResultTable.h"
#include "core/platform/DataFolder.h"
#include "core/text/Encoding.h"
#include "core/web/WebSettings.h"
#include "gui/insights/InsightsWindow.h"
#include "gui/run/Executor.h"
#include "gui/support/FormControls.h"
#include "gui/tools/PriceHistoryWindow.h"
#include "gui/tools/ShortUrlWindow.h"
#include "gui/tools/SpeechWindow.h"
#include "gui/tools/ToolMessage.h"
#include "gui/tools/ToolWiring.h"
#include "gui/ui/MainWindow.h"
#include "gui/ui/ResultListView.h"
#include "gui/ui/ResultModel.h"

namespace vantrel::gui {
namespace {

using testing::Form;

class ToolWiringTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        SetDataFolder(dir_.path().toStdString());
        web::SetMarketRoute("http://127.0.0.1:1");  // nothing answers: no outside host is ever asked
        SetMessageHook(
            [this](QWidget*, const QString& title, const QString& text) { messages_.push_back(title + "|" + text); });
        window_ = std::make_unique<MainWindow>(work_);
        WireTools(*window_);
    }
    void TearDown() override {
        window_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SetMessageHook({});
        web::SetMarketRoute("");
    }

    template <typename Window>
    Window* OpenedTool() const {
        return window_->findChild<Window*>(QString(), Qt::FindDirectChildrenOnly);
    }

    QAction* TrayItem(const QString& caption) const { return MenuItem("托盘菜单", caption); }
    QAction* MenuItem(const char* menu, const QString& caption) const {
        for (QAction* a : Form<QMenu>(*window_, menu)->actions()) {
            if (a->text() == caption) {
                return a;
            }
        }
        return nullptr;
    }

    QTemporaryDir dir_;
    Executor work_;  // outlives the window
    std::unique_ptr<MainWindow> window_;
    std::vector<QString> messages_;
};

TEST_F(ToolWiringTest, TrayItemsOpenTheShortUrlAndSpeechTools) {
    QAction* shortUrl = TrayItem(QStringLiteral("短网址生成工具"));
    QAction* speech = TrayItem(QStringLiteral("文字转语音"));
    ASSERT_NE(shortUrl, nullptr);
    ASSERT_NE(speech, nullptr);
    shortUrl->trigger();
    ShortUrlWindow* s = OpenedTool<ShortUrlWindow>();
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->isVisible());
    speech->trigger();
    SpeechWindow* t = OpenedTool<SpeechWindow>();
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->isVisible());
}

TEST_F(ToolWiringTest, HistoryCommandHandsOverTheSelectedRow) {
    // No row selected, then a selected row without an item id: the message, no window.
    Form<QPushButton>(*window_, "按钮6")->click();
    ResultModel* model = window_->Results();
    const int row = model->AppendRow("1");
    model->SetCell(row, kTitle, Utf8ToGbk("纯棉T恤"));
    Form<ResultListView>(*window_, "超级列表框1")->SelectRow(row);
    Form<QAction>(*window_, "历史分析")->trigger();
    EXPECT_EQ(OpenedTool<PriceHistoryWindow>(), nullptr);
    const QString expected = QStringLiteral("信息：|未选择要分析的商品");
    EXPECT_EQ(messages_, (std::vector<QString>{expected, expected}));

    model->SetCell(row, kItemId, "600123");
    Form<QPushButton>(*window_, "按钮6")->click();
    PriceHistoryWindow* w = OpenedTool<PriceHistoryWindow>();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("历史分析 - 纯棉T恤"));
    EXPECT_EQ(messages_.size(), 2u);
}

// "店铺洞察" in either menu opens the window on the whole list, for the shop in the address box; an empty list
// opens none.
TEST_F(ToolWiringTest, ShopInsightsOpenOnTheWholeList) {
    for (const char* menu : {"右键菜单", "托盘菜单"}) {
        SCOPED_TRACE(menu);
        ASSERT_NE(MenuItem(menu, QStringLiteral("店铺洞察")), nullptr);
        MenuItem(menu, QStringLiteral("店铺洞察"))->trigger();
        EXPECT_EQ(OpenedTool<InsightsWindow>(), nullptr);
    }
    const QString empty = QStringLiteral("Lumora提醒您：|暂无数据可分析！");
    EXPECT_EQ(messages_, (std::vector<QString>{empty, empty}));

    ResultModel* model = window_->Results();
    for (const char* price : {"12.50", "30.00"}) {
        const int row = model->AppendRow(std::to_string(model->RowCount() + 1));
        model->SetCell(row, kSalePrice, price);
        model->SetCell(row, kDelistAt, "2024-01-03 14:30:00");
    }
    window_->SetShopAddress(" HTTPS://asyn-shop.taobao.com/view_shop.htm ");
    for (const char* menu : {"右键菜单", "托盘菜单"}) {
        SCOPED_TRACE(menu);
        MenuItem(menu, QStringLiteral("店铺洞察"))->trigger();
        InsightsWindow* w = OpenedTool<InsightsWindow>();
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(w->Input().shopAddress, "http://asyn-shop.taobao.com");
        ASSERT_TRUE(QTest::qWaitFor([w] { return w->Result() != nullptr; }, 30000));
        EXPECT_EQ(w->Result()->figures.items, 2);
        EXPECT_EQ(w->Result()->figures.delist.counts[2][14], 2);
        EXPECT_EQ(*w->Result()->figures.prices.median, 21.25);
        w->close();  // deletes itself
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(OpenedTool<InsightsWindow>(), nullptr);
    }
    EXPECT_EQ(messages_.size(), 2u);
}

// A click as the window system delivers it, so that modal blocking applies (a click sent to the widget itself
// passes any modal window).
void ClickThroughTheWindow(QWidget* widget) {
    QTest::mouseClick(widget->window()->windowHandle(), Qt::LeftButton, {},
                      widget->mapTo(widget->window(), widget->rect().center()));
}

// A login window opened for a security check during a run is a top-level window of its own: a tool window open
// on the main window must not keep it from taking input, or the analyser waiting for the check waits forever.
TEST_F(ToolWiringTest, AnOpenToolWindowBlocksOnlyTheMainWindow) {
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    QPushButton other(QStringLiteral("登录"));
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    for (const QString& caption : {QStringLiteral("短网址生成工具"), QStringLiteral("文字转语音")}) {
        TrayItem(caption)->trigger();
        QWidget* tool = QApplication::activeModalWidget();
        ASSERT_NE(tool, nullptr) << caption.toStdString();
        int clicks = 0;
        const auto connection = QObject::connect(&other, &QPushButton::clicked, [&] { ++clicks; });
        ClickThroughTheWindow(&other);
        EXPECT_EQ(clicks, 1) << caption.toStdString();
        int mainClicks = 0;
        const auto mainConnection =
            QObject::connect(Form<QPushButton>(*window_, "按钮1"), &QPushButton::clicked, [&] { ++mainClicks; });
        ClickThroughTheWindow(Form<QPushButton>(*window_, "按钮1"));
        EXPECT_EQ(mainClicks, 0) << caption.toStdString();
        QObject::disconnect(connection);
        QObject::disconnect(mainConnection);
        tool->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

}  // namespace
}  // namespace vantrel::gui
