#include "gui/history/RunRecording.h"

#include <QMessageBox>

#include "core/history/HistoryStore.h"
#include "core/history/Sqlite.h"
#include "core/platform/DataFolder.h"

namespace vantrel::gui {

// The inner host of the recording: each call goes to the host of the pass whose worker makes it. Passes of one
// run may overlap for a moment (a crawl stage started by a redirect while the analysis runs), so the pass is
// kept per thread rather than in one shared slot.
class RunRecording::PassForwarder final : public RunHost {
public:
    static thread_local RunHost* current;

    RunState& State() override { return current->State(); }
    std::string ShopAddress() override { return current->ShopAddress(); }
    std::string Fetch(const std::string& address) override { return current->Fetch(address); }
    void ClearResults() override { current->ClearResults(); }
    int AppendRow(const std::string& seq) override { return current->AppendRow(seq); }
    void SetCell(int row, int column, const std::string& text) override { current->SetCell(row, column, text); }
    void SetStatus(const std::string& text) override { current->SetStatus(text); }
    void Progress(Stage stage, int n, int count, const std::string& detail) override {
        current->Progress(stage, n, count, detail);
    }
    void ArmAnalysis() override { current->ArmAnalysis(); }
    void ArmSecurityCheck() override { current->ArmSecurityCheck(); }
    void ReopenLoginWindow() override { current->ReopenLoginWindow(); }
    void FinishRun(const std::string& statusText) override {
        ended = true;
        current->FinishRun(statusText);
    }
    void ClearBrowserState() override { current->ClearBrowserState(); }
    bool Pause(int ms) override { return current->Pause(ms); }
    bool Cancelled() override { return current->Cancelled(); }

    std::atomic<bool> ended{false};
};

thread_local RunHost* RunRecording::PassForwarder::current = nullptr;

RunRecording::RunRecording(std::string shopAddress, std::optional<history::ResumePoint> resume,
                           std::function<void(const std::string& message)> onProblem)
    : shopAddress_(std::move(shopAddress)),
      resume_(resume),
      onProblem_(std::move(onProblem)),
      forwarder_(std::make_unique<PassForwarder>()) {}

RunRecording::~RunRecording() = default;

std::shared_ptr<RunHost> RunRecording::Enter(RunHost& pass) {
    PassForwarder::current = &pass;
    std::lock_guard lock(mutex_);
    if (!opened_) {
        opened_ = true;
        history::RecordingOptions options;
        options.dataFolder = DataFolder();
        options.shopAddress = shopAddress_;
        options.resume = resume_;
        options.onProblem = onProblem_;
        host_ = std::make_shared<history::RecordingRunHost>(*forwarder_, std::move(options));
    }
    if (!host_ || forwarder_->ended) {
        // Ended or let go: a late pass (one that was asked for before the end) is not part of the run any more.
        return std::shared_ptr<RunHost>(std::shared_ptr<RunHost>(), &pass);
    }
    return host_;
}

void RunRecording::Leave() {
    PassForwarder::current = nullptr;
    if (forwarder_->ended) {
        Release();
    }
}

void RunRecording::Release() {
    std::shared_ptr<history::RecordingRunHost> host;
    {
        std::lock_guard lock(mutex_);
        opened_ = true;  // nothing is opened after this
        host.swap(host_);
    }
}

std::optional<std::int64_t> RunRecording::RunId() const {
    std::lock_guard lock(mutex_);
    return host_ ? host_->RunId() : std::nullopt;
}

std::optional<history::Continuation> FindInterruptedRun(const std::string& shopAddress) {
    const std::filesystem::path file = history::HistoryStore::FileIn(DataFolder());
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
        return std::nullopt;
    }
    // A run of the shop that another program records now is not offered: it is not interrupted.
    const auto lock = history::ShopRunLock::TryAcquire(DataFolder(), shopAddress);
    if (!lock) {
        return std::nullopt;
    }
    try {
        history::HistoryStore store(file);
        return history::LastInterruptedRun(store, shopAddress, *lock);
    } catch (const history::SqliteError&) {
        return std::nullopt;  // the recording that follows says what is wrong with the file
    }
}

QString ResumeQuestionText(int keptRows, int itemCount) {
    return QStringLiteral("该店铺上次的分析没有完成（已分析 %1 / %2 个宝贝）。是否接着上次继续？")
        .arg(keptRows)
        .arg(itemCount);
}

namespace {
QuestionHook& Hook() {
    static QuestionHook hook;
    return hook;
}
}  // namespace

void SetQuestionHook(QuestionHook hook) {
    Hook() = std::move(hook);
}

bool AskQuestion(QWidget* parent, const QString& title, const QString& text) {
    if (Hook()) {
        return Hook()(parent, title, text);
    }
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) ==
           QMessageBox::Yes;
}

}  // namespace vantrel::gui
