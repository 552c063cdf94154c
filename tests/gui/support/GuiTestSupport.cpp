/*
 * Provides the shared fixture for the main-window tests. A global environment starts the demo
 * marketplace, routes the web layer to its local port and prepares the embedded browser before it
 * creates the one QApplication; Market() hands that marketplace out. MainWindowTest gives each
 * test its own temporary data folder and installs hooks that record message boxes and save
 * requests, answering each save request with saveAnswer_. TearDown destroys the window, removes
 * the hooks, waits up to 30 seconds for background work and then deletes the folder. RunShop
 * drives the address box and button as a user would, then polls the run's state.
 */
#include "gui/support/GuiTestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <fstream>
#include <random>

#include "core/platform/DataFolder.h"
#include "core/platform/FileIO.h"
#include "core/text/Encoding.h"
#include "core/web/WebSettings.h"
#include "gui/run/RunDriver.h"
#include "gui/support/FormControls.h"
#include "gui/ui/GbkText.h"
#include "gui/web/BrowserEnvironment.h"

namespace vantrel::gui::testing {
namespace {

class QtEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        // The marketplace first: the embedded browser takes its host mapping before the application exists.
        market_ = std::make_unique<demo::DemoMarket>();
        ASSERT_TRUE(market_->Start());
        ASSERT_TRUE(web::SetMarketRoute("http://127.0.0.1:" + std::to_string(market_->Port())));
        PrepareBrowserEnvironment(web::MarketRouteTarget());
        static int argc = 1;
        static char name[] = "gui_tests";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override {
        if (market_) {
            market_->Stop();
        }
    }
    QApplication* app_ = nullptr;
    std::unique_ptr<demo::DemoMarket> market_;
};

// AddGlobalTestEnvironment returns the pointer it was given, so the cast gets back the
// QtEnvironment that Market() reads market_ from.
QtEnvironment* const kEnvironment = static_cast<QtEnvironment*>(::testing::AddGlobalTestEnvironment(new QtEnvironment));

}  // namespace

demo::DemoMarket& Market() {
    return *kEnvironment->market_;
}

QString Q(const std::string& gbk) {
    return FromGbk(gbk);
}

std::string Gbk(const QString& text) {
    return ToGbk(text);
}

void MainWindowTest::SetUp() {
    std::random_device rd;
    // A number from random_device makes each test's folder name differ, for example
    // vantrel-gui-test-123456 under the system temp directory.
    dataDir_ = std::filesystem::temp_directory_path() / ("vantrel-gui-test-" + std::to_string(rd()));
    std::filesystem::create_directories(dataDir_);
    SetDataFolder(dataDir_);
    // The hooks capture this, so TearDown must clear them before the fixture goes away.
    SetMessageHook([this](QWidget*, const QString& title, const QString& text) { messages_.push_back({title, text}); });
    SetSaveFileHook([this](QWidget*, const SaveFileRequest& request) {
        saveRequests_.push_back(request);
        return saveAnswer_;
    });
}

void MainWindowTest::TearDown() {
    // The window goes first, then the hooks, then the wait for work_, and only then the folder.
    // remove_all takes an error_code, so a folder it cannot remove does not throw.
    DestroyWindow();
    SetMessageHook(nullptr);
    SetSaveFileHook(nullptr);
    EXPECT_TRUE(work_.WaitIdle(std::chrono::seconds(30)));
    std::error_code ec;
    std::filesystem::remove_all(dataDir_, ec);
}

MainWindow& MainWindowTest::NewWindow() {
    DestroyWindow();
    window_ = std::make_unique<MainWindow>(work_);
    window_->SetOpenAction([this](const QString& address) { opened_ << address; });
    window_->SetQuitAction([this] { ++quits_; });
    window_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    return *window_;
}

void MainWindowTest::DestroyWindow() {
    window_.reset();
    // Runs the events left pending by the destroyed window before the test goes on.
    QApplication::processEvents();
}

bool MainWindowTest::RunShop(const QString& typed, int timeoutMs) {
    // The box is cleared first so the typed address replaces any earlier one, and keyClicks sends
    // it one key at a time.
    QLineEdit* edit = Form<QComboBox>(*window_, "编辑框1")->lineEdit();
    edit->clear();
    QTest::keyClicks(edit, typed);
    QTest::mouseClick(Form<QPushButton>(*window_, "按钮1"), Qt::LeftButton);
    return WaitForFinish(timeoutMs);
}

bool MainWindowTest::WaitForFinish(int timeoutMs) {
    // qWaitFor keeps processing events while it polls, so the run can advance; it returns false
    // when timeoutMs passes first.
    return QTest::qWaitFor([this] { return !window_->Run().Running(); }, timeoutMs);
}

std::string MainWindowTest::ReadDataFile(const std::string& name) const {
    // A missing or unreadable file yields an empty string, the same result as an empty file.
    return ReadWholeFile(dataDir_ / name).value_or(std::string());
}

void MainWindowTest::WriteDataFile(const std::string& name, const std::string& bytes) const {
    // A failed write fails the test, but ASSERT in this void helper returns only from the helper,
    // so the caller keeps running.
    ASSERT_TRUE(WriteFileAtomic(dataDir_ / name, bytes));
}

}  // namespace vantrel::gui::testing
