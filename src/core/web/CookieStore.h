// The one cookie store of the process, shared by WebRequest and the embedded browser.
//
// WebRequest sends the cookies of this store and puts every cookie that a response sets (also on a redirect
// on the way) into it. The embedded browser mirrors it both ways: it pushes the cookies it receives with
// SetCookie/RemoveCookie (origin Browser) and applies the changes it is told about through a listener,
// ignoring those of origin Browser (its own echoes).
//
// Limits: as in a browser, the store keeps at most kMaxCookiesPerDomain cookies per domain (the cookie's domain
// as stored) and kMaxCookies in all; beyond that the cookies set longest ago (by the time they were last set)
// are dropped, told to the listeners as removals of origin Program and removed from the file. A server that
// sets fresh cookies on every answer thus cannot make the store, and every request's work on it, grow.
//
// Persistence: the cookies that have an expiry time are kept in "cookies.txt" (Netscape format, mode 0600) in
// the data folder. The file is read at the first use of the store (so the data folder must be set before) and
// rewritten atomically (a reader sees the old file or the new one, never a part), at most once per
// kCookieFileWriteInterval: a change made when the last write is older than that is written at once, later
// ones together when the interval is over (by a thread of the store's own). FlushCookieFile writes what waits
// at once; the end of a run calls it, and so does the process's normal exit. A clear is written at once.
// So a clean exit loses nothing, and a kill at most the changes of the last interval.
// Programs sharing the data folder share the file: each rewrite holds the advisory lock "cookies.txt.lock" and
// merges, i.e. it keeps what the file holds now and applies only this process's own changes since its last
// write (a cookie it removed, or a clear, is not brought back; one another program added is kept). Cookies
// that another program writes later are not read into a running process.
// Session cookies (expiry 0) live only as long as the process, as in a browser.
//
// All operations are safe from any thread and never throw or report errors.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/platform/FileIO.h"
#include "core/web/Cookie.h"
#include "core/web/CookieEvents.h"
#include "core/web/CookieFile.h"

namespace vantrel::web {

inline constexpr std::size_t kMaxCookiesPerDomain = 180;
inline constexpr std::size_t kMaxCookies = 3000;
inline constexpr std::chrono::milliseconds kCookieFileWriteInterval{2000};

int AddCookieListener(CookieListener listener);  // returns an id for RemoveCookieListener
void RemoveCookieListener(int id);

// Adds the cookie or replaces the one with the same key. A cookie whose expiry is in the past removes the
// one with that key. Returns true when the store changed (setting an identical cookie changes nothing and
// notifies nobody). Refused (false): an empty name or domain, or a tab, CR, LF or zero byte in any field.
bool SetCookie(Cookie cookie, CookieOrigin origin = CookieOrigin::Program);

// Removes the cookie with the key of `key` (its value and other fields are not looked at).
// Returns true when there was one.
bool RemoveCookie(const Cookie& key, CookieOrigin origin = CookieOrigin::Program);

// All cookies that have not expired, sorted by domain, path and name.
std::vector<Cookie> ListCookies();

// The cookies that a request to url would carry (domain, path, secure and expiry rules of RFC 6265).
std::vector<Cookie> CookiesForUrl(std::string_view url);

// The file that keeps the persistent cookies: <data folder>/cookies.txt, the data folder being the one in force
// at the first use of the store (a later SetDataFolder does not move it).
std::filesystem::path CookieStoreFile();

// The most bytes of cookies.txt that are read; a larger file (or a link, a FIFO, a device) is not read at all, and
// the next write replaces it. It holds the store's most cookies at their largest, so that a file this program
// wrote is always read back (a larger one would be replaced, losing every cookie of the other programs).
inline constexpr std::size_t kMaxCookieFileBytes = 16u << 20;
static_assert(kMaxCookies * kMaxCookieLineBytes <= kMaxCookieFileBytes);

// Why cookies.txt was not read the last time it was (None when it was read or is missing).
OwnFileError CookieFileProblem();

// Removes every cookie, also from the file (event Cleared, origin Program). Clears the web state shared with the
// embedded browser after ClearBrowserCache (WebRequest.h).
void ClearBrowserCookies();

// Writes the changes of persistent cookies that wait for the next interval to the file now (nothing when none
// wait). The end of every run calls it.
void FlushCookieFile();

// Tests only: lower limits (0 restores kMaxCookiesPerDomain / kMaxCookies), another write interval (negative
// restores kCookieFileWriteInterval), and the number of file writes the store made so far.
void SetCookieLimitsForTests(std::size_t perDomain, std::size_t total);
void SetCookieWriteIntervalForTests(std::chrono::milliseconds interval);
std::uint64_t CookieFileWritesForTests();

// Internal: the link between the store and WebRequest.
namespace detail {
// The libcurl share handle that holds the cookies; creates the process-wide client (curl_global_init, the share,
// the cookies of the file) on the first call, from any thread. Never null after a successful creation.
void* CookieShare();
// After a request whose responses set cookies: tells the listeners and has the file written.
void NoteResponseCookies();
}  // namespace detail

}  // namespace vantrel::web
