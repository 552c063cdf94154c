// The three tool windows end to end: each window against a local HTTP server standing in for the outside
// services, with message boxes, the save dialog and playback replaced by recording seams.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScatterSeries>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <memory>

#include "core/analysis/ResultTable.h"
#include "core/platform/Config.h"
#include "core/platform/FileIO.h"
#include "core/text/Encoding.h"
#include "core/tools/ToolServer.h"
#include "core/web/WebRequest.h"
#include "core/web/WebSettings.h"
#include "gui/run/Executor.h"
#include "gui/tools/HistoryChart.h"
#include "gui/tools/Mp3Playback.h"
#include "gui/tools/PriceHistoryWindow.h"
#include "gui/tools/SaveFileDialog.h"
#include "gui/tools/ShortUrlWindow.h"
#include "gui/tools/SpeechWindow.h"
#include "gui/tools/ToolMessage.h"
#include "gui/tools/Tools.h"

// Readable failure output for Qt's strings.
void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace vantrel::gui {
namespace {

using testing::ToolServer;

// One message box as the message hook received it, split into its title and its text.
struct Message {
    QString title;
    QString text;
};

// Waits (processing events) until pred holds or ms have passed.
bool WaitFor(const std::function<bool()>& pred, int ms = 10000) {
    // The predicate is checked before the first wait, so one that already holds returns true at
    // once. Otherwise it is polled every 10 ms while events run, and false comes only after more
    // than ms have passed.
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms) {
            return false;
        }
        QTest::qWait(10);
    }
    return true;
}

// Lets deferred deletions and queued results run.
void Settle(int ms = 50) {
    // qWait does not run deleteLater deletions, so they are sent afterwards. A QPointer to a
    // closed window reads null only after this step.
    QTest::qWait(ms);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Takes a zero-terminated UTF-8 literal, such as the Chinese captions the tests compare.
QString Q(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Each test gets its own ToolServer and replaces three outside effects with recorders. Message
// boxes go to messages_, playback requests to played_, and save dialogs to dialogs_, each answered
// with nextSavePath_. The empty default of nextSavePath_ is what a cancelled dialog returns.
class ToolWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Requests to the tool hosts are routed to the local server before any window can send
        // one.
        server_.RouteTools();
        SetMessageHook([this](QWidget*, const QString& title, const QString& text) {
            messages_.push_back({title, text});
        });
        SetPlayHook([this](const QString& path) { played_.push_back(path); });
        SetSaveFileHook([this](QWidget*, const SaveFileRequest& r) {
            dialogs_.push_back(r);
            return nextSavePath_;
        });
    }
    void TearDown() override {
        // The hooks capture this fixture, so they are cleared before it is destroyed.
        SetMessageHook({});
        SetPlayHook({});
        SetSaveFileHook({});
        // Closing every top-level window and then settling deletes the windows a test left open,
        // so none of them receives a later test's results.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            w->close();
        }
        Settle();
    }

    ToolServer server_;
    Executor work_;  // ends before the server
    std::vector<Message> messages_;
    std::vector<QString> played_;
    std::vector<SaveFileRequest> dialogs_;
    // The path the save hook returns next; SpeechTest points it into its temporary folder.
    QString nextSavePath_;
};

// ---------------------------------------------------------------- price history

std::vector<QStringList> ListRows(QTreeWidget* list) {
    // Reads every cell of every top-level row in column order, so tests can compare whole rows.
    std::vector<QStringList> rows;
    for (int r = 0; r < list->topLevelItemCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < list->columnCount(); ++c) {
            cells << list->topLevelItem(r)->text(c);
        }
        rows.push_back(cells);
    }
    return rows;
}

// Opens the window with the title converted to GBK and waits up to ten seconds for the history. A
// timeout is only a non-fatal failure, so the window is still returned and the test's own checks
// report what is missing.
PriceHistoryWindow* OpenAndWait(Executor& work, const char* id, const char* titleUtf8) {
    PriceHistoryWindow* w = OpenPriceHistory(nullptr, work, id, Utf8ToGbk(titleUtf8));
    if (w == nullptr) {
        return nullptr;
    }
    QSignalSpy applied(w, &PriceHistoryWindow::historyApplied);
    if (!applied.wait(10000)) {
        ADD_FAILURE() << "no history applied";
    }
    return w;
}

// The second day has a zero price, zero sales and a blank title, so all three carry over from the
// first day.
const char* const kTwoDays = R"([["2024-01-01","12900","15","连衣裙 夏"],["2024-01-02","0","0",""]])";

TEST_F(ToolWindowTest, HistoryWindowShowsTwoGroupsWithCarryOver) {
    server_.SetHistoryAnswer("520013", kTwoDays);
    QPointer<PriceHistoryWindow> w = OpenAndWait(work_, "520013", "连衣裙 夏");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->windowTitle(), Q("历史分析 - 连衣裙 夏"));
    EXPECT_TRUE(w->isModal());
    EXPECT_EQ(w->windowModality(), Qt::WindowModal);
    // The price 12900 is shown as 129.00 on both days, the second day taking it from the first.
    const std::vector<QStringList> expected = {
        {"1", "2024-01-01", "129.00", "15", Q("连衣裙 夏")},
        {"2", "2024-01-02", "129.00", "15", Q("连衣裙 夏")},
    };
    EXPECT_EQ(ListRows(w->HistoryList()), expected);
    EXPECT_TRUE(messages_.empty());

    const auto hits = server_.Hits();
    ASSERT_EQ(hits.size(), 1u);
    // The item id goes into the path. The request is addressed to the configured history host and
    // reaches the local server through the route.
    EXPECT_EQ(hits[0].target, "/item-history/520013?_=");
    EXPECT_EQ(hits[0].host, std::string(config::ItemHistoryHost));
    // HistoryItemId and HistoryItemTitle keep the last item the window was opened for, with the
    // title still in GBK.
    EXPECT_EQ(HistoryItemId(), "520013");
    EXPECT_EQ(HistoryItemTitle(), Utf8ToGbk("连衣裙 夏"));
}

TEST_F(ToolWindowTest, HistoryListHasFiveColumnsInPlace) {
    // An empty answer leaves the list empty, so this test checks only the layout.
    server_.SetHistoryAnswer("1", "");
    QPointer<PriceHistoryWindow> w = OpenAndWait(work_, "1", "t");
    ASSERT_TRUE(w);
    QTreeWidget* list = w->HistoryList();
    EXPECT_EQ(list->objectName(), Q("超级列表框1"));
    EXPECT_EQ(list->geometry(), QRect(0, 0, 792, 592));
    const QStringList headers = {Q("序号"), Q("日期"), Q("价格"), Q("30天内销量"), Q("标题")};
    const int widths[] = {60, 90, 100, 120, 400};
    ASSERT_EQ(list->columnCount(), 5);
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(list->headerItem()->text(c), headers[c]);
        EXPECT_EQ(list->columnWidth(c), widths[c]) << c;
        // Only the horizontal part of each header's alignment is compared.
        EXPECT_EQ(list->headerItem()->textAlignment(c) & Qt::AlignHorizontal_Mask,
                  c == 0 || c == 4 ? Qt::AlignLeft : Qt::AlignRight)  // the texts left, the figures right
            << c;
    }
    // Unreachable or empty answer: the window stays open and empty, without a message.
    EXPECT_EQ(list->topLevelItemCount(), 0);
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(messages_.empty());
    // The title popup stays hidden until a title is double-clicked.
    EXPECT_TRUE(w->TitlePopup()->isHidden());
    EXPECT_EQ(w->TitlePopup()->size(), QSize(400, 40));
}

TEST_F(ToolWindowTest, HistoryRetMinusOneShowsTheMessageAndClosesTheWindow) {
    // An answer carrying ret -1 means no records: the window shows the message and closes itself.
    server_.SetHistoryAnswer("77", R"({"ret:-1","msg":"none"})");
    QPointer<PriceHistoryWindow> w = OpenAndWait(work_, "77", "x");
    // Runs the deferred deletion so that the QPointer turns null.
    Settle();
    EXPECT_FALSE(w);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].title, Q("Lumora提醒您："));
    EXPECT_EQ(messages_[0].text, Q("未查询到历史记录！请稍候再重试！"));
}

TEST_F(ToolWindowTest, HistoryTitleWithCommaStaysInItsColumn) {
    server_.SetHistoryAnswer("9", R"([["2024-03-01","9900","5","袜子,男款"],["2024-03-02","9850","6","帽子"]])");
    QPointer<PriceHistoryWindow> w = OpenAndWait(work_, "9", "t");
    ASSERT_TRUE(w);
    const std::vector<QStringList> expected = {
        {"1", "2024-03-01", "99.00", "5", Q("袜子,男款")},
        {"2", "2024-03-02", "98.50", "6", Q("帽子")},  // two decimals, as the main window's list
    };
    EXPECT_EQ(ListRows(w->HistoryList()), expected);
}

TEST_F(ToolWindowTest, NoItemIdMeansNoWindow) {
    // AppendRow returns the new row's index; the row gets a title but no item id.
    ResultTable table;
    const int row = table.AppendRow("1");
    table.SetCell(row, kTitle, Utf8ToGbk("无编号"));
    // An index of -1 and a row without an id both show the same message and open no window.
    EXPECT_EQ(OpenPriceHistoryForRow(nullptr, work_, table, -1), nullptr);
    EXPECT_EQ(OpenPriceHistoryForRow(nullptr, work_, table, row), nullptr);
    // The row's title is stored even though no window opens.
    EXPECT_EQ(HistoryItemTitle(), Utf8ToGbk("无编号"));
    ASSERT_EQ(messages_.size(), 2u);
    for (const Message& m : messages_) {
        EXPECT_EQ(m.title, Q("信息："));
        EXPECT_EQ(m.text, Q("未选择要分析的商品"));
    }
    // Neither case sent a request.
    EXPECT_EQ(server_.HitCount(), 0u);

    table.SetCell(row, kItemId, "4242");
    server_.SetHistoryAnswer("4242", R"(["2024-01-01","100","1","a"])");
    // Once the row has an id, the window opens at once with the row's title, before its history
    // arrives.
    QPointer<PriceHistoryWindow> w = OpenPriceHistoryForRow(nullptr, work_, table, row);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->windowTitle(), Q("历史分析 - 无编号"));
    // The QPointer check in the predicate keeps the wait from touching a window that has been
    // deleted.
    EXPECT_TRUE(WaitFor([&] { return w && w->HistoryList()->topLevelItemCount() == 1; }));
}

TEST_F(ToolWindowTest, ClosedHistoryWindowDropsItsLateRowsAndANewWindowGetsOnlyItsOwn) {
    server_.SetHistoryAnswer("1", R"(["2024-01-01","100","1","first"])");
    server_.SetHistoryAnswer("2", R"(["2024-02-01","200","2","second"],["2024-02-02","300","3","second"])");
    // Hold keeps the server from answering, so the first fetch is still pending when its window
    // closes.
    server_.Hold();
    QPointer<PriceHistoryWindow> first = OpenPriceHistory(nullptr, work_, "1", "a");
    // Closing only after the request has reached the server means the fetch is really in flight.
    ASSERT_TRUE(WaitFor([&] { return server_.HitCount() == 1; }));
    first->close();
    Settle();
    ASSERT_FALSE(first);

    QPointer<PriceHistoryWindow> second = OpenPriceHistory(nullptr, work_, "2", "b");
    ASSERT_TRUE(WaitFor([&] { return server_.HitCount() == 2; }));
    QSignalSpy applied(second.data(), &PriceHistoryWindow::historyApplied);
    // Release lets both held answers out, although the first answer's window no longer exists.
    server_.Release();
    ASSERT_TRUE(applied.wait(10000));
    Settle(200);  // the first fetch's answer arrives too, and must go nowhere
    ASSERT_TRUE(second);
    const auto rows = ListRows(second->HistoryList());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][4], "second");
    // The price 300 in the answer is shown as 3.00.
    EXPECT_EQ(rows[1][2], "3.00");
}

TEST_F(ToolWindowTest, HistoryTitlePopupFollowsDoubleClicksAndHidesOnClick) {
    // The first day's title is blank and has no earlier title to carry over, so its title cell is
    // empty.
    server_.SetHistoryAnswer("5", R"(["2024-01-01","100","1",""],["2024-01-02","100","1","长标题 ABC"])");
    QPointer<PriceHistoryWindow> w = OpenAndWait(work_, "5", "t");
    ASSERT_TRUE(w);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QTreeWidget* list = w->HistoryList();
    QLineEdit* popup = w->TitlePopup();
    ASSERT_EQ(list->topLevelItemCount(), 2);

    // The point lies 30 pixels right of the second row's centre. The popup must appear at that
    // same point, mapped into the list's coordinates.
    const QPoint second = list->visualItemRect(list->topLevelItem(1)).center() + QPoint(30, 0);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, second);
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->text(), Q("长标题 ABC"));
    EXPECT_EQ(popup->pos(), list->viewport()->mapTo(list, second));

    // A single click hides the popup again.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second);
    EXPECT_FALSE(popup->isVisible());

    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, second);
    ASSERT_TRUE(popup->isVisible());
    const QPoint first = list->visualItemRect(list->topLevelItem(0)).center();
    // Double-clicking a row whose title cell is empty hides the popup instead of showing it empty.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, first);  // the first day has no title
    EXPECT_FALSE(popup->isVisible());
}

TEST_F(ToolWindowTest, HistoryChartFollowsTheRowsAndMarksTheLowestPrice) {
    // The prices 12900, 9900 and 11900 become 129, 99 and 119. The second day's sales of 0 carry
    // over the first day's 15.
    server_.SetHistoryAnswer(
        "6", R"([["2024-01-01","12900","15","a"],["2024-01-02","9900","0","a"],["2024-01-03","11900","20","a"]])");
    QPointer<PriceHistoryWindow> w = OpenAndWait(work_, "6", "t");
    ASSERT_TRUE(w);
    HistoryChart* chart = w->Chart();
    EXPECT_TRUE(chart->UsesDateAxis());
    ASSERT_EQ(chart->PriceSeries()->count(), 3);
    EXPECT_DOUBLE_EQ(chart->PriceSeries()->at(1).y(), 99);
    EXPECT_DOUBLE_EQ(chart->SalesSeries()->at(1).y(), 15);  // carried over, as the list shows it
    // The lowest price, 99 on the second day, gets exactly one mark, placed on its point of the
    // price series.
    ASSERT_EQ(chart->LowestMark()->count(), 1);
    EXPECT_EQ(chart->LowestMark()->at(0), chart->PriceSeries()->at(1));
    // The chart sits beside the list and does not overlap it.
    EXPECT_FALSE(chart->geometry().intersects(w->HistoryList()->geometry()));
}

// ---------------------------------------------------------------- short links

TEST_F(ToolWindowTest, ShortUrlWindowLayout) {
    QPointer<ShortUrlWindow> w = OpenShortUrlTool(nullptr, work_);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->windowTitle(), Q("Vantrel - 短网址生成"));
    EXPECT_EQ(w->size(), QSize(673, 250));
    EXPECT_EQ(w->windowModality(), Qt::WindowModal);
    // Each control is looked up by object name, and its geometry and caption are checked.
    struct Control {
        const char* name;
        const char* caption;
        QRect geometry;
    };
    const Control controls[] = {
        {"标签1", "原网址：", {20, 32, 56, 24}},     {"编辑框1", "", {68, 28, 452, 32}},
        {"按钮1", "粘贴长网址", {529, 28, 120, 32}}, {"标签2", "短网址：", {20, 80, 56, 24}},
        {"编辑框2", "", {68, 76, 260, 32}},          {"按钮2", "复制短网址", {336, 76, 248, 32}},
        {"按钮3", "清空", {592, 76, 57, 32}},        {"按钮4", "生成短网址", {440, 144, 200, 56}},
    };
    for (const Control& c : controls) {
        QWidget* child = w->findChild<QWidget*>(Q(c.name));
        ASSERT_NE(child, nullptr) << c.name;
        EXPECT_EQ(child->geometry(), c.geometry) << c.name;
        // A line edit's caption is its text, which starts empty. A widget of any other type leaves
        // the caption empty.
        QString caption;
        if (auto* label = qobject_cast<QLabel*>(child)) {
            caption = label->text();
        } else if (auto* button = qobject_cast<QPushButton*>(child)) {
            caption = button->text();
        } else if (auto* edit = qobject_cast<QLineEdit*>(child)) {
            caption = edit->text();
        }
        EXPECT_EQ(caption, Q(c.caption)) << c.name;
    }
}

TEST_F(ToolWindowTest, ShortUrlSuccessAddsTheSchemeAndEncodesAsGbk) {
    server_.SetShortUrlAnswer(R"([{"url_short":"http://t.cn/Ab3xYz","url_long":"x","type":0}])");
    ShortUrlWindow* w = OpenShortUrlTool(nullptr, work_);
    QSignalSpy shown(w, &ShortUrlWindow::resultShown);
    w->LongAddressBox()->setText(Q("shop.example.com/a b/c"));
    QTest::mouseClick(w->MakeButton(), Qt::LeftButton);
    // The scheme is written into the box as soon as the button is clicked, before any answer
    // comes.
    EXPECT_EQ(w->LongAddressBox()->text(), Q("http://shop.example.com/a b/c"));
    ASSERT_TRUE(shown.wait(10000));
    EXPECT_EQ(w->ShortLinkBox()->text(), Q("http://t.cn/Ab3xYz"));
    const auto hits = server_.Hits();
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].host, std::string(config::ShortUrlServiceHost));
    // The whole prefixed address is percent-encoded as one parameter: ':' as %3A, '/' as %2F and
    // the blank as %20.
    EXPECT_EQ(hits[0].target, "/tools/curl.php?uu=http%3A%2F%2Fshop.example.com%2Fa%20b%2Fc");

    // Capitals are no scheme; Chinese goes as two GBK escapes per character.
    w->LongAddressBox()->setText(Q("HTTP://x.cn/中"));
    QTest::mouseClick(w->MakeButton(), Qt::LeftButton);
    EXPECT_EQ(w->LongAddressBox()->text(), Q("http://HTTP://x.cn/中"));
    ASSERT_TRUE(shown.wait(10000));
    EXPECT_EQ(server_.Hits().back().target, "/tools/curl.php?uu=http%3A%2F%2FHTTP%3A%2F%2Fx.cn%2F%D6%D0");

    w->LongAddressBox()->setText(Q("https://x.cn"));
    QTest::mouseClick(w->MakeButton(), Qt::LeftButton);
    EXPECT_EQ(w->LongAddressBox()->text(), Q("https://x.cn"));
    ASSERT_TRUE(shown.wait(10000));
}

TEST_F(ToolWindowTest, ShortUrlFailureTextAndRepeat) {
    // An answer without a short link produces the failure text.
    server_.SetShortUrlAnswer(R"({"error":"limit"})");
    ShortUrlWindow* w = OpenShortUrlTool(nullptr, work_);
    QSignalSpy shown(w, &ShortUrlWindow::resultShown);
    w->LongAddressBox()->setText(Q("http://a.cn/x"));
    QTest::mouseClick(w->MakeButton(), Qt::LeftButton);
    ASSERT_TRUE(shown.wait(10000));
    EXPECT_EQ(w->ShortLinkBox()->text(), Q("生成失败，请重试！"));

    // Clicking again with the same address sends a second request; the earlier failure does not
    // block it.
    QTest::mouseClick(w->MakeButton(), Qt::LeftButton);
    ASSERT_TRUE(shown.wait(10000));
    EXPECT_EQ(server_.HitCount(), 2u);

    // An unreachable service fails the same way.
    web::SetMarketRoute("http://127.0.0.1:1");
    // The route now points at port 1 on the loopback address, so the request never reaches the
    // local server and the box shows the same failure text.
    QTest::mouseClick(w->MakeButton(), Qt::LeftButton);
    ASSERT_TRUE(shown.wait(10000));
    EXPECT_EQ(w->ShortLinkBox()->text(), Q("生成失败，请重试！"));
}

TEST_F(ToolWindowTest, ShortUrlEmptyAddressAsksForOne) {
    ShortUrlWindow* w = OpenShortUrlTool(nullptr, work_);
    // The message is checked right after the click, so it must appear synchronously.
    QTest::mouseClick(w->MakeButton(), Qt::LeftButton);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].title, Q("信息："));
    EXPECT_EQ(messages_[0].text, Q("请输入长网址！"));
    // Settle gives any request that was started by mistake time to arrive before the hit count is
    // read.
    Settle(100);
    EXPECT_EQ(server_.HitCount(), 0u);
}

TEST_F(ToolWindowTest, ShortUrlClipboardButtons) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    ShortUrlWindow* w = OpenShortUrlTool(nullptr, work_);
    w->LongAddressBox()->setText("old text");
    clipboard->setText("http://long.example.com/p?q=1");
    // Paste replaces the whole text of the box rather than appending to it.
    QTest::mouseClick(w->PasteButton(), Qt::LeftButton);
    EXPECT_EQ(w->LongAddressBox()->text(), "http://long.example.com/p?q=1");

    clipboard->clear();
    QTest::mouseClick(w->PasteButton(), Qt::LeftButton);
    EXPECT_EQ(w->LongAddressBox()->text(), "http://long.example.com/p?q=1");  // nothing to paste: kept

    // Copy takes whatever the short-link box holds, even the failure text.
    w->ShortLinkBox()->setText(Q("生成失败，请重试！"));
    QTest::mouseClick(w->CopyButton(), Qt::LeftButton);
    EXPECT_EQ(clipboard->text(), Q("生成失败，请重试！"));

    QTest::mouseClick(w->ClearButton(), Qt::LeftButton);
    EXPECT_TRUE(w->LongAddressBox()->text().isEmpty());
    EXPECT_TRUE(w->ShortLinkBox()->text().isEmpty());
}

// What the program does when its main window closes: a tool request still waiting on its server ends at once,
// so nothing keeps the process alive.
TEST_F(ToolWindowTest, StoppingAllRequestsEndsAWaitingToolRequest) {
    // Hold keeps the request waiting at the server without an answer.
    server_.Hold();
    ShortUrlWindow* w = OpenShortUrlTool(nullptr, work_);
    w->LongAddressBox()->setText("http://a.cn");
    QTest::mouseClick(w->MakeButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return server_.HitCount() == 1; }));
    // StopAllRequests ends the pending request, so the executor becomes idle within ten seconds
    // although the server never answered.
    web::StopAllRequests();
    EXPECT_TRUE(work_.WaitIdle(std::chrono::seconds(10)));
    // Requests are resumed and the server released so that later requests can go through again.
    web::ResumeRequests();
    server_.Release();
}

TEST_F(ToolWindowTest, ShortUrlResultAfterCloseIsDroppedAndReachesNoOtherWindow) {
    // The answer here is a bare JSON string.
    server_.SetShortUrlAnswer(R"("http://t.cn/late")");
    server_.Hold();
    QPointer<ShortUrlWindow> w = OpenShortUrlTool(nullptr, work_);
    w->LongAddressBox()->setText("http://a.cn");
    QTest::mouseClick(w->MakeButton(), Qt::LeftButton);
    // The window is closed only after its request is at the server.
    ASSERT_TRUE(WaitFor([&] { return server_.HitCount() == 1; }));
    w->close();
    Settle();
    ASSERT_FALSE(w);

    ShortUrlWindow* next = OpenShortUrlTool(nullptr, work_);
    QSignalSpy shown(next, &ShortUrlWindow::resultShown);
    server_.Release();
    // No resultShown within 500 ms: the closed window's late answer must not show up in the new
    // window.
    EXPECT_FALSE(shown.wait(500));
    EXPECT_TRUE(next->ShortLinkBox()->text().isEmpty());
}

// ---------------------------------------------------------------- speech

class SpeechTest : public ToolWindowTest {
protected:
    // The base SetUp installs the route and the hooks first. An invalid temporary folder then ends
    // the test.
    void SetUp() override {
        ToolWindowTest::SetUp();
        ASSERT_TRUE(dir_.isValid());
        // Every save goes into the temporary folder unless a test picks another name.
        nextSavePath_ = dir_.filePath("voice.mp3");
    }
    // Types text, presses "语音播读" and waits for the file.
    void Speak(SpeechWindow* w, const QString& text) {
        w->TextBox()->setPlainText(text);
        QSignalSpy saved(w, &SpeechWindow::fileSaved);
        QTest::mouseClick(w->SpeakButton(), Qt::LeftButton);
        // A failed ASSERT here returns only from Speak, not from the test that called it.
        ASSERT_TRUE(saved.wait(10000));
    }
    QTemporaryDir dir_;
};

TEST_F(SpeechTest, WindowLayout) {
    SpeechWindow* w = OpenSpeechTool(nullptr, work_);
    EXPECT_EQ(w->windowTitle(), Q("Vantrel - 文字转语音"));
    EXPECT_EQ(w->size(), QSize(650, 500));
    EXPECT_EQ(w->windowModality(), Qt::WindowModal);
    EXPECT_EQ(w->TextBox()->objectName(), Q("编辑框1"));
    EXPECT_EQ(w->TextBox()->geometry(), QRect(0, 0, 645, 400));
    auto* label = w->findChild<QLabel*>(Q("标签1"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), Q("将输入的文字转成MP3语音文件。（甜美女声播音效果）"));
    EXPECT_EQ(label->geometry(), QRect(16, 416, 376, 32));
    EXPECT_EQ(w->SpeakButton()->objectName(), Q("按钮1"));
    EXPECT_EQ(w->SpeakButton()->text(), Q("语音播读"));
    EXPECT_EQ(w->SpeakButton()->geometry(), QRect(430, 412, 152, 48));
    EXPECT_EQ(w->PlayTimer()->objectName(), Q("时钟1"));
    // The play timer stays idle until a file has been saved.
    EXPECT_FALSE(w->PlayTimer()->isActive());
}

TEST_F(SpeechTest, EmptyTextAsksForTextAndDoesNothingElse) {
    SpeechWindow* w = OpenSpeechTool(nullptr, work_);
    QTest::mouseClick(w->SpeakButton(), Qt::LeftButton);
    // The message comes synchronously, and no save dialog is shown after it.
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].title, Q("信息："));
    EXPECT_EQ(messages_[0].text, Q("还没输入文字呢！？"));
    EXPECT_TRUE(dialogs_.empty());
    Settle(100);
    EXPECT_EQ(server_.HitCount(), 0u);
}

TEST_F(SpeechTest, CancelledDialogDoesNothing) {
    // An empty path from the save hook is treated as a cancelled dialog.
    nextSavePath_.clear();
    SpeechWindow* w = OpenSpeechTool(nullptr, work_);
    w->TextBox()->setPlainText(Q("你好"));
    QTest::mouseClick(w->SpeakButton(), Qt::LeftButton);
    ASSERT_EQ(dialogs_.size(), 1u);
    Settle(100);
    EXPECT_EQ(server_.HitCount(), 0u);
    // After a cancel no playback is scheduled and the button stays usable.
    EXPECT_FALSE(w->PlayTimer()->isActive());
    EXPECT_TRUE(w->SpeakButton()->isEnabled());
}

TEST_F(SpeechTest, SavesTheAnswerUnchangedAndPlaysItOnceFiveSecondsLater) {
    // The explicit length 30 covers the literal's 29 characters plus its closing zero byte, so the
    // zero bytes inside it are kept. A plain C-string constructor would stop at the first zero
    // byte.
    const std::string audio("ID3\x03\x00\x00\xFF\xFB\x90\x00 not really audio\r\n", 30);
    server_.SetSpeechAnswer(audio);
    SpeechWindow* w = OpenSpeechTool(nullptr, work_);
    w->TextBox()->setPlainText(Q("你好"));
    QSignalSpy saved(w, &SpeechWindow::fileSaved);
    QTest::mouseClick(w->SpeakButton(), Qt::LeftButton);
    // The button is disabled during the download and enabled again once the file is saved.
    EXPECT_FALSE(w->SpeakButton()->isEnabled());  // while the answer downloads
    ASSERT_TRUE(saved.wait(10000));
    EXPECT_TRUE(w->SpeakButton()->isEnabled());

    ASSERT_EQ(dialogs_.size(), 1u);
    EXPECT_EQ(dialogs_[0].title, Q("保存为MP3"));
    EXPECT_EQ(dialogs_[0].filter, Q("*.mp3 (*.mp3)"));
    EXPECT_EQ(dialogs_[0].defaultSuffix, Q("mp3"));
    // A window's first dialog has no earlier choice to open on.
    EXPECT_TRUE(dialogs_[0].initialPath.isEmpty());

    const auto hits = server_.Hits();
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].host, std::string(config::SpeechServiceHost));
    // The text is sent as UTF-8 percent escapes: E4 BD A0 and E5 A5 BD for the two characters.
    EXPECT_EQ(hits[0].target, "/text2audio?lan=zh&ie=UTF-8&text=%E4%BD%A0%E5%A5%BD");
    // The file holds the answer's bytes unchanged.
    EXPECT_EQ(ReadWholeFile(nextSavePath_.toStdString()), audio);
    EXPECT_EQ(SpeechFilePath(), nextSavePath_);

    EXPECT_TRUE(w->PlayTimer()->isActive());
    EXPECT_EQ(w->PlayTimer()->interval(), 5000);
    // More than 4000 ms remain right after the save, so the five-second wait started at the save,
    // not earlier.
    EXPECT_GT(w->PlayTimer()->remainingTime(), 4000);
    EXPECT_TRUE(played_.empty());
    ASSERT_TRUE(WaitFor([&] { return !played_.empty(); }, 7000));
    // The extra 300 ms would catch a second playback; the timer must stop after firing once.
    QTest::qWait(300);
    ASSERT_EQ(played_.size(), 1u);
    EXPECT_EQ(played_[0], nextSavePath_);
    EXPECT_FALSE(w->PlayTimer()->isActive());
}

TEST_F(SpeechTest, BlanksAndLineBreaksAreEscaped) {
    SpeechWindow* w = OpenSpeechTool(nullptr, work_);
    Speak(w, Q("a b\nc"));
    ASSERT_EQ(server_.HitCount(), 1u);
    // The blank is sent as %20 and the line break as %0D%0A, that is, as CR LF.
    EXPECT_EQ(server_.Hits()[0].target, "/text2audio?lan=zh&ie=UTF-8&text=a%20b%0D%0Ac");
    // Unreachable service: an empty file is written and the playback still comes.
    EXPECT_EQ(ReadWholeFile(nextSavePath_.toStdString()), std::string());
}

TEST_F(SpeechTest, SecondSaveRestartsTheWaitAndPlaysOnlyTheSecondFile) {
    // A short answer is enough, since playback goes to the recording hook.
    server_.SetSpeechAnswer("mp3");
    SpeechWindow* w = OpenSpeechTool(nullptr, work_);
    const QString first = nextSavePath_;
    Speak(w, "one");
    // After three seconds, the first save's wait still has about two seconds left when the second
    // save restarts it.
    QTest::qWait(3000);
    nextSavePath_ = dir_.filePath("two.mp3");
    Speak(w, "two");
    ASSERT_EQ(dialogs_.size(), 2u);
    EXPECT_EQ(dialogs_[1].initialPath, first);  // the dialog remembers the previous choice
    EXPECT_EQ(w->LastChosenPath(), nextSavePath_);
    QTest::qWait(2500);  // past the first save's five seconds
    EXPECT_TRUE(played_.empty());
    // The restarted wait ends about five seconds after the second save, inside this five-second
    // poll.
    ASSERT_TRUE(WaitFor([&] { return !played_.empty(); }, 5000));
    QTest::qWait(300);
    ASSERT_EQ(played_.size(), 1u);
    EXPECT_EQ(played_[0], nextSavePath_);
}

// A second save whose answer is slow: the first file's playback comes when due and plays the first file (the
// second one does not exist yet); the second file plays once, five seconds after it is written.
TEST_F(SpeechTest, EverySavePlaysItsOwnFileOnceAndNeverBeforeItIsWritten) {
    server_.SetSpeechAnswer("mp3");
    SpeechWindow* w = OpenSpeechTool(nullptr, work_);
    const QString first = nextSavePath_;
    Speak(w, "one");
    nextSavePath_ = dir_.filePath("two.mp3");
    // Hold delays the second answer, so the first save's playback comes due while the second
    // download is still pending.
    server_.Hold();
    w->TextBox()->setPlainText("two");
    QSignalSpy saved(w, &SpeechWindow::fileSaved);
    QTest::mouseClick(w->SpeakButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !played_.empty(); }, 7000));
    // At that point only the first file has played.
    EXPECT_EQ(played_, (std::vector<QString>{first}));
    server_.Release();
    ASSERT_TRUE(saved.wait(10000));
    // After the second file is written, it plays within seven seconds.
    ASSERT_TRUE(WaitFor([&] { return played_.size() == 2; }, 7000));
    QTest::qWait(300);
    EXPECT_EQ(played_, (std::vector<QString>{first, nextSavePath_}));
}

TEST_F(SpeechTest, ClosingTheWindowCancelsThePendingPlayback) {
    SpeechWindow* w = OpenSpeechTool(nullptr, work_);
    Speak(w, "x");
    QPointer<SpeechWindow> guard(w);
    w->close();
    Settle();
    EXPECT_FALSE(guard);
    // 5.5 seconds runs past the five-second wait with a margin.
    QTest::qWait(5500);
    EXPECT_TRUE(played_.empty());
}

TEST_F(SpeechTest, DownloadFinishingAfterCloseWritesTheFileButPlaysNothing) {
    server_.SetSpeechAnswer("late");
    server_.Hold();
    QPointer<SpeechWindow> w = OpenSpeechTool(nullptr, work_);
    w->TextBox()->setPlainText("x");
    QTest::mouseClick(w->SpeakButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return server_.HitCount() == 1; }));
    w->close();
    Settle();
    ASSERT_FALSE(w);
    server_.Release();
    // The download still writes the file although its window is gone. The file is polled until it
    // holds the answer.
    ASSERT_TRUE(WaitFor([&] { return ReadWholeFile(nextSavePath_.toStdString()) == std::string("late"); }));
    Settle(300);
    // Nothing plays, because the pending playback went away with the window.
    EXPECT_TRUE(played_.empty());
}

// The real save dialog: a name without extension gets ".mp3"; a folder that does not exist is refused.
TEST_F(SpeechTest, SaveDialogAddsTheSuffixAndRefusesMissingFolders) {
    // The request holds a title, a filter, a default suffix and an empty initial path.
    const SaveFileRequest request{Q("保存为MP3"), Q("*.mp3 (*.mp3)"), Q("mp3"), QString()};
    // Opens a real dialog in the temporary folder, types a name and presses Return, then reports
    // whether the dialog stayed visible. It returns the first selected file if the dialog was
    // accepted, and an empty string otherwise.
    auto accepted = [&](const QString& typed, bool* stayedOpen) {
        SaveFileDialog* dialog = CreateSaveFileDialog(nullptr, request);
        dialog->setDirectory(dir_.path());
        dialog->open();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        EXPECT_NE(name, nullptr);
        name->setText(typed);
        QTest::keyClick(name, Qt::Key_Return);
        Settle();
        *stayedOpen = dialog->isVisible();
        const QStringList files = dialog->result() == QDialog::Accepted ? dialog->selectedFiles() : QStringList();
        // The dialog is deleted directly, so nothing of it is left for the next call.
        delete dialog;
        return files.isEmpty() ? QString() : files.first();
    };
    {
        // The dialog asks before replacing a file, and opens on the previous choice.
        std::unique_ptr<SaveFileDialog> dialog(CreateSaveFileDialog(
            nullptr, {request.title, request.filter, request.defaultSuffix, dir_.filePath("last.mp3")}));
        EXPECT_EQ(dialog->windowTitle(), Q("保存为MP3"));
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        // With DontConfirmOverwrite unset, the dialog asks before replacing an existing file.
        EXPECT_FALSE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
        EXPECT_EQ(QDir(dialog->directory()), QDir(dir_.path()));
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        // The initial path is split into the dialog's folder and its file-name box.
        EXPECT_EQ(name->text(), "last.mp3");
        EXPECT_EQ(dialog->nameFilters(), QStringList{Q("*.mp3 (*.mp3)")});
    }
    bool open = false;
    // The name typed without an extension gets the default suffix, and the dialog closes.
    EXPECT_EQ(accepted("song", &open), dir_.filePath("song.mp3"));
    EXPECT_FALSE(open);
    EXPECT_TRUE(messages_.empty());

    // For a folder that does not exist, no file is returned and the dialog stays open. A message
    // titled with the dialog's title goes through the message hook.
    EXPECT_EQ(accepted(dir_.filePath("missing/song.mp3"), &open), QString());
    EXPECT_TRUE(open);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].title, Q("保存为MP3"));
}

// ---------------------------------------------------------------- screenshots

// Writes the three windows with data as PNG files when VANTREL_SCREENSHOT_DIR names a folder.
TEST_F(ToolWindowTest, Screenshots) {
    // Without VANTREL_SCREENSHOT_DIR the test is skipped.
    const QString out = qEnvironmentVariable("VANTREL_SCREENSHOT_DIR");
    if (out.isEmpty()) {
        GTEST_SKIP() << "set VANTREL_SCREENSHOT_DIR to write the screenshots";
    }
    // Ten days with zero prices, zero sales and blank titles, so the carry-over is visible in the
    // picture.
    server_.SetHistoryAnswer(
        "600123",
        R"([["2024-05-01","15900","120","春夏新款 纯棉短袖T恤 男"],["2024-05-02","15900","126",""],)"
        R"(["2024-05-03","13900","151",""],["2024-05-04","12900","188","春夏新款 纯棉短袖T恤 男 宽松"],)"
        R"(["2024-05-05","0","203",""],["2024-05-06","14900","0",""],["2024-05-07","14900","196",""],)"
        R"(["2024-05-08","11900","240",""],["2024-05-09","13900","255",""],["2024-05-10","13900","261",""]])");
    QPointer<PriceHistoryWindow> history = OpenAndWait(work_, "600123", "春夏新款 纯棉短袖T恤 男");
    ASSERT_TRUE(history);
    // The fourth row is selected for the shot.
    history->HistoryList()->setCurrentItem(history->HistoryList()->topLevelItem(3));
    EXPECT_TRUE(history->grab().save(QDir(out).filePath("price-history.png")));

    server_.SetShortUrlAnswer(R"([{"url_short":"http://t.cn/A6x9Qk","type":0}])");
    ShortUrlWindow* shortUrl = OpenShortUrlTool(nullptr, work_);
    QSignalSpy shown(shortUrl, &ShortUrlWindow::resultShown);
    shortUrl->LongAddressBox()->setText("https://item.taobao.com/item.htm?id=600123&spm=a1z10.1-c");
    QTest::mouseClick(shortUrl->MakeButton(), Qt::LeftButton);
    ASSERT_TRUE(shown.wait(10000));
    EXPECT_TRUE(shortUrl->grab().save(QDir(out).filePath("short-url.png")));

    // The speech window is shot with typed text only; no request is sent.
    SpeechWindow* speech = OpenSpeechTool(nullptr, work_);
    speech->TextBox()->setPlainText(Q("亲，欢迎光临本店！\n今天全场包邮，下单即送精美小礼品。"));
    EXPECT_TRUE(speech->grab().save(QDir(out).filePath("speech.png")));
}

}  // namespace
}  // namespace vantrel::gui

int main(int argc, char** argv) {
    // Test discovery runs without the test environment: never depend on a display or a sound device.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        // Each default is set only when the variable is empty, so the environment can choose
        // another platform or media backend.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) {
        qputenv("QT_MEDIA_BACKEND", "gstreamer");
    }
    // QApplication is created before any test makes widgets, and it takes its own arguments before
    // InitGoogleTest reads the gtest flags.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
