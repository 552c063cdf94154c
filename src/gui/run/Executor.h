// The threads of the desktop program's background work: the run's crawlers and analysers, its captures, the HTML
// report and the tool windows' requests. The program owns one executor next to the main window and hands it to
// whatever starts work; every thread it starts is kept and joined, none outlives the executor.
//
// A job gets a stop token. Stop (and the destructor) asks every job to stop, ends the libcurl transfers under way
// (a job waiting on a silent server returns at once) and joins. A job that waits for the user-interface thread
// through a UiGate must be released by its gate (closed, or its window gone) before Stop: a job reading its token
// can close its own gate from a std::stop_callback.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

namespace vantrel::gui {

class Executor {
public:
    using Job = std::function<void(std::stop_token stop)>;

    Executor();
    ~Executor();  // Stop()
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    // Runs job on a new thread of this executor and returns at once; false (job not run) while Stop runs.
    bool Start(Job job);
    // The same for a job that never reads the token.
    bool Start(std::function<void()> job);

    // Jobs started and not yet ended. A job counts as ended once whatever it captured has been released.
    int Running() const;

    // Waits until no job runs or the timeout has passed; true when none runs. Does not process events and asks
    // no job to stop.
    bool WaitIdle(std::chrono::milliseconds timeout);

    // Asks every job to stop, ends the requests under way, joins every thread, then lets requests go out again:
    // the executor takes new jobs afterwards. Any thread but a job's own. The requests of every thread end, not
    // only this executor's: it is meant for the end of the program and of a test.
    void Stop();

private:
    struct Worker;
    // Takes the workers whose job has ended out of workers_ (mutex_ held); their threads are joined by the caller,
    // outside the lock.
    std::vector<std::unique_ptr<Worker>> TakeEnded();

    mutable std::mutex mutex_;
    std::condition_variable ended_;
    std::vector<std::unique_ptr<Worker>> workers_;
    int running_ = 0;
    bool stopping_ = false;
};

}  // namespace vantrel::gui
