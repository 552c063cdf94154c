/*
 * Runs a whole shop run on the calling thread, with HeadlessRunHost standing in for the desktop
 * window. The host answers the crawlers' and analyser's RunHost calls by passing texts to the
 * optional callbacks and fetching through the caller's fetcher or WebRequest. It records hand-offs
 * (ArmAnalysis, ReopenLoginWindow) as flags that the run loop takes afterwards. RunShop and
 * ResumeShop first check the address and record it in url.txt through StartResult, then RunOnHost
 * builds a host, runs their steps over it or over the caller's wrapper, flushes the cookie file,
 * and reads the outcome from the last FinishRun text and the table.
 */
#include "core/run/HeadlessRun.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include "core/crawl/RunTexts.h"
#include "core/crawl/ShopAddress.h"
#include "core/platform/DataFolder.h"
#include "core/run/AddressHistory.h"
#include "core/run/RunController.h"
#include "core/web/CapturedPage.h"
#include "core/web/CookieStore.h"

namespace vantrel {

HeadlessRunHost::HeadlessRunHost(std::string shopAddress, HeadlessRunOptions options, HeadlessRunCallbacks callbacks)
    : shopAddress_(std::move(shopAddress)), options_(std::move(options)), callbacks_(std::move(callbacks)) {}

std::string HeadlessRunHost::Fetch(const std::string& address) {
    // An empty options_.fetch means plain WebRequest; a caller's fetcher bypasses it, which is why
    // Capture forgets the last request outcome before fetching.
    return options_.fetch ? options_.fetch(address) : web::WebRequest(address);
}

void HeadlessRunHost::SetStatus(const std::string& text) {
    if (callbacks_.status) {
        callbacks_.status(text);
    }
}

void HeadlessRunHost::Progress(Stage stage, int n, int count, const std::string& detail) {
    if (callbacks_.progress) {
        callbacks_.progress(stage, n, count, detail);
    }
}

void HeadlessRunHost::ArmSecurityCheck() {
    if (callbacks_.securityCheck) {
        callbacks_.securityCheck(state_.BrowserTargetUrl());
    }
    // Nobody can pass the check here: release the analyser as a closed window would.
    state_.EndSecurityCheck();
}

void HeadlessRunHost::FinishRun(const std::string& statusText) {
    // Only the last text is kept; RunOnHost compares it with texts::Finished(), and a run that
    // never calls FinishRun leaves it empty.
    finalText_ = statusText;
}

void HeadlessRunHost::ClearBrowserState() {
    web::ClearBrowserCache();
    web::ClearBrowserCookies();
    // The refusal is told at most once per host, however often ClearBrowserState is called; with
    // no fileRefused callback nothing is told and the flag stays unset.
    if (const OwnFileError problem = web::CookieFileProblem();
        problem != OwnFileError::None && !cookieProblemTold_ && callbacks_.fileRefused) {
        cookieProblemTold_ = true;
        callbacks_.fileRefused(OwnFileRefusal(web::CookieStoreFile(), problem));
    }
}

bool HeadlessRunHost::Pause(int ms) {
    using namespace std::chrono;
    // ms is clamped at 0, then scaled as a double: with pauseScale 0.01, Pause(2000) waits 20 ms,
    // and a scale of 0 turns every pause into a bare cancellation check.
    const auto length =
        duration_cast<steady_clock::duration>(duration<double, std::milli>(std::max(0, ms) * options_.pauseScale));
    const auto until = steady_clock::now() + length;
    // Sleep in short steps so that a cancellation ends a long pause early.
    for (auto now = steady_clock::now(); now < until && !Cancelled(); now = steady_clock::now()) {
        std::this_thread::sleep_for(std::min<steady_clock::duration>(until - now, milliseconds(50)));
    }
    // Reports cancellation, not whether the whole length was waited: a flag set just as the pause
    // ended still gives false.
    return !Cancelled();
}

bool HeadlessRunHost::Cancelled() {
    // Without a cancel pointer the run cannot be stopped from outside.
    return options_.cancel != nullptr && options_.cancel->load();
}

bool HeadlessRunHost::Capture() {
    const std::string target = state_.BrowserTargetUrl();
    Progress(Stage::Capture, 1, 1, target);
    web::ForgetLastRequestOutcome();  // a fetcher of the caller's may not go through WebRequest
    // The answer goes through web::PageText and the same normalisation a captured window document
    // gets, so ChooseCrawler sees the same kind of text in both programs.
    state_.SetListingPageText(NormaliseCapturedPage(web::PageText(Fetch(target))));
    // Read right after the fetch; because it was forgotten before, an outcome left by an earlier
    // request never applies to this page.
    const web::RequestOutcome outcome = web::LastRequestOutcome();
    const bool good = IsGoodListingPage(state_.ListingPageText());
    // A failed connection reports cannotConnect in place of captured, but only when that callback
    // is set; otherwise captured is told. The return value is the listing check either way.
    if (outcome.cannotConnect && callbacks_.cannotConnect) {
        callbacks_.cannotConnect(target, outcome.where);
    } else if (callbacks_.captured) {
        callbacks_.captured(target, good);
    }
    return good;
}

namespace {

// The checked address and the address history, shared by a run and its continuation; false when rejected.
bool StartResult(std::string_view typedAddress, const HeadlessRunOptions& options,
                 const HeadlessRunCallbacks& callbacks, HeadlessRunResult& result) {
    // Gives the shop address the run will use, or nothing when the typed text names no shop; a
    // rejected address leaves url.txt untouched.
    std::optional<std::string> shop = ShopKeyOf(typedAddress);
    if (!shop) {
        result.outcome = RunOutcome::Rejected;
        result.finalText = texts::BadAddress();
        return false;
    }
    result.shopAddress = std::move(*shop);
    const std::filesystem::path folder = options.dataFolder.empty() ? DataFolder() : options.dataFolder;
    OwnFileError refused = OwnFileError::None;
    // A refused url.txt is reported and the run still goes on; a write that fails for another
    // reason leaves refused at None and is not reported.
    if (!SaveAddressHistory(folder / "url.txt", result.shopAddress, &refused) && refused != OwnFileError::None &&
        callbacks.fileRefused) {
        callbacks.fileRefused(OwnFileRefusal(folder / "url.txt", refused));
    }
    return true;
}

// Runs steps(host, runHost) over the run's host and the wrapper around it (when asked for; it ends before the
// result is taken), then fills the result from the host.
template <typename Steps>
void RunOnHost(const HeadlessRunOptions& options, const HeadlessRunCallbacks& callbacks, HeadlessRunResult& result,
               Steps steps) {
    HeadlessRunHost host(result.shopAddress, options, callbacks);
    {
        const std::unique_ptr<RunHost> wrapper = options.wrapHost ? options.wrapHost(host) : nullptr;
        // Steps get both the concrete host, for headless-only calls such as Capture and the Take
        // flags, and the RunHost to hand to crawlers and the analyser, which is the wrapper when
        // one was made.
        steps(host, wrapper ? *wrapper : host);
    }
    // The cookies of the run's last answers reach the file now, not an interval later.
    web::FlushCookieFile();
    result.finalText = host.FinalText();
    // Finished only when the last FinishRun text equals texts::Finished(); a cancelled run or one
    // that never finished is Failed.
    result.outcome = result.finalText == texts::Finished() ? RunOutcome::Finished : RunOutcome::Failed;
    result.table = host.TakeTable();
}

}  // namespace

HeadlessRunResult RunShop(std::string_view typedAddress, const HeadlessRunOptions& options,
                          const HeadlessRunCallbacks& callbacks) {
    HeadlessRunResult result;
    if (!StartResult(typedAddress, options, callbacks, result)) {
        return result;
    }
    RunOnHost(options, callbacks, result, [&](HeadlessRunHost& host, RunHost& runHost) {
        RunState& state = host.State();
        BeginRun(state);
        state.SetBrowserTargetUrl(BrowserTargetFor(result.shopAddress));
        runHost.SetStatus(texts::AnalysingAddress());
        // Browser cache and cookies are cleared before the first fetch of the run.
        host.ClearBrowserState();
        // Its result is ignored here: the crawler chosen from whatever page came back decides the
        // run.
        host.Capture();

        int furtherCrawls = 0;
        for (bool crawl = true; crawl && !host.Cancelled();) {
            RunCrawler(ChooseCrawler(result.shopAddress, state.ListingPageText()), runHost);
            // A further crawl needs a login-window request from the crawl just run, a good
            // redirect capture, and fewer than maxFurtherCrawls earlier ones. By short-circuit the
            // counter only rises when the first two hold. With the default 3, at most 4 crawl
            // stages run, and each stage picks its crawler again from the newly captured page.
            crawl = host.TakeLoginWindowWanted() && host.Capture() && furtherCrawls++ < options.maxFurtherCrawls;
        }
        // The flag gathers an arm from any crawl stage, so the analyser runs once, after all
        // crawling, over every appended item line.
        if (host.TakeAnalysisArmed() && !host.Cancelled()) {
            RunAnalyser(result.shopAddress, runHost);
        }
    });
    return result;
}

HeadlessRunResult ResumeShop(std::string_view shopAddress, RunRemains remains, const HeadlessRunOptions& options,
                             const HeadlessRunCallbacks& callbacks) {
    HeadlessRunResult result;
    if (!StartResult(shopAddress, options, callbacks, result)) {
        return result;
    }
    RunOnHost(options, callbacks, result, [&](HeadlessRunHost& host, RunHost& runHost) {
        RunState& state = host.State();
        BeginRun(state);
        // The earlier run's item lines go back in their old order after BeginRun emptied the list.
        for (const std::string& line : remains.itemLines) {
            state.Items.AppendLine(line);
        }
        // Analysis starts after the rows already done: with 5 rows, FirstAnalysisLine is 6 and the
        // table starts with those 5 rows.
        state.FirstAnalysisLine = remains.rows.RowCount() + 1;
        host.SetTable(std::move(remains.rows));
        runHost.SetStatus(texts::AnalysingAddress());
        host.ClearBrowserState();
        if (!host.Cancelled()) {
            RunAnalyser(result.shopAddress, runHost);
        }
    });
    return result;
}

}  // namespace vantrel
