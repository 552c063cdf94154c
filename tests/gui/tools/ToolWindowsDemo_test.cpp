// The tool windows against the demo marketplace, started in-process: every item-history style of the
// catalogue, the short-link service, and the speech service's MP3 saved and really played.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMediaPlayer>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>

#include "Market.h"
#include "core/platform/FileIO.h"
#include "core/text/Encoding.h"
#include "core/web/WebSettings.h"
#include "gui/run/Executor.h"
#include "gui/tools/Mp3Playback.h"
#include "gui/tools/PriceHistoryWindow.h"
#include "gui/tools/SaveFileDialog.h"
#include "gui/tools/ShortUrlWindow.h"
#include "gui/tools/SpeechWindow.h"
#include "gui/tools/ToolMessage.h"
#include "gui/tools/Tools.h"

namespace vantrel::gui {
namespace {

// Builds the QString from the view's pointer and size, so the view does not need to end in a zero
// byte.
QString Q(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// Each test runs against a fresh demo marketplace on a local port. Message boxes are caught
// through the message hook and kept as "title|text" strings, so one string per message can be
// compared.
class DemoToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(market_.Start());
        // The route can only be set after Start, because the port that Port reports is bound
        // there.
        web::SetMarketRoute("http://127.0.0.1:" + std::to_string(market_.Port()));
        SetMessageHook(
            [this](QWidget*, const QString& title, const QString& text) { messages_.push_back(title + "|" + text); });
    }
    void TearDown() override {
        // The hooks capture this fixture, so they are cleared before it goes away. Windows closed
        // afterwards then no longer write into a destroyed messages_.
        SetMessageHook({});
        SetSaveFileHook({});
        for (QWidget* w : QApplication::topLevelWidgets()) {
            w->close();
        }
        // qWait lets the close events run. Event processing inside qWait does not run deleteLater
        // deletions, so they are delivered explicitly afterwards.
        QTest::qWait(20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Clears the route that SetUp pointed at this test's marketplace.
        web::SetMarketRoute("");
    }

    // Returns the first catalogue item with the given style, or nullptr if there is none. The
    // pointer refers into market_'s catalogue, so it is valid only while market_ lives.
    const demo::Item* ItemWithStyle(demo::HistoryStyle style) const {
        for (const demo::Item& item : market_.Catalogue().Items()) {
            if (item.historyStyle == style) {
                return &item;
            }
        }
        return nullptr;
    }

    demo::DemoMarket market_;
    Executor work_;  // ends before the marketplace
    std::vector<QString> messages_;
};

// The rows a reader of the recorded days shows: gaps filled from the last usable value of their kind.
std::vector<QStringList> ExpectedRows(const std::vector<demo::HistoryDay>& days) {
    std::vector<QStringList> rows;
    // Worked example: days ("12900","15","a") then ("0","0","") give the rows 129.00|15|a and
    // 129.00|15|a. The zero price, the zero sales and the blank title each keep the last usable
    // value. Before the first usable value, "0.00", "0" and an empty title are shown.
    QString price = "0.00", sales = "0", title;
    for (const demo::HistoryDay& day : days) {
        const double cents = std::atof(day.priceCents.c_str());
        // atof gives 0 for text it cannot read, so zero, negative and unreadable prices all count
        // as missing.
        if (cents / 100 > 0.0000001) {
            char text[64];
            std::snprintf(text, sizeof text, "%.2f", cents / 100);  // shown with two decimals, as in the main list
            price = text;
        }
        if (std::atof(day.sales.c_str()) > 0.0000001) {
            sales = Q(day.sales);
        }
        if (!Q(day.title).trimmed().isEmpty()) {
            title = Q(day.title);
        }
        // Row numbers start at 1 because rows.size() is read before the push. A day without a date
        // shows a single blank.
        rows.push_back({QString::number(rows.size() + 1), day.date.empty() ? " " : Q(day.date), price, sales, title});
    }
    return rows;
}

TEST_F(DemoToolsTest, PriceHistoryOfEveryHistoryStyle) {
    using demo::HistoryStyle;
    // These are the styles that have records; the style without any is covered by the next test.
    for (HistoryStyle style :
         {HistoryStyle::Normal, HistoryStyle::CommaInTitle, HistoryStyle::EmptyValues, HistoryStyle::Zeros}) {
        const demo::Item* item = ItemWithStyle(style);
        ASSERT_NE(item, nullptr) << static_cast<int>(style);
        const std::vector<demo::HistoryDay> days = market_.Catalogue().History(*item);
        ASSERT_FALSE(days.empty());
        // The title goes in as GBK but is compared below as UTF-8 text, so the window has to
        // convert it back.
        QPointer<PriceHistoryWindow> w = OpenPriceHistory(nullptr, work_, item->id, Utf8ToGbk(item->title));
        ASSERT_TRUE(w);
        QSignalSpy applied(w.data(), &PriceHistoryWindow::historyApplied);
        // Runs the event loop for up to ten seconds, until the window reports that the fetched
        // history was applied.
        ASSERT_TRUE(applied.wait(10000)) << static_cast<int>(style);
        EXPECT_EQ(w->windowTitle(), QStringLiteral("历史分析 - ") + Q(item->title));
        QTreeWidget* list = w->HistoryList();
        std::vector<QStringList> shown;
        for (int r = 0; r < list->topLevelItemCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < 5; ++c) {
                cells << list->topLevelItem(r)->text(c);
            }
            shown.push_back(cells);
        }
        // The failure message names the style by its number, since one loop checks four styles.
        EXPECT_EQ(shown, ExpectedRows(days)) << "style " << static_cast<int>(style);
        // Closed before the next style, so each round deals with one window only.
        w->close();
    }
    EXPECT_TRUE(messages_.empty());
}

TEST_F(DemoToolsTest, PriceHistoryWithoutRecordsSaysSoAndCloses) {
    const demo::Item* item = ItemWithStyle(demo::HistoryStyle::NoHistory);
    ASSERT_NE(item, nullptr);
    QPointer<PriceHistoryWindow> w = OpenPriceHistory(nullptr, work_, item->id, "t");
    QSignalSpy applied(w.data(), &PriceHistoryWindow::historyApplied);
    ASSERT_TRUE(applied.wait(10000));
    // The window shows its message and closes itself. Its deferred deletion is then run
    // explicitly, after which the QPointer reads null.
    QTest::qWait(20);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(w);
    EXPECT_EQ(messages_, std::vector<QString>{QStringLiteral("Lumora提醒您：|未查询到历史记录！请稍候再重试！")});
}

TEST_F(DemoToolsTest, ShortLinkSuccessAndFailure) {
    ShortUrlWindow* w = OpenShortUrlTool(nullptr, work_);
    QSignalSpy shown(w, &ShortUrlWindow::resultShown);
    w->LongAddressBox()->setText(QStringLiteral("item.taobao.com/item.htm?id=5 6&t=中"));
    QTest::mouseClick(w->MakeButton(), Qt::LeftButton);
    ASSERT_TRUE(shown.wait(10000));
    const std::string expected =
        demo::Catalogue::ShortLinkFor(Utf8ToGbk("http://item.taobao.com/item.htm?id=5 6&t=中"));
    EXPECT_EQ(w->ShortLinkBox()->text(), Q(expected));
    EXPECT_TRUE(w->ShortLinkBox()->text().startsWith("http://t.cn/"));

    // The demo service answers this address with a failure, so the same box must now show the
    // failure text.
    w->LongAddressBox()->setText("http://x.cn/fail");
    QTest::mouseClick(w->MakeButton(), Qt::LeftButton);
    ASSERT_TRUE(shown.wait(10000));
    EXPECT_EQ(w->ShortLinkBox()->text(), QStringLiteral("生成失败，请重试！"));
}

TEST_F(DemoToolsTest, SpeechSavesTheServiceMp3AndPlaysItToTheEnd) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("nihao.mp3");
    // The hook replaces the save dialog and returns the temporary path at once.
    SetSaveFileHook([&](QWidget*, const SaveFileRequest&) { return path; });
    SetPlayHook({});  // the real player (GStreamer; no sound device needed)
    SpeechWindow* w = OpenSpeechTool(nullptr, work_);
    w->TextBox()->setPlainText(QStringLiteral("你好"));
    QSignalSpy saved(w, &SpeechWindow::fileSaved);
    QTest::mouseClick(w->SpeakButton(), Qt::LeftButton);
    ASSERT_TRUE(saved.wait(10000));
    const auto bytes = ReadWholeFile(QFile::encodeName(path).toStdString());
    ASSERT_TRUE(bytes.has_value());
    const auto reference = ReadWholeFile(VANTREL_TEST_MP3);
    ASSERT_TRUE(reference.has_value());
    // The saved file must equal, byte for byte, the reference MP3 that VANTREL_TEST_MP3 names.
    EXPECT_EQ(*bytes, *reference);

    // The timer's timeout marks the start of playback. The seven seconds cover its five-second
    // wait with a margin.
    QSignalSpy started(w->PlayTimer(), &QTimer::timeout);
    ASSERT_TRUE(started.wait(7000));
    QMediaPlayer* player = ToolMediaPlayer();
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->source(), QUrl::fromLocalFile(path));
    QElapsedTimer t;
    t.start();
    // Polls every 20 ms until the media ends, the player reports an error, or 15 seconds pass. The
    // two checks below show which of these stopped the loop.
    while (player->mediaStatus() != QMediaPlayer::EndOfMedia && player->error() == QMediaPlayer::NoError &&
           t.elapsed() < 15000) {
        QTest::qWait(20);
    }
    EXPECT_EQ(player->mediaStatus(), QMediaPlayer::EndOfMedia) << player->errorString().toStdString();
    EXPECT_EQ(player->error(), QMediaPlayer::NoError);
}

}  // namespace
}  // namespace vantrel::gui
