#include "gui/run/Executor.h"

#include <thread>
#include <utility>

#include "core/web/WebRequest.h"

namespace vantrel::gui {

struct Executor::Worker {
    std::jthread thread;  // its destruction joins
    bool ended = false;   // under the executor's mutex
};

Executor::Executor() = default;

Executor::~Executor() {
    Stop();
}

bool Executor::Start(Job job) {
    std::vector<std::unique_ptr<Worker>> ended;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return false;
        }
        ended = TakeEnded();
        auto worker = std::make_unique<Worker>();
        Worker* self = worker.get();
        // The thread marks itself ended under the lock, which is held until its handle is stored.
        worker->thread = std::jthread([this, self, job = std::move(job)](std::stop_token stop) mutable {
            job(std::move(stop));
            job = nullptr;  // whatever the job holds is released before it counts as ended
            std::lock_guard done(mutex_);
            self->ended = true;
            --running_;
            ended_.notify_all();
        });
        workers_.push_back(std::move(worker));
        ++running_;
    }
    return true;  // the ended workers are joined here, outside the lock
}

bool Executor::Start(std::function<void()> job) {
    return Start(Job([job = std::move(job)](std::stop_token) { job(); }));
}

int Executor::Running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

bool Executor::WaitIdle(std::chrono::milliseconds timeout) {
    std::vector<std::unique_ptr<Worker>> ended;
    std::unique_lock lock(mutex_);
    const bool idle = ended_.wait_for(lock, timeout, [this] { return running_ == 0; });
    ended = TakeEnded();
    lock.unlock();
    return idle;
}

void Executor::Stop() {
    std::vector<std::unique_ptr<Worker>> all;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        all.swap(workers_);
    }
    for (const auto& worker : all) {
        worker->thread.request_stop();
    }
    if (!all.empty()) {
        web::StopAllRequests();
        all.clear();  // joins
        web::ResumeRequests();
    }
    std::lock_guard lock(mutex_);
    stopping_ = false;
}

auto Executor::TakeEnded() -> std::vector<std::unique_ptr<Worker>> {
    std::vector<std::unique_ptr<Worker>> ended;
    for (auto it = workers_.begin(); it != workers_.end();) {
        if ((*it)->ended) {
            ended.push_back(std::move(*it));
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
    return ended;
}

}  // namespace vantrel::gui
