// The window's side of recording a run in the shop history. A window run is one capture, one or more crawl
// passes and an analysis pass, each on a worker of its own with a host of its own; the history sees them as one
// run. RunRecording holds the recording host of that run: it is made on the first pass's worker (opening the file
// never happens on the user-interface thread), forwards each pass's calls to that pass's own host, and is let go
// on a worker once the run has ended, so its writer thread is joined there too.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/crawl/RunHost.h"
#include "core/history/RecordingRunHost.h"

class QWidget;

namespace vantrel::gui {

class RunRecording {
public:
    // onProblem gets the user's message (GBK) for a bad file moved aside or the failure after which the run goes
    // on without history; it is called on a worker or the writer thread.
    RunRecording(std::string shopAddress, std::optional<history::ResumePoint> resume,
                 std::function<void(const std::string& message)> onProblem);
    ~RunRecording();
    RunRecording(const RunRecording&) = delete;
    RunRecording& operator=(const RunRecording&) = delete;

    // A pass on its worker: the host to hand the crawler or analyser (the recording host, or pass itself when the
    // history cannot be used), valid while the returned owner lives. Worker threads only.
    std::shared_ptr<RunHost> Enter(RunHost& pass);
    // After the pass: when the run has ended (FinishRun went through), lets the recording host go, so it ends
    // with the last owner, the pass's worker.
    void Leave();

    // Lets the recording host go whatever the run's state (a run left unfinished stays interrupted). Call it on a
    // worker: the last owner joins the writer thread.
    void Release();

    std::optional<std::int64_t> RunId() const;

private:
    class PassForwarder;

    std::string shopAddress_;
    std::optional<history::ResumePoint> resume_;
    std::function<void(const std::string&)> onProblem_;
    std::unique_ptr<PassForwarder> forwarder_;
    mutable std::mutex mutex_;
    std::shared_ptr<history::RecordingRunHost> host_;
    bool opened_ = false;
};

// The shop's last run when it was interrupted during its analysis (to offer its continuation), read on a
// worker; nothing when there is none or the history cannot be read.
std::optional<history::Continuation> FindInterruptedRun(const std::string& shopAddress);

// The question put when 淘一下 meets such a run (rows kept / items listed).
QString ResumeQuestionText(int keptRows, int itemCount);

// Asks a yes/no question (title, text); true for yes. Default: a modal QMessageBox::question. Tests set a hook;
// an empty hook restores the default.
using QuestionHook = std::function<bool(QWidget* parent, const QString& title, const QString& text)>;
void SetQuestionHook(QuestionHook hook);
bool AskQuestion(QWidget* parent, const QString& title, const QString& text);

}  // namespace vantrel::gui
