/*
 * Each Reopen fetches the target once in the background. The answer becomes the listing page text,
 * then it ends a pending security check or arms the crawl.
 */
#include "gui/run/DirectFetchCapture.h"

#include <utility>

#include "core/web/CapturedPage.h"
#include "core/web/WebRequest.h"

namespace vantrel::gui {

void DirectFetchCapture::Reopen(CaptureHost& host) {
    const std::uint64_t generation = ++generation_;
    ++captures_;
    host.FetchInBackground(host.State().BrowserTargetUrl(), [this, generation, &host](std::string body) {
        // A later Reopen or CloseAll has bumped generation_, so this older answer is dropped.
        if (generation != generation_) {
            return;
        }
        RunState& state = host.State();
        state.SetListingPageText(NormaliseCapturedPage(web::PageText(std::move(body))));
        if (state.ServesSecurityCheck()) {
            state.EndSecurityCheck();
        } else {
            host.ArmCrawl();
        }
    });
}

}  // namespace vantrel::gui
