// The changes of the cookie store, and the listeners that hear of them in order.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/web/Cookie.h"

namespace vantrel::web {

// Who made a change, so that a mirror can tell its own echoes apart.
enum class CookieOrigin {
    Server,   // set or expired by a response to WebRequest
    Browser,  // pushed by the embedded browser
    Program,  // any other caller of SetCookie/RemoveCookie, and ClearBrowserCookies
};

enum class CookieChange {
    Added,    // a new cookie, or a new value/attributes for an existing key (replaces it)
    Removed,  // the cookie with this key is gone
    Cleared,  // every cookie is gone (ClearBrowserCookies); `cookie` is empty
};

struct CookieEvent {
    CookieChange change = CookieChange::Added;
    Cookie cookie;
    CookieOrigin origin = CookieOrigin::Program;
};

// Listeners get every change exactly once and in the order the changes were made. They may run on any thread
// (often the one that made the change, but not always); they may call the store, also to change it.
using CookieListener = std::function<void(const CookieEvent&)>;

// The listeners of the store and the events queued for them. Events are queued in the order the changes were
// made (under the store's cookie lock) and delivered by Drain, outside of it.
class CookieListeners {
public:
    int Add(CookieListener listener);  // the id for Remove
    // Once it returns, the listener is never called again (a call under way is waited for, unless it is this
    // thread's own).
    void Remove(int id);

    void Queue(CookieEvent event);
    // Delivers the queued events in order. Whoever finds the queue being delivered leaves its events to that
    // thread, so no thread ever waits here for another (and a listener may change the store).
    void Drain();

private:
    struct Entry {
        CookieListener fn;
        std::recursive_mutex callLock;  // held during a call; Remove waits on it
        bool active = true;             // guarded by callLock
    };

    std::optional<CookieEvent> NextEvent();
    bool QueueEmpty();
    std::vector<std::shared_ptr<Entry>> Listening();
    void Deliver(const CookieEvent& event);

    std::mutex queueLock_;
    std::deque<CookieEvent> queue_;
    std::atomic<bool> draining_{false};

    std::mutex listenersLock_;
    std::map<int, std::shared_ptr<Entry>> listeners_;
    int nextId_ = 1;
};

}  // namespace vantrel::web
