// A run host that records the run in the shop history while it forwards every call to the host it wraps.
//
// Construct it on the run's worker side, one per run, and hand it to the crawlers and analysers instead of the
// wrapped host. It records the run when constructed, the item list when the analysis starts (ClearResults),
// each row once it is complete (at the next AppendRow, or at FinishRun), and the outcome at FinishRun: the
// "finished" status text gives Finished, any other text Failed. Destroyed without FinishRun, the run stays
// Interrupted (with its end time) and the last row, which may be half done, is left out; a run stopped before its
// item list existed has nothing to continue and is removed.
//
// Rows go to the file from a writer thread of its own, in batches, at most flushDelay behind: the run's calls
// only copy cells. Any store failure (unusable file, read-only folder, full disk) calls onProblem once and the
// run goes on without history.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/crawl/RunHost.h"
#include "core/history/HistoryStore.h"
#include "core/history/ShopRunLock.h"
#include "core/run/HeadlessRun.h"

namespace vantrel::history {

// A run to continue: its id and the rows kept (rows 1..keptRows; later ones are dropped).
struct ResumePoint {
    std::int64_t run = 0;
    int keptRows = 0;
};

// The shop's latest run when it was interrupted after its analysis had started: where to continue it, and its
// item list and rows 1..keptRows (up to the first row missing). Only the holder of the shop's run lock may ask:
// without it the latest run may be one that another process is recording right now.
struct Continuation {
    ResumePoint point;
    RunRemains remains;
};
std::optional<Continuation> LastInterruptedRun(HistoryStore& store, std::string_view shopAddress,
                                               const ShopRunLock& held);

struct RecordingOptions {
    std::filesystem::path dataFolder;   // holds history.sqlite3
    std::string shopAddress;            // "http://" + host
    std::optional<ResumePoint> resume;  // continue this run instead of starting a new one
    // Messages for the user (GBK): a bad file moved aside, or the one failure after which nothing more is
    // recorded. Called on the constructing thread or on the writer thread.
    std::function<void(const std::string& message)> onProblem;
    std::chrono::milliseconds flushDelay{500};
    // Start time of the run (Unix seconds); 0: now.
    std::int64_t startedAt = 0;
    // The shop's run lock, when the caller took it already (to look for a run to continue); else the host takes
    // it. While another holder has it, nothing is recorded.
    std::shared_ptr<ShopRunLock> lock;
    // A write that fails for the moment (another program holds the write lock, the disk is full) is tried again
    // after each of these pauses (each try waits busyTimeout for the lock); after the last, nothing more is
    // recorded and the run ends as failed, so that it is never continued with rows missing.
    std::vector<std::chrono::milliseconds> retryPauses{std::chrono::milliseconds(500), std::chrono::seconds(2),
                                                       std::chrono::seconds(5)};
    std::chrono::milliseconds busyTimeout{5000};
    // Tests only: called before each new try, with its number (1 for the first retry).
    std::function<void(int attempt)> onRetry;
};

class RecordingRunHost final : public RunHost {
public:
    RecordingRunHost(RunHost& inner, RecordingOptions options);
    ~RecordingRunHost() override;
    RecordingRunHost(const RecordingRunHost&) = delete;
    RecordingRunHost& operator=(const RecordingRunHost&) = delete;

    // The run's id in the history; none when the history could not be used.
    std::optional<std::int64_t> RunId() const { return runId_; }
    // False once the history failed (or never opened).
    bool Recording() const;

    RunState& State() override { return inner_.State(); }
    std::string ShopAddress() override { return inner_.ShopAddress(); }
    std::string Fetch(const std::string& address) override { return inner_.Fetch(address); }
    void ClearResults() override;
    int AppendRow(const std::string& seq) override;
    void SetCell(int row, int column, const std::string& text) override;
    void SetStatus(const std::string& text) override;
    void Progress(Stage stage, int n, int count, const std::string& detail) override {
        inner_.Progress(stage, n, count, detail);
    }
    void ArmAnalysis() override { inner_.ArmAnalysis(); }
    void ArmSecurityCheck() override { inner_.ArmSecurityCheck(); }
    void ReopenLoginWindow() override { inner_.ReopenLoginWindow(); }
    void FinishRun(const std::string& statusText) override;
    void ClearBrowserState() override { inner_.ClearBrowserState(); }
    bool Pause(int ms) override { return inner_.Pause(ms); }
    bool Cancelled() override { return inner_.Cancelled(); }

    // Writes everything recorded so far and waits until it is in the file (tests, and before reading the run).
    void Flush();

private:
    // One change to the file, applied by the writer thread in order.
    struct Op {
        enum class Kind { Items, Row, End, Drop } kind = Kind::Row;
        std::vector<std::string> items;
        StoredRow row;
        RunOutcome outcome = RunOutcome::Interrupted;
        std::string statusText;
        std::int64_t time = 0;
    };

    void Push(Op op);
    void PushPendingRow();
    void WriterLoop();
    void Write(std::deque<Op>& batch);
    void Apply(const std::deque<Op>& batch);
    // After a failure that left rows out: the run is marked failed (when the file takes it), never interrupted.
    void EndIncomplete(const std::deque<Op>& batch);
    void Fail(const std::string& reason);
    // A damaged file is moved aside as well.
    void Fail(const SqliteError& error);

    RunHost& inner_;
    RecordingOptions options_;  // holds the shop's run lock until the host is gone
    std::unique_ptr<HistoryStore> store_;
    std::optional<std::int64_t> runId_;
    std::optional<StoredRow> pending_;  // the row being filled (worker side only)
    std::string lastStatus_;
    bool ended_ = false;
    bool listed_ = false;  // the run has its item list (worker side)

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable flushed_;
    std::deque<Op> queue_;
    std::uint64_t pushed_ = 0;
    std::uint64_t written_ = 0;
    bool stop_ = false;
    bool flushNow_ = false;
    std::atomic<bool> failed_{false};
    std::string incomplete_;  // why rows were left out (writer thread only); empty while all went in
    std::thread writer_;
};

}  // namespace vantrel::history
