// The cookie store: libcurl's cookie engine in a share handle holds the cookies that requests send and receive;
// `known` mirrors it as the state last told to the listeners.
//
// The file is shared with other processes on the same data folder. A write takes the advisory lock beside the
// file, re-reads it and applies only this process's own changes since its last write (`dirty`), so a cookie
// that another process added or changed meanwhile stays, and one that this process removed stays removed.
//
// The file is written at most once per write interval: a change made when the last write is older than that is
// written at once by the thread that made it; later ones are collected and written by the writer thread when the
// interval is over, by FlushCookieFile, or at the process's exit.
//
// Locks, always taken in this order: fileLock -> the file's advisory lock -> cookieLock -> the listeners'
// queue and list locks; writeLock is never held while another of them is taken.
// cookieLock is the share's CURL_LOCK_DATA_COOKIE lock. It is recursive so that an operation made of several
// libcurl calls (read, change, read again) holds it throughout and no transfer changes the cookies in between.
#include "core/web/CookieStore.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "core/platform/DataFolder.h"
#include "core/platform/FileIO.h"
#include "core/web/CookieMatch.h"

namespace vantrel::web {

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t Now() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

std::atomic<std::size_t> g_perDomainLimit{kMaxCookiesPerDomain};
std::atomic<std::size_t> g_totalLimit{kMaxCookies};
std::atomic<std::int64_t> g_writeIntervalMs{kCookieFileWriteInterval.count()};
std::atomic<std::uint64_t> g_fileWrites{0};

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
    // When each known cookie was last set (a running count): the oldest go first when a limit is exceeded.
    std::map<CookieKey, std::uint64_t> setAt;
    std::uint64_t setCount = 0;

    std::filesystem::path file;
    std::atomic<OwnFileError> fileProblem{OwnFileError::None};  // why the file was not read last time
    std::mutex fileLock;
    std::uint64_t writtenGeneration = 0;  // guarded by fileLock

    // The deferred writes, guarded by writeLock.
    std::mutex writeLock;
    std::condition_variable writeWake;
    Clock::time_point lastWrite{};  // the last write's start; the epoch: none yet
    std::uint64_t pendingUpTo = 0;  // a generation the writer thread is to write; 0: nothing waits
    bool writerStarted = false;
    bool closed = false;  // the process is ending: every change is written at once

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

void AddLineLocked(Store& s, const Cookie& c) {
    const std::string line = CookieToNetscapeLine(c);
    curl_easy_setopt(s.helper, CURLOPT_COOKIELIST, line.c_str());
}

// Empties the share and puts `keep` back (libcurl cannot delete one cookie). Caller holds cookieLock.
void RefillShareLocked(Store& s, const std::map<CookieKey, Cookie>& keep) {
    curl_easy_setopt(s.helper, CURLOPT_COOKIELIST, "ALL");
    for (const auto& [key, cookie] : keep) {
        AddLineLocked(s, cookie);
    }
}

// The keys to drop so that no domain holds more than the per-domain limit and the store no more than the total
// limit: the cookies set longest ago first.
std::vector<CookieKey> OverLimitLocked(const Store& s) {
    const std::size_t perDomain = g_perDomainLimit.load();
    const std::size_t total = g_totalLimit.load();
    std::map<std::string, std::size_t> perDomainCount;
    for (const auto& [key, cookie] : s.known) {
        ++perDomainCount[cookie.domain];
    }
    bool over = s.known.size() > total;
    for (const auto& [domain, n] : perDomainCount) {
        over = over || n > perDomain;
    }
    std::vector<CookieKey> victims;
    if (!over) {
        return victims;
    }
    std::vector<std::pair<std::uint64_t, const Cookie*>> byAge;
    for (const auto& [key, cookie] : s.known) {
        const auto it = s.setAt.find(key);
        byAge.emplace_back(it == s.setAt.end() ? 0 : it->second, &cookie);
    }
    std::sort(byAge.begin(), byAge.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::size_t left = s.known.size();
    for (const auto& [age, cookie] : byAge) {
        std::size_t& inDomain = perDomainCount[cookie->domain];
        if (inDomain > perDomain || left > total) {
            victims.push_back(KeyOf(*cookie));
            --inDomain;
            --left;
        }
    }
    return victims;
}

// Drops the cookies over the limits from the share and `known`, as removals of origin Program that leave the
// file too. Returns whether a persistent cookie went. Caller holds cookieLock.
bool EvictLocked(Store& s) {
    const std::vector<CookieKey> victims = OverLimitLocked(s);
    if (victims.empty()) {
        return false;
    }
    bool persist = false;
    for (const CookieKey& key : victims) {
        const auto it = s.known.find(key);
        s.listeners.Queue(CookieEvent{CookieChange::Removed, it->second, CookieOrigin::Program});
        if (it->second.expiry != 0) {
            s.dirty[key] = std::nullopt;
            persist = true;
        }
        s.known.erase(it);
        s.setAt.erase(key);
    }
    RefillShareLocked(s, s.known);
    return persist;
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
    for (const auto& [key, cookie] : current) {
        auto it = s.known.find(key);
        if (it == s.known.end() || !(it->second == cookie)) {
            s.setAt[key] = ++s.setCount;
        }
    }
    s.known = std::move(current);
    std::erase_if(s.setAt, [&s](const auto& entry) { return !s.known.contains(entry.first); });
    if (EvictLocked(s)) {
        persist = true;
        out.changed = true;
    }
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
// False when the file could not be written (the changes then wait for the next write).
bool WriteFile(Store& s, std::uint64_t upTo) {
    std::lock_guard<std::mutex> f(s.fileLock);
    if (s.writtenGeneration >= upTo) {
        return true;
    }
    {
        std::lock_guard<std::mutex> w(s.writeLock);
        s.lastWrite = Clock::now();
    }
    ++g_fileWrites;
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
        return true;
    }
    // Not written: the changes wait for the next write, unless a clear made since has superseded them.
    std::lock_guard<std::recursive_mutex> c(s.cookieLock);
    if (!s.clearPending) {
        for (auto& [key, cookie] : changes) {
            s.dirty.emplace(key, std::move(cookie));  // a newer change of the same key stays
        }
        s.clearPending = clear;
    }
    return false;
}

std::chrono::milliseconds WriteInterval() {
    return std::chrono::milliseconds(g_writeIntervalMs.load());
}

// The writer thread: writes what waits once the interval since the last write is over.
void WriterLoop(Store& s) {
    std::unique_lock<std::mutex> w(s.writeLock);
    while (!s.closed) {
        if (s.pendingUpTo == 0) {
            s.writeWake.wait(w);
            continue;
        }
        const Clock::time_point due = s.lastWrite + WriteInterval();
        if (Clock::now() < due) {
            s.writeWake.wait_until(w, due);
            continue;
        }
        const std::uint64_t upTo = std::exchange(s.pendingUpTo, 0);
        w.unlock();
        const bool written = WriteFile(s, upTo);
        w.lock();
        if (!written) {
            s.pendingUpTo = std::max(s.pendingUpTo, upTo);  // tried again an interval later
        }
    }
}

// The file is to hold generation `upTo`: written now when the last write is an interval old (or `now` is asked
// for), else left to the writer thread.
void ScheduleWrite(Store& s, std::uint64_t upTo, bool now) {
    {
        std::lock_guard<std::mutex> w(s.writeLock);
        if (!now && !s.closed && Clock::now() < s.lastWrite + WriteInterval()) {
            s.pendingUpTo = std::max(s.pendingUpTo, upTo);
            if (!s.writerStarted) {
                s.writerStarted = true;
                std::thread([&s] { WriterLoop(s); }).detach();  // the store and the thread last as long as the process
            }
            s.writeWake.notify_one();
            return;
        }
    }
    WriteFile(s, upTo);
}

void Finish(Store& s, const Outcome& out, bool writeNow = false) {
    if (out.persist) {
        ScheduleWrite(s, out.generation, writeNow);
    }
    s.listeners.Drain();
}

void LoadFileLocked(Store& s) {
    const std::string text = ReadCookieFile(s);
    for (const auto& [key, c] : PersistentCookiesOf(text, Now())) {
        AddLineLocked(s, c);
    }
    s.known = ReadShareLocked(s);
    for (const auto& [key, c] : s.known) {
        s.setAt[key] = ++s.setCount;
    }
    // A file above the limits (written by hand or another program) loses its excess here: no one listens yet,
    // and the file is brought down to the limits at the next write.
    EvictLocked(s);
}

void FlushAtExit();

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
    std::atexit(FlushAtExit);
}

Store* TheStore() {
    std::call_once(g_storeOnce, CreateStore);
    return g_store;
}

// Ends the deferred writes: what waits is written, and every later change is written at once.
void FlushAtExit() {
    if (g_store == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> w(g_store->writeLock);
        g_store->closed = true;
        g_store->writeWake.notify_all();
    }
    FlushCookieFile();
}

}  // namespace

void FlushCookieFile() {
    Store* s = TheStore();
    if (s == nullptr) {
        return;
    }
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::recursive_mutex> c(s->cookieLock);
        generation = s->persistentGeneration;
    }
    {
        std::lock_guard<std::mutex> w(s->writeLock);
        s->pendingUpTo = 0;
    }
    if (!WriteFile(*s, generation)) {
        std::lock_guard<std::mutex> w(s->writeLock);
        s->pendingUpTo = generation;  // the writer thread tries again
        s->writeWake.notify_one();
    }
}

void SetCookieLimitsForTests(std::size_t perDomain, std::size_t total) {
    g_perDomainLimit = perDomain == 0 ? kMaxCookiesPerDomain : perDomain;
    g_totalLimit = total == 0 ? kMaxCookies : total;
}

void SetCookieWriteIntervalForTests(std::chrono::milliseconds interval) {
    g_writeIntervalMs = interval.count() < 0 ? kCookieFileWriteInterval.count() : interval.count();
}

std::uint64_t CookieFileWritesForTests() {
    return g_fileWrites.load();
}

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
            RefillShareLocked(*s, keep);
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
        s->setAt.clear();
        s->dirty.clear();
        s->clearPending = true;
        generation = ++s->persistentGeneration;
        s->listeners.Queue(CookieEvent{CookieChange::Cleared, Cookie{}, CookieOrigin::Program});
    }
    Finish(*s, Outcome{true, true, generation}, true);  // a clear reaches the file at once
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
