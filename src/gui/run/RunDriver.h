// The shop analysis run of the main window: StartRun (按钮1), the stage timers' handlers StartCrawl (时钟1),
// StartAnalysis (时钟2) and ReopenLoginWindow (时钟6), and FinishRun.
//
// The crawlers and analysers of the core run on worker threads, one crawl and one analysis pass at a time, and
// reach the window only through RunHost calls that the user-interface thread carries out while they wait. A
// second crawl or analysis pass asked for while one runs stops the running one (its cancel flag is checked
// between requests), waits until it has ended and then starts; so two passes never fill the list together.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/crawl/RunState.h"
#include "core/web/WebRequest.h"
#include "gui/run/CaptureSeam.h"
#include "gui/run/UiGate.h"

namespace vantrel {
class RunHost;
namespace history {
struct Continuation;
}
}  // namespace vantrel

namespace vantrel::gui {

class Executor;
class GuiRunHost;
class MainWindow;
class RunRecording;

class RunDriver final : public QObject, public CaptureHost {
    Q_OBJECT
public:
    // Periods of the stage timers.
    static constexpr int kCrawlDelayMs = 1000;     // 时钟1: capture -> crawl
    static constexpr int kAnalysisDelayMs = 1000;  // 时钟2: crawl -> analysis
    static constexpr int kCheckDelayMs = 100;      // 时钟6: analyser's security check -> login window

    // The workers run on work, which outlives this driver.
    RunDriver(MainWindow& window, Executor& work);
    ~RunDriver() override;

    // The handlers (user-interface thread). StartRun records the run in the shop history (RecordsHistory) and, when
    // the shop's last run was interrupted, first asks whether to continue that one: yes goes on with its analysis
    // at the first item without a row (its rows shown first; no capture, no crawl), no starts a run as usual.
    void StartRun();
    void StartCrawl();
    void StartAnalysis();
    void ReopenLoginWindow();
    // The end of a run: controls back, statusText (GBK) left in status pane 0, the item count and the time since
    // 淘一下 in pane 1.
    void FinishRun(const std::string& statusText);

    // Address history: the drop-down of the address box from / into "url.txt" of the data folder.
    void LoadAddressHistory();
    static std::filesystem::path HistoryFile();

    // Clears the web cache and cookies shared with the browser.
    static void ClearBrowserState();

    // The history run the current run records into; none before its first pass or without history.
    std::optional<std::int64_t> RecordingRunId() const;

    // Whether a run is in progress (from StartRun to FinishRun).
    bool Running() const { return running_; }
    bool CrawlRunning() const;
    bool AnalysisRunning() const;

    // Work that must end before a run starts (the watch list's background pass): StartRun asks it first; when it
    // answers true it holds the run back and calls resume once it has ended, and StartRun starts over then.
    using BeforeRun = std::function<bool(std::function<void()> resume)>;
    void SetBeforeRun(BeforeRun hook) { beforeRun_ = std::move(hook); }

    // Seams: how pages are fetched (default WebRequest) and the capture windows (default DirectFetchCapture).
    // Set them while no run is in progress.
    void SetFetcher(web::Fetcher fetch);
    web::Fetcher Fetcher() const { return fetch_; }
    void SetCaptureFactory(std::unique_ptr<CaptureWindowFactory> factory);
    CaptureWindowFactory& Capture() const { return *capture_; }

    const std::shared_ptr<UiGate>& Gate() const { return gate_; }
    MainWindow& Window() const { return window_; }

    // End of the program: workers are cancelled and released, the capture window closed.
    void Shutdown();

    // CaptureHost.
    RunState& State() override { return *state_; }
    QWidget* MainWindowWidget() override;
    void ArmCrawl() override;
    void CaptureAbandoned() override;
    void FetchInBackground(const std::string& address, std::function<void(std::string body)> then) override;

signals:
    // The controls are back; text is the final status.
    void runFinished(const QString& text);
    // A crawl or analysis worker started / ended (stage: "crawl" or "analysis").
    void workerStarted(const QString& stage);
    void workerEnded(const QString& stage);

private:
    using Job = std::function<void(RunHost& host)>;
    struct Slot {
        const char* name;
        std::shared_ptr<GuiRunHost> running;
        Job pending;
    };
    friend class GuiRunHost;

    void Launch(Slot& slot, Job job);
    void WorkerEnded(Slot& slot, const std::shared_ptr<GuiRunHost>& host);
    void SetRunControls(bool running);
    // The run's file writes before its capture (worker side): the address history, the cleared browser state.
    // Returns what was refused among the data folder's files (UTF-8, naming each and why), or empty.
    static std::string PrepareRun(const std::string& address);
    // Shows PrepareRun's refusal in the status pane (user-interface thread); nothing when empty.
    void ShowRefusedFiles(const std::string& refused);
    // Back on the user-interface thread once PrepareRun is done.
    void GoOn(const std::string& address, bool records, std::optional<history::Continuation> found);
    void OfferContinuation(const std::string& address, std::optional<history::Continuation> found);
    void StartCapture();
    void ContinueRun(const std::string& address, history::Continuation continuation);
    void StartRecording(const std::string& address, std::optional<history::Continuation> continuation);
    // Lets the last run's recording go on a worker (its writer thread is joined there).
    void ReleaseRecording();
    void ShowHistoryProblem(const QString& text);

    MainWindow& window_;
    Executor& work_;
    std::shared_ptr<UiGate> gate_;
    std::shared_ptr<RunState> state_;
    web::Fetcher fetch_;
    std::unique_ptr<CaptureWindowFactory> capture_;
    BeforeRun beforeRun_;
    Slot crawl_{"crawl", nullptr, nullptr};
    Slot analysis_{"analysis", nullptr, nullptr};
    std::shared_ptr<RunRecording> recording_;
    bool running_ = false;
    QElapsedTimer runClock_;  // since the run's 淘一下
};

}  // namespace vantrel::gui
