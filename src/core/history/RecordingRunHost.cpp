/*
 * Wraps a RunHost so that every call is forwarded to it and the run is also copied into the shop
 * history. The worker side fills one pending row at a time. It turns each completed row, the item
 * list and the run's end into Ops, queued under mutex_. A writer thread started by the constructor
 * takes the queue in batches and applies each batch to the HistoryStore, retrying transient SQLite
 * errors after the configured pauses. pushed_ and written_ count ops so that Flush can wait for
 * everything queued before it. Once failed_ is set, only End and Drop ops are still queued; the
 * destructor queues the interrupted end, then stops and joins the writer.
 */
#include "core/history/RecordingRunHost.h"

#include <sqlite3.h>

#include <ctime>

#include "core/crawl/ItemIdList.h"
#include "core/crawl/RunTexts.h"
#include "core/history/Sqlite.h"
#include "core/platform/Config.h"
#include "core/text/Encoding.h"

namespace vantrel::history {
namespace {

std::int64_t Now() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

}  // namespace

// Returns nothing unless the held lock is this shop's, the first run store.Runs gives is
// Interrupted, and it has items. Rows are kept only while their numbers run on from 1: with stored
// rows 1, 2 and 4, keptRows ends at 2 and row 4 is left for the continued run.
std::optional<Continuation> LastInterruptedRun(HistoryStore& store, std::string_view shopAddress,
                                               const ShopRunLock& held) {
    if (held.ShopKey() != shopAddress) {
        return std::nullopt;
    }
    const auto runs = store.Runs(shopAddress);
    if (runs.empty() || runs.front().outcome != RunOutcome::Interrupted || runs.front().itemCount == 0) {
        return std::nullopt;
    }
    Continuation c;
    c.point.run = runs.front().id;
    c.remains.itemLines = store.Items(c.point.run);
    for (const StoredRow& row : store.Rows(c.point.run)) {
        if (row.number != c.point.keptRows + 1) {
            break;  // a gap: the rows after it are analysed again
        }
        // The seq cell opens the row, then every column, seq included, is copied into it.
        const int r = c.remains.rows.AppendRow(row.cells[kSeq]);
        for (int col = 0; col < kColumnCount; ++col) {
            c.remains.rows.SetCell(r, col, row.cells[static_cast<std::size_t>(col)]);
        }
        ++c.point.keptRows;
    }
    return c;
}

// When another holder has the shop lock, the constructor returns before opening the history, so
// runId_ stays empty, no writer starts and Push drops every op. An Unavailable refusal does not
// stop the constructor: it goes on to open the history without holding the lock.
RecordingRunHost::RecordingRunHost(RunHost& inner, RecordingOptions options)
    : inner_(inner), options_(std::move(options)) {
    if (!options_.lock) {
        ShopRunLock::Refusal refusal = ShopRunLock::Refusal::Unavailable;
        if (auto lock = ShopRunLock::TryAcquire(options_.dataFolder, options_.shopAddress, &refusal)) {
            options_.lock = std::make_shared<ShopRunLock>(std::move(*lock));
        } else if (refusal == ShopRunLock::Refusal::Live) {
            // Another process records this shop: its run is not ours to add to or continue.
            failed_ = true;
            if (options_.onProblem) {
                options_.onProblem(ShopLiveText(options_.shopAddress) + Utf8ToGbk("本次分析不保存历史。"));
            }
            return;
        }
        // Unavailable: opening the history says the real reason (a read-only folder, ...).
    }
    OpenedHistory opened = OpenHistory(options_.dataFolder);
    if (!opened.message.empty() && options_.onProblem) {
        options_.onProblem(opened.message);
    }
    store_ = std::move(opened.store);
    if (!store_) {
        failed_ = true;
        return;
    }
    // Each try in Write waits up to this long for another writer's lock before the store reports
    // an error.
    store_->SetBusyTimeout(options_.busyTimeout);
    try {
        if (options_.resume) {
            // ReopenRun is given the first row number not kept, e.g. 41 when 40 rows were kept.
            store_->ReopenRun(options_.resume->run, options_.resume->keptRows + 1);
            runId_ = options_.resume->run;
        } else {
            runId_ = store_->BeginRun(options_.shopAddress, options_.startedAt != 0 ? options_.startedAt : Now(),
                                      config::Version);
        }
    } catch (const SqliteError& e) {
        Fail(e);
        return;
    }
    // Started only once store_ and runId_ are set, because WriterLoop and Apply read both.
    writer_ = std::thread([this] { WriterLoop(); });
}

// Without FinishRun, the run ends as Interrupted with the last status seen. If the item list was
// never queued and the run is not a resumed one, Drop is queued instead. stop_ is set under the
// mutex so the writer sees it, drains what is left and returns before join.
RecordingRunHost::~RecordingRunHost() {
    if (!ended_) {
        // The last row may be half done (the pass stopped inside it): a continued run analyses it again.
        pending_.reset();
        Op end;
        end.kind = listed_ || options_.resume ? Op::Kind::End : Op::Kind::Drop;
        end.outcome = RunOutcome::Interrupted;
        end.statusText = lastStatus_;
        end.time = Now();
        Push(std::move(end));
    }
    if (writer_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        writer_.join();
    }
}

bool RecordingRunHost::Recording() const {
    return runId_.has_value() && !failed_.load();
}

// Any pending row is discarded, not written. The item list, as the inner state holds it now, is
// queued one line per item, and listed_ makes the destructor end the run rather than drop it.
void RecordingRunHost::ClearResults() {
    inner_.ClearResults();
    pending_.reset();
    // The analysis starts here: the item list is complete.
    Op items;
    items.kind = Op::Kind::Items;
    items.items = ItemIdList::SplitLines(inner_.State().Items.Text());
    Push(std::move(items));
    listed_ = true;
}

// A row is complete once the next one starts, so the previous pending row is queued here. The new
// row is stored with a 1-based number: inner row 0 becomes row 1.
int RecordingRunHost::AppendRow(const std::string& seq) {
    const int row = inner_.AppendRow(seq);
    PushPendingRow();
    pending_ = StoredRow{row + 1, {}};
    pending_->cells[kSeq] = seq;
    return row;
}

void RecordingRunHost::SetCell(int row, int column, const std::string& text) {
    inner_.SetCell(row, column, text);
    // Only the pending row is recorded. Cells of earlier rows, or columns outside 0 to
    // kColumnCount - 1, reach the inner host alone.
    if (pending_ && pending_->number == row + 1 && column >= 0 && column < kColumnCount) {
        pending_->cells[static_cast<std::size_t>(column)] = text;
    }
}

// The destructor writes this text as the status of an interrupted run.
void RecordingRunHost::SetStatus(const std::string& text) {
    lastStatus_ = text;
    inner_.SetStatus(text);
}

// The last row is complete here, so it is queued before the end. Only text equal to
// texts::Finished() gives Finished; every other text records Failed.
void RecordingRunHost::FinishRun(const std::string& statusText) {
    PushPendingRow();
    Op end;
    end.kind = Op::Kind::End;
    end.outcome = statusText == texts::Finished() ? RunOutcome::Finished : RunOutcome::Failed;
    end.statusText = statusText;
    end.time = Now();
    Push(std::move(end));
    ended_ = true;
    inner_.FinishRun(statusText);
}

// Waits until the writer has applied every op counted in pushed_ at this moment. flushNow_ also
// cuts short the writer's flushDelay wait. Returns at once when no writer was started.
void RecordingRunHost::Flush() {
    std::unique_lock lock(mutex_);
    if (!writer_.joinable()) {
        return;
    }
    const std::uint64_t target = pushed_;
    flushNow_ = true;
    wake_.notify_one();
    flushed_.wait(lock, [&] { return written_ >= target; });
}

void RecordingRunHost::PushPendingRow() {
    if (!pending_) {
        return;
    }
    Op op;
    op.kind = Op::Kind::Row;
    op.row = std::move(*pending_);
    pending_.reset();
    Push(std::move(op));
}

// Nothing is queued before a run id exists.
void RecordingRunHost::Push(Op op) {
    // After a failure only the end goes on: it marks a run with rows missing as failed.
    if (!runId_ || (failed_.load() && op.kind != Op::Kind::End && op.kind != Op::Kind::Drop)) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(op));
        ++pushed_;
    }
    wake_.notify_one();
}

// The writer sleeps until there is work or a stop, then waits up to flushDelay more so that rows
// pushed in that moment join the same batch. The queue is swapped out and the lock released during
// Write, so the worker side keeps pushing. written_ takes the pushed_ count seen at the swap,
// which covers exactly the batch's ops. On stop, the writer returns only if nothing arrived during
// the last write; otherwise it loops once more.
void RecordingRunHost::WriterLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || flushNow_ || !queue_.empty(); });
        if (!stop_ && !flushNow_) {
            // Let the batch gather: one transaction for the rows of the next moment.
            wake_.wait_for(lock, options_.flushDelay, [&] { return stop_ || flushNow_; });
        }
        std::deque<Op> batch;
        batch.swap(queue_);
        const std::uint64_t upTo = pushed_;
        const bool stopping = stop_;
        flushNow_ = false;
        lock.unlock();
        Write(batch);
        lock.lock();
        written_ = upTo;
        flushed_.notify_all();
        if (stopping && queue_.empty()) {
            return;
        }
    }
}

// Consecutive Row ops are gathered into one AppendRows call, and any other op first writes the
// rows gathered before it, so queue order is kept. For example, Row, Row, End, Row gives
// AppendRows with 2 rows, then EndRun, then AppendRows with 1 row.
void RecordingRunHost::Apply(const std::deque<Op>& batch) {
    std::vector<StoredRow> rows;
    const auto writeRows = [&] {
        if (!rows.empty()) {
            store_->AppendRows(*runId_, rows);
            rows.clear();
        }
    };
    for (const Op& op : batch) {
        switch (op.kind) {
            case Op::Kind::Row:
                rows.push_back(op.row);  // copied: a failed try is made again whole
                break;
            case Op::Kind::Items:
                writeRows();
                store_->SetItems(*runId_, op.items);
                break;
            case Op::Kind::End:
                writeRows();
                store_->EndRun(*runId_, op.outcome, op.statusText, op.time);
                break;
            case Op::Kind::Drop:
                writeRows();
                store_->DropRun(*runId_);
                break;
        }
    }
    writeRows();
}

namespace {

// Failures of the moment: another program's write lock, a full disk.
bool Transient(const SqliteError& error) {
    return error.Code() == SQLITE_BUSY || error.Code() == SQLITE_LOCKED || error.Code() == SQLITE_FULL;
}

}  // namespace

// A batch gets retryPauses.size() + 1 tries (four with the default pauses), sleeping the attempt's
// pause between tries, while a non-transient error stops at once. If transient errors outlast the
// pauses, their reason goes into incomplete_ before Fail, so this and later batches end the run as
// failed. After failed_ is set, batches are never applied.
void RecordingRunHost::Write(std::deque<Op>& batch) {
    if (failed_.load()) {
        EndIncomplete(batch);
        return;
    }
    // Every op is idempotent (rows replace rows of their number), so a batch is tried again whole.
    for (std::size_t attempt = 0;; ++attempt) {
        try {
            Apply(batch);
            return;
        } catch (const SqliteError& e) {
            if (!Transient(e) || attempt >= options_.retryPauses.size()) {
                if (Transient(e)) {
                    incomplete_ = FailureReason(e, HistoryStore::FileIn(options_.dataFolder));
                }
                Fail(e);
                EndIncomplete(batch);
                return;
            }
        } catch (const std::exception& e) {  // no memory for the batch
            Fail(e.what());
            return;
        }
        std::this_thread::sleep_for(options_.retryPauses[attempt]);
        if (options_.onRetry) {
            options_.onRetry(static_cast<int>(attempt) + 1);
        }
    }
}

// Acts only after transient failures left rows out. Each End or Drop in the batch then becomes
// EndRun with Failed and the reason added to its status text, so a Drop also leaves the run in
// place as failed.
void RecordingRunHost::EndIncomplete(const std::deque<Op>& batch) {
    if (incomplete_.empty()) {
        return;
    }
    for (const Op& op : batch) {
        if (op.kind != Op::Kind::End && op.kind != Op::Kind::Drop) {
            continue;
        }
        try {
            store_->EndRun(*runId_, RunOutcome::Failed,
                           op.statusText + Utf8ToGbk("（店铺历史未能记录全部行：" + incomplete_ + "）"), op.time);
        } catch (const SqliteError&) {
            // Still failing: the run stays as it was; the user was told once.
        }
    }
}

// Errors that are not damage become text through FailureReason and take the string overload.
// failed_.exchange lets only the first failure, from either thread, report.
void RecordingRunHost::Fail(const SqliteError& error) {
    const std::filesystem::path file = HistoryStore::FileIn(options_.dataFolder);
    if (!IsDamage(error)) {
        Fail(FailureReason(error, file));
        return;
    }
    if (failed_.exchange(true)) {
        return;
    }
    // Damage inside the file: nothing more goes into it, and the next run starts a new history.
    const auto moved = MoveAside(file);
    if (options_.onProblem) {
        options_.onProblem(DamagedFileText(file, error.what(), moved));
    }
}

void RecordingRunHost::Fail(const std::string& reason) {
    if (failed_.exchange(true)) {
        return;
    }
    if (options_.onProblem) {
        options_.onProblem(HistoryProblemText(reason));
    }
}

}  // namespace vantrel::history
