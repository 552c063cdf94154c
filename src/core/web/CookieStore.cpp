// The cookie store: libcurl's cookie engine in a share handle holds the cookies that requests send and receive;
// `known` mirrors it as the state last told to the listeners.
//
// The file is shared with other processes on the same data folder. A write takes the advisory lock beside the
// file, re-reads it and applies only this process's own changes since its last write (`dirty`), so a cookie
// that another process added or changed meanwhile stays, and one that this process removed stays removed.
//
// Locks, always taken in this order: fileLock -> the file's advisory lock -> cookieLock -> the listeners'
// queue and list locks.
// cookieLock is the share's CURL_LOCK_DATA_COOKIE lock. It is recursive so that an operation made of several
// libcurl calls (read, change, read again) holds it throughout and no transfer changes the cookies in between.
#include "core/web/CookieStore.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "core/platform/DataFolder.h"
#include "core/platform/FileIO.h"
#include "core/web/CookieMatch.h"

namespace vantrel::web {

namespace {

std::int64_t Now() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

struct Store {
    CURLSH* share = nullptr;
    CURL* helper = nullptr;  // attached to the share; used only while cookieLock is held

    std::recursive_mutex cookieLock;  // CURL_LOCK_DATA_COOKIE
    std::mutex shareLock;             // CURL_LOCK_DATA_SHARE (and anything else libcurl may ask for)

    // Guarded by cookieLock.
    std::map<CookieKey, Cookie> known;
    std::uint64_t persistentGeneration = 0;  // counts changes that touch the file
    // This process's changes to the file since its last write: the new persistent cookie, or nullopt when the
    // key must leave the file. clearPending: everything in the file goes before `dirty` is applied.
    std::map<CookieKey, std::optional<Cookie>> dirty;
    bool clearPending = false;

    std::filesystem::path file;
    std::atomic<OwnFileError> fileProblem{OwnFileError::None};  // why the file was not read last time
    std::mutex fileLock;
    std::uint64_t writtenGeneration = 0;  // guarded by fileLock

    CookieListeners listeners;
};

// The file as it is now, or empty when it is missing or refused (the reason is kept for CookieFileProblem).
std::string ReadCookieFile(Store& s) {
    OwnFileRead read = ReadOwnFile(s.file, kMaxCookieFileBytes);
    s.fileProblem = read.error == OwnFileError::Missing ? OwnFileError::None : read.error;
    return std::move(read.bytes);
}

Store* g_store = nullptr;
std::once_flag g_storeOnce;

void LockShare(CURL*, curl_lock_data data, curl_lock_access, void* userptr) {
    auto* s = static_cast<Store*>(userptr);
    if (data == CURL_LOCK_DATA_COOKIE) {
        s->cookieLock.lock();
    } else {
        s->shareLock.lock();
    }
}

void UnlockShare(CURL*, curl_lock_data data, void* userptr) {
    auto* s = static_cast<Store*>(userptr);
    if (data == CURL_LOCK_DATA_COOKIE) {
        s->cookieLock.unlock();
    } else {
        s->shareLock.unlock();
    }
}

// The non-expired cookies of the share. Caller holds cookieLock.
std::map<CookieKey, Cookie> ReadShareLocked(Store& s) {
    std::map<CookieKey, Cookie> out;
    curl_slist* list = nullptr;
    if (curl_easy_getinfo(s.helper, CURLINFO_COOKIELIST, &list) != CURLE_OK) {
        return out;
    }
    const std::int64_t now = Now();
    for (curl_slist* p = list; p; p = p->next) {
        Cookie c;
        if (p->data && CookieFromNetscapeLine(p->data, c) && !Expired(c, now)) {
            out[KeyOf(c)] = std::move(c);
        }
    }
    curl_slist_free_all(list);
    return out;
}

struct Outcome {
    bool changed = false;
    bool persist = false;
    std::uint64_t generation = 0;
};

// The outcome of two steps of one operation.
Outcome Both(const Outcome& a, const Outcome& b) {
    return Outcome{a.changed || b.changed, a.persist || b.persist, std::max(a.generation, b.generation)};
}

// Compares the share with `known`, queues an event per difference (attributed to origin) and updates `known`.
// A cookie that merely expired disappears without an event: every holder expires it by itself.
// Caller holds cookieLock.
void SyncLocked(Store& s, CookieOrigin origin, Outcome& out) {
    std::map<CookieKey, Cookie> current = ReadShareLocked(s);
    const std::int64_t now = Now();
    bool persist = false;
    for (const auto& [key, old] : s.known) {
        if (current.contains(key) || Expired(old, now)) {
            continue;
        }
        s.listeners.Queue(CookieEvent{CookieChange::Removed, old, origin});
        out.changed = true;
        if (old.expiry != 0) {
            s.dirty[key] = std::nullopt;
            persist = true;
        }
    }
    for (const auto& [key, cookie] : current) {
        auto it = s.known.find(key);
        if (it != s.known.end() && it->second == cookie) {
            continue;
        }
        s.listeners.Queue(CookieEvent{CookieChange::Added, cookie, origin});
        out.changed = true;
        if (cookie.expiry != 0) {
            s.dirty[key] = cookie;
            persist = true;
        } else if (it != s.known.end() && it->second.expiry != 0) {
            s.dirty[key] = std::nullopt;  // now a session cookie: it leaves the file
            persist = true;
        }
    }
    s.known = std::move(current);
    if (persist) {
        ++s.persistentGeneration;
        out.persist = true;
    }
    out.generation = s.persistentGeneration;
}

// What the file holds after `changes`: the file as it is now (nothing after a clear) with the changes applied,
// its cookies that have expired since left out.
std::vector<Cookie> MergedFileCookies(Store& s, const std::map<CookieKey, std::optional<Cookie>>& changes, bool clear) {
    std::map<CookieKey, Cookie> merged;
    if (!clear) {
        merged = PersistentCookiesOf(ReadCookieFile(s), Now());
    }
    for (const auto& [key, cookie] : changes) {
        if (cookie) {
            merged[key] = *cookie;
        } else {
            merged.erase(key);
        }
    }
    std::vector<Cookie> cookies;
    const std::int64_t end = Now();
    for (auto& [key, cookie] : merged) {
        if (Persistent(cookie, end)) {
            cookies.push_back(std::move(cookie));
        }
    }
    return cookies;
}

// Merges this process's changes into the file, unless a later write already covered generation `upTo`.
void WriteFile(Store& s, std::uint64_t upTo) {
    std::lock_guard<std::mutex> f(s.fileLock);
    if (s.writtenGeneration >= upTo) {
        return;
    }
    CreateOwnerOnlyFolders(s.file.parent_path());
    const FileLock lock(LockFileFor(s.file));
    std::map<CookieKey, std::optional<Cookie>> changes;
    bool clear = false;
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::recursive_mutex> c(s.cookieLock);
        changes.swap(s.dirty);
        clear = std::exchange(s.clearPending, false);
        generation = s.persistentGeneration;
    }
    if (WriteFileAtomic(s.file, CookieFileText(MergedFileCookies(s, changes, clear)), FileAccess::OwnerOnly)) {
        s.writtenGeneration = generation;
        return;
    }
    // Not written: the changes wait for the next write, unless a clear made since has superseded them.
    std::lock_guard<std::recursive_mutex> c(s.cookieLock);
    if (!s.clearPending) {
        for (auto& [key, cookie] : changes) {
            s.dirty.emplace(key, std::move(cookie));  // a newer change of the same key stays
        }
        s.clearPending = clear;
    }
}

void Finish(Store& s, const Outcome& out) {
    if (out.persist) {
        WriteFile(s, out.generation);
    }
    s.listeners.Drain();
}

void AddLineLocked(Store& s, const Cookie& c) {
    const std::string line = CookieToNetscapeLine(c);
    curl_easy_setopt(s.helper, CURLOPT_COOKIELIST, line.c_str());
}

void LoadFileLocked(Store& s) {
    const std::string text = ReadCookieFile(s);
    for (const auto& [key, c] : PersistentCookiesOf(text, Now())) {
        AddLineLocked(s, c);
    }
    s.known = ReadShareLocked(s);
}

void CreateStore() {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        return;
    }
    auto* s = new Store;  // lives until the process ends
    s->share = curl_share_init();
    s->helper = curl_easy_init();
    if (!s->share || !s->helper) {
        return;
    }
    curl_share_setopt(s->share, CURLSHOPT_LOCKFUNC, LockShare);
    curl_share_setopt(s->share, CURLSHOPT_UNLOCKFUNC, UnlockShare);
    curl_share_setopt(s->share, CURLSHOPT_USERDATA, s);
    curl_share_setopt(s->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_easy_setopt(s->helper, CURLOPT_SHARE, s->share);
    s->file = DataFolder() / "cookies.txt";
    {
        std::lock_guard<std::recursive_mutex> c(s->cookieLock);
        LoadFileLocked(*s);
    }
    g_store = s;
}

Store* TheStore() {
    std::call_once(g_storeOnce, CreateStore);
    return g_store;
}

}  // namespace

std::filesystem::path CookieStoreFile() {
    Store* s = TheStore();  // the file is fixed when the store is first used
    return s ? s->file : DataFolder() / "cookies.txt";
}

int AddCookieListener(CookieListener listener) {
    Store* s = TheStore();
    if (!s || !listener) {
        return 0;
    }
    return s->listeners.Add(std::move(listener));
}

void RemoveCookieListener(int id) {
    if (Store* s = TheStore()) {
        s->listeners.Remove(id);
    }
}

bool SetCookie(Cookie cookie, CookieOrigin origin) {
    Store* s = TheStore();
    if (!s || !ToStoredForm(cookie)) {
        return false;
    }
    if (Expired(cookie, Now())) {
        return RemoveCookie(cookie, origin);
    }
    Outcome before;
    Outcome mine;
    {
        std::lock_guard<std::recursive_mutex> c(s->cookieLock);
        SyncLocked(*s, CookieOrigin::Server, before);  // what the responses changed meanwhile is theirs
        auto it = s->known.find(KeyOf(cookie));
        if (it == s->known.end() || !(it->second == cookie)) {
            AddLineLocked(*s, cookie);
            SyncLocked(*s, origin, mine);
        }
    }
    Finish(*s, Both(before, mine));
    return mine.changed;
}

bool RemoveCookie(const Cookie& key, CookieOrigin origin) {
    Store* s = TheStore();
    Cookie k = key;
    if (!s || !ToStoredForm(k)) {
        return false;
    }
    Outcome before;
    Outcome mine;
    {
        std::lock_guard<std::recursive_mutex> c(s->cookieLock);
        SyncLocked(*s, CookieOrigin::Server, before);
        if (s->known.contains(KeyOf(k))) {
            // libcurl cannot delete one cookie: empty its jar and put the others back, all under the lock.
            std::map<CookieKey, Cookie> keep = s->known;
            keep.erase(KeyOf(k));
            curl_easy_setopt(s->helper, CURLOPT_COOKIELIST, "ALL");
            for (const auto& [kk, cookie] : keep) {
                AddLineLocked(*s, cookie);
            }
            SyncLocked(*s, origin, mine);
        }
    }
    Finish(*s, Both(before, mine));
    return mine.changed;
}

std::vector<Cookie> ListCookies() {
    Store* s = TheStore();
    if (!s) {
        return {};
    }
    Outcome out;
    std::vector<Cookie> all;
    {
        std::lock_guard<std::recursive_mutex> c(s->cookieLock);
        SyncLocked(*s, CookieOrigin::Server, out);
        for (const auto& [key, cookie] : s->known) {
            all.push_back(cookie);
        }
    }
    Finish(*s, out);
    std::sort(all.begin(), all.end(), [](const Cookie& a, const Cookie& b) {
        return std::tie(a.domain, a.path, a.name, a.hostOnly) < std::tie(b.domain, b.path, b.name, b.hostOnly);
    });
    return all;
}

std::vector<Cookie> CookiesForUrl(std::string_view url) {
    const std::optional<CookieTarget> target = CookieTargetOf(url);
    if (!target) {
        return {};
    }
    return CookiesFor(*target, ListCookies());
}

OwnFileError CookieFileProblem() {
    Store* s = TheStore();
    return s ? s->fileProblem.load() : OwnFileError::None;
}

void ClearBrowserCookies() {
    Store* s = TheStore();
    if (!s) {
        return;
    }
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::recursive_mutex> c(s->cookieLock);
        curl_easy_setopt(s->helper, CURLOPT_COOKIELIST, "ALL");
        s->known.clear();
        s->dirty.clear();
        s->clearPending = true;
        generation = ++s->persistentGeneration;
        s->listeners.Queue(CookieEvent{CookieChange::Cleared, Cookie{}, CookieOrigin::Program});
    }
    Finish(*s, Outcome{true, true, generation});
}

namespace detail {

void* CookieShare() {
    Store* s = TheStore();
    return s ? s->share : nullptr;
}

void NoteResponseCookies() {
    Store* s = TheStore();
    if (!s) {
        return;
    }
    Outcome out;
    {
        std::lock_guard<std::recursive_mutex> c(s->cookieLock);
        SyncLocked(*s, CookieOrigin::Server, out);
    }
    Finish(*s, out);
}

}  // namespace detail

}  // namespace vantrel::web
