/*
 * Wraps a libcurl easy handle as a test HTTP client that sends every request to one local port,
 * whatever host its URL names. The constructor builds the connect-to list once. Perform sets all
 * per-request options again on each call and gathers status, headers, body, content type and final
 * URL into a Reply, while Get, Post and Get10 choose the method, redirect following and HTTP
 * version. The handle's in-memory cookie engine keeps cookies across requests, and Cookies lists
 * them.
 */
#include "demo/DemoClient.h"

namespace vantrel::demo::testing {
namespace {

// The write callback for both body and headers: it appends to the std::string given as user data
// and returns the full byte count, since libcurl treats any other return value as an error.
std::size_t Append(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

}  // namespace

Client::Client(int port)
    : curl_(curl_easy_init()), connectTo_(curl_slist_append(nullptr, ("::127.0.0.1:" + std::to_string(port)).c_str())) {
    curl_easy_setopt(curl_, CURLOPT_COOKIEFILE, "");  // the cookie engine, in memory
}

Client::~Client() {
    // The handle is cleaned up before the list it refers to is freed.
    curl_easy_cleanup(curl_);
    curl_slist_free_all(connectTo_);
}

Reply Client::Perform(const std::string& address, const std::string* postBody, bool follow, bool http10) {
    Reply r;
    curl_easy_setopt(curl_, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl_, CURLOPT_CONNECT_TO, connectTo_);
    curl_easy_setopt(curl_, CURLOPT_NOPROXY, "*");
    // A new connection for every request, so no connection state carries from one request to the
    // next.
    curl_easy_setopt(curl_, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
    curl_easy_setopt(curl_, CURLOPT_MAXREDIRS, 20L);
    curl_easy_setopt(curl_, CURLOPT_HTTP_VERSION, http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, Append);
    // The callbacks write into the local Reply; these pointers are set again on every call before
    // curl_easy_perform runs.
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, Append);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &r.headers);
    if (postBody) {
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, postBody->c_str());
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(postBody->size()));
    } else {
        // HTTPGET switches the reused handle back to GET after an earlier POST.
        curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
    }
    r.rc = curl_easy_perform(curl_);
    // The status is 0 when no response arrived; rc then holds the curl error.
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &r.status);
    char* type = nullptr;
    if (curl_easy_getinfo(curl_, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) {
        r.contentType = type;
    }
    char* url = nullptr;
    // With redirects followed, this is the final URL.
    if (curl_easy_getinfo(curl_, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) {
        r.url = url;
    }
    return r;
}

Reply Client::Get(const std::string& address, bool followRedirects) {
    return Perform(address, nullptr, followRedirects, false);
}

Reply Client::Post(const std::string& address, const std::string& formBody, bool followRedirects) {
    return Perform(address, &formBody, followRedirects, false);
}

Reply Client::Get10(const std::string& address) {
    return Perform(address, nullptr, true, true);
}

std::string Client::Cookies() {
    std::string out;
    curl_slist* list = nullptr;
    if (curl_easy_getinfo(curl_, CURLINFO_COOKIELIST, &list) == CURLE_OK) {
        for (curl_slist* p = list; p; p = p->next) {
            // Netscape format: domain, subdomains, path, secure, expiry, name, value (TAB separated).
            std::string line = p->data, fields[7];
            std::size_t start = 0;
            for (int i = 0; i < 7; ++i) {
                const std::size_t tab = line.find('\t', start);
                fields[i] = line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
                start = tab == std::string::npos ? line.size() : tab + 1;
            }
            // One line per cookie: the domain, then name=value.
            out += fields[0] + " " + fields[5] + "=" + fields[6] + "\n";
        }
        // The caller owns the returned list and frees it here.
        curl_slist_free_all(list);
    }
    return out;
}

}  // namespace vantrel::demo::testing
