/*
 * Covers the headless crawl path with no network. RunShop takes typed text and either rejects it
 * or records the cleaned shop address in the data folder's url.txt, then captures that shop's
 * search page through the injected fetch function. HeadlessRunHost is the object the crawlers
 * drive: it holds the RunState, reports captures and security checks through HeadlessRunCallbacks,
 * answers pause and cancel queries from HeadlessRunOptions, and keeps the result table. Each test
 * injects fetch, cancel and callbacks, so everything a run does is observed from the test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "core/crawl/RunTexts.h"
#include "core/platform/FileIO.h"
#include "core/run/HeadlessRun.h"
#include "core/text/Encoding.h"

namespace vantrel {
namespace {

// Gives each test its own data folder under the system temp directory, named from the gtest random
// seed and the test's name so two tests never share one.
class TempFolder {
public:
    TempFolder() {
        path_ = std::filesystem::temp_directory_path() /
                ("vantrel-headless-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Emptied first so a folder left by an earlier run with the same seed and name does not
        // leak files into this test.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// None of the four texts names a shop host of either marketplace: two clean down to nothing and
// two carry the wrong host.
TEST(RunShop, RejectsAnAddressOfNeitherMarketplaceWithoutAnyEffect) {
    TempFolder dir;
    int fetches = 0;
    HeadlessRunOptions options;
    options.dataFolder = dir.path();
    // Counts calls so that a final count of zero shows rejection happens before any page is
    // requested.
    options.fetch = [&](const std::string&) {
        ++fetches;
        return std::string();
    };
    for (const char* typed : {"", "   ", "http://www.example.com/shop", "http://SHOP1.TAOBAO.EXAMPLE"}) {
        const HeadlessRunResult r = RunShop(typed, options, {});
        EXPECT_EQ(r.outcome, RunOutcome::Rejected) << typed;
        EXPECT_EQ(r.finalText, texts::BadAddress());
        EXPECT_EQ(r.table.RowCount(), 0);
    }
    EXPECT_EQ(fetches, 0);
    // No history file is created, so a rejected text is never recorded.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "url.txt"));
}

// Each run records its cleaned address and captures the shop's search page; cancelled during the capture, it
// crawls nothing.
TEST(RunShop, RecordsTheCleanedAddressMostRecentFirst) {
    TempFolder dir;
    std::atomic<bool> cancel{false};
    std::vector<std::string> fetched;
    HeadlessRunOptions options;
    options.dataFolder = dir.path();
    options.cancel = &cancel;
    // Setting cancel on the first fetch ends each run right after its capture; the vector records
    // which search page each run asked for.
    options.fetch = [&](const std::string& address) {
        fetched.push_back(address);
        cancel = true;
        return std::string();
    };
    // Path and query are dropped and the secure scheme in any case becomes http, so shopAddress is
    // the host-only form.
    const HeadlessRunResult a = RunShop(" HTTPS://shop1.taobao.com/search.htm?x=1 ", options, {});
    EXPECT_EQ(a.shopAddress, "http://shop1.taobao.com");
    EXPECT_EQ(a.outcome, RunOutcome::Failed);
    // The previous fetch left cancel set, so it is cleared before each following run.
    cancel = false;
    RunShop("mall2.tmall.com", options, {});
    cancel = false;
    RunShop("http://shop1.taobao.com", options, {});
    // The third run names the first shop again, so that line moves back to the top instead of
    // appearing twice; every line ends in CRLF.
    EXPECT_EQ(ReadWholeFile(dir.path() / "url.txt"), "http://shop1.taobao.com\r\nhttp://mall2.tmall.com\r\n");
    // The page differs by marketplace, as BrowserTargetFor builds it: hotsell_desc ordering for
    // the taobao.com host and search=y for the tmall.com host.
    EXPECT_EQ(fetched, (std::vector<std::string>{"http://shop1.taobao.com/search.htm?orderType=hotsell_desc",
                                                 "http://mall2.tmall.com/search.htm?search=y",
                                                 "http://shop1.taobao.com/search.htm?orderType=hotsell_desc"}));
}

// BeginSecurityCheck marks a check as pending; ArmSecurityCheck reports its address through the
// callback and clears the pending state at once, so a headless run never waits on it.
TEST(HeadlessRunHost, SecurityCheckIsReportedAndReleasedAtOnce) {
    std::vector<std::string> checks;
    HeadlessRunCallbacks callbacks;
    callbacks.securityCheck = [&](const std::string& address) { checks.push_back(address); };
    HeadlessRunHost host("http://shop1.taobao.com", {}, callbacks);
    host.State().BeginSecurityCheck("http://sec.taobao.com/query.htm?x");
    host.ArmSecurityCheck();
    EXPECT_EQ(checks, std::vector<std::string>{"http://sec.taobao.com/query.htm?x"});
    EXPECT_EQ(host.State().VerifyPending.load(), 0);
    EXPECT_FALSE(host.State().ServesSecurityCheck());
}

// Capture fetches the state's browser target, stores the body as the listing text in normalised
// form and reports the address and the verdict through the captured callback.
TEST(HeadlessRunHost, CaptureNormalisesTheFetchedPageAsTheLoginWindowDoes) {
    struct Case {
        std::string body;
        bool good;
        std::string listing;
    };
    // The first page is good through its pager and the second through its mid=w mark once %3D is
    // decoded and the bytes after the zero are dropped; the login page and the empty body have
    // neither mark.
    const std::vector<Case> cases = {
        {"<b class=\"page-info\">1/3</b>", true, "<b class=page-info>1/3</b>"},
        {std::string("<a href=\"/i?mid%3Dw-1\">x</a>") + '\0' + "tail", true, "<a href=/i?mid=w-1>x</a>"},
        {"<title>login</title>", false, "<title>login</title>"},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, bool>> captured;
        HeadlessRunOptions options;
        options.fetch = [&](const std::string&) { return c.body; };
        HeadlessRunCallbacks callbacks;
        callbacks.captured = [&](const std::string& address, bool good) { captured.emplace_back(address, good); };
        HeadlessRunHost host("http://shop1.taobao.com", options, callbacks);
        // The callback gets this address even for a bad page.
        host.State().SetBrowserTargetUrl("http://shop1.taobao.com/search.htm");
        EXPECT_EQ(host.Capture(), c.good) << c.body;
        EXPECT_EQ(host.State().ListingPageText(), c.listing);
        EXPECT_EQ(captured,
                  (std::vector<std::pair<std::string, bool>>{{"http://shop1.taobao.com/search.htm", c.good}}));
    }
}

// ArmAnalysis and ReopenLoginWindow each set a one-shot flag that its Take call returns once and
// then clears; FinishRun overwrites the final text, so only the last call is kept.
TEST(HeadlessRunHost, HandOffsAreTakenOnceAndTheLastFinishTextCounts) {
    HeadlessRunHost host("http://mall2.tmall.com", {}, {});
    EXPECT_FALSE(host.TakeAnalysisArmed());
    host.ArmAnalysis();
    host.ReopenLoginWindow();
    EXPECT_TRUE(host.TakeAnalysisArmed());
    EXPECT_FALSE(host.TakeAnalysisArmed());
    EXPECT_TRUE(host.TakeLoginWindowWanted());
    EXPECT_FALSE(host.TakeLoginWindowWanted());
    host.FinishRun(texts::DownloadFailed());
    host.FinishRun(texts::Finished());
    EXPECT_EQ(host.FinalText(), texts::Finished());
}

TEST(HeadlessRunHost, PauseEndsEarlyWhenCancelled) {
    std::atomic<bool> cancel{false};
    HeadlessRunOptions options;
    options.cancel = &cancel;
    // A scale of zero shortens every pause to nothing, so even a million-unit pause returns at
    // once; true means it ran out without a cancel.
    options.pauseScale = 0.0;
    HeadlessRunHost host("http://shop1.taobao.com", options, {});
    EXPECT_TRUE(host.Pause(1000000));
    cancel = true;
    EXPECT_TRUE(host.Cancelled());
    // Once cancelled, Pause returns false even for the shortest wait, which tells the crawler to
    // stop.
    EXPECT_FALSE(host.Pause(1));
}

// AppendRow returns the new row's index; a cell at kColumnCount, past the last column, adds no
// row, and cells hold GBK bytes, so the title is converted before it is stored.
TEST(HeadlessRunHost, ResultCellsGoToTheTable) {
    HeadlessRunHost host("http://shop1.taobao.com", {}, {});
    const int row = host.AppendRow("1");
    host.SetCell(row, kTitle, Utf8ToGbk("连衣裙"));
    host.SetCell(row, kColumnCount, "ignored");
    ASSERT_EQ(host.Table().RowCount(), 1);
    EXPECT_EQ(host.Table().Cell(0, kTitle), Utf8ToGbk("连衣裙"));
    host.ClearResults();
    EXPECT_EQ(host.Table().RowCount(), 0);
}

}  // namespace
}  // namespace vantrel
