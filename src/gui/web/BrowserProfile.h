// The embedded browser's profile: off the record, without an HTTP cache, and its cookies mirrored both ways with the
// process's cookie store, so a login or a passed check in the browser holds for every later WebRequest and a cookie
// a response set is seen by the browser. Our store is the persistent one: the browser keeps nothing on disk and
// gets the store's cookies pushed at start.
#pragma once

#include <QObject>
#include <QString>
#include <map>
#include <string>

#include "core/web/Cookie.h"

#include "core/web/CookieStore.h"

class QWebEngineProfile;
class QNetworkCookie;

namespace vantrel::gui {

class BrowserProfile final : public QObject {
    Q_OBJECT
public:
    // The profile of the process, created on first use (user-interface thread, after the data folder is set).
    static BrowserProfile& Instance();
    // Makes the profile at start-up, before the first window: the store's cookies are in the browser before any
    // page asks for them.
    static void Prepare() { Instance(); }

    QWebEngineProfile* Profile() const { return profile_; }

    // Cookie mirroring is asynchronous in Chromium; tests wait for it with this count of browser-side changes.
    int BrowserCookieEvents() const { return browserEvents_; }

private:
    BrowserProfile();
    ~BrowserProfile() override;

    void OnBrowserCookieAdded(const QNetworkCookie& cookie);
    void OnBrowserCookieRemoved(const QNetworkCookie& cookie);
    void PushToBrowser(const web::Cookie& cookie);

    QWebEngineProfile* profile_ = nullptr;
    int listenerId_ = -1;
    int browserEvents_ = 0;
    // Cookies we pushed into the browser whose echoes (a removal for the overwrite, then the addition) are due.
    std::map<web::CookieKey, std::string> pendingEchoes_;
};

}  // namespace vantrel::gui
