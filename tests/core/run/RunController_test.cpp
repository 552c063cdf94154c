/*
 * Tests the steps a run controller takes between the typed address and a finished crawl.
 * NormaliseShopAddress cleans the text in stages. HostOnlyAddress and ShopKeyOf reduce it to one
 * key per shop, and ShopKindOf picks the marketplace from the host alone. BrowserTargetFor,
 * ChooseCrawler, RunCrawler and RunAnalyser then choose the page to capture and the code that
 * reads it, while BeginRun clears the shared RunState between shops. The AddressHistory fixture
 * covers url.txt: newest first, no duplicate lines, GBK bytes kept, links, FIFOs and oversized
 * files refused, and no line lost when forked processes save at once. The last tests cover the
 * captured-page normalisation and the checks that call a listing page good or ask for a login
 * first.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>

#include "core/analysis/ItemAnalysers.h"
#include "core/crawl/FakeRunHost.h"
#include "core/crawl/RunTexts.h"
#include "core/crawl/ShopAddress.h"
#include "core/crawl/ShopCrawlers.h"
#include "core/platform/FileIO.h"
#include "core/run/AddressHistory.h"
#include "core/run/RunController.h"
#include "core/web/CapturedPage.h"

namespace vantrel {
namespace {

using fake::FakeRunHost;
using fake::G;

TEST(NormaliseShopAddress, SpacesSchemeAndHost) {
    // Spaces around and inside, the full-width space, the secure scheme in capitals, a path and a query.
    const NormalisedAddress a = NormaliseShopAddress(" HTTPS://shop1. taobao.com" + G("　") + "/search.htm?x=1 ");
    // Both the ASCII and the full-width space are removed wherever they stand, including inside
    // the host.
    EXPECT_EQ(a.spacesRemoved, "HTTPS://shop1.taobao.com/search.htm?x=1");
    // The secure scheme in any case becomes plain http, while the rest of the text stays as typed.
    EXPECT_EQ(a.schemeReplaced, "http://shop1.taobao.com/search.htm?x=1");
    // A scheme is already present, so withScheme adds nothing.
    EXPECT_EQ(a.withScheme, "http://shop1.taobao.com/search.htm?x=1");
    // Scheme, host and port are kept; everything from the path on is cut.
    EXPECT_EQ(HostOnlyAddress(a.withScheme), "http://shop1.taobao.com");
}

TEST(NormaliseShopAddress, SchemeIsAddedWhenMissing) {
    EXPECT_EQ(NormaliseShopAddress("shop1.taobao.com").withScheme, "http://shop1.taobao.com");
    EXPECT_EQ(HostOnlyAddress("http://shop1.taobao.com:8080/x?y"), "http://shop1.taobao.com:8080");
    // Empty text stays empty: no scheme is added to nothing.
    EXPECT_EQ(NormaliseShopAddress("").withScheme, "");
    // Tabs stay.
    EXPECT_EQ(NormaliseShopAddress("a\tb").spacesRemoved, "a\tb");
}

// The plain scheme is matched without regard to case, like the secure one, and written in lower case.
TEST(NormaliseShopAddress, PlainSchemeInAnyCaseIsRecognised) {
    const struct {
        const char* typed;
        const char* schemeReplaced;
        const char* host;
    } cases[] = {
        {"HTTP://shop1.taobao.com", "http://shop1.taobao.com", "http://shop1.taobao.com"},
        {"Http://shop1.taobao.com/x?y=1", "http://shop1.taobao.com/x?y=1", "http://shop1.taobao.com"},
        {"hTtPs://shop1.taobao.com/x", "http://shop1.taobao.com/x", "http://shop1.taobao.com"},
        {"http://shop1.taobao.com", "http://shop1.taobao.com", "http://shop1.taobao.com"},
        {"HTTP:/shop1.taobao.com", "HTTP:/shop1.taobao.com", "http://http:"},  // no scheme: one slash only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const NormalisedAddress a = NormaliseShopAddress(c.typed);
        EXPECT_EQ(a.schemeReplaced, c.schemeReplaced);
        EXPECT_EQ(HostOnlyAddress(a.withScheme), c.host);
    }
    // Even a bare scheme yields a scheme with an empty host rather than failing.
    EXPECT_EQ(HostOnlyAddress("http:"), "http://");
}

// Host names are case-insensitive: the host is lower-cased, a user name and the path keep their case, and a
// double-byte character whose second byte is an ASCII capital keeps its bytes.
TEST(NormaliseShopAddress, HostInLowerCasePathAsTyped) {
    const struct {
        std::string typed;
        std::string withScheme;
    } cases[] = {
        {"HTTP://SEARCH-SHOP.TAOBAO.COM", "http://search-shop.taobao.com"},
        {"Shop1.TMALL.com/Search.HTM?Q=A#Top", "http://shop1.tmall.com/Search.HTM?Q=A#Top"},
        {"https://User@SHOP1.Taobao.Com:81\\X", "http://User@shop1.taobao.com:81\\X"},
        {"http://" + G("店") + "\x81\x41SHOP.taobao.com/A", "http://" + G("店") + "\x81\x41shop.taobao.com/A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(NormaliseShopAddress(c.typed).withScheme, c.withScheme);
    }
    // ShopKeyOf cleans the text the same way, so the host is lower-cased and the path dropped.
    EXPECT_EQ(ShopKeyOf("HTTP://SEARCH-SHOP.TAOBAO.COM/X"), "http://search-shop.taobao.com");
    // The uppercase .TMALL.HK host is a Tmall shop only because it is lower-cased first;
    // ShopKindOf itself matches case-sensitively.
    EXPECT_EQ(ShopKindOf(NormaliseShopAddress("GLOBAL-SHOP.TMALL.HK").withScheme), ShopKind::Tmall);
}

// The cut is made at the first of ?, # or backslash even when no slash comes before it, so a slash
// inside the query cannot stretch the host.
TEST(HostOnlyAddress, DropsPathQueryAndFragmentAlsoWithoutASlash) {
    EXPECT_EQ(HostOnlyAddress("http://shop1.taobao.com?x=1/y"), "http://shop1.taobao.com");
    EXPECT_EQ(HostOnlyAddress("http://shop1.taobao.com#top"), "http://shop1.taobao.com");
    EXPECT_EQ(HostOnlyAddress("http://shop1.taobao.com:81\\x"), "http://shop1.taobao.com:81");
}

// The history's key: every way of typing one shop gives the same key, and an address naming no shop gives none.
TEST(ShopKeyOf, OneKeyPerShopNoneWithoutAShop) {
    const struct {
        const char* typed;
        const char* key;  // nullptr: no key
    } cases[] = {
        {"shop1.taobao.com", "http://shop1.taobao.com"},
        {" HTTPS://shop1.taobao.com/search.htm?x=1 ", "http://shop1.taobao.com"},
        {"http://shop2.tmall.com#top", "http://shop2.tmall.com"},
        {"http://shop.example.com/?from=taobao.com", nullptr},
        {"   ", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const std::optional<std::string> key = ShopKeyOf(c.typed);
        ASSERT_EQ(key.has_value(), c.key != nullptr);
        if (c.key != nullptr) {
            EXPECT_EQ(*key, c.key);
        }
    }
}

// Marks match only in lower case, so an address must pass through NormaliseShopAddress before it
// is checked here.
TEST(ShopKindOf, ExactCaseMarks) {
    EXPECT_EQ(ShopKindOf("http://shop1.taobao.com"), ShopKind::Taobao);
    EXPECT_EQ(ShopKindOf("http://shop2.tmall.com"), ShopKind::Tmall);
    EXPECT_EQ(ShopKindOf("http://shop3.tmall.hk"), ShopKind::Tmall);
    EXPECT_EQ(ShopKindOf("http://shop1.TAOBAO.com"), ShopKind::None);
    EXPECT_EQ(ShopKindOf(""), ShopKind::None);
}

// Only the host names the marketplace: a mark in the path, query, fragment, user name or port does not.
TEST(ShopKindOf, MarksCountInTheHostOnly) {
    const struct {
        const char* address;
        ShopKind kind;
    } cases[] = {
        {"http://shop.example.com/?from=taobao.com", ShopKind::None},
        {"http://shop.example.com?from=taobao.com", ShopKind::None},
        {"http://shop.example.com/x.tmall.com", ShopKind::None},
        {"http://shop.example.com#taobao.com", ShopKind::None},
        {"http://shop.example.com\\.taobao.com", ShopKind::None},
        {"http://taobao.com@shop.example.com", ShopKind::None},
        {"http://shop.taobao.com@shop.example.com/", ShopKind::None},
        {"shop.example.com/?x=http://a.taobao.com", ShopKind::None},
        {"http://user@shop1.taobao.com:8080/x", ShopKind::Taobao},
        {"shop1.taobao.com/search.htm", ShopKind::Taobao},
        {"http://mall.tmall.com?from=taobao.com", ShopKind::Tmall},
        {"http://shop.example.com/?from=tmall.com", ShopKind::None},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ShopKindOf(c.address), c.kind) << c.address;
    }
    // The address box path: typed text, cleaned, checked; the query's mark does not let it through.
    EXPECT_EQ(ShopKindOf(NormaliseShopAddress("shop.example.com/?from=taobao.com").withScheme), ShopKind::None);
    EXPECT_EQ(ShopKindOf(NormaliseShopAddress("HTTP://shop1.taobao.com").withScheme), ShopKind::Taobao);
}

// The search page to capture depends on the kind; an address of neither marketplace gets an empty
// target.
TEST(BrowserTargetFor, SearchPageByKind) {
    EXPECT_EQ(BrowserTargetFor("http://shop1.taobao.com"), "http://shop1.taobao.com/search.htm?orderType=hotsell_desc");
    EXPECT_EQ(BrowserTargetFor("http://shop2.tmall.com"), "http://shop2.tmall.com/search.htm?search=y");
    EXPECT_EQ(BrowserTargetFor("http://example.com"), "");
}

// On a taobao.com host the captured page decides: the mid=w mark picks the shop crawler and the
// page-info pager the search crawler; a tmall host takes the shop crawler with the mark and with
// an empty page, and any other host gets no crawler whatever the page holds.
TEST(ChooseCrawler, ByAddressAndCapturedPage) {
    EXPECT_EQ(ChooseCrawler("http://a.taobao.com", "x?mid=w-1-0"), CrawlerKind::TaobaoShop);
    EXPECT_EQ(ChooseCrawler("http://a.taobao.com", "page-info>1/2<"), CrawlerKind::TaobaoSearch);
    EXPECT_EQ(ChooseCrawler("http://a.tmall.com", "x?mid=w-1-0"), CrawlerKind::TmallShop);
    EXPECT_EQ(ChooseCrawler("http://a.tmall.hk", ""), CrawlerKind::TmallShop);
    EXPECT_EQ(ChooseCrawler("http://a.example.com", "?mid=w"), CrawlerKind::None);
}

// CrawlerKind::None records no event at all.
TEST(RunCrawler, DispatchesAndNoneDoesNothing) {
    FakeRunHost h;
    h.shop = "http://a.taobao.com";
    RunCrawler(CrawlerKind::None, h);
    EXPECT_TRUE(h.events.empty());
    RunCrawler(CrawlerKind::TaobaoSearch, h);  // no pager in the empty page: the search crawler's failure
    EXPECT_EQ(h.finished, std::vector<std::string>{texts::NetworkTimeout()});
}

// The queue mixes a bare id and a full item address; the Taobao analyser turns the bare id into an
// item.taobao.com page and tries it kItemPageTries times.
TEST(RunAnalyser, TaobaoAddressRunsTheTaobaoAnalyser) {
    FakeRunHost h;
    h.state.Items.AppendLine("42");
    h.state.Items.AppendLine("http://detail.tmall.com/item.htm?id=43");
    RunAnalyser("http://a.taobao.com", h);
    EXPECT_EQ(h.FetchCount("http://item.taobao.com/item.htm?id=42"), kItemPageTries);
    FakeRunHost t;
    t.state.Items.AppendLine("42");
    t.state.Items.AppendLine("http://detail.tmall.com/item.htm?id=43");
    // The Tmall analyser fetches the full Tmall address kItemPageTries times and never fetches the
    // bare id.
    RunAnalyser("http://a.tmall.com", t);
    EXPECT_EQ(t.FetchCount("http://detail.tmall.com/item.htm?id=43"), kItemPageTries);
    EXPECT_EQ(t.FetchCount("42"), 0);
}

TEST(BeginRun, EmptiesTheQueueAndTheListingPage) {
    RunState s;
    s.Items.AppendLine("1");
    s.SetListingPageText("page-info>");
    // BeginRun empties the item queue and the listing page, and the queue then accepts new lines
    // again.
    BeginRun(s);
    EXPECT_EQ(s.Items.Text(), "");
    EXPECT_EQ(s.Items.LineCount(), 0u);
    EXPECT_EQ(s.ListingPageText(), "");
    EXPECT_TRUE(s.Items.AppendLine("1"));
}

TEST(BeginRun, ASecondShopDoesNotSeeTheFirstShopsItems) {
    FakeRunHost h;
    h.shop = "http://a.taobao.com";
    // A pager reading page 1 of 1 with a single item link, so the search crawler queues exactly
    // one id.
    h.state.SetListingPageText("page-info>1/1<a href=//item.taobao.com/item.htm?id=11 x>");
    TaobaoSearchCrawler(h);
    EXPECT_EQ(h.state.Items.Text(), "11\r\n");
    // With BeginRun between the crawls, only the second shop's id is left in the queue; items are
    // stored one per line ending in CRLF.
    BeginRun(h.state);
    h.state.SetListingPageText("page-info>1/1<a href=//item.taobao.com/item.htm?id=22 x>");
    TaobaoSearchCrawler(h);
    EXPECT_EQ(h.state.Items.Text(), "22\r\n");
}

// Every user-facing text is stored in GBK, matching the GBK cells and history lines elsewhere.
TEST(Texts, AreGbk) {
    EXPECT_EQ(texts::BadAddress(), G("请输入淘宝店或天猫店首页网址！"));
    EXPECT_EQ(texts::WarningTitle(), G("Lumora提醒您："));
    EXPECT_EQ(texts::AnalysingAddress(), G("正在分析商品地址中……"));
    EXPECT_EQ(texts::Downloading(), G("正在下载数据中……"));
    EXPECT_EQ(texts::Finished(), G("已完成任务！"));
    EXPECT_EQ(texts::DownloadFailed(), G("下载失败，请清除COOKIES缓存后再重试！"));
    EXPECT_EQ(texts::NetworkTimeout(), G("网络超时，请重试！"));
    EXPECT_EQ(texts::NetworkTimeoutCookies(), G("网络超时，请清除COOKIES后重试！"));
    // This one pins the exact bytes of the finished text instead of comparing it with another
    // converted literal.
    EXPECT_EQ(texts::Finished(), "\xD2\xD1\xCD\xEA\xB3\xC9\xC8\xCE\xCE\xF1\xA3\xA1");
}

class AddressHistory : public ::testing::Test {
protected:
    // Builds a fresh folder per test, named from the random seed and the test's name, with file_
    // as the url.txt inside it.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("vantrel-history-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        file_ = dir_ / "url.txt";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // An unreadable file comes back as <missing>, so expectations tell a missing file apart from
    // an empty one.
    std::string Read() { return ReadWholeFile(file_).value_or("<missing>"); }
    // The ASSERT inside this helper only leaves Write, not the calling test.
    void Write(const std::string& s) { ASSERT_TRUE(WriteFileAtomic(file_, s)); }

    std::filesystem::path dir_;
    std::filesystem::path file_;
};

TEST_F(AddressHistory, MostRecentFirstWithoutDuplicates) {
    // A file that does not exist loads as nullopt, not as an empty list.
    EXPECT_EQ(LoadAddressHistory(file_), std::nullopt);
    EXPECT_TRUE(SaveAddressHistory(file_, "http://a.taobao.com"));
    EXPECT_EQ(Read(), "http://a.taobao.com\r\n");
    SaveAddressHistory(file_, "http://b.tmall.com");
    // Saving an address already in the list moves it to the front instead of adding a second copy.
    SaveAddressHistory(file_, "http://a.taobao.com");
    EXPECT_EQ(Read(), "http://a.taobao.com\r\nhttp://b.tmall.com\r\n");
    EXPECT_EQ(LoadAddressHistory(file_), (std::vector<std::string>{"http://a.taobao.com", "http://b.tmall.com"}));
}

// A planted url.txt that is a link, a FIFO or huge is neither read (no hang, no unbounded read) nor replaced, and
// the caller learns why; a new file is the owner's only.
TEST_F(AddressHistory, ALinkAFifoOrAHugeFileIsRefusedAndLeftAsItIs) {
    // The file a link points at; the check below confirms no save wrote through the link into it.
    const std::filesystem::path outside = dir_ / "outside.txt";
    ASSERT_TRUE(WriteFileAtomic(outside, "http://kept.taobao.com\r\n"));
    struct Plant {
        const char* what;
        std::function<void()> make;
        OwnFileError error;
    };
    const Plant plants[] = {
        {"link to a file", [&] { std::filesystem::create_symlink(outside, file_); }, OwnFileError::Link},
        {"dangling link", [&] { std::filesystem::create_symlink(dir_ / "nowhere", file_); }, OwnFileError::Link},
        {"link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", file_); }, OwnFileError::Link},
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0); }, OwnFileError::NotRegular},
        {"huge", [&] { Write(std::string(kMaxAddressHistoryBytes + 1, 'h')); }, OwnFileError::TooLarge},
    };
    for (const Plant& plant : plants) {
        SCOPED_TRACE(plant.what);
        // Removing a symlink removes the link itself, so each plant starts from nothing and the
        // outside file stays.
        std::filesystem::remove(file_);
        plant.make();
        // symlink_status does not follow links, so it records the plant itself, and the check
        // below shows the save did not replace it.
        const auto before = std::filesystem::symlink_status(file_).type();
        OwnFileError refused = OwnFileError::None;
        EXPECT_FALSE(SaveAddressHistory(file_, "http://a.taobao.com", &refused));
        EXPECT_EQ(static_cast<int>(refused), static_cast<int>(plant.error));
        EXPECT_EQ(LoadAddressHistory(file_), std::nullopt);
        EXPECT_EQ(std::filesystem::symlink_status(file_).type(), before);
        // The dangling link's target is never created, so nothing is written through it.
        EXPECT_FALSE(std::filesystem::exists(dir_ / "nowhere"));
        EXPECT_EQ(ReadWholeFile(outside).value_or(""), "http://kept.taobao.com\r\n");
    }
    std::filesystem::remove(file_);
    // Preset to a failure so the check below shows that a successful save resets it to None.
    OwnFileError refused = OwnFileError::Link;
    EXPECT_TRUE(SaveAddressHistory(file_, "http://a.taobao.com", &refused));
    EXPECT_EQ(static_cast<int>(refused), static_cast<int>(OwnFileError::None));
    struct stat st {};
    ASSERT_EQ(::lstat(file_.c_str(), &st), 0);
    // The new file gets owner read and write and no other permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AddressHistory, OnlyWholeLinesAreRemoved) {
    // The file holds a longer line containing the address, two exact copies (the last without
    // CRLF) and an empty line.
    Write("http://http://a.taobao.com\r\nhttp://a.taobao.com\r\n\r\nhttp://c.taobao.com\r\nhttp://a.taobao.com");
    SaveAddressHistory(file_, "http://a.taobao.com");
    // Only the two exact copies go; the longer line and the empty line stay, the new entry comes
    // first and the file ends in CRLF.
    EXPECT_EQ(Read(), "http://a.taobao.com\r\nhttp://http://a.taobao.com\r\n\r\nhttp://c.taobao.com\r\n");
}

TEST_F(AddressHistory, GbkBytesAreKept) {
    const std::string gbk = "http://" + G("店铺") + ".taobao.com";
    // The GBK bytes are written and read back unchanged.
    SaveAddressHistory(file_, gbk);
    EXPECT_EQ(Read(), gbk + "\r\n");
    EXPECT_EQ(LoadAddressHistory(file_), std::vector<std::string>{gbk});
}

// Eight programs on one data folder, each recording its own addresses at the same time: every line stays.
TEST_F(AddressHistory, ProgramsSavingAtOnceLoseNoLine) {
    // Eight processes saving ten addresses each must leave 80 distinct lines.
    constexpr int kPrograms = 8;
    constexpr int kAddressesEach = 10;
    // A pipe used as a start gate: every child blocks on it until all write ends are closed.
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> programs;
    for (int p = 0; p < kPrograms; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(start[1]);
            char go = 0;
            // read returns 0, end of file, only once the parent has closed its write end after all
            // forks, so every program starts together.
            const bool started = ::read(start[0], &go, 1) == 0;  // every program starts when the pipe closes
            bool saved = started;
            for (int a = 0; a < kAddressesEach; ++a) {
                // SaveAddressHistory is called first, so a failed save does not skip the ones
                // after it; the flag just remembers the failure.
                saved = SaveAddressHistory(file_,
                                           "http://p" + std::to_string(p) + "-" + std::to_string(a) + ".taobao.com") &&
                        saved;
            }
            ::_exit(saved ? 0 : 1);
        }
        programs.push_back(pid);
    }
    ::close(start[0]);
    ::close(start[1]);
    for (pid_t pid : programs) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto lines = LoadAddressHistory(file_);
    ASSERT_TRUE(lines.has_value());
    // Eighty lines, all of them distinct: no save dropped another's line, and none was written
    // twice.
    EXPECT_EQ(lines->size(), static_cast<std::size_t>(kPrograms * kAddressesEach));
    const std::set<std::string> distinct(lines->begin(), lines->end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kPrograms * kAddressesEach));
    // The last address of the last program is present too.
    EXPECT_TRUE(distinct.count("http://p7-9.taobao.com"));
}

TEST_F(AddressHistory, LoadKeepsEmptyMiddleEntriesAndNeedsHttp) {
    Write("a\r\n\r\nhttp://b\r\n");
    // An empty middle line is kept as an empty entry, and the final CRLF adds no extra one.
    EXPECT_EQ(LoadAddressHistory(file_), (std::vector<std::string>{"a", "", "http://b"}));
    Write("HTTP://a\r\nb\r\n");
    // With no lowercase http anywhere in the file it is treated as no history.
    EXPECT_EQ(LoadAddressHistory(file_), std::nullopt);
    Write("");
    EXPECT_EQ(LoadAddressHistory(file_), std::nullopt);
    Write("http://x");
    // A last line without CRLF still counts.
    EXPECT_EQ(LoadAddressHistory(file_), std::vector<std::string>{"http://x"});
}

// ---- Captured page ----

TEST(CapturedPage, QuotedAndUnquotedPagersEndUpAlike) {
    // Quotes around the value go, so a quoted and an unquoted pager become the same text.
    EXPECT_EQ(NormaliseCapturedPage("<b class=\"page-info\">1/5</b>"), "<b class=page-info>1/5</b>");
    EXPECT_EQ(NormaliseCapturedPage("<b class=page-info>1/5</b>"), "<b class=page-info>1/5</b>");
    // The page-info class is lower-cased as well.
    EXPECT_EQ(NormaliseCapturedPage("<b class=\"PAGE-INFO\">1/5</b>"), "<b class=page-info>1/5</b>");
    // %3D in either case is decoded to an equals sign.
    EXPECT_EQ(NormaliseCapturedPage("<a href=\"x?id%3D1&k%3d2\">"), "<a href=x?id=1&k=2>");
}

TEST(CapturedPage, GoodPage) {
    const std::string captcha = G("请输入验证码证明咱是正常人");
    // The mid=w mark and the page-info pager each make a listing page good.
    EXPECT_TRUE(IsGoodListingPage("a?mid=w-1-0"));
    EXPECT_TRUE(IsGoodListingPage("page-info>1/2"));
    EXPECT_TRUE(IsGoodListingPage("SecurityMatrix ok"));
    // A SecurityMatrix page is good unless it carries the check text, and a listing mark on the
    // page outweighs that text.
    EXPECT_FALSE(IsGoodListingPage("SecurityMatrix " + captcha));
    EXPECT_TRUE(IsGoodListingPage("SecurityMatrix " + captcha + " ?mid=w"));
    EXPECT_FALSE(IsGoodListingPage(captcha));
    // A pager with a quote after it is not normalised, so it does not count as the mark.
    EXPECT_FALSE(IsGoodListingPage("page-info\">"));
    EXPECT_FALSE(IsGoodListingPage(""));
}

TEST(CapturedPage, LoginFirstCaption) {
    const std::string page = G("<title>淘宝网 - 无法显示该网页</title> 证书错误");
    // The caption is wanted only when the page has both the error title and the certificate error
    // text and neither listing mark.
    EXPECT_TRUE(WantsLoginFirstCaption(page));
    EXPECT_FALSE(WantsLoginFirstCaption(page + "?mid=w"));
    EXPECT_FALSE(WantsLoginFirstCaption(page + "page-info>"));
    EXPECT_FALSE(WantsLoginFirstCaption(G("<title>淘宝网 - 无法显示该网页</title>")));
}

}  // namespace
}  // namespace vantrel
