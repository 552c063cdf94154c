#include "core/web/CookieEvents.h"

#include <utility>

namespace vantrel::web {

int CookieListeners::Add(CookieListener listener) {
    auto entry = std::make_shared<Entry>();
    entry->fn = std::move(listener);
    std::lock_guard<std::mutex> l(listenersLock_);
    const int id = nextId_++;
    listeners_[id] = std::move(entry);
    return id;
}

void CookieListeners::Remove(int id) {
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard<std::mutex> l(listenersLock_);
        auto it = listeners_.find(id);
        if (it == listeners_.end()) {
            return;
        }
        entry = std::move(it->second);
        listeners_.erase(it);
    }
    std::lock_guard<std::recursive_mutex> call(entry->callLock);  // waits for a running call to end
    entry->active = false;
}

void CookieListeners::Queue(CookieEvent event) {
    std::lock_guard<std::mutex> q(queueLock_);
    queue_.push_back(std::move(event));
}

std::optional<CookieEvent> CookieListeners::NextEvent() {
    std::lock_guard<std::mutex> q(queueLock_);
    if (queue_.empty()) {
        return std::nullopt;
    }
    CookieEvent event = std::move(queue_.front());
    queue_.pop_front();
    return event;
}

bool CookieListeners::QueueEmpty() {
    std::lock_guard<std::mutex> q(queueLock_);
    return queue_.empty();
}

std::vector<std::shared_ptr<CookieListeners::Entry>> CookieListeners::Listening() {
    std::vector<std::shared_ptr<Entry>> targets;
    std::lock_guard<std::mutex> l(listenersLock_);
    for (const auto& [id, entry] : listeners_) {
        targets.push_back(entry);
    }
    return targets;
}

void CookieListeners::Deliver(const CookieEvent& event) {
    for (const auto& entry : Listening()) {
        std::lock_guard<std::recursive_mutex> call(entry->callLock);
        if (!entry->active) {
            continue;
        }
        try {
            entry->fn(event);
        } catch (...) {
            // A listener's failure is its own; the others still hear of the change.
        }
    }
}

void CookieListeners::Drain() {
    // An event queued after the queue was found empty but before draining_ dropped is this thread's to deliver:
    // its own thread saw draining_ set and left.
    do {
        if (draining_.exchange(true)) {
            return;
        }
        while (std::optional<CookieEvent> event = NextEvent()) {
            Deliver(*event);
        }
        draining_.store(false);
    } while (!QueueEmpty());
}

}  // namespace vantrel::web
