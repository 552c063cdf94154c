// The desktop program end to end, as a user drives it: the built `vantrel` on an X display (the suite runs under
// xvfb-run), the demo marketplace in a process of its own, a fresh data folder, the address typed and "淘一下"
// pressed through the X server (xdotool), the table exported through the real save dialog. What the window shows
// is read back through the automation probe (AutomationProbe.cpp) that the test loads into the program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include "Catalogue.h"
#include "core/history/HistoryStore.h"
#include "core/watch/WatchStore.h"
#include "gui/support/SessionBus.h"

namespace {

namespace fs = std::filesystem;
namespace demo = vantrel::demo;
using Clock = std::chrono::steady_clock;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// In a child after fork: becomes argv[0] with its arguments.
[[noreturn]] void Exec(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
}

// A child process in a process group of its own (so the browser's helper processes end with it), its output
// going to files.
class Process {
public:
    Process() = default;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process() { Stop(); }

    bool Start(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
               const fs::path& out, const fs::path& err) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            for (const auto& [name, value] : env) {
                if (value.empty()) {
                    ::unsetenv(name.c_str());
                } else {
                    ::setenv(name.c_str(), value.c_str(), 1);
                }
            }
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(o, 1);
            ::dup2(e, 2);
            Exec(argv);
        }
        return pid_ > 0;
    }

    bool Running() { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

    // SIGTERM to the group, then SIGKILL if it has not ended within five seconds.
    void Stop() {
        if (pid_ <= 0) {
            return;
        }
        ::kill(-pid_, SIGTERM);
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (::waitpid(pid_, nullptr, WNOHANG) == 0 && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, WNOHANG);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// Runs a tool to its end (bounded: a tool that hangs is killed after ten seconds).
int RunTool(const std::vector<std::string>& argv) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        Exec(argv);
    }
    int status = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Pixels dark enough to be text or a picture: a blank (white) browser has none.
int DarkPixels(const QImage& image) {
    int dark = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) < 128) {
                ++dark;
            }
        }
    }
    return dark;
}

class DesktopProgram : public ::testing::Test {
protected:
    using State = std::map<std::string, std::string>;

    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the desktop program needs an X display (run under xvfb-run)";
        std::string pattern = (fs::temp_directory_path() / "vantrel-desktop-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ / "data");
    }

    void TearDown() override {
        program_.Stop();
        market_.Stop();
        if (HasFailure()) {
            std::cerr << "--- probe\n"
                      << ReadFile(dir_ / "probe.txt") << "--- program log (tail)\n"
                      << Tail(ReadFile(dir_ / "program.log")) << "--- marketplace log (tail)\n"
                      << Tail(ReadFile(dir_ / "market.log")) << '\n';
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    static std::string Tail(const std::string& text) {
        return text.size() > 3000 ? text.substr(text.size() - 3000) : text;
    }

    void StartMarket(std::vector<std::string> options = {}) {
        std::vector<std::string> argv{VANTREL_MARKET, "--port", "0", "--verbose"};
        argv.insert(argv.end(), options.begin(), options.end());
        ASSERT_TRUE(market_.Start(argv, {}, dir_ / "market.out", dir_ / "market.log"));
        ASSERT_TRUE(WaitFor([&] { return ReadFile(dir_ / "market.out").find('\n') != std::string::npos; }, 10000));
        const std::string out = ReadFile(dir_ / "market.out");
        ASSERT_EQ(out.rfind("port ", 0), 0u) << out;
        port_ = std::stoi(out.substr(5));
    }

    void StartProgram() {
        const std::vector<std::string> argv{VANTREL_PROGRAM, "--market", "http://127.0.0.1:" + std::to_string(port_),
                                            "--data-dir", (dir_ / "data").string()};
        // The window is a real X11 window: no offscreen platform, whatever the test's environment says.
        ASSERT_TRUE(program_.Start(argv,
                                   {{"LD_PRELOAD", VANTREL_PROBE},
                                    {"VANTREL_PROBE_FILE", (dir_ / "probe.txt").string()},
                                    {"QT_QPA_PLATFORM", ""}},
                                   dir_ / "program.out", dir_ / "program.log"));
        programStarted_ = true;
        ASSERT_TRUE(WaitFor([&] { return Probe().count("at.按钮1") == 1; }, 60000)) << "the main window never showed";
    }

    State Probe() const {
        State state;
        std::istringstream in(ReadFile(dir_ / "probe.txt"));
        for (std::string line; std::getline(in, line);) {
            const auto eq = line.find('=');
            if (eq != std::string::npos) {
                state[line.substr(0, eq)] = line.substr(eq + 1);
            }
        }
        return state;
    }

    bool ProbeSays(const std::string& key, const std::string& value) const {
        const State s = Probe();
        const auto it = s.find(key);
        return it != s.end() && it->second == value;
    }

    // Polls until done, the time is up, or the program (once started) has ended.
    bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (Clock::now() > deadline || (programStarted_ && !program_.Running())) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    }

    // Input through the X server, as a user's.
    void ClickAt(const std::string& xy) {
        std::istringstream in(xy);
        int x = 0;
        int y = 0;
        ASSERT_TRUE(in >> x >> y) << "no position: '" << xy << "'";
        ASSERT_EQ(RunTool({VANTREL_XDOTOOL, "mousemove", std::to_string(x), std::to_string(y), "click", "1"}), 0);
    }
    void Click(const std::string& control) { ClickAt(Probe()["at." + control]); }
    void Keys(const std::string& keys) { ASSERT_EQ(RunTool({VANTREL_XDOTOOL, "key", keys}), 0); }
    void Type(const std::string& text) { ASSERT_EQ(RunTool({VANTREL_XDOTOOL, "type", "--delay", "15", text}), 0); }

    std::string MarketLog() const { return ReadFile(dir_ / "market.log"); }

    // Types the address into the address box and presses "淘一下".
    void StartRunFor(const demo::Shop& shop) {
        Click("编辑框1");
        Keys("ctrl+a");
        Type(shop.address);
        Click("按钮1");
        ASSERT_TRUE(WaitFor([&] { return ProbeSays("start_enabled", "0"); }, 10000)) << "the run did not start";
    }

    void WaitForTheRunToEnd(const demo::Shop& shop, std::size_t items) {
        ASSERT_TRUE(WaitFor([&] { return ProbeSays("start_enabled", "1"); }, 120000)) << "the run never ended";
        const State s = Probe();
        EXPECT_EQ(s.at("status"), "已完成任务！");
        EXPECT_EQ(s.at("start_text"), "淘一下");
        EXPECT_EQ(s.at("rows"), std::to_string(items));
        // Every item of the shop was asked for.
        const std::string log = MarketLog();
        for (const demo::Item* item : catalogue_.ItemsOf(shop)) {
            std::string page = catalogue_.ItemPageAddress(*item);
            page = page.substr(page.find("://") + 3);
            EXPECT_NE(log.find("GET " + page + " -> 200"), std::string::npos) << page;
        }
    }

    // "导出报表" through the real save dialog; the rows come back from the file.
    std::vector<std::string> ExportCsvLines() {
        const fs::path csv = dir_ / "report.csv";
        Click("按钮4");
        EXPECT_TRUE(WaitFor([&] { return ProbeSays("modal", "导出报表"); }, 10000)) << "no save dialog";
        Keys("ctrl+a");  // the proposed name goes: a typed path with its ".csv" writes the CSV
        Type(csv.string());
        Keys("Return");
        EXPECT_TRUE(WaitFor([&] { return ProbeSays("modal", "恭喜："); }, 10000)) << "no success message";
        Keys("Return");
        EXPECT_TRUE(WaitFor([&] { return Probe().count("modal") == 0; }, 10000));
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(csv));
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    void ExpectCsvHoldsTheShop(const demo::Shop& shop) {
        const std::vector<std::string> lines = ExportCsvLines();
        const auto items = catalogue_.ItemsOf(shop);
        ASSERT_EQ(lines.size(), items.size() + 1);  // the header, then one line per row in list order
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_NE(lines[i + 1].find(items[i]->id), std::string::npos) << "row " << i + 1;
        }
    }

    // The login window's pixels as the X server shows them, once its page is drawn (a blank browser has no dark
    // pixel); the picture is also kept in VANTREL_DOCS_DIR when that is set.
    void ExpectTheLoginWindowShowsThePage() {
        const fs::path shot = dir_ / "login-window.png";
        const bool drawn = WaitFor(
            [&] {
                std::ofstream(dir_ / "probe.txt.cmd") << "grab login " << shot.string() << '\n';
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                QImage image;
                return image.load(QString::fromStdString(shot.string())) && DarkPixels(image) > 200;
            },
            20000);
        ASSERT_TRUE(drawn) << "the login window stayed blank";
        if (const char* docs = std::getenv("VANTREL_DOCS_DIR")) {
            fs::copy_file(shot, fs::path(docs) / "login-window.png", fs::copy_options::overwrite_existing);
        }
    }

    fs::path dir_;
    Process market_;
    Process program_;
    int port_ = 0;
    bool programStarted_ = false;
    demo::Catalogue catalogue_;
};

TEST_F(DesktopProgram, TaobaoShopFromTheButtonToTheCsvExport) {
    ASSERT_NO_FATAL_FAILURE(StartMarket());
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    const demo::Shop& shop = catalogue_.ShopOf(demo::ShopKind::TaobaoAsync);
    ASSERT_NO_FATAL_FAILURE(StartRunFor(shop));
    ASSERT_TRUE(WaitFor([&] { return ProbeSays("login", "1"); }, 10000)) << "no login window";
    ASSERT_NO_FATAL_FAILURE(WaitForTheRunToEnd(shop, catalogue_.ItemsOf(shop).size()));
    EXPECT_TRUE(ProbeSays("login", "0"));
    ASSERT_NO_FATAL_FAILURE(ExpectCsvHoldsTheShop(shop));
    // The browser keeps nothing of a login on disk: the cookie store is the one place, for the user only.
    EXPECT_FALSE(fs::exists(dir_ / "data" / "browser" / "profile"));
    EXPECT_EQ(fs::status(dir_ / "data" / "cookies.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(DesktopProgram, TmallShopFromTheButtonToTheCsvExport) {
    ASSERT_NO_FATAL_FAILURE(StartMarket());
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    const demo::Shop& shop = catalogue_.ShopOf(demo::ShopKind::TmallMain);
    ASSERT_NO_FATAL_FAILURE(StartRunFor(shop));
    ASSERT_NO_FATAL_FAILURE(WaitForTheRunToEnd(shop, catalogue_.ItemsOf(shop).size()));
    ASSERT_NO_FATAL_FAILURE(ExpectCsvHoldsTheShop(shop));
}

TEST_F(DesktopProgram, TheUserLogsInInTheLoginWindowAndTheRunGoesOn) {
    ASSERT_NO_FATAL_FAILURE(StartMarket({"--login-wall"}));
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    const demo::Shop& shop = catalogue_.ShopOf(demo::ShopKind::TaobaoAsync);
    ASSERT_NO_FATAL_FAILURE(StartRunFor(shop));
    ASSERT_TRUE(WaitFor([&] { return ProbeSays("login", "1"); }, 10000)) << "no login window";
    // The marketplace answered the shop's search page with its login form, and the window shows it.
    ASSERT_TRUE(
        WaitFor([&] { return MarketLog().find("GET " + shop.host + "/search.htm") != std::string::npos; }, 20000));
    ASSERT_NO_FATAL_FAILURE(ExpectTheLoginWindowShowsThePage());
    EXPECT_TRUE(ProbeSays("start_enabled", "0"));
    // The form is filled in already: into the page, to its first field, and submit.
    ClickAt(Probe()["at.login"]);
    Keys("Tab");
    Keys("Return");
    ASSERT_TRUE(WaitFor([&] { return MarketLog().find("/member/login.jhtml") != std::string::npos; }, 20000))
        << "the login form was not submitted";
    ASSERT_NO_FATAL_FAILURE(WaitForTheRunToEnd(shop, catalogue_.ItemsOf(shop).size()));
    ASSERT_NO_FATAL_FAILURE(ExpectCsvHoldsTheShop(shop));
}

}  // namespace

// A shop on the watch list whose day-1 run is in the history falls due a few seconds after the window has opened:
// the program runs it in the background against the marketplace's day 2, stores its alerts and sends one
// notification to the desktop's service on the session bus (a private bus with a recording server here); the
// seller's list stays as it was.
TEST_F(DesktopProgram, AWatchedShopFallsDueWhileTheWindowIsOpenRunsInTheBackgroundAndNotifies) {
    static int argc = 1;
    static char name[] = "desktop_tests";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) {
        new QCoreApplication(argc, argv);  // QtDBus needs one; it lives as long as the test program
    }
    vantrel::gui::testing::PrivateBus bus;
    ASSERT_FALSE(bus.Address().isEmpty()) << "dbus-daemon could not be started";
    vantrel::gui::testing::NotificationServer server;
    ASSERT_TRUE(server.Register(bus.Connect(QStringLiteral("server"))));

    const demo::Shop& shop = catalogue_.ShopOf(demo::ShopKind::TmallMain);
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    {
        vantrel::history::HistoryStore history(vantrel::history::HistoryStore::FileIn(dir_ / "data"));
        const std::int64_t run = history.BeginRun(shop.address, now - 86400, "test");
        std::vector<vantrel::history::StoredRow> rows;
        for (const demo::Item* item : catalogue_.ItemsOf(shop)) {
            rows.push_back({static_cast<int>(rows.size()) + 1, catalogue_.Expected(*item).cells});
        }
        history.AppendRows(run, rows);
        history.EndRun(run, vantrel::history::RunOutcome::Finished, "", now - 86400 + 60);
        vantrel::watch::WatchStore watch(dir_ / "data");
        watch.Watch(shop.address, {}, {}, now);
        vantrel::watch::WatchedShop later = *watch.Shop(shop.address);
        later.nextDue = now + 5;  // the window is up by then; the program looks for due shops 10 s after its start
        watch.RecordRun(later, {});
    }
    StartMarket({"--day", "2"});
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().toUtf8().constData(), 1);  // inherited by the program
    StartProgram();
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    const bool notified = WaitFor(
        [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            return !server.calls.empty();
        },
        90000);
    ASSERT_TRUE(notified) << "no notification reached the bus";

    vantrel::watch::WatchStore watch(dir_ / "data", vantrel::history::HistoryStore::Access::Read);
    const std::vector<vantrel::watch::Alert> alerts = watch.Alerts({});
    ASSERT_FALSE(alerts.empty());
    EXPECT_EQ(watch.Shop(shop.address)->lastResult, vantrel::watch::RunResult::Finished);
    ASSERT_EQ(server.calls.size(), 1U);
    const vantrel::gui::testing::NotifyCall& call = server.calls[0];
    EXPECT_EQ(call.appName, QStringLiteral("Vantrel"));
    EXPECT_EQ(call.summary, QStringLiteral("店铺监控：%1 条新提醒").arg(alerts.size()));
    EXPECT_TRUE(call.body.contains(QString::fromStdString(shop.address))) << call.body.toStdString();
    EXPECT_TRUE(call.actions.contains(QStringLiteral("default")));
    // Every item page of day 2 was asked for by the background run; the seller's list was not touched.
    const demo::Catalogue day2(demo::Options{.day = 2});
    const std::string log = MarketLog();
    for (const demo::Item* item : day2.ItemsOf(day2.ShopOf(demo::ShopKind::TmallMain))) {
        std::string page = day2.ItemPageAddress(*item);
        page = page.substr(page.find("://") + 3);
        EXPECT_NE(log.find("GET " + page + " -> 200"), std::string::npos) << page;
    }
    EXPECT_TRUE(ProbeSays("rows", "0"));
}
