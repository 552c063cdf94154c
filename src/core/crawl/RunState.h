// Shared run state between the stages of a run and the login browser window.
// Texts are replaced whole under a lock; the two flags are atomics polled by the waiting analyser.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "core/crawl/ItemIdList.h"

namespace vantrel {

class RunState {
public:
    // What the login window is open for.
    enum class Purpose { ShopRun = 0, SecurityCheck = 9 };

    // An analyser met a security check: the login window is to show url so that the user passes it, while the
    // analyser waits for VerifyPending to drop back to 0.
    void BeginSecurityCheck(std::string url) {
        VerifyPending = 1;
        SetBrowserTargetUrl(std::move(url));
        BrowserPurpose = Purpose::SecurityCheck;
    }
    // The check is over (passed, or its window gone): the waiting analyser goes on.
    void EndSecurityCheck() {
        VerifyPending = 0;
        BrowserPurpose = Purpose::ShopRun;
    }
    bool ServesSecurityCheck() const { return BrowserPurpose.load() == Purpose::SecurityCheck; }

    std::string BrowserTargetUrl() const {
        std::lock_guard lock(mutex_);
        return browserTargetUrl_;
    }
    void SetBrowserTargetUrl(std::string v) {
        std::lock_guard lock(mutex_);
        browserTargetUrl_ = std::move(v);
    }
    std::string ListingPageText() const {
        std::lock_guard lock(mutex_);
        return listingPageText_;
    }
    void SetListingPageText(std::string v) {
        std::lock_guard lock(mutex_);
        listingPageText_ = std::move(v);
    }

    std::atomic<int> VerifyPending{0};  // 1 while an analyser waits for a passed security check
    std::atomic<Purpose> BrowserPurpose{Purpose::ShopRun};

    ItemIdList Items;  // the queue between crawlers and analysers

    // The line of Items the analysis starts at (1-based). Above 1 the run is one taken up again: the result
    // table already holds the rows of the lines before it, and the analysis keeps them.
    std::atomic<int> FirstAnalysisLine{1};

private:
    mutable std::mutex mutex_;
    std::string browserTargetUrl_;
    std::string listingPageText_;
};

}  // namespace vantrel
