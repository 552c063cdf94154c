/*
 * Drives a shop run through its stages on the user-interface thread. StartRun cleans the address
 * and prepares the files on a worker, then either offers to resume an interrupted recorded run or
 * opens the capture. A captured page arms the crawl timer, whose tick calls StartCrawl, and
 * StartAnalysis runs when the analysis timer ticks. Launch runs each pass in a Slot (crawl_ or
 * analysis_) with its own GuiRunHost sharing gate_, state_ and fetch_. A launch on a busy slot
 * cancels the running pass and queues the job until WorkerEnded. Shutdown closes the gate, drops
 * the queued jobs and cancels the running passes.
 */
#include "gui/run/RunDriver.h"

#include <QMessageBox>

#include "core/crawl/RunTexts.h"
#include "core/crawl/ShopAddress.h"
#include "core/history/RecordingRunHost.h"
#include "core/platform/DataFolder.h"
#include "core/platform/FileIO.h"
#include "core/run/AddressHistory.h"
#include "core/run/RunController.h"
#include "core/web/AddressPolicy.h"
#include "core/web/CookieStore.h"
#include "gui/history/HistorySetting.h"
#include "gui/history/RunRecording.h"
#include "gui/run/DirectFetchCapture.h"
#include "gui/run/Executor.h"
#include "gui/run/GuiRunHost.h"
#include "gui/tools/ToolMessage.h"
#include "gui/ui/GbkText.h"
#include "gui/ui/MainWindow.h"
#include "gui/ui/ResultModel.h"

namespace vantrel::gui {

// The driver starts with DirectFetchCapture until SetCaptureFactory installs another factory.
RunDriver::RunDriver(MainWindow& window, Executor& work)
    : window_(window),
      work_(work),
      gate_(UiGate::Create(&window)),
      state_(std::make_shared<RunState>()),
      fetch_(web::DefaultFetcher()),
      capture_(std::make_unique<DirectFetchCapture>()) {}

RunDriver::~RunDriver() {
    Shutdown();
}

std::filesystem::path RunDriver::HistoryFile() {
    return DataFolder() / "url.txt";
}

void RunDriver::ClearBrowserState() {
    web::ClearBrowserCache();
    web::ClearBrowserCookies();
}

void RunDriver::StartRun() {
    // When beforeRun_ returns true it has taken the retry callback, and this call ends with the
    // status explaining the wait.
    if (beforeRun_ && beforeRun_([this] { StartRun(); })) {
        window_.SetStatus(QStringLiteral("正在停止后台监控，随后开始分析……"));
        return;
    }
    // The cleaned address is written back after every step, so the user sees what is used.
    const NormalisedAddress cleaned = NormaliseShopAddress(window_.ShopAddress());
    window_.SetShopAddress(cleaned.spacesRemoved);
    window_.SetShopAddress(cleaned.schemeReplaced);
    window_.SetShopAddress(cleaned.withScheme);
    const std::string address = HostOnlyAddress(cleaned.withScheme);
    // The domain marks count in the host only: an address with a mark in its path or query names no shop.
    const ShopKind kind = ShopKindOf(address);
    if (kind == ShopKind::None) {
        ShowToolMessage(&window_, FromGbk(texts::WarningTitle()), FromGbk(texts::BadAddress()));
        return;
    }
    window_.SetShopAddress(address);

    // The capture window opens on this target, not on the address as typed.
    state_->SetBrowserTargetUrl(BrowserTargetFor(address));
    window_.ShowThirtyDayColumns(kind == ShopKind::Taobao);

    SetRunControls(true);
    runClock_.start();
    // A recording still held from an earlier run is released on a worker before this run makes its
    // own.
    ReleaseRecording();
    window_.ShowProgress(0, 0);
    window_.SetStatus(FromGbk(texts::AnalysingAddress()));
    // The address history and the cleared cookie file are written with fsync, and reading the shop's last run
    // may take a moment with a large history: on a busy disk that held the window for tens of milliseconds. A
    // worker does them; the capture opens when they are done.
    const bool records = RecordsHistory();
    const bool started = work_.Start([this, address, records, gate = gate_] {
        std::string refused = PrepareRun(address);
        std::optional<history::Continuation> found;
        if (records) {
            found = FindInterruptedRun(address);
        }
        // Back on the user-interface thread, refusals are shown first, then the continuation offer
        // or the capture follows.
        gate->Post([this, address, records, refused = std::move(refused), found = std::move(found)]() mutable {
            ShowRefusedFiles(refused);
            GoOn(address, records, std::move(found));
        });
    });
    // Start refuses while the executor's Stop runs. The same work is then done here on this
    // thread, without looking for an interrupted run.
    if (!started) {
        ShowRefusedFiles(PrepareRun(address));
        GoOn(address, records, std::nullopt);
    }
}

// Collects the file refusals as one text instead of showing them, since this may run on a worker.
// Two refusals are joined with "；".
std::string RunDriver::PrepareRun(const std::string& address) {
    std::string refused;
    OwnFileError error = OwnFileError::None;
    // A failed save that reports no error is not counted as a refusal.
    if (!SaveAddressHistory(HistoryFile(), address, &error) && error != OwnFileError::None) {
        refused = OwnFileRefusal(HistoryFile(), error);
    }
    ClearBrowserState();
    if (const OwnFileError cookies = web::CookieFileProblem(); cookies != OwnFileError::None) {
        refused += (refused.empty() ? "" : "；") + OwnFileRefusal(web::CookieStoreFile(), cookies);
    }
    return refused;
}

void RunDriver::ShowRefusedFiles(const std::string& refused) {
    if (!refused.empty()) {
        window_.SetStatus(QString::fromStdString(refused));
    }
}

void RunDriver::GoOn(const std::string& address, bool records, std::optional<history::Continuation> found) {
    if (records) {
        OfferContinuation(address, std::move(found));
    } else {
        StartCapture();
    }
}

void RunDriver::OfferContinuation(const std::string& address, std::optional<history::Continuation> found) {
    // The interrupted run is resumed only when one was found and the user agrees. Otherwise a
    // fresh recording starts and the capture opens.
    if (found &&
        AskQuestion(&window_, FromGbk(texts::WarningTitle()),
                    ResumeQuestionText(found->point.keptRows, static_cast<int>(found->remains.itemLines.size())))) {
        ContinueRun(address, std::move(*found));
        return;
    }
    StartRecording(address, std::nullopt);
    StartCapture();
}

void RunDriver::StartCapture() {
    BeginRun(*state_);
    capture_->Reopen(*this);
}

// Resumes without a capture: the stored item lines go back into state_->Items and the kept rows
// back into the list. The analyser starts after the kept rows; for example, 12 kept rows make
// FirstAnalysisLine 13.
void RunDriver::ContinueRun(const std::string& address, history::Continuation continuation) {
    BeginRun(*state_);
    for (const std::string& line : continuation.remains.itemLines) {
        state_->Items.AppendLine(line);
    }
    const ResultTable& kept = continuation.remains.rows;
    state_->FirstAnalysisLine = kept.RowCount() + 1;
    ResultModel& list = *window_.Results();
    list.Clear();
    for (int r = 0; r < kept.RowCount(); ++r) {
        // The sequence cell goes in through AppendRow, and the loop copies the other cells from
        // column 1 on.
        const int row = list.AppendRow(kept.Cell(r, kSeq));
        for (int column = 1; column < kColumnCount; ++column) {
            list.SetCell(row, column, kept.Cell(r, column));
        }
    }
    StartRecording(address, std::move(continuation));
    Launch(analysis_, [address](RunHost& host) { RunAnalyser(address, host); });
}

void RunDriver::StartRecording(const std::string& address, std::optional<history::Continuation> continuation) {
    std::optional<history::ResumePoint> resume;
    if (continuation) {
        resume = continuation->point;
    }
    // Problems the recording reports are posted to the user-interface thread and shown there in
    // the non-waiting box.
    recording_ = std::make_shared<RunRecording>(address, resume, [gate = gate_, this](const std::string& message) {
        gate->Post([this, text = FromGbk(message)] { ShowHistoryProblem(text); });
    });
}

void RunDriver::ReleaseRecording() {
    if (!recording_) {
        return;
    }
    std::shared_ptr<RunRecording> recording = std::move(recording_);
    // The captured shared pointer keeps the recording alive on the worker until Release has
    // returned.
    work_.Start([recording] { recording->Release(); });
}

void RunDriver::ShowHistoryProblem(const QString& text) {
    // Never in the way of the run: a box that does not wait, one at a time, showing the latest message.
    auto* box = window_.findChild<QMessageBox*>(QStringLiteral("店铺历史提示"));
    if (box == nullptr) {
        box = new QMessageBox(QMessageBox::Warning, FromGbk(texts::WarningTitle()), text, QMessageBox::Ok, &window_);
        box->setObjectName(QStringLiteral("店铺历史提示"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
    }
    box->setText(text);
    box->show();
}

std::optional<std::int64_t> RunDriver::RecordingRunId() const {
    return recording_ ? recording_->RunId() : std::nullopt;
}

void RunDriver::SetRunControls(bool run) {
    running_ = run;
    window_.ShowRunning(run);
}

// Stopping the crawl timer keeps its tick from starting another crawler. ChooseCrawler picks from
// the address and the captured page, and None starts no pass.
void RunDriver::StartCrawl() {
    window_.StopStageTimer(MainWindow::StageTimer::Crawl);
    const CrawlerKind kind = ChooseCrawler(window_.ShopAddress(), state_->ListingPageText());
    if (kind != CrawlerKind::None) {
        Launch(crawl_, [kind](RunHost& host) { RunCrawler(kind, host); });
    }
    // The address history list is refreshed whether or not a crawler started.
    LoadAddressHistory();
}

void RunDriver::StartAnalysis() {
    window_.StopStageTimer(MainWindow::StageTimer::Analysis);
    // The address is read when the timer ticks, and the pass keeps that copy.
    const std::string address = window_.ShopAddress();
    Launch(analysis_, [address](RunHost& host) { RunAnalyser(address, host); });
}

void RunDriver::ReopenLoginWindow() {
    window_.StopStageTimer(MainWindow::StageTimer::SecurityCheck);
    if (state_->ServesSecurityCheck() && !web::IsMarketplaceAddress(state_->BrowserTargetUrl())) {
        // A check page off the marketplace is none the user could pass: the analyser goes on without it.
        state_->EndSecurityCheck();
        return;
    }
    capture_->Reopen(*this);
}

void RunDriver::FinishRun(const std::string& statusText) {
    SetRunControls(false);
    // The pass that ended the run lets its recording go once it returns.
    recording_.reset();
    window_.ShowProgress(0, 0);
    const QString text = FromGbk(statusText);
    window_.SetStatus(text);
    // A run clock that was never started reports an elapsed time of 0.
    window_.ShowRunSummary(window_.Results()->RowCount(), runClock_.isValid() ? runClock_.elapsed() : 0);
    emit runFinished(text);
}

void RunDriver::LoadAddressHistory() {
    const auto entries = vantrel::LoadAddressHistory(HistoryFile());
    if (!entries) {
        return;
    }
    window_.ShowAddressHistory(*entries);
}

bool RunDriver::CrawlRunning() const {
    return crawl_.running != nullptr;
}

bool RunDriver::AnalysisRunning() const {
    return analysis_.running != nullptr;
}

void RunDriver::SetFetcher(web::Fetcher fetch) {
    // An empty fetcher restores the default. Passes already launched keep the fetcher copied into
    // their host.
    fetch_ = fetch ? std::move(fetch) : web::DefaultFetcher();
}

void RunDriver::SetCaptureFactory(std::unique_ptr<CaptureWindowFactory> factory) {
    if (capture_) {
        capture_->CloseAll();
    }
    // The old factory's window is closed first, and a null factory falls back to
    // DirectFetchCapture.
    capture_ = factory ? std::move(factory) : std::make_unique<DirectFetchCapture>();
}

void RunDriver::Launch(Slot& slot, Job job) {
    if (slot.running) {
        // Stop the running pass; this one starts when it has ended (WorkerEnded).
        slot.running->Cancel();
        // A later job replaces one already pending, so only the newest waits.
        slot.pending = std::move(job);
        return;
    }
    // Each pass gets a fresh host, so cancelling it never touches the pass that follows.
    auto host = std::make_shared<GuiRunHost>(gate_, this, state_, fetch_);
    slot.running = host;
    emit workerStarted(QString::fromLatin1(slot.name));
    Slot* where = &slot;
    // recording_ is captured as it is now, so a pass keeps its recording after FinishRun resets
    // recording_ or StartRecording replaces it.
    work_.Start([this, host, where, job = std::move(job), gate = gate_, recording = recording_](std::stop_token stop) {
        // The end of the program's work ends the pass as the end of the window does.
        const std::stop_callback cancel(stop, [&host, &gate] {
            gate->Close();
            host->Cancel();
        });
        // With a recording, the job runs on the host that Enter gives back for this pass, and
        // Leave is called once the job returns.
        if (recording) {
            std::shared_ptr<RunHost> recorded = recording->Enter(*host);
            job(*recorded);
            recording->Leave();
        } else {
            job(*host);
        }
        // The end is reported on the user-interface thread, where the slot is changed.
        gate->Post([this, host, where] { WorkerEnded(*where, host); });
    });
}

void RunDriver::WorkerEnded(Slot& slot, const std::shared_ptr<GuiRunHost>& host) {
    // Only the slot's current pass may clear the slot and start the pending job.
    if (slot.running != host) {
        return;
    }
    slot.running.reset();
    emit workerEnded(QString::fromLatin1(slot.name));
    // The queued job starts once the cancelled pass has returned. For example, two quick
    // StartAnalysis calls run the second only after the first has ended.
    if (slot.pending) {
        Job next = std::move(slot.pending);
        slot.pending = nullptr;
        Launch(slot, std::move(next));
    }
}

void RunDriver::Shutdown() {
    // The gate is closed first, which releases passes waiting on a window call. The queued jobs
    // are then dropped and the running passes cancelled, without waiting for them.
    gate_->Close();
    ReleaseRecording();
    for (Slot* slot : {&crawl_, &analysis_}) {
        slot->pending = nullptr;
        if (slot->running) {
            slot->running->Cancel();
        }
    }
    if (capture_) {
        capture_->CloseAll();
    }
}

QWidget* RunDriver::MainWindowWidget() {
    return &window_;
}

void RunDriver::ArmCrawl() {
    // A login window that outlived its run (a Tmall redirect's, say) captures or is closed after FinishRun: the
    // run has ended and the controls are the user's again, so nothing starts.
    if (!running_) {
        return;
    }
    window_.ArmStageTimer(MainWindow::StageTimer::Crawl, kCrawlDelayMs);
}

void RunDriver::CaptureAbandoned() {
    // An abandoned capture goes on to the crawl like a good one, and ArmCrawl's check keeps an
    // ended run from restarting.
    ArmCrawl();
}

void RunDriver::FetchInBackground(const std::string& address, std::function<void(std::string body)> then) {
    // The fetcher is copied when the job starts, so a later SetFetcher does not change a fetch
    // already under way.
    work_.Start([fetch = fetch_, address, then = std::move(then), gate = gate_] {
        std::string body = fetch(address);
        gate->Post([then, body = std::move(body)]() mutable { then(std::move(body)); });
    });
}

}  // namespace vantrel::gui
