// vantrel-cli watch ...: the watch list end to end, the executable against the demo marketplace, the watch list
// in the data folder, and a stand-in systemctl that records what it is asked.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DayChanges.h"
#include "Market.h"
#include "core/history/HistoryStore.h"
#include "core/history/ShopRunLock.h"
#include "core/history/Sqlite.h"
#include "core/platform/FileIO.h"
#include "core/text/Encoding.h"
#include "core/watch/WatchStore.h"

// Start copies the parent's environment from here into the child's.
extern char** environ;

namespace vantrel {
namespace {

namespace fs = std::filesystem;

struct CliResult {
    // Stays -1 when the program could not start or ended by a signal instead of exiting.
    int exitCode = -1;
    std::string out;
    std::string err;
};

// A trailing line end adds no empty line, and empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t p; (p = text.find('\n', start)) != std::string::npos; start = p + 1) {
        lines.push_back(text.substr(start, p - start));
    }
    if (start < text.size()) {
        lines.push_back(text.substr(start));
    }
    return lines;
}

// Always at least one field, and a trailing tab gives an empty last field, so the field-count
// checks see every column.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t p; (p = line.find('\t', start)) != std::string::npos; start = p + 1) {
        fields.push_back(line.substr(start, p - start));
    }
    fields.push_back(line.substr(start));
    return fields;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Control bytes other than tab and line end.
bool HasControlBytes(const std::string& text) {
    for (const char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        // Tab and line end are let through because the plain lists use them as field and row
        // separators; DEL counts as a control.
        if ((b < 0x20 && ch != '\t' && ch != '\n') || b == 0x7F) {
            return true;
        }
    }
    return false;
}

constexpr const char* kMall = "http://mall-shop.tmall.com";
constexpr const char* kAsyn = "http://asyn-shop.taobao.com";

class WatchCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The folder name carries the pid, suite and test, so tests and parallel runs never share
        // files; anything a previous run left is removed first.
        dir_ = fs::temp_directory_path() /
               ("vantrel-watch-cli-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
        fs::remove_all(dir_);
        fs::create_directories(Data());
        fs::create_directories(dir_ / "config");
        // A systemd user instance as systemctl finds it: its private socket in the user's runtime folder (0700).
        fs::create_directories(Runtime() / "systemd");
        fs::permissions(Runtime(), fs::perms::owner_all);
        // The program looks for this file to decide that a user instance exists; the cron test
        // removes it to make the instance vanish.
        ASSERT_TRUE(WriteFileAtomic(Runtime() / "systemd" / "private", ""));
        // The stand-in systemctl: one line per call with its arguments; it exits with the status in
        // systemctl-exit when that file exists.
        const std::string script = "#!/bin/sh\necho \"$*\" >> '" + (dir_ / "systemctl-calls").string() +
                                   "'\necho \"systemctl answers $*\"\nexit $(cat '" +
                                   (dir_ / "systemctl-exit").string() + "' 2>/dev/null || echo 0)\n";
        ASSERT_TRUE(WriteFileAtomic(dir_ / "systemctl", script));
        fs::permissions(dir_ / "systemctl", fs::perms::owner_all);
        // XDG_CONFIG_HOME makes the units land under Units(), and VANTREL_SYSTEMCTL points the
        // program at the script instead of the real systemctl.
        env_ = {{"XDG_CONFIG_HOME", (dir_ / "config").string()},
                {"XDG_RUNTIME_DIR", Runtime().string()},
                {"VANTREL_SYSTEMCTL", (dir_ / "systemctl").string()}};
    }
    void TearDown() override {
        if (market_) {
            market_->Stop();
        }
        // On failure the folder is kept so its files can be inspected.
        if (!HasFailure()) {
            fs::remove_all(dir_);
        }
    }

    fs::path Data() const { return dir_ / "data"; }
    fs::path Runtime() const { return dir_ / "runtime"; }
    fs::path Units() const { return dir_ / "config" / "systemd" / "user"; }
    // Needs StartMarket first: market_ is null until then.
    std::string Market() const { return "http://127.0.0.1:" + std::to_string(market_->Port()); }

    void StartMarket(demo::ServerOptions options = {}) {
        market_ = std::make_unique<demo::DemoMarket>(options);
        ASSERT_TRUE(market_->Start());
    }

    // vantrel-cli started with args and the test's environment, stdout and stderr into files; -1 when it cannot.
    pid_t Start(const std::vector<std::string>& args) {
        std::vector<std::string> environment;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            // Entries whose name env_ overrides are dropped, so each name appears once in the
            // child; an entry without '=' is compared whole.
            if (!env_.contains(entry.substr(0, entry.find('=')))) {
                environment.push_back(entry);
            }
        }
        for (const auto& [name, value] : env_) {
            environment.push_back(name + "=" + value);
        }
        std::vector<std::string> all = {VANTREL_CLI_PATH};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        std::vector<char*> envp;
        // argv and envp point into all and environment, which live and are not resized until
        // posix_spawn returns.
        for (auto& a : all) {
            argv.push_back(a.data());
        }
        for (auto& e : environment) {
            envp.push_back(e.data());
        }
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // stdin from /dev/null so nothing can wait for input; stdout and stderr are truncated at
        // each start, so only one program may run at a time and each Finish reads just its own
        // output.
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (dir_ / "stdout").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (dir_ / "stderr").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        // posix_spawn returns an error number instead of setting errno, so the result itself is
        // tested.
        const int spawned = posix_spawn(&pid, VANTREL_CLI_PATH, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << VANTREL_CLI_PATH;
            return -1;
        }
        return pid;
    }

    // Waits for the program Start began (killed after two minutes: a hang is a failure, not a stuck suite).
    CliResult Finish(pid_t pid) {
        CliResult r;
        if (pid < 0) {
            return r;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        int status = 0;
        // Polls every 10 ms; past the deadline the child is killed and reaped so no zombie or
        // stray process outlives the test.
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                ADD_FAILURE() << "vantrel-cli did not end";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // Output files that cannot be read count as empty.
        r.out = ReadWholeFile(dir_ / "stdout").value_or("");
        r.err = ReadWholeFile(dir_ / "stderr").value_or("");
        return r;
    }

    CliResult Run(const std::vector<std::string>& args) { return Finish(Start(args)); }

    // vantrel-cli watch WORDS... --data-dir DATA
    CliResult Watch(std::vector<std::string> args) {
        // "watch" goes first and --data-dir last, after the subcommand's own words.
        args.insert(args.begin(), "watch");
        args.insert(args.end(), {"--data-dir", Data().string()});
        return Run(args);
    }

    nlohmann::json ListJson() {
        const CliResult r = Watch({"list", "--format", "json"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // Parsing without exceptions yields a discarded value on bad output, so comparisons fail
        // instead of the test throwing.
        return nlohmann::json::parse(r.out, nullptr, false);
    }

    std::string SystemctlCalls() { return ReadWholeFile(dir_ / "systemctl-calls").value_or(""); }

    fs::path dir_;
    std::map<std::string, std::string> env_;
    std::unique_ptr<demo::DemoMarket> market_;
};

// A shop is added with the default schedule, updated with only the options given, paused, resumed and removed;
// a shop not watched is said so.
TEST_F(WatchCliTest, ShopsAreAddedUpdatedPausedResumedAndRemoved) {
    // A data folder without a history watches nothing; reading it creates nothing.
    CliResult r = Watch({"list", "--format", "json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // A data folder without a history lists as an empty array, and alerts only reports on stderr.
    EXPECT_EQ(r.out, "[]\n");
    r = Watch({"alerts"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, "没有提醒")) << r.err;
    // Reading must not create the history file.
    EXPECT_FALSE(fs::exists(history::HistoryStore::FileIn(Data())));

    r = Watch({"add", "mall-shop.tmall.com"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, "已加入监控：http://mall-shop.tmall.com")) << r.err;
    r = Watch({"add", kAsyn, "--every", "3h", "--deals-min", "20"});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    r = Watch({"list"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto lines = Lines(r.out);
    // One tab-separated line per shop, seven fields each.
    ASSERT_EQ(lines.size(), 2u) << r.out;
    const auto first = Fields(lines[0]);
    ASSERT_EQ(first.size(), 7u) << lines[0];
    EXPECT_EQ(first[0], kMall);
    // The default schedule is every 24 hours; a new shop is watching, with result "none".
    EXPECT_EQ(first[1], "每 24 小时");
    EXPECT_EQ(first[2], "watching");
    EXPECT_EQ(first[3], "-");
    EXPECT_EQ(first[4], "none");
    EXPECT_EQ(first[6], "0");
    EXPECT_EQ(Fields(lines[1])[1], "每 3 小时");

    // Adding again changes what is given and keeps the rest.
    r = Watch({"add", kMall, "--at", "08:30", "--price-drop", "2.5", "--no-new", "--no-failure-alert"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, "已更新：http://mall-shop.tmall.com（每天 08:30）")) << r.err;
    // --new undoes the earlier --no-new, price_rise becomes 0, and the earlier --no-failure-alert
    // still holds, as expectedRules shows.
    r = Watch({"add", kMall, "--new", "--price-rise", "0"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    nlohmann::json shops = ListJson();
    ASSERT_EQ(shops.size(), 2u);
    // The mall shop stays first although its address sorts after the other one.
    const nlohmann::json& mall = shops[0];
    EXPECT_EQ(mall["shop"], kMall);
    EXPECT_EQ(mall["schedule"]["daily_at"], "08:30");
    const nlohmann::json expectedRules = {{"new", true},       {"removed", true},  {"price_drop", 2.5},
                                          {"price_rise", 0.0}, {"deals_up", 50.0}, {"deals_min", 10},
                                          {"title", true},     {"failure", false}};
    EXPECT_EQ(mall["rules"], expectedRules);
    EXPECT_EQ(shops[1]["rules"]["deals_min"], 20);
    EXPECT_EQ(shops[1]["schedule"]["every_hours"], 3);

    ASSERT_EQ(Watch({"pause", kAsyn}).exitCode, 0);
    r = Watch({"list"});
    // After pause the status reads "paused" and field 5 shows "-".
    EXPECT_EQ(Fields(Lines(r.out).at(1))[2], "paused") << r.out;
    EXPECT_EQ(Fields(Lines(r.out).at(1))[5], "-") << r.out;
    ASSERT_EQ(Watch({"resume", kAsyn}).exitCode, 0);
    EXPECT_EQ(ListJson()[1]["enabled"], true);
    r = Watch({"remove", kMall});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    shops = ListJson();
    ASSERT_EQ(shops.size(), 1u);
    EXPECT_EQ(shops[0]["shop"], kAsyn);

    // Once the shop is removed, each of these exits 1 and names it.
    for (const char* word : {"pause", "resume", "remove"}) {
        r = Watch({word, kMall});
        EXPECT_EQ(r.exitCode, 1) << word;
        EXPECT_TRUE(Contains(r.err, "未监控该店铺：http://mall-shop.tmall.com")) << word << ": " << r.err;
    }
    r = Watch({"run", kMall});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.err, "未监控该店铺")) << r.err;
}

// Bad command lines exit with 2, say what is wrong, and change nothing.
TEST_F(WatchCliTest, BadCommandLinesExitWithTwoAndChangeNothing) {
    ASSERT_EQ(Watch({"add", kMall}).exitCode, 0);
    const nlohmann::json before = ListJson();
    // Each case pairs a command line with a piece of the message it must print on stderr.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"add", "http://example.com"}, "请输入淘宝店或天猫店首页网址！"},
        {{"add", kMall, "--every", "0h"}, "--every 0h"},
        {{"add", kMall, "--every", "169h"}, "1h to 168h"},
        {{"add", kMall, "--every", "8d"}, "1h to 168h"},
        {{"add", kMall, "--every", "24"}, "1h to 168h"},
        {{"add", kMall, "--every", "2h", "--at", "08:00"}, "cannot be given together"},
        {{"add", kMall, "--at", "24:00"}, "00:00 to 23:59"},
        {{"add", kMall, "--at", "8:60"}, "00:00 to 23:59"},
        {{"add", kMall, "--price-drop", "101"}, "from 0 to 100"},
        {{"add", kMall, "--price-drop", "-1"}, "from 0 to 100"},
        {{"add", kMall, "--price-rise", "1e2"}, "percentage"},
        {{"add", kMall, "--deals-up", "abc"}, "percentage"},
        {{"add", kMall, "--deals-min", "2.5"}, "whole number"},
        {{"add", kMall, "--new", "--no-new"}, "excludes"},
        {{"add"}, "SHOP_ADDRESS"},
        {{"pause", "not a shop"}, "请输入淘宝店或天猫店首页网址！"},
        {{"run"}, "--due or SHOP_ADDRESS"},
        {{"run", "--due", kMall}, "excludes"},
        {{"run", "--due", "--parallel", "9"}, "--parallel"},
        {{"alerts", "--kind", "bargain"}, "--kind"},
        {{"alerts", "--format", "xml"}, "--format"},
        {{"alerts", "--shop", "http://example.com"}, "请输入淘宝店或天猫店首页网址！"},
        {{"digest"}, "--html"},
        {{"digest", "--html", (dir_ / "d.html").string(), "--since", "2026-02-30"}, "--since 2026-02-30"},
        {{"digest", "--html", (dir_ / "d.html").string(), "--since", "2026-01-01 24:00"}, "--since"},
        {{"digest", "--html", (dir_ / "d.html").string(), "--since", "yesterday"}, "--since yesterday"},
        {{"digest", "--html", (dir_ / "d.html").string(), "--since", "-5"}, "--since"},
        {{"timer", "restart"}, "ACTION"},
        {{"list", "--format", "csv"}, "--format"},
        {{"watchall"}, "unknown command watchall"},
    };
    // Every case must exit 2 and leave the watch list, the files and systemctl untouched.
    for (const auto& [args, message] : cases) {
        const CliResult r = Watch(args);
        std::string line;
        for (const auto& a : args) {
            line += a + " ";
        }
        EXPECT_EQ(r.exitCode, 2) << line << "\n" << r.err;
        EXPECT_TRUE(Contains(r.err, message)) << line << "\n" << r.err;
    }
    // None of the refused digest commands created their page.
    EXPECT_FALSE(fs::exists(dir_ / "d.html"));
    EXPECT_EQ(ListJson(), before);
    EXPECT_EQ(SystemctlCalls(), "");
    // "watch" alone, without --data-dir, still fails on the command line before doing anything.
    const CliResult none = Run({"watch"});
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_TRUE(Contains(none.err, "a command is required")) << none.err;
}

// Alerts as a run stores them: one shop's price drop and title change with hostile bytes, another's login wall.
class WatchAlertsTest : public WatchCliTest {
protected:
    void SetUp() override {
        WatchCliTest::SetUp();
        // Alert times below are relative to the wall clock: title change at now-100, login wall at
        // now-200, price drop at now-300.
        now_ = static_cast<std::int64_t>(std::time(nullptr));
        // The store is opened directly on Data(), the same files the CLI reads.
        watch::WatchStore store(Data());
        store.Watch(kMall, {}, {}, now_ - 1000);
        store.Watch(kAsyn, {}, {}, now_ - 1000);
        // Markup, GBK text and a trailing lone lead byte test the digest's escaping of the shop
        // title.
        store.History().SetShopTitle(kMall, "<script>alert(1)</script>" + Utf8ToGbk("天猫小店") + "\x81");
        // Builds an Alert; login alerts carry no item id.
        const auto alert = [](watch::AlertKind kind, std::int64_t time, std::string title, std::string link,
                              std::string before, std::string after) {
            watch::Alert a;
            a.kind = kind;
            a.itemId = kind == watch::AlertKind::LoginNeeded ? "" : "546151234567";
            a.time = time;
            a.title = std::move(title);
            a.link = std::move(link);
            a.before = std::move(before);
            a.after = std::move(after);
            return a;
        };
        watch::WatchedShop mall = *store.Shop(kMall);
        mall.lastResult = watch::RunResult::Finished;
        mall.lastRunAt = now_ - 400;
        // The price alert's title holds an escape, a tab and a line end, and its link a
        // javascript: address.
        store.RecordRun(mall, {alert(watch::AlertKind::PriceDown, now_ - 300, Utf8ToGbk("纯棉四件套") + "\x1b[2J\t\n",
                                     "javascript:alert(2)", "100.00", "90.00"),
                               alert(watch::AlertKind::TitleChanged, now_ - 100, "</td><img src=x onerror=alert(3)>",
                                     "http://detail.tmall.com/item.htm?id=546151234567", "old", "\x07new")});
        watch::WatchedShop asyn = *store.Shop(kAsyn);
        asyn.lastResult = watch::RunResult::LoginNeeded;
        asyn.failures = 1;
        store.RecordRun(asyn, {alert(watch::AlertKind::LoginNeeded, now_ - 200, "", "", "", Utf8ToGbk("需要登录"))});
    }

    std::int64_t now_ = 0;
};

// Newest first, safe for the terminal, filtered by shop, kind and seen; --mark-seen marks what it showed.
TEST_F(WatchAlertsTest, AlertsAreListedNewestFirstFilteredAndMarkedSeen) {
    CliResult r = Watch({"alerts"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Plain output must hold no control byte apart from its own tabs and line ends.
    EXPECT_FALSE(HasControlBytes(r.out)) << r.out;
    auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    std::vector<std::string> kinds;
    for (const auto& line : lines) {
        const auto fields = Fields(line);
        ASSERT_EQ(fields.size(), 8u) << line;
        kinds.push_back(fields[1] + " " + fields[2]);
    }
    // Newest first: the title change, then the login wall, then the price drop.
    EXPECT_EQ(kinds, (std::vector<std::string>{std::string(kMall) + " 标题变更", std::string(kAsyn) + " 需要登录",
                                               std::string(kMall) + " 降价"}));
    // The escape, tab and line end in the title each became one blank, so the tab no longer splits
    // the line's fields.
    EXPECT_EQ(Fields(lines[2])[4], "纯棉四件套 [2J  ");
    // The bell before "new" became one blank.
    EXPECT_EQ(Fields(lines[0])[6], " new");

    // --shop takes the address without scheme as add does.
    r = Watch({"alerts", "--format", "json", "--shop", "mall-shop.tmall.com"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const nlohmann::json mall = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(mall.is_array()) << r.out;
    ASSERT_EQ(mall.size(), 2u);
    EXPECT_EQ(mall[0]["kind"], "title");
    EXPECT_EQ(mall[1]["kind"], "price_down");
    // JSON keeps the raw title, converted to UTF-8.
    EXPECT_EQ(mall[1]["title"], "纯棉四件套\x1b[2J\t\n");  // JSON keeps the text; its escapes make it safe
    EXPECT_EQ(mall[1]["before"], "100.00");
    EXPECT_EQ(mall[1]["time"], now_ - 300);
    EXPECT_EQ(mall[1]["seen"], false);

    r = Watch({"alerts", "--kind", "login"});
    EXPECT_EQ(Lines(r.out).size(), 1u) << r.out;
    EXPECT_TRUE(Contains(r.out, "需要登录")) << r.out;

    // --mark-seen marks only what this filtered listing showed: the one price drop.
    r = Watch({"alerts", "--unseen", "--kind", "price_down", "--mark-seen"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Lines(r.out).size(), 1u) << r.out;
    EXPECT_TRUE(Contains(r.err, "已标记为已读：1 条")) << r.err;
    r = Watch({"alerts", "--unseen"});
    // The title change and the login wall remain unseen, one per shop, as unseen_alerts shows.
    EXPECT_EQ(Lines(r.out).size(), 2u) << r.out;
    const nlohmann::json shops = ListJson();
    EXPECT_EQ(shops[0]["unseen_alerts"], 1);
    EXPECT_EQ(shops[1]["unseen_alerts"], 1);
    ASSERT_EQ(Watch({"alerts", "--mark-seen"}).exitCode, 0);
    r = Watch({"alerts", "--unseen"});
    EXPECT_EQ(r.exitCode, 0);
    // With nothing unseen stdout stays empty and the message goes to stderr.
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Contains(r.err, "没有未读的提醒")) << r.err;
}

// The digest: written 0600 in GBK, its alerts since the last digest, whose time moves only once a page is on disk.
TEST_F(WatchAlertsTest, DigestHoldsTheAlertsSinceTheLastDigestWrittenOnly) {
    const fs::path page = dir_ / "digest.html";
    // The page's parent folder does not exist, so the write fails and exits 1.
    CliResult r = Watch({"digest", "--html", (dir_ / "missing" / "digest.html").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.err, "无法写入监控摘要")) << r.err;

    // The failed write left the last digest where it was: every alert is still new.
    r = Watch({"digest", "--html", page.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Two shops, all three alerts: the failed write did not move the last digest time.
    EXPECT_TRUE(Contains(r.err, "2 个店铺，3 条提醒")) << r.err;
    // The page is readable and writable by its owner alone.
    EXPECT_EQ(fs::status(page).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    std::string bytes = ReadWholeFile(page).value_or("");
    // GBK is the default charset, so the shop title appears in its GBK bytes.
    EXPECT_TRUE(Contains(bytes, "<meta charset=\"gbk\">"));
    EXPECT_TRUE(Contains(bytes, Utf8ToGbk("天猫小店")));
    // An http link is kept as a link.
    EXPECT_TRUE(Contains(bytes, "<a href=\"http://detail.tmall.com/item.htm?id=546151234567\">"));
    // Neither the markup from the titles nor the javascript: address as a quoted href, nor escape
    // or bell bytes, may reach the page.
    for (const char* forbidden : {"<script", "<img", "javascript:alert(2)\"", "\x1b", "\x07"}) {
        EXPECT_FALSE(Contains(bytes, forbidden)) << forbidden;
    }

    // A second digest finds no alert since the first, but still writes a page saying so.
    r = Watch({"digest", "--html", page.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, "2 个店铺，0 条提醒")) << r.err;
    EXPECT_TRUE(Contains(ReadWholeFile(page).value_or(""), Utf8ToGbk("没有新提醒")));

    const std::vector<std::pair<std::string, std::string>> sinceCases = {
        {"2000-01-01", "3 条提醒"}, {"2000-01-01 08:30", "3 条提醒"}, {std::to_string(now_ - 250), "2 条提醒"}};
    for (const auto& [since, count] : sinceCases) {
        // --utf8 switches the page's charset and the title's bytes.
        r = Watch({"digest", "--html", page.string(), "--since", since, "--utf8"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(Contains(r.err, count)) << since << ": " << r.err;
        bytes = ReadWholeFile(page).value_or("");
        EXPECT_TRUE(Contains(bytes, "<meta charset=\"utf-8\">"));
        EXPECT_TRUE(Contains(bytes, "天猫小店"));
    }
}

// The watch list and its alerts are read in a data folder that cannot be written; a damaged file is named.
TEST_F(WatchAlertsTest, ReadingWorksReadOnlyAndADamagedHistoryIsNamed) {
    // unshare -m gives the shell its own mount namespace, where the data folder is bound read-only
    // onto itself; the single quote opened here is closed by each command below.
    const std::string mount = "unshare -m sh -c 'mount --bind -o ro " + Data().string() + " " + Data().string();
    // Succeeds only when the mount worked and a write in the folder really fails; otherwise the
    // read-only part is skipped.
    if (std::system((mount + " && ! touch " + Data().string() + "/probe 2>/dev/null'").c_str()) == 0) {
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"list"}, std::vector<std::string>{"alerts", "--unseen"}}) {
            // sh is passed as $0, so "$@" is the CLI and its arguments; each argument is
            // single-quoted.
            std::string line = mount + " && exec \"$@\"' sh " + std::string(VANTREL_CLI_PATH) + " watch";
            for (const auto& arg : command) {
                line += " '" + arg + "'";
            }
            line += " --data-dir '" + Data().string() + "' >'" + (dir_ / "ro.out").string() + "' 2>'" +
                    (dir_ / "ro.err").string() + "'";
            const int status = std::system(line.c_str());
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command[0] << "\n"
                                                                       << ReadWholeFile(dir_ / "ro.err").value_or("");
            // Two shops for list, three unseen alerts for alerts.
            EXPECT_EQ(Lines(ReadWholeFile(dir_ / "ro.out").value_or("")).size(), command[0] == "list" ? 2u : 3u);
        }
    } else {
        std::cout << "no read-only mount can be made here: the read-only part is left out\n";
    }

    const fs::path file = history::HistoryStore::FileIn(Data());
    std::int64_t page = 0;
    std::int64_t pageSize = 0;
    {
        history::Database db(file);
        // The table's root page number is read from sqlite_master; the Database is closed at the
        // end of the block before the file is rewritten.
        page = db.IntegerOf("SELECT rootpage FROM sqlite_master WHERE name = 'watched_shops'");
        pageSize = db.IntegerOf("PRAGMA page_size");
    }
    std::string bytes = *ReadWholeFile(file);
    // Pages are numbered from 1, so page p starts at byte (p - 1) * pageSize; that whole page is
    // overwritten with zeros.
    bytes.replace(static_cast<std::size_t>((page - 1) * pageSize), static_cast<std::size_t>(pageSize),
                  static_cast<std::size_t>(pageSize), '\0');
    ASSERT_TRUE(WriteFileAtomic(file, bytes));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list"}, std::vector<std::string>{"digest", "--html", "x.html"}}) {
        const CliResult r = Watch(args);
        // Both a reading and a writing command exit 1 and name the damaged file by path.
        EXPECT_EQ(r.exitCode, 1) << args[0] << "\n" << r.err;
        EXPECT_TRUE(Contains(r.err, "已损坏")) << r.err;
        EXPECT_TRUE(Contains(r.err, file.string())) << r.err;
    }
}

// Two demo days: the first run of the watched shop brings no alert, the second the day's documented changes;
// a shop just run is not due again at once; a shop behind a login wall fails, named, with exit 1.
TEST_F(WatchCliTest, RunsOverTwoDemoDaysBringTheDaysChangesAsAlerts) {
    // The demo market starts on day 1.
    StartMarket();
    const demo::DayChanges& day2 = demo::kDay2AsynShop;
    ASSERT_EQ(Watch({"add", std::string(day2.address)}).exitCode, 0);
    // A shop just added is due at once; its first run has nothing to compare with, so the line
    // reports no alert.
    CliResult r = Watch({"run", "--due", "--market", Market()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, std::string(day2.address) + "\tfinished\t0\t已完成任务！\n");
    EXPECT_TRUE(Contains(r.err, "[分析]")) << r.err;

    ASSERT_TRUE(market_->SetDay(2));
    // The shop ran moments ago, so nothing is due.
    r = Watch({"run", "--due", "--market", Market()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Contains(r.err, "没有到期的监控店铺")) << r.err;
    // An address runs the shop whether due or not; --quiet drops the progress lines.
    r = Watch({"run", std::string(day2.address), "--market", Market(), "--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(Contains(r.err, "[分析]")) << r.err;

    r = Watch({"alerts", "--format", "json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const nlohmann::json alerts = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(alerts.is_array()) << r.out;
    std::set<std::string> got;
    // Kinds and item ids as a set: the order of the alerts does not matter here.
    for (const auto& a : alerts) {
        got.insert(a["kind"].get<std::string>() + " " + a["item_id"].get<std::string>());
    }
    std::set<std::string> expected;
    for (const auto id : day2.added) {
        expected.insert("new " + std::string(id));
    }
    for (const auto id : day2.removed) {
        expected.insert("removed " + std::string(id));
    }
    for (const auto& c : day2.changed) {
        if (c.cell == demo::DayCell::Title) {
            expected.insert("title " + std::string(c.id));
        }
        if (c.cell == demo::DayCell::SalePrice) {
            // The change in percent: 100.00 to 94.00 is -6 and counts as a drop, 100.00 to 108.00
            // is +8 and gives no alert.
            const double change = (std::stod(std::string(c.after)) / std::stod(std::string(c.before)) - 1) * 100;
            if (change <= -5 || change >= 10) {
                expected.insert((change < 0 ? "price_down " : "price_up ") + std::string(c.id));
            }
        }
    }
    EXPECT_EQ(got, expected);

    demo::ServerOptions walled;
    walled.loginWall = true;
    // A second market behind a login wall; only the newly added mall shop is due.
    demo::DemoMarket wall(walled);
    ASSERT_TRUE(wall.Start());
    ASSERT_EQ(Watch({"add", kMall}).exitCode, 0);
    r = Watch({"run", "--due", "--market", "http://127.0.0.1:" + std::to_string(wall.Port()), "--quiet"});
    // A shop stopped by the login wall makes the whole run exit 1 and is named on stderr.
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(Contains(r.out, std::string(kMall) + "\tlogin\t1\t")) << r.out;
    EXPECT_TRUE(Contains(r.err, "未完成的店铺：http://mall-shop.tmall.com")) << r.err;
    wall.Stop();
}

// A second scheduler says so and runs nothing (nothing failed: exit 0); a shop another program is analysing is
// skipped and said so; SIGTERM stops the run like the shop run's (143) and leaves the shop due.
TEST_F(WatchCliTest, OtherSchedulersHeldShopsAndStopsAreSaid) {
    demo::ServerOptions slow;
    // Each answer takes 20 ms, so the run is still going when SIGTERM arrives below.
    slow.latencyMs = 20;
    StartMarket(slow);
    ASSERT_EQ(Watch({"add", kAsyn}).exitCode, 0);
    {
        // The scheduler lock sits beside the history file; holding it here makes the CLI the
        // second scheduler.
        const int fd = ::open((history::HistoryStore::FileIn(Data()).string() + ".watch.lock").c_str(),
                              O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // LOCK_NB fails at once if anything else already holds the lock, instead of blocking the
        // test.
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        const CliResult r = Watch({"run", "--due", "--market", Market()});
        ::close(fd);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(Contains(r.err, "另一个监控运行正在进行")) << r.err;
        EXPECT_EQ(r.out, "");
    }
    {
        // Holding the shop's run lock stands for another program analysing this shop; the optional
        // keeps it held until the block ends.
        const auto held = history::ShopRunLock::TryAcquire(Data(), kAsyn);
        ASSERT_TRUE(held.has_value());
        const CliResult r = Watch({"run", kAsyn, "--market", Market()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(Contains(r.out, std::string(kAsyn) + "\tskipped\t0\t")) << r.out;
    }
    // Neither the lock-out nor the skip counts as a run.
    EXPECT_EQ(ListJson()[0]["last_result"], "none");

    // Started directly, without Finish, so the signal can be sent while it runs.
    const pid_t pid = Start({"watch", "run", "--due", "--market", Market(), "--data-dir", Data().string()});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits up to 20 s for the first progress line, so the signal lands inside a run; after the
    // deadline it is sent anyway.
    while (!Contains(ReadWholeFile(dir_ / "stderr").value_or(""), "[分析]") &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGTERM);
    const CliResult r = Finish(pid);
    // 143 is 128 + 15 for SIGTERM, and it comes from the program's own exit, since Finish reports
    // -1 for a death by signal.
    EXPECT_EQ(r.exitCode, 143) << r.err;
    EXPECT_TRUE(Contains(r.err, "已中断")) << r.err;
    const nlohmann::json shops = ListJson();
    // The interrupted run does not count: next_due is not in the future.
    EXPECT_LE(shops[0]["next_due"].get<std::int64_t>(), static_cast<std::int64_t>(std::time(nullptr)));
}

// watch timer enable writes both units (with the command line's --data-dir and --market), reloads systemd and
// starts the timer; the units pass systemd-analyze and, without options, are the packaged ones; status relays
// systemctl; disable stops the timer and removes the files, never through a link.
TEST_F(WatchCliTest, TimerIsEnabledShownAndDisabledThroughSystemctl) {
    // A folder name with a blank, a percent sign, a dollar and quotes, all of which systemd's unit
    // syntax treats specially.
    const fs::path odd = dir_ / "data 50% $HOME \"q\"";
    fs::create_directories(odd);
    // The global options come before "watch" and must still reach the unit's command line.
    CliResult r = Run({"--data-dir", odd.string(), "--market", "http://127.0.0.1:9", "watch", "timer", "enable"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Exactly two calls, reload before enabling.
    EXPECT_EQ(SystemctlCalls(), "--user daemon-reload\n--user enable --now vantrel-watch.timer\n");
    const std::string service = ReadWholeFile(Units() / "vantrel-watch.service").value_or("");
    // In the unit the path is double-quoted, % and $ are doubled and the quotes backslash-escaped.
    EXPECT_TRUE(Contains(service, "ExecStart=" + std::string(VANTREL_CLI_PATH) + " watch run --due --data-dir \"" +
                                      (dir_ / "data 50%% $$HOME \\\"q\\\"").string() +
                                      "\" --market http://127.0.0.1:9\n"))
        << service;
    // Units are written readable and writable by their owner alone.
    EXPECT_EQ(fs::status(Units() / "vantrel-watch.timer").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    if (std::system("command -v systemd-analyze >/dev/null") == 0) {
        // A short runtime folder: systemd-analyze also reads the machine's user units, whose socket paths in it
        // must fit a socket address.
        char shortRuntime[] = "/tmp/vw.XXXXXX";
        // mkdtemp replaces the XXXXXX and creates the folder.
        ASSERT_NE(::mkdtemp(shortRuntime), nullptr);
        const std::string verify =
            "XDG_RUNTIME_DIR='" + std::string(shortRuntime) + "' systemd-analyze verify --user --man=no '" +
            (Units() / "vantrel-watch.service").string() + "' '" + (Units() / "vantrel-watch.timer").string() + "' >'" +
            (dir_ / "verify").string() + "' 2>&1";
        EXPECT_EQ(std::system(verify.c_str()), 0) << ReadWholeFile(dir_ / "verify").value_or("");
        // Not even a warning is allowed.
        EXPECT_EQ(ReadWholeFile(dir_ / "verify").value_or("?"), "");
        fs::remove_all(shortRuntime);
    } else {
        std::cout << "systemd-analyze is not installed: the units are not verified\n";
    }

    // Without options: the packaged units, with this program in place of /usr/bin/vantrel-cli.
    ASSERT_EQ(Run({"watch", "timer", "enable"}).exitCode, 0);
    std::string packaged = ReadWholeFile(fs::path(VANTREL_SOURCE_DIR) / "packaging" / "vantrel-watch.service").value();
    // 20 is the length of "/usr/bin/vantrel-cli"; with no options the service equals the packaged
    // file once that path is replaced.
    packaged.replace(packaged.find("/usr/bin/vantrel-cli"), 20, VANTREL_CLI_PATH);
    EXPECT_EQ(ReadWholeFile(Units() / "vantrel-watch.service"), packaged);
    EXPECT_EQ(ReadWholeFile(Units() / "vantrel-watch.timer"),
              ReadWholeFile(fs::path(VANTREL_SOURCE_DIR) / "packaging" / "vantrel-watch.timer"));

    fs::remove(dir_ / "systemctl-calls");
    // status relays systemctl's own output on stderr.
    r = Run({"watch", "timer", "status"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, "systemctl answers --user status --no-pager vantrel-watch.timer")) << r.err;
    ASSERT_TRUE(WriteFileAtomic(dir_ / "systemctl-exit", "3"));
    r = Run({"watch", "timer", "status"});
    // A failing systemctl status (exit 3) makes the command exit 1 and say the timer is not
    // enabled.
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, "定时器未启用")) << r.err;
    fs::remove(dir_ / "systemctl-exit");

    fs::remove(dir_ / "systemctl-calls");
    r = Run({"watch", "timer", "disable"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Disable runs in the reverse order of enable: stop and disable first, then reload.
    EXPECT_EQ(SystemctlCalls(), "--user disable --now vantrel-watch.timer\n--user daemon-reload\n");
    EXPECT_FALSE(fs::exists(Units() / "vantrel-watch.service"));
    EXPECT_FALSE(fs::exists(Units() / "vantrel-watch.timer"));

    // A link in a unit's place is no file of ours: neither it nor what it points at is removed.
    ASSERT_TRUE(WriteFileAtomic(dir_ / "precious", "keep"));
    // A symlink in the timer's place: disable exits 1 and leaves both the link and its target.
    fs::create_symlink(dir_ / "precious", Units() / "vantrel-watch.timer");
    r = Run({"watch", "timer", "disable"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(fs::is_symlink(Units() / "vantrel-watch.timer"));
    EXPECT_EQ(ReadWholeFile(dir_ / "precious"), "keep");
}

// Without a systemd user instance, or when systemctl cannot reach it, enable leaves no unit behind and shows the
// cron line instead, with exit 1; a folder name that would break a unit's lines is refused.
TEST_F(WatchCliTest, WithoutASystemdUserInstanceTheCronLineIsShown) {
    // Hourly at minute 0, with the program path single-quoted.
    const std::string cron =
        "0 * * * * '" + std::string(VANTREL_CLI_PATH) + "' watch run --due --data-dir " + Data().string();
    // Without the private socket no user instance is found: no systemctl call and no unit file.
    fs::remove(Runtime() / "systemd" / "private");
    CliResult r = Run({"--data-dir", Data().string(), "watch", "timer", "enable"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.err, "没有可用的 systemd 用户实例")) << r.err;
    EXPECT_TRUE(Contains(r.err, cron + "\n")) << r.err;
    EXPECT_EQ(SystemctlCalls(), "");
    EXPECT_FALSE(fs::exists(Units() / "vantrel-watch.service"));
    r = Run({"watch", "timer", "status"});
    EXPECT_EQ(r.exitCode, 1);
    // status shows the cron line too and exits 1.
    EXPECT_TRUE(Contains(r.err, "0 * * * * '")) << r.err;

    ASSERT_TRUE(WriteFileAtomic(Runtime() / "systemd" / "private", ""));
    // systemctl now fails its first call, so enable stops after daemon-reload and neither unit is
    // left.
    ASSERT_TRUE(WriteFileAtomic(dir_ / "systemctl-exit", "1"));
    r = Run({"--data-dir", Data().string(), "watch", "timer", "enable"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(SystemctlCalls(), "--user daemon-reload\n");
    EXPECT_TRUE(Contains(r.err, cron + "\n")) << r.err;
    EXPECT_FALSE(fs::exists(Units() / "vantrel-watch.service"));
    EXPECT_FALSE(fs::exists(Units() / "vantrel-watch.timer"));

    // A unit is read line by line: a folder name with a line end in it could add a setting of its own.
    fs::remove(dir_ / "systemctl-exit");
    // A line end in the folder name is refused before any systemctl call; the calls file still
    // holds only the previous reload.
    const fs::path lined = dir_ / "data\nExecStartPost=/bin/sh -c evil";
    fs::create_directories(lined);
    r = Run({"--data-dir", lined.string(), "watch", "timer", "enable"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.err, "控制字符")) << r.err;
    EXPECT_EQ(SystemctlCalls(), "--user daemon-reload\n");
    EXPECT_FALSE(fs::exists(Units() / "vantrel-watch.service"));
}

}  // namespace
}  // namespace vantrel
