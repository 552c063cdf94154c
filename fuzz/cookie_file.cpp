// libFuzzer target: the cookie file (cookies.txt) reader and writer, and the store's trip through libcurl.
//
// Input: the text of a cookie file.
//
// Besides "no crash, no sanitizer report" it checks, for every line the reader takes: the cookie is in the
// stored form (name, a domain without a leading dot, lower case, a path starting with "/", no tab, CR, LF or
// zero byte in any field, expiry >= 0); line -> cookie -> line -> cookie gives the same cookie and the same
// line; the store takes it and, after its trip through libcurl's cookie engine, lists exactly that cookie.
// For the whole file: reading back what the writer made of the cookies read gives the same cookies.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "core/platform/DataFolder.h"
#include "core/web/CookieStore.h"

namespace {

namespace web = vantrel::web;

bool CleanField(std::string_view s) {
    return s.find_first_of(std::string_view("\t\r\n\0", 4)) == std::string_view::npos;
}

void CheckStoredForm(const web::Cookie& c) {
    CHECK(!c.name.empty());
    CHECK(!c.domain.empty() && c.domain.front() != '.');
    for (char ch : c.domain) {
        CHECK(!(ch >= 'A' && ch <= 'Z'));
    }
    CHECK(!c.path.empty() && c.path.front() == '/');
    CHECK(c.expiry >= 0);
    CHECK(CleanField(c.name) && CleanField(c.value) && CleanField(c.domain) && CleanField(c.path));
}

// The store keeps a cookie it took exactly as given (here as a session cookie, so no file is written).
void CheckStoreTrip(web::Cookie c) {
    c.expiry = 0;
    if (!web::SetCookie(c)) {
        // Refused only when libcurl drops it (e.g. a "__Host-" name without the secure flag) or it is there.
        return;
    }
    bool listed = false;
    for (const web::Cookie& stored : web::ListCookies()) {
        if (stored.SameKey(c)) {
            CHECK(stored == c);
            listed = true;
        }
    }
    CHECK(listed);
    CHECK(web::RemoveCookie(c));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The store reads its file from the data folder at its first use; nothing persistent is written here.
    vantrel::SetDataFolder(std::filesystem::temp_directory_path() / "vantrel-fuzz-cookie_file");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        web::Cookie first;
        if (web::CookieFromNetscapeLine(text.substr(pos, end - pos), first)) {
            CheckStoredForm(first);
            const std::string line = web::CookieToNetscapeLine(first);
            web::Cookie second;
            CHECK(web::CookieFromNetscapeLine(line, second));
            CHECK(second == first);
            CHECK(web::CookieToNetscapeLine(second) == line);
            CheckStoreTrip(first);
        }
        pos = end + 1;
    }

    const std::vector<web::Cookie> cookies = web::CookiesFromFileText(text);
    for (std::size_t i = 1; i < cookies.size(); ++i) {
        CHECK(!cookies[i].SameKey(cookies[i - 1]));
    }
    CHECK(web::CookiesFromFileText(web::CookieFileText(cookies)) == cookies);
    return 0;
}
