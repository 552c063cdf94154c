// vantrel-cli end to end: the executable against the demo marketplace, one shop kind at a time.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DayChanges.h"
#include "Market.h"
#include "Pages.h"
#include "core/analysis/ResultTable.h"
#include "core/crawl/ItemIdList.h"
#include "core/crawl/ShopAddress.h"
#include "core/export/Reports.h"
#include "core/history/HistoryStore.h"
#include "core/history/ShopRunLock.h"
#include "core/history/Sqlite.h"
#include "core/insights/Figures.h"
#include "core/platform/DataFolder.h"
#include "core/platform/FileIO.h"
#include "core/run/HeadlessRun.h"
#include "core/text/Encoding.h"
#include "core/web/CookieFile.h"
#include "core/web/CookieStore.h"
#include "core/web/WebSettings.h"
#include "core/workbook/XlsxReader.h"

// Declared here so that posix_spawn in StartCli can hand the child the test process's own
// environment, the same variables the test itself was started with.
extern char** environ;

namespace vantrel::demo {
// GoogleTest finds PrintTo through the argument's namespace. With it, a failing case of a suite
// parameterised by ShopKind prints the kind's name rather than its bare value.
void PrintTo(ShopKind kind, std::ostream* os) {
    *os << ShopKindName(kind);
}
}  // namespace vantrel::demo

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// The outcome of one vantrel-cli run. exitCode stays -1 when the child could not be started, or
// ended by a signal rather than by exiting (see RunTogether).
struct CliResult {
    int exitCode = -1;
    std::string out;  // stdout
    std::string err;  // stderr
};

// Splits text at every sep, so the result always holds one more piece than there are separators.
// Empty text gives {""}, and a trailing separator gives an empty last piece: "a\tb\n" split at
// '\n' is {"a\tb", ""}. ParseTable and LastLine rely on that last empty piece.
std::vector<std::string> SplitAt(const std::string& text, char sep) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // p is the next separator at or after start; start then moves one past it, so two separators
    // in a row yield an empty piece.
    for (std::size_t p; (p = text.find(sep, start)) != std::string::npos; start = p + 1) {
        pieces.push_back(text.substr(start, p - start));
    }
    // The text after the last separator, which is empty when the text ends with one.
    pieces.push_back(text.substr(start));
    return pieces;
}

// vantrel-cli started in the background, stdout and stderr into files; ended by waiting or with a signal.
struct Background {
    // -1 when the spawn failed; Wait must not be called then.
    pid_t pid = -1;
    // Blocks until the child ends. A child that exits, even one that caught a signal and exited
    // with 130, gives its exit status; one that a signal ended gives the negated signal number,
    // e.g. -9 after SIGKILL.
    int Wait() {
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
};

// Starts vantrel-cli with args, stdin from /dev/null and stdout and stderr into the two files,
// each truncated first. Reading the output from files means a child that writes a lot never blocks
// on a full pipe.
Background StartCli(const std::vector<std::string>& args, const fs::path& out, const fs::path& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // argv[0] is the executable's own path, as exec expects, followed by the caller's arguments.
    std::vector<std::string> all = {VANTREL_CLI_PATH};
    all.insert(all.end(), args.begin(), args.end());
    // The char pointers point into the strings of all, which lives until after posix_spawn has
    // copied them.
    std::vector<char*> argv;
    for (auto& a : all) {
        argv.push_back(a.data());
    }
    // The argument vector must end with a null pointer.
    argv.push_back(nullptr);
    Background b;
    const int rc = posix_spawn(&b.pid, VANTREL_CLI_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // A failed spawn is recorded as a test failure and reported with pid -1, which RunTogether
    // counts as a run that ended at once with exit code -1.
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << VANTREL_CLI_PATH;
        b.pid = -1;
    }
    return b;
}

// A server in front of the demo marketplace: it passes every request on (Host header and cookies included) and
// lets the test change the answer's body, so that a well-behaved shop becomes a hostile one.
class RewritingProxy {
public:
    // rewrite(host, target, body) may change body.
    using Rewrite = std::function<void(const std::string& host, const std::string& target, std::string& body)>;

    // One catch-all GET handler: every path goes through Pass, and only GET requests are served.
    RewritingProxy(int upstreamPort, Rewrite rewrite) : upstreamPort_(upstreamPort), rewrite_(std::move(rewrite)) {
        server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { Pass(req, res); });
    }
    // stop() must come before join(): listen_after_bind returns only once the server is stopped,
    // so joining first would wait for ever.
    ~RewritingProxy() {
        server_.stop();
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    RewritingProxy(const RewritingProxy&) = delete;
    RewritingProxy& operator=(const RewritingProxy&) = delete;

    // Binds to a free loopback port chosen by the system, runs the accept loop on its own thread,
    // and then polls up to 500 times at 2 ms (about one second) until the server reports it is
    // running. Returns false if it never is.
    bool Start() {
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) {
            return false;
        }
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        for (int i = 0; i < 500 && !server_.is_running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return server_.is_running();
    }
    // The address to pass as --market once Start has succeeded; before that the port is 0.
    std::string Address() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    // Each request opens a fresh client to the upstream market and sends the original Host header
    // along, so the market still answers for the shop the program asked for, even though every
    // host name reaches this one port.
    void Pass(const httplib::Request& req, httplib::Response& res) {
        const std::string host = req.get_header_value("Host");
        httplib::Client upstream("127.0.0.1", upstreamPort_);
        // Keeps the request target exactly as the program sent it, instead of letting the client
        // encode it a second time.
        upstream.set_url_encode(false);
        httplib::Headers headers = {{"Host", host}};
        // Only the Cookie header is forwarded besides Host, so session cookies still reach the
        // market.
        if (req.has_header("Cookie")) {
            headers.emplace("Cookie", req.get_header_value("Cookie"));
        }
        const auto answer = upstream.Get(req.target, headers);
        // No answer from upstream, e.g. a refused connection, becomes a 502 for the program.
        if (!answer) {
            res.status = 502;
            return;
        }
        std::string body = answer->body;
        // The rewrite sees the upstream body before it is sent, together with the host and target
        // it was for.
        rewrite_(host, req.target, body);
        res.status = answer->status;
        // Of the upstream headers, only Set-Cookie and Location are copied: cookies and redirects
        // still work, and Content-Type comes through set_content.
        for (const auto& [name, value] : answer->headers) {
            if (name == "Set-Cookie" || name == "Location") {
                res.headers.emplace(name, value);
            }
        }
        res.set_content(body, answer->get_header_value("Content-Type"));
    }

    int upstreamPort_;
    Rewrite rewrite_;
    httplib::Server server_;
    std::thread thread_;
    // 0 until Start binds a port.
    int port_ = 0;
};

// Replaces only the first occurrence of what; text stays as it is when what is absent.
void ReplaceFirst(std::string& text, const std::string& what, const std::string& with) {
    if (const std::size_t p = text.find(what); p != std::string::npos) {
        text.replace(p, what.size(), with);
    }
}

// The bytes of text below 0x20 other than those allowed, and 0x7F, as "\xNN" (empty when there is none).
std::string ControlBytes(const std::string& text, std::string_view allowed) {
    // Each offending byte adds four characters. For "a\x1b" with allowed "\n" the result is the
    // six characters \x1B, backslash and x included.
    std::string found;
    for (char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        // Bytes 0x00 to 0x1F and 0x7F count unless they are in allowed; bytes of 0x80 and up, GBK
        // lead bytes among them, never do.
        if ((b < 0x20 || b == 0x7F) && allowed.find(ch) == std::string_view::npos) {
            char hex[8];
            // Four characters plus the terminator fit in the eight-byte buffer.
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            found += hex;
        }
    }
    return found;
}

// A listening loopback socket that nobody should ever connect to.
class Listener {
public:
    // Binding with an all-zero address structure asks for port 0, so the system picks a free port,
    // which getsockname then reads back. On any failure the test is marked failed and port() stays
    // 0.
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The backlog lets connections wait unaccepted, so Reached can see an attempt without
        // anyone ever calling accept.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            ADD_FAILURE() << "cannot listen";
            return;
        }
        port_ = ntohs(a.sin_port);
    }
    ~Listener() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int port() const { return port_; }
    // Whether a connection is waiting to be accepted.
    bool Reached() const {
        // A zero timeout makes poll return at once; POLLIN on a listening socket means a
        // connection is waiting in the backlog.
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }
    // Stops listening: a connection to the port is then refused.
    void Close() {
        ::close(fd_);
        // Marks the socket closed so the destructor does not close the descriptor a second time.
        fd_ = -1;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

class CliTest : public ::testing::Test {
protected:
    // Each test that talks to a marketplace starts its own demo market; Catalogue() and Market()
    // need it, so the tests call this before using either.
    void StartMarket(demo::ServerOptions options = {}) {
        market_ = std::make_unique<demo::DemoMarket>(options);
        ASSERT_TRUE(market_->Start());
    }

    // A folder of its own per test: the process id keeps apart test processes that run at the same
    // time, and the test's full name keeps apart the tests of one process. Parameterised names
    // contain '/', which would otherwise make nested folders.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        for (char& c : name) {
            if (c == '/') {
                c = '-';
            }
        }
        dir_ = fs::temp_directory_path() / ("vantrel-cli-" + std::to_string(::getpid()) + "-" + name);
        // A leftover from an earlier process that had the same id and test name is removed first.
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "data");
    }
    // A failed test keeps its folder, with the child's stdout and stderr files, for inspection.
    void TearDown() override {
        if (market_) {
            market_->Stop();
        }
        if (!HasFailure()) {
            fs::remove_all(dir_);
        }
    }

    fs::path Data() const { return dir_ / "data"; }
    std::string Market() const { return "http://127.0.0.1:" + std::to_string(market_->Port()); }
    const demo::Catalogue& Catalogue() const { return market_->Catalogue(); }

    // Runs vantrel-cli with args; stdout and stderr go through files, so neither can block the child.
    CliResult Run(const std::vector<std::string>& args) { return RunTogether({args}).front(); }

    // Runs vantrel-cli once per list of args, up to kTogether of them at a time, each with its own stdout and
    // stderr files: a run mostly waits on the marketplace's pacing, so runs that share neither a data folder nor
    // an output file need not wait for each other. The results are in the order of the lists.
    std::vector<CliResult> RunTogether(const std::vector<std::vector<std::string>>& runs) {
        // At most five children at a time; the rest start as earlier ones end.
        constexpr std::size_t kTogether = 5;
        struct Child {
            pid_t pid = -1;
            std::chrono::steady_clock::time_point deadline;
        };
        std::vector<CliResult> results(runs.size());
        std::vector<Child> children(runs.size());
        // Files are numbered by the run's index, so results come back in the order of runs however
        // the children finish.
        const auto outFile = [this](std::size_t i) { return dir_ / ("stdout-" + std::to_string(i)); };
        const auto errFile = [this](std::size_t i) { return dir_ / ("stderr-" + std::to_string(i)); };
        std::size_t started = 0;
        std::size_t running = 0;
        std::size_t ended = 0;
        // Each pass first tops the running children up to kTogether, then checks every started
        // child without blocking.
        while (ended < runs.size()) {
            for (; started < runs.size() && running < kTogether; ++started) {
                children[started].pid = StartCli(runs[started], outFile(started), errFile(started)).pid;
                // A run that hangs is a failure, not a stuck test suite.
                children[started].deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
                ++running;
            }
            bool waited = false;
            for (std::size_t i = 0; i < started; ++i) {
                Child& child = children[i];
                // A pid of 0 marks a child already reaped and read. A pid of -1 (the spawn failed)
                // skips waitpid and is read at once as ended with exit code -1.
                if (child.pid == 0) {
                    continue;  // ended and read
                }
                int status = 0;
                // WNOHANG makes waitpid return 0 while the child still runs; such a child is
                // skipped until its three-minute deadline has passed.
                if (child.pid > 0 && waitpid(child.pid, &status, WNOHANG) == 0) {
                    if (std::chrono::steady_clock::now() <= child.deadline) {
                        continue;
                    }
                    // Past the deadline the child is killed and then reaped with a blocking wait.
                    // WIFEXITED is false after SIGKILL, so its exitCode is -1.
                    kill(child.pid, SIGKILL);
                    waitpid(child.pid, &status, 0);
                    ADD_FAILURE() << "vantrel-cli did not end";
                }
                CliResult& r = results[i];
                // A child ended by a signal also gets -1 here, unlike Background::Wait, which
                // returns the negated signal number.
                r.exitCode = child.pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                r.out = ReadWholeFile(outFile(i)).value_or("");
                r.err = ReadWholeFile(errFile(i)).value_or("");
                child.pid = 0;
                --running;
                ++ended;
                waited = true;
            }
            // The 20 ms sleep happens only on a pass in which no child ended, so a batch of quick
            // runs is read without delay.
            if (!waited) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        return results;
    }

    // A run of the shop with every output asked for.
    CliResult RunShop(const demo::Shop& shop, std::vector<std::string> extra = {}) {
        // --csv always goes to dir_/out.csv; the extra options come before the shop address, which
        // is the one positional argument and comes last.
        std::vector<std::string> args = {"--market",      Market(), "--data-dir",
                                         Data().string(), "--csv",  (dir_ / "out.csv").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(shop.address);
        return Run(args);
    }

    // The table of stdout as GBK cells, after checking its header line.
    ResultTable ParseTable(const std::string& out) {
        // stdout must end with a line end, so the last piece from SplitAt is empty and is dropped.
        ResultTable table;
        std::vector<std::string> lines = SplitAt(out, '\n');
        EXPECT_TRUE(lines.back().empty()) << "stdout must end with a line end";
        lines.pop_back();
        if (lines.empty()) {
            ADD_FAILURE() << "no header line";
            return table;
        }
        std::string header;
        // The expected header is the column titles converted to UTF-8 and joined by tabs, with no
        // tab after the last title.
        for (int c = 0; c < kColumnCount; ++c) {
            header += GbkToUtf8(Columns()[c].title) + (c + 1 < kColumnCount ? "\t" : "");
        }
        EXPECT_EQ(lines[0], header);
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const auto cells = SplitAt(lines[i], '\t');
            EXPECT_EQ(cells.size(), static_cast<std::size_t>(kColumnCount)) << lines[i];
            // The first cell becomes the row's key; cells are converted back to GBK so they
            // compare with ResultTable cells, which hold GBK. Cells past kColumnCount are ignored,
            // and a short row leaves its last cells unset.
            const int row = table.AppendRow(Utf8ToGbk(cells[0]));
            for (int c = 1; c < kColumnCount && c < static_cast<int>(cells.size()); ++c) {
                table.SetCell(row, c, Utf8ToGbk(cells[static_cast<std::size_t>(c)]));
            }
        }
        return table;
    }

    // Every row as the catalogue expects it, in listing order; cells the catalogue does not fix (times that
    // depend on the clock) are taken from the actual table.
    ResultTable ExpectedTable(const demo::Shop& shop, const ResultTable& actual) {
        // Row i carries the sequence number i + 1, as printed. A cell the catalogue leaves unknown
        // is copied from the same row of actual, so only the known cells are really compared.
        ResultTable expected;
        const auto items = Catalogue().ItemsOf(shop);
        for (std::size_t i = 0; i < items.size(); ++i) {
            const demo::ExpectedRow want = Catalogue().Expected(*items[i]);
            const int row = expected.AppendRow(std::to_string(i + 1));
            for (int c = 1; c < kColumnCount; ++c) {
                expected.SetCell(row, c, want.known[c] ? want.cells[c] : actual.Cell(row, c));
            }
        }
        return expected;
    }

    // A differing row count stops the comparison. Cells are compared in UTF-8 so a failure message
    // shows readable text, and it names the row counted from 1.
    void ExpectSameRows(const ResultTable& actual, const ResultTable& expected) {
        ASSERT_EQ(actual.RowCount(), expected.RowCount());
        for (int r = 0; r < actual.RowCount(); ++r) {
            for (int c = 0; c < kColumnCount; ++c) {
                EXPECT_EQ(GbkToUtf8(actual.Cell(r, c)), GbkToUtf8(expected.Cell(r, c)))
                    << "row " << r + 1 << " column " << c;
            }
        }
    }

    // Trailing empty lines are skipped: "a\nb\n\n" gives "b", and text without any non-empty line
    // gives "".
    std::string LastLine(const std::string& text) {
        auto lines = SplitAt(text, '\n');
        while (!lines.empty() && lines.back().empty()) {
            lines.pop_back();
        }
        return lines.empty() ? std::string() : lines.back();
    }

    // Removed in TearDown unless the test failed.
    fs::path dir_;
    std::unique_ptr<demo::DemoMarket> market_;
};

// Shops whose run collects every item and ends with "已完成任务！".
class CompleteShop : public CliTest, public ::testing::WithParamInterface<demo::ShopKind> {};

// One shop kind per instance: the printed table, the CSV file and the HTML report must all match
// the catalogue, and url.txt must hold the address.
TEST_P(CompleteShop, RowsMatchTheCatalogueAndTheCsvFileHoldsThem) {
    StartMarket();
    const demo::Shop& shop = Catalogue().ShopOf(GetParam());
    ASSERT_FALSE(shop.items.empty());
    // --html asks for the report file that is checked below.
    const CliResult r = RunShop(shop, {"--html"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(LastLine(r.err), "已完成任务！");

    const ResultTable actual = ParseTable(r.out);
    const ResultTable expected = ExpectedTable(shop, actual);
    ExpectSameRows(actual, expected);

    const ExportLayout layout = demo::IsTmall(GetParam()) ? ExportLayout::Tmall : ExportLayout::Taobao;
    const auto csv = ReadWholeFile(dir_ / "out.csv");
    ASSERT_TRUE(csv.has_value());
    // Since ExpectedTable took the clock-dependent cells from the printed table, the CSV file must
    // equal the CSV built from the expected rows byte for byte.
    EXPECT_EQ(*csv, BuildCsv(expected, layout));
    EXPECT_TRUE(
        csv->starts_with(Utf8ToGbk(layout == ExportLayout::Taobao ? "序号,标题,摆价,售价,历史最低价,收藏量,月成交量"
                                                                  : "序号,标题,摆价,售价,历史最低价,收藏量,评价数")));

    // The report is named after the shop (its home page title, else the first label of its host).
    const std::string title = shop.homeTitleHasName ? Utf8ToGbk(shop.name) : SplitAt(shop.host, '.')[0];
    // Without a name in the home page title, the first label of the host is used:
    // "asyn-shop.taobao.com" gives "asyn-shop".
    const fs::path html = ReportFilePath(Data(), title);
    const auto page = ReadWholeFile(html);
    ASSERT_TRUE(page.has_value()) << html;
    // The run names the report's path on stderr.
    EXPECT_NE(r.err.find(html.string()), std::string::npos) << r.err;
    EXPECT_EQ(*page, BuildHtmlReport(expected, layout, title));

    // The address history holds just this address, with a CRLF line end.
    EXPECT_EQ(ReadWholeFile(Data() / "url.txt"), shop.address + "\r\n");
}

// The name generator drops '-' from the kind names, because GoogleTest accepts only letters,
// digits and underscores in a parameter's name.
INSTANTIATE_TEST_SUITE_P(Shops, CompleteShop,
                         ::testing::Values(demo::ShopKind::TaobaoAsync, demo::ShopKind::TaobaoSearch,
                                           demo::ShopKind::TaobaoSearchPageNum, demo::ShopKind::TmallMain,
                                           demo::ShopKind::TmallGlobal, demo::ShopKind::TmallRedirect),
                         [](const auto& shopParam) {
                             std::string name(demo::ShopKindName(shopParam.param));
                             std::erase(name, '-');
                             return name;
                         });

// Progress lines go to stderr: the crawl names page 1 of the shop's page count, the analysis names
// item n of n, and the last item's id appears. --quiet drops the analysis lines but still ends
// with the finishing text, and stdout is the same either way.
TEST_F(CliTest, ProgressNamesStagePagesAndItemsUnlessQuiet) {
    StartMarket();
    const demo::Shop& shop = Catalogue().ShopOf(demo::ShopKind::TmallGlobal);
    const CliResult loud = RunShop(shop);
    ASSERT_EQ(loud.exitCode, 0) << loud.err;
    const auto items = Catalogue().ItemsOf(shop);
    const std::string n = std::to_string(items.size());
    EXPECT_NE(loud.err.find("[抓取] 第 1/" + std::to_string(shop.PageCount()) + " 页"), std::string::npos) << loud.err;
    EXPECT_NE(loud.err.find("[分析] 第 " + n + "/" + n + " 个商品"), std::string::npos) << loud.err;
    EXPECT_NE(loud.err.find(items.back()->id), std::string::npos);

    const CliResult quiet = RunShop(shop, {"--quiet"});
    ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_EQ(quiet.err.find("[分析]"), std::string::npos) << quiet.err;
    EXPECT_EQ(LastLine(quiet.err), "已完成任务！");
    EXPECT_EQ(quiet.out, loud.out);
}

// The number of characters of a GBK text.
std::size_t GbkCharacters(const std::string& gbk) {
    // A byte of 0x80 or more starts a two-byte character and any other byte is one character: "a"
    // followed by one two-byte character is 3 bytes and 2 characters.
    std::size_t n = 0;
    for (std::size_t i = 0; i < gbk.size(); i += static_cast<unsigned char>(gbk[i]) >= 0x80 ? 2 : 1) {
        ++n;
    }
    return n;
}

// A marketplace that floods: titles 100,000 bytes longer and 50 fresh cookies on every answer. The titles reach
// the table cut at the title limit; the cookie file keeps to the store's limits and holds the cookies of the
// run's last answer.
TEST_F(CliTest, FloodedTitlesAndCookiesStayBounded) {
    // Every answer gets 100,000 extra title bytes and 50 new cookies.
    demo::ServerOptions options;
    options.floodTitleBytes = 100000;
    options.floodCookies = 50;
    StartMarket(options);
    const demo::Shop& shop = Catalogue().ShopOf(demo::ShopKind::TmallGlobal);
    const CliResult r = RunShop(shop, {"--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err.substr(0, 2000);
    const ResultTable table = ParseTable(r.out);
    const auto items = Catalogue().ItemsOf(shop);
    ASSERT_EQ(table.RowCount(), static_cast<int>(items.size()));
    const std::string padding = Utf8ToGbk("长");
    for (int row = 0; row < table.RowCount(); ++row) {
        const std::string& title = table.Cell(row, kTitle);
        const std::string start = Catalogue().Expected(*items[static_cast<std::size_t>(row)]).cells[kTitle];
        // However long the served title, each printed title has exactly the limit's number of
        // characters.
        EXPECT_EQ(GbkCharacters(title), kMaxTitleCharacters) << row;
        // rfind(start, 0) == 0 tests that the title begins with the catalogue's title.
        ASSERT_EQ(title.rfind(start, 0), 0u) << row;
        // Everything after the catalogue's title is the padding character, checked two bytes at a
        // time, as the title's tail is made of that one two-byte character.
        for (std::size_t i = start.size(); i < title.size(); i += 2) {
            ASSERT_EQ(title.substr(i, 2), padding) << row << " at " << i;
        }
    }

    // cookies.txt is read back through the same parser the program uses; a missing file gives no
    // cookies.
    const std::vector<web::Cookie> kept = web::CookiesFromFileText(ReadWholeFile(Data() / "cookies.txt").value_or(""));
    std::map<std::string, std::size_t> perDomain;
    std::set<std::string> names;
    for (const web::Cookie& c : kept) {
        ++perDomain[c.domain];
        names.insert(c.name);
    }
    EXPECT_LE(kept.size(), web::kMaxCookies);
    EXPECT_EQ(perDomain["detail.tmall.hk"], web::kMaxCookiesPerDomain);  // 18 item pages: 900 cookies offered
    for (const auto& [domain, n] : perDomain) {
        EXPECT_LE(n, web::kMaxCookiesPerDomain) << domain;
    }
    // The test expects the flood cookies to be numbered by one running count from 0, 50 per
    // answer: after 10 answers the last one named is demo_flood_499, and it must be among the kept
    // cookies.
    const long lastCookie = market_->RequestCount() * 50 - 1;
    EXPECT_TRUE(names.contains("demo_flood_" + std::to_string(lastCookie))) << lastCookie;
}

// A listing that never ends: every page offers 25 ids never listed before. The run stops collecting at the item
// limit (lowered here: the program's is 50,000), says so, and analyses the items collected so far.
TEST_F(CliTest, AFloodingListingStopsAtTheItemLimit) {
    // Runs in this process through RunShop rather than through the executable, because
    // SetMaxItemsPerRunForTests changes a limit of this process only.
    demo::ServerOptions options;
    options.floodIds = 25;
    StartMarket(options);
    SetDataFolder(Data());
    // The data folder and market route are process-wide settings; the route is cleared again after
    // the run.
    ASSERT_TRUE(web::SetMarketRoute(Market()));
    SetMaxItemsPerRunForTests(60);
    HeadlessRunOptions run;
    run.dataFolder = Data();
    run.pauseScale = 0;
    std::vector<std::string> statuses;
    HeadlessRunCallbacks callbacks;
    callbacks.status = [&statuses](const std::string& text) { statuses.push_back(GbkToUtf8(text)); };
    // Every status text is collected in UTF-8 so the limit message can be looked for below.
    const HeadlessRunResult result = vantrel::RunShop("http://search-shop.taobao.com", run, callbacks);
    // Resetting the limit and route right after the run keeps them from reaching later tests in
    // this process.
    SetMaxItemsPerRunForTests(0);
    web::SetMarketRoute("");
    EXPECT_EQ(result.outcome, RunOutcome::Finished) << GbkToUtf8(result.finalText);
    // The item limit, lowered to 60, is the number of rows analysed.
    ASSERT_EQ(result.table.RowCount(), 60);
    // Page 1: the shop's first 20 items and 25 flood ids; page 2: its last 13 items and then flood ids, of which
    // the second fills the list.
    EXPECT_EQ(result.table.Cell(0, kItemId),
              Catalogue().ItemsOf(Catalogue().ShopOf(demo::ShopKind::TaobaoSearch))[0]->id);
    EXPECT_EQ(result.table.Cell(59, kItemId), demo::pages::FloodId(2, 1, 25));
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "宝贝数已达上限 60 件，只分析前 60 件"), statuses.end());
}

// The captured search page has lost its double quotes, so the pager of the search-page branch is not found:
// the crawl reports the time-out and the analysis finds nothing to do.
TEST_F(CliTest, RenderErrorShopEndsWithAFailureText) {
    // Both the crawl's time-out text and the final failure text are expected, with exit code 1 and
    // only a header on stdout.
    StartMarket();
    const CliResult r = RunShop(Catalogue().ShopOf(demo::ShopKind::TmallRenderError));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("网络超时，请清除COOKIES后重试！"), std::string::npos) << r.err;
    EXPECT_EQ(LastLine(r.err), "下载失败，请清除COOKIES缓存后再重试！");
    EXPECT_EQ(ParseTable(r.out).RowCount(), 0);
}

// A shop with no items: exit code 1, both "nothing to export" texts on stderr, no rows, and the
// --csv file is not even created.
TEST_F(CliTest, EmptyShopWritesNoCsvFile) {
    StartMarket();
    const CliResult r = RunShop(Catalogue().ShopOf(demo::ShopKind::TaobaoEmpty), {"--html"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(LastLine(r.err), "下载失败，请清除COOKIES缓存后再重试！");
    EXPECT_NE(r.err.find("暂无数据可导出！"), std::string::npos);
    EXPECT_NE(r.err.find("暂无数据可保存"), std::string::npos);
    EXPECT_EQ(ParseTable(r.out).RowCount(), 0);
    EXPECT_FALSE(fs::exists(dir_ / "out.csv"));
}

// --xlsx writes the table as a workbook named after the shop; a file that cannot be written fails the run with
// its path and leaves nothing behind.
TEST_F(CliTest, XlsxWritesTheWorkbookAndReportsAPathItCannotWrite) {
    // The shop's home page names it, so the sheet takes the shop's name.
    StartMarket();
    const demo::Shop& shop = Catalogue().ShopOf(demo::ShopKind::TaobaoAsync);
    ASSERT_TRUE(shop.homeTitleHasName);
    const fs::path file = dir_ / "out.xlsx";
    const CliResult r = RunShop(shop, {"--quiet", "--xlsx", file.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find(file.string()), std::string::npos) << r.err;
    const ResultTable table = ParseTable(r.out);
    ASSERT_GT(table.RowCount(), 1);
    const auto sheet = xlsx_reader::ReadFirstSheet(file);
    ASSERT_TRUE(sheet.has_value());
    EXPECT_EQ(sheet->name, shop.name);
    EXPECT_EQ(sheet->cells.at("G1").value, "月成交量");
    EXPECT_EQ(sheet->pane.at("topLeftCell"), "A2");
    // The filter covers the header row and every data row over columns A to M: 5 rows give
    // "A1:M6".
    EXPECT_EQ(sheet->autoFilter, "A1:M" + std::to_string(table.RowCount() + 1));
    for (int row = 0; row < table.RowCount(); ++row) {
        const std::string n = std::to_string(row + 2);
        EXPECT_EQ(sheet->cells.at("A" + n).value, table.Cell(row, kSeq)) << n;
        // The sequence cell must carry no type attribute, as the failure message puts it: its
        // number is stored as text rather than as a number.
        EXPECT_EQ(sheet->cells.at("A" + n).type, "") << "the number is no number: row " << n;
        // Column J carries the item address as a hyperlink, not only as text.
        EXPECT_EQ(sheet->links.at("J" + n), table.Cell(row, kItemUrl)) << n;
    }

    // The parent folder does not exist, so the workbook cannot be written.
    const fs::path missing = dir_ / "no-such-folder" / "out.xlsx";
    const CliResult bad = RunShop(shop, {"--quiet", "--xlsx", missing.string()});
    EXPECT_EQ(bad.exitCode, 1) << bad.err;
    EXPECT_NE(bad.err.find("无法写入Excel工作簿：" + missing.string() + "（文件夹不存在）"), std::string::npos)
        << bad.err;
    // The failed write creates no folder on the way.
    EXPECT_FALSE(fs::exists(dir_ / "no-such-folder"));
}

// Nobody can log in without a browser: the run says which page wanted it and the crawl gives up.
TEST_F(CliTest, LoginWallIsReportedAndTheRunFails) {
    // The market answers with a login wall; exit code 1, the text names the listing page that
    // asked for the login, and no rows are printed.
    demo::ServerOptions options;
    options.loginWall = true;
    StartMarket(options);
    const demo::Shop& shop = Catalogue().ShopOf(demo::ShopKind::TaobaoSearch);
    const CliResult r = RunShop(shop);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("页面需要在浏览器中登录或验证，未能取得列表：" + shop.searchAddress), std::string::npos)
        << r.err;
    EXPECT_EQ(LastLine(r.err), "网络超时，请重试！");
    EXPECT_EQ(ParseTable(r.out).RowCount(), 0);
}

// Nobody can pass the check without a browser: the run says so, does not wait, and the counters that were
// refused stay empty.
TEST_F(CliTest, SecurityCheckIsReportedAndNotWaitedFor) {
    // The market starts serving security checks after 7 requests; the run still exits with 0.
    demo::ServerOptions options;
    options.securityCheckAfter = 7;
    StartMarket(options);
    const demo::Shop& shop = Catalogue().ShopOf(demo::ShopKind::TaobaoAsync);
    const CliResult r = RunShop(shop, {"--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_GT(market_->SecurityChecksServed(), 0);
    EXPECT_NE(r.err.find("市场要求安全验证：http://sec.taobao.com/query.htm?"), std::string::npos) << r.err;

    const ResultTable actual = ParseTable(r.out);
    const auto items = Catalogue().ItemsOf(shop);
    ASSERT_EQ(actual.RowCount(), static_cast<int>(items.size()));
    const int last = actual.RowCount() - 1;
    const demo::ExpectedRow want = Catalogue().Expected(*items.back());
    EXPECT_EQ(actual.Cell(last, kTitle), want.cells[kTitle]);
    EXPECT_EQ(actual.Cell(last, kFavourites), want.cells[kFavourites]);
    // The counters refused by the check stay empty in the last row, while its title and favourites
    // still match the catalogue.
    EXPECT_EQ(actual.Cell(last, kDeals30d), "");
    EXPECT_EQ(actual.Cell(last, kReviews), "");
}

// A marketplace whose item pages name a review counter on another host and port of the user's network, and
// whose price answers redirect there: the run asks neither, finishes, and leaves those cells empty.
TEST_F(CliTest, PagesCannotSendRequestsOffTheMarketplace) {
    // The hostile target points at this listener's port; Reached() staying false shows that no
    // connection was even tried.
    Listener forbidden;
    demo::ServerOptions options;
    options.hostileTarget = "127.0.0.1:" + std::to_string(forbidden.port());
    StartMarket(options);
    const demo::Shop& shop = Catalogue().ShopOf(demo::ShopKind::TaobaoAsync);
    const CliResult r = RunShop(shop, {"--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(LastLine(r.err), "已完成任务！");
    // The market itself counts any request the program makes to the hostile target.
    EXPECT_EQ(market_->HostileRequestCount(), 0);
    EXPECT_FALSE(forbidden.Reached());

    const ResultTable actual = ParseTable(r.out);
    const auto items = Catalogue().ItemsOf(shop);
    ASSERT_EQ(actual.RowCount(), static_cast<int>(items.size()));
    for (int row = 0; row < actual.RowCount(); ++row) {
        const demo::ExpectedRow want = Catalogue().Expected(*items[static_cast<std::size_t>(row)]);
        // Review counts and sale prices come from the refused places, so they stay empty; titles
        // and 30-day deals are unaffected.
        EXPECT_EQ(actual.Cell(row, kReviews), "") << row;
        EXPECT_EQ(actual.Cell(row, kSalePrice), "") << row;
        EXPECT_EQ(actual.Cell(row, kTitle), want.cells[kTitle]) << row;
        EXPECT_EQ(actual.Cell(row, kDeals30d), want.cells[kDeals30d]) << row;
    }
}

// A route to where nothing listens: the run says it cannot connect there, not that a login is wanted.
TEST_F(CliTest, AMarketNobodyAnswersIsReportedAsNoConnection) {
    // The port is taken and then released, so a connection to it is refused while nobody else
    // binds it.
    Listener closed;
    const std::string where = "127.0.0.1:" + std::to_string(closed.port());
    closed.Close();
    // The market is started only for its catalogue; the run's --market points at the closed port.
    StartMarket();
    const demo::Shop& shop = Catalogue().ShopOf(demo::ShopKind::TaobaoAsync);
    const CliResult r = Run({"--market", "http://" + where, "--data-dir", Data().string(), shop.address});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("无法连接到 " + where + "，未能取得列表：" + shop.searchAddress), std::string::npos) << r.err;
    // A refused connection must not be reported as a login or check.
    EXPECT_EQ(r.err.find("登录或验证"), std::string::npos) << r.err;
    EXPECT_EQ(ParseTable(r.out).RowCount(), 0);
}

TEST_F(CliTest, RejectedAddressesAndBadArgumentsExitWithTwo) {
    StartMarket();
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Each case must exit with 2 and print its message: addresses that are not shop home pages, a
    // missing address, an unknown option, an option without its value, a --market without a host
    // and port, and two addresses.
    const std::vector<Case> cases = {
        {{"--market", Market(), "--data-dir", Data().string(), "http://www.example.com/shop"},
         "请输入淘宝店或天猫店首页网址！"},
        {{"--market", Market(), "--data-dir", Data().string(), "http://SHOP.TAOBAO.EXAMPLE"},
         "请输入淘宝店或天猫店首页网址！"},
        {{"--data-dir", Data().string()}, "usage:"},
        {{"--frobnicate", "http://asyn-shop.taobao.com"}, "usage:"},
        {{"--csv"}, "usage:"},
        {{"--market", "ftp://x", "http://asyn-shop.taobao.com"}, "--market"},
        {{"--market", "http://127.0.0.1:", "--data-dir", Data().string(), "http://asyn-shop.taobao.com"},
         "option --market needs an http:// or https:// address with a host and a port"},
        {{"--market", "http://127.0.0.1", "--data-dir", Data().string(), "http://asyn-shop.taobao.com"},
         "option --market needs an http:// or https:// address with a host and a port"},
        {{"http://a.taobao.com", "http://b.taobao.com"}, "usage:"},
    };
    for (const auto& c : cases) {
        const CliResult r = Run(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.args.back();
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // Refused command lines leave no address history and never reach the market.
    EXPECT_FALSE(fs::exists(Data() / "url.txt"));
    EXPECT_EQ(market_->RequestCount(), 0);
}

// Three runs of two shops; each run exits with 1 as neither shop yields rows.
TEST_F(CliTest, AddressHistoryKeepsTheMostRecentFirst) {
    StartMarket();
    const auto& empty = Catalogue().ShopOf(demo::ShopKind::TaobaoEmpty);
    const auto& renderError = Catalogue().ShopOf(demo::ShopKind::TmallRenderError);
    const std::vector<std::string> base = {"--quiet", "--market", Market(), "--data-dir", Data().string()};
    auto run = [&](const std::string& typed) {
        auto args = base;
        args.push_back(typed);
        return Run(args).exitCode;
    };
    // Leading space, upper-case scheme, https and a path are all normalised to the shop's home
    // address, which the last line expects.
    EXPECT_EQ(run(" HTTPS://" + empty.host + "/search.htm?x=1"), 1);
    EXPECT_EQ(run(renderError.host), 1);
    EXPECT_EQ(run(empty.address), 1);
    // Most recent first, with no duplicates: after empty, renderError, empty, the file holds empty
    // and then renderError.
    EXPECT_EQ(ReadWholeFile(Data() / "url.txt"), empty.address + "\r\n" + renderError.address + "\r\n");
}

// Files planted in the data folder: links (to a folder outside, to /dev/zero, dangling) and FIFOs in place of the
// program's own files. The run neither hangs, nor reads without end, nor deletes or creates anything outside the
// folder; a refused url.txt or cookies.txt is named with the reason, and the run goes on.
TEST_F(CliTest, PlantedLinksAndSpecialFilesAreNeitherFollowedNorRead) {
    StartMarket();
    const demo::Shop& shop = Catalogue().ShopOf(demo::ShopKind::TmallGlobal);
    struct Plant {
        std::string name;
        std::function<void(const fs::path& data, const fs::path& outside)> make;
        std::string says;  // on stderr, after the file's path; empty: nothing to say
    };
    // Makes a Plant action that puts a symbolic link named file in the data folder, pointing at
    // target.
    auto link = [](const std::string& file, const fs::path& target) {
        return [file, target](const fs::path& data, const fs::path&) { fs::create_symlink(target, data / file); };
    };
    // Makes a Plant action that puts a FIFO in place of file; opening it for reading would wait
    // for a writer, so a run that opened it would hang.
    auto fifo = [](const std::string& file) {
        return [file](const fs::path& data, const fs::path&) { ASSERT_EQ(::mkfifo((data / file).c_str(), 0600), 0); };
    };
    const Plant plants[] = {
        {"cache folder linked",
         [](const fs::path& data, const fs::path& outside) {
             fs::create_directories(data / "browser");
             fs::create_symlink(outside, data / "browser" / "cache");
         },
         ""},
        {"browser folder linked",
         [](const fs::path& data, const fs::path& outside) { fs::create_symlink(outside, data / "browser"); }, ""},
        {"url.txt FIFO", fifo("url.txt"), " 不是普通文件"},
        {"cookies.txt FIFO", fifo("cookies.txt"), " 不是普通文件"},
        {"url.txt to /dev/zero", link("url.txt", "/dev/zero"), " 是符号链接"},
        {"cookies.txt to /dev/zero", link("cookies.txt", "/dev/zero"), " 是符号链接"},
        {"url.txt huge",
         [](const fs::path& data, const fs::path&) {
             // 5u << 20 is 5 MiB of 'u', which the run must refuse as too large.
             ASSERT_TRUE(WriteFileAtomic(data / "url.txt", std::string(5u << 20, 'u')));
         },
         " 过大"},
        {"url.txt.lock dangling", link("url.txt.lock", dir_ / "made" / "url.lock"), ""},
        {"cookies.txt.lock dangling", link("cookies.txt.lock", dir_ / "made" / "cookies.lock"), ""},
        {"history.sqlite3 dangling", link("history.sqlite3", dir_ / "made" / "history"), ""},
    };
    // Every case in a data folder and an outside folder of its own; the runs go together.
    struct Case {
        const Plant* plant;
        bool noHistory;
        fs::path data;
        fs::path outside;
    };
    std::vector<Case> cases;
    std::vector<std::vector<std::string>> runs;
    fs::create_directories(dir_ / "made");
    for (const Plant& plant : plants) {
        // Each plant is run with and without --no-history, so the 10 plants give 20 runs, each
        // with its own data and outside folder.
        for (const bool noHistory : {false, true}) {
            // The trace also labels any failed assertion in make, which runs in this loop.
            SCOPED_TRACE(plant.name + (noHistory ? " --no-history" : ""));
            const std::string n = std::to_string(cases.size() + 1);
            const Case c{&plant, noHistory, dir_ / ("planted-" + n), dir_ / ("outside-" + n)};
            fs::create_directories(c.data);
            fs::create_directories(c.outside / "sub");
            fs::create_directories(c.outside / "cache");
            // Sentinel files, each holding "k", in the outside folder and in its sub and cache
            // folders, the targets a followed link would lead to.
            for (const fs::path& f :
                 {c.outside / "a.txt", c.outside / "sub" / "b.txt", c.outside / "cache" / "c.txt"}) {
                ASSERT_TRUE(WriteFileAtomic(f, "k"));
            }
            plant.make(c.data, c.outside);
            std::vector<std::string> args = {"--quiet", "--market", Market(), "--data-dir", c.data.string()};
            if (noHistory) {
                args.push_back("--no-history");
            }
            args.push_back(shop.address);
            cases.push_back(c);
            runs.push_back(args);
        }
    }
    // All 20 runs go together through RunTogether; results come back in the order of cases.
    const std::vector<CliResult> results = RunTogether(runs);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const CliResult& r = results[i];
        SCOPED_TRACE(c.plant->name + (c.noHistory ? " --no-history" : ""));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        for (const fs::path& f : {c.outside / "a.txt", c.outside / "sub" / "b.txt", c.outside / "cache" / "c.txt"}) {
            // A deleted or unreadable sentinel reads as "gone" and fails the check.
            EXPECT_EQ(ReadWholeFile(f).value_or("gone"), "k") << f;
        }
        EXPECT_TRUE(fs::is_empty(dir_ / "made"));
        if (!c.plant->says.empty()) {
            // The file's name is the plant's name up to its first space: "url.txt FIFO" gives
            // "url.txt". The message is the data file's path followed by the reason.
            const std::string file = c.plant->name.substr(0, c.plant->name.find(' '));
            EXPECT_NE(r.err.find("数据文件 " + (c.data / file).string() + c.plant->says), std::string::npos) << r.err;
        }
    }
}

// A data folder that is not one user's own is refused with exit status 1 (not 2: the command line is fine),
// naming the folder and why; a folder others may write in is used when the user named it and owns it.
TEST_F(CliTest, ADataFolderItMustNotUseEndsTheRunWithOneAndSaysWhy) {
    StartMarket();
    const demo::Shop& shop = Catalogue().ShopOf(demo::ShopKind::TmallGlobal);
    const fs::path notAFolder = dir_ / "file";
    ASSERT_TRUE(WriteFileAtomic(notAFolder, "x"));
    const fs::path shared = dir_ / "shared";
    fs::create_directories(shared);
    // All permissions plus the sticky bit, as for a shared temporary folder; the test user owns it
    // and names it, so it must be used.
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    struct Case {
        fs::path folder;
        std::string why;  // empty: used
    };
    std::vector<Case> cases = {{notAFolder, "it is not a folder"}, {shared, ""}};
    // Handing a folder to another user needs root, so that case is added only when the test runs
    // as root.
    if (::geteuid() == 0) {  // only root can hand a folder to another user
        const fs::path others = dir_ / "others";
        fs::create_directories(others);
        // Any user id other than the test's own will do.
        ASSERT_EQ(::chown(others.c_str(), ::geteuid() + 4242, ::getegid()), 0);
        cases.push_back({others, "it belongs to another user"});
    }
    for (const Case& c : cases) {
        // Each folder is tried with the shop run and with the history command; only the shop run
        // gets --market.
        for (const std::string command : {"", "history"}) {
            SCOPED_TRACE(c.folder.string() + " " + command);
            std::vector<std::string> args;
            if (!command.empty()) {
                args.push_back(command);
            }
            if (command.empty()) {
                args.insert(args.end(), {"--market", Market()});
            }
            args.insert(args.end(), {"--data-dir", c.folder.string(), shop.address});
            const CliResult r = Run(args);
            if (c.why.empty()) {
                EXPECT_EQ(r.exitCode, 0) << r.err;
                EXPECT_EQ(r.err.find("cannot use the data folder"), std::string::npos) << r.err;
            } else {
                // A refused folder exits with 1 and prints nothing on stdout; the message names
                // the folder and the reason.
                EXPECT_EQ(r.exitCode, 1) << r.err;
                EXPECT_NE(r.err.find("cannot use the data folder " + c.folder.string() + ": " + c.why),
                          std::string::npos)
                    << r.err;
                EXPECT_EQ(r.out, "");
            }
        }
    }
}

// Temporary files a killed run left in the data folder go at the next start once they are a day old; younger
// ones (a run under way may be writing them), other files and links stay.
TEST_F(CliTest, StaleTemporaryFilesOfKilledRunsAreRemovedAtStart) {
    StartMarket();
    const fs::path old = Data() / "url.txt.tmp-123-456";
    const fs::path young = Data() / "cookies.txt.tmp-789-12";
    const fs::path target = dir_ / "target";
    const fs::path oldLink = Data() / "report.html.tmp-1-2";
    ASSERT_TRUE(WriteFileAtomic(old, "partial"));
    ASSERT_TRUE(WriteFileAtomic(young, "partial"));
    ASSERT_TRUE(WriteFileAtomic(target, "k"));
    fs::create_symlink(target, oldLink);
    // fs::last_write_time follows links, so it is used only for the regular file; the link's own
    // times are set below.
    const auto twoDaysAgo = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(old, twoDaysAgo);
    // utimensat with AT_SYMLINK_NOFOLLOW sets the times of the link itself, leaving the target's
    // times alone.
    const timespec linkTimes[2] = {{std::time(nullptr) - 48 * 3600, 0}, {std::time(nullptr) - 48 * 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, oldLink.c_str(), linkTimes, AT_SYMLINK_NOFOLLOW), 0);
    // The empty shop ends quickly with 1; the clean-up happens at start whatever the run's
    // outcome.
    const CliResult r = Run({"--quiet", "--market", Market(), "--data-dir", Data().string(),
                             Catalogue().ShopOf(demo::ShopKind::TaobaoEmpty).address});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // Only the old regular temporary file goes; the young one and the old link stay, and the
    // link's target keeps its content.
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(young));
    EXPECT_TRUE(fs::is_symlink(oldLink));
    EXPECT_EQ(ReadWholeFile(target).value_or("gone"), "k");
}

// A shop whose pages carry terminal commands, markup, formulas and a very long name: the terminal gets no control
// byte, the reports hold the texts as text, and the report file is written.
TEST_F(CliTest, HostilePagesReachNeitherTheTerminalNorTheReportsRaw) {
    StartMarket();
    const demo::Shop& shop = Catalogue().ShopOf(demo::ShopKind::TmallMain);
    const auto items = Catalogue().ItemsOf(shop);
    ASSERT_GE(items.size(), 4u);
    const std::string first = items[0]->id;
    // Item pages get one of these prefixes in turn by item index: index 1 takes the second, index
    // 2 the third, index 3 the first.
    const std::vector<std::string> prefixes = {"\x1b]0;owned\x07\x1b[2J\x7F", "\x81<img src=x onerror=alert(1)//",
                                               "=HYPERLINK(\"http://x\",\"y\")"};
    std::string longName;
    // 80 two-byte characters make the shop's name very long once converted to GBK.
    for (int i = 0; i < 80; ++i) {
        longName += "店";
    }
    // The proxy sits between the program and the market and changes page bodies as they pass.
    RewritingProxy proxy(market_->Port(), [&](const std::string& host, const std::string& target, std::string& body) {
        // The home page is replaced, so the long name becomes the shop's name and hence the
        // report's title.
        if (host == shop.host && target == "/") {
            body = Utf8ToGbk("<title>首页-" + longName + "-天猫Tmall.com</title>");
        }
        // One listing link carries terminal commands after the id (the progress line shows it).
        ReplaceFirst(body, first + "&rn=", first + "\x1b[2J\x07&rn=");
        // Item pages: the title starts with one of the prefixes, by item.
        for (std::size_t i = 1; i < items.size(); ++i) {
            // Item 0 is left out of the loop: its id already carries terminal bytes in the listing
            // link.
            if (target.find("id=" + items[i]->id) != std::string::npos &&
                target.find("item.htm") != std::string::npos) {
                ReplaceFirst(body, "<title>", "<title>" + prefixes[i % prefixes.size()]);
            }
        }
    });
    ASSERT_TRUE(proxy.Start());
    const CliResult r = Run({"--market", proxy.Address(), "--data-dir", Data().string(), "--csv",
                             (dir_ / "out.csv").string(), "--html", shop.address});
    EXPECT_EQ(LastLine(r.err), "已完成任务！") << r.err;

    // stdout may hold only tabs and line ends below 0x20, and stderr only line ends.
    EXPECT_EQ(ControlBytes(r.out, "\t\n"), "");
    EXPECT_EQ(ControlBytes(r.err, "\n"), "");
    // The expected texts show each refused byte in place as a space, keeping the surrounding text.
    EXPECT_NE(r.err.find(first + " [2J "), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("\t ]0;owned  [2J "), std::string::npos);

    const auto page = ReadWholeFile(ReportFilePath(Data(), Utf8ToGbk(longName)));
    ASSERT_TRUE(page.has_value()) << r.err;
    EXPECT_EQ(page->find("<img src=x"), std::string::npos);
    // The markup reaches the report escaped; the lone byte before it, which is no whole GBK
    // character, is printed as '?'.
    EXPECT_NE(page->find("<td>?&lt;img src=x onerror=alert(1)//"), std::string::npos);

    const auto csv = ReadWholeFile(dir_ / "out.csv");
    ASSERT_TRUE(csv.has_value());
    // A cell that starts with '=' is written with a leading quote mark inside a quoted field, its
    // inner quotes doubled, so no bare formula follows a comma.
    EXPECT_NE(csv->find(",\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")"), std::string::npos);
    EXPECT_EQ(csv->find(",=HYPERLINK"), std::string::npos);
}

TEST_F(CliTest, VersionAndHelpGoToStdoutAndExitWithZero) {
    const CliResult version = Run({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // The version text comes from the build's own version macro; it goes to stdout with an empty
    // stderr.
    EXPECT_EQ(version.out, "vantrel-cli " VANTREL_PROJECT_VERSION "\n");
    EXPECT_EQ(version.err, "");

    for (const std::string help : {"--help", "-h"}) {
        const CliResult r = Run({help});
        EXPECT_EQ(r.exitCode, 0) << help;
        EXPECT_EQ(r.err, "") << help;
        EXPECT_NE(r.out.find("usage: vantrel-cli [OPTIONS] SHOP_ADDRESS\n"), std::string::npos) << r.out;
        // The help names every option with its value word, and the formats the --format option
        // takes.
        for (const char* option : {"--market URL", "--data-dir DIR", "--csv FILE", "--xlsx FILE", "--html", "--quiet",
                                   "--format", "tsv,csv,json", "--version"}) {
            EXPECT_NE(r.out.find(option), std::string::npos) << option;
        }
    }
}

TEST_F(CliTest, BadCommandLinesSayWhatIsWrongAndExitWithTwo) {
    const std::string address = "http://asyn-shop.taobao.com";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Each bad command line must exit with 2 and print on stderr a "vantrel-cli: " line naming the
    // problem, then the usage line; stdout stays empty and no address history is written.
    const std::vector<Case> cases = {
        {{"--frobnicate", address}, "--frobnicate"},
        {{"--format", "xml", address}, "--format: xml not in {tsv,csv,json}"},
        {{address, "--format"}, "--format"},
        {{"--csv=", address}, "option --csv needs a value"},
        {{"--market=", address}, "option --market needs a value"},
        {{"--data-dir", "--quiet", address}, "--data-dir: needs a value"},
        {{"--csv", "--html", address}, "--csv: needs a value"},
        {{"--market=ftp://x", address}, "option --market needs an http:// or https:// address"},
        {{"--quiet"}, "SHOP_ADDRESS is required"},
        {{address, address}, "not expected: " + address},
    };
    for (const auto& c : cases) {
        const CliResult r = Run(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.message;
        EXPECT_TRUE(r.err.starts_with("vantrel-cli: ")) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("usage: vantrel-cli [OPTIONS] SHOP_ADDRESS\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(fs::exists(Data() / "url.txt"));
}

TEST_F(CliTest, OptionsTakeTheirValueAfterAnEqualsSignToo) {
    StartMarket();
    const demo::Shop& shop = Catalogue().ShopOf(demo::ShopKind::TmallGlobal);
    const CliResult spaced = RunShop(shop, {"--quiet"});
    ASSERT_EQ(spaced.exitCode, 0) << spaced.err;
    const fs::path csv = dir_ / "equals.csv";
    // The same options as the spaced run, each given as option=value, and --format=tsv, the
    // default, named.
    const CliResult equals = Run({"--market=" + Market(), "--data-dir=" + Data().string(), "--csv=" + csv.string(),
                                  "--format=tsv", "--quiet", shop.address});
    ASSERT_EQ(equals.exitCode, 0) << equals.err;
    EXPECT_GT(ParseTable(equals.out).RowCount(), 0);
    EXPECT_EQ(equals.out, spaced.out);
    // Both CSV files must be identical.
    EXPECT_EQ(ReadWholeFile(csv), ReadWholeFile(dir_ / "out.csv"));
}

// RFC 4180 records: fields split at commas, records at CRLF, double quotes around a field with doubled quotes
// inside. The text must end with CRLF.
std::vector<std::vector<std::string>> ParseRfc4180(const std::string& text) {
    // Starts with one record holding one empty field; every comma adds a field, and every CRLF
    // starts a new record. For a,"b""c" followed by CRLF the result is {{"a", "b\"c"}}.
    std::vector<std::vector<std::string>> records(1, std::vector<std::string>(1));
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        std::string& field = records.back().back();
        if (quoted) {
            // Inside quotes a doubled quote is one literal quote, and a single quote closes the
            // quoted part.
            if (ch == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (ch == '"') {
                quoted = false;
            } else {
                field += ch;
            }
        } else if (ch == '"' && field.empty()) {
            quoted = true;
        } else if (ch == ',') {
            records.back().emplace_back();
        } else if (ch == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            records.emplace_back(1);
            ++i;
        } else {
            field += ch;
        }
    }
    // Text that ends with CRLF leaves one last record holding a single empty field; it is checked
    // and dropped.
    EXPECT_EQ(records.back(), std::vector<std::string>(1)) << "the last record must end with CRLF";
    records.pop_back();
    return records;
}

// The same shops in every format: tsv is the default, csv and json carry exactly the cells of the tsv table.
TEST_F(CliTest, EveryFormatCarriesTheSameTable) {
    StartMarket();
    // The names scripts rely on, in column order.
    const std::vector<std::string> names = {"seq",        "title",     "list_price",   "sale_price",   "lowest_price",
                                            "favourites", "deals_30d", "receipts_30d", "reviews",      "url",
                                            "image_url",  "item_id",   "listed_at",    "published_at", "delist_at"};
    // Columns whose JSON field is an object with "text" and "value" rather than a plain string.
    const std::set<int> numberColumns = {kSeq,        kListPrice, kSalePrice,   kLowestPrice,
                                         kFavourites, kDeals30d,  kReceipts30d, kReviews};
    // An optional minus sign, digits and an optional fraction: "12.50" and "-3" match, "" and
    // "1e3" do not.
    const std::regex plainNumber(R"(-?[0-9]+(\.[0-9]+)?)");
    // The four runs of both shops go together, each in a data folder of its own: the default (tab-separated), tsv
    // named, csv and json.
    const demo::ShopKind kinds[] = {demo::ShopKind::TaobaoAsync, demo::ShopKind::TmallMain};
    // Four runs per shop, so the result of shop k and format f is at index k * 4 + f.
    const std::vector<std::vector<std::string>> formats = {
        {"--quiet"}, {"--quiet", "--format", "tsv"}, {"--quiet", "--format", "csv"}, {"--quiet", "--format=json"}};
    std::vector<std::vector<std::string>> runs;
    for (const demo::ShopKind kind : kinds) {
        for (const auto& format : formats) {
            const std::string n = std::to_string(runs.size());
            std::vector<std::string> args = {"--market",   Market(),
                                             "--data-dir", (dir_ / ("data-" + n)).string(),
                                             "--csv",      (dir_ / ("out-" + n + ".csv")).string()};
            args.insert(args.end(), format.begin(), format.end());
            args.push_back(Catalogue().ShopOf(kind).address);
            runs.push_back(args);
        }
    }
    const std::vector<CliResult> results = RunTogether(runs);
    for (std::size_t k = 0; k < std::size(kinds); ++k) {
        SCOPED_TRACE(demo::ShopKindName(kinds[k]));
        const CliResult& tsv = results[k * formats.size()];
        ASSERT_EQ(tsv.exitCode, 0) << tsv.err;
        const ResultTable table = ParseTable(tsv.out);
        ASSERT_GT(table.RowCount(), 0);
        // Naming tsv must give the default's output byte for byte.
        EXPECT_EQ(results[k * formats.size() + 1].out, tsv.out);

        const CliResult& csv = results[k * formats.size() + 2];
        ASSERT_EQ(csv.exitCode, 0) << csv.err;
        const auto records = ParseRfc4180(csv.out);
        // The CSV holds the header record plus one record per printed row.
        ASSERT_EQ(records.size(), static_cast<std::size_t>(table.RowCount()) + 1);
        for (int c = 0; c < kColumnCount; ++c) {
            EXPECT_EQ(records[0].at(static_cast<std::size_t>(c)), GbkToUtf8(Columns()[c].title));
        }
        for (int r = 0; r < table.RowCount(); ++r) {
            const auto& record = records[static_cast<std::size_t>(r) + 1];
            ASSERT_EQ(record.size(), static_cast<std::size_t>(kColumnCount)) << "row " << r + 1;
            for (int c = 0; c < kColumnCount; ++c) {
                EXPECT_EQ(record[static_cast<std::size_t>(c)], GbkToUtf8(table.Cell(r, c))) << "row " << r + 1;
            }
        }

        const CliResult& json = results[k * formats.size() + 3];
        ASSERT_EQ(json.exitCode, 0) << json.err;
        const nlohmann::json rows = nlohmann::json::parse(json.out);
        ASSERT_TRUE(rows.is_array());
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(table.RowCount()));
        int numbers = 0;
        for (int r = 0; r < table.RowCount(); ++r) {
            const nlohmann::json& row = rows[static_cast<std::size_t>(r)];
            ASSERT_EQ(row.size(), names.size()) << row.dump();
            for (int c = 0; c < kColumnCount; ++c) {
                const std::string cell = GbkToUtf8(table.Cell(r, c));
                const nlohmann::json& field = row.at(names[static_cast<std::size_t>(c)]);
                if (!numberColumns.contains(c)) {
                    EXPECT_EQ(field, cell) << names[static_cast<std::size_t>(c)];
                    continue;
                }
                EXPECT_EQ(field.at("text"), cell) << names[static_cast<std::size_t>(c)];
                // A plain number gets a numeric value, an integer only when the cell has no '.':
                // "12.50" gives 12.5 and is no integer, while "" gives null.
                if (std::regex_match(cell, plainNumber)) {
                    ASSERT_TRUE(field.at("value").is_number()) << field.dump();
                    EXPECT_DOUBLE_EQ(field.at("value").get<double>(), std::stod(cell)) << field.dump();
                    EXPECT_EQ(field.at("value").is_number_integer(), cell.find('.') == std::string::npos);
                    ++numbers;
                } else {
                    EXPECT_TRUE(field.at("value").is_null()) << field.dump();
                }
            }
        }
        // The sequence column alone gives one number per row, so more than RowCount numbers means
        // some other column was numeric too.
        EXPECT_GT(numbers, table.RowCount());  // at least the sequence numbers and some prices
    }
}

}  // namespace
// ---- shop history ----

// The rows the shop's latest run has recorded so far (0 while there is none).
int RecordedRows(const fs::path& data, const std::string& shop) {
    // Any failure to open or read the store, e.g. before the run has created the file, counts as
    // no rows.
    try {
        history::HistoryStore store(history::HistoryStore::FileIn(data));
        const auto runs = store.Runs(shop);
        // The count of the first listed run, which the caller takes to be the newest.
        return runs.empty() ? 0 : runs.front().rowCount;
    } catch (const std::exception&) {
        return 0;  // not made yet
    }
}

TEST_F(CliTest, RunsAreKeptListedAndExportedAgainByteForByte) {
    StartMarket();
    const demo::Shop& shop = Catalogue().ShopOf(demo::ShopKind::TaobaoAsync);
    const CliResult run = RunShop(shop, {"--quiet"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const CliResult unrecorded = RunShop(shop, {"--quiet", "--no-history"});
    ASSERT_EQ(unrecorded.exitCode, 0) << unrecorded.err;
    // --no-history changes nothing on stdout; the list below shows that it recorded nothing.
    EXPECT_EQ(unrecorded.out, run.out) << "--no-history leaves the run's output as it is";

    const CliResult list = Run({"history", "--data-dir", Data().string()});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    const auto lines = SplitAt(list.out, '\n');
    // One run line plus the empty piece after the last line end: only the first run was recorded.
    ASSERT_EQ(lines.size(), 2u) << list.out;
    const auto fields = SplitAt(lines[0], '\t');
    ASSERT_EQ(fields.size(), 5u) << lines[0];
    EXPECT_EQ(fields[0], "1");
    // The start time is shown as a date and a time of day to the second.
    EXPECT_TRUE(std::regex_match(fields[1], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << fields[1];
    EXPECT_EQ(fields[2], "finished");
    EXPECT_EQ(fields[3], std::to_string(ParseTable(run.out).RowCount()));
    EXPECT_EQ(fields[4], shop.address);
    // Listing a shop with no recorded runs exits with 1.
    EXPECT_EQ(Run({"history", "--data-dir", Data().string(), "mall-shop.tmall.com"}).exitCode, 1);

    const fs::path again = dir_ / "again.csv";
    const CliResult exported =
        Run({"export-run", "--data-dir", Data().string(), "1", "--csv", again.string(), "--html"});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    const auto original = ReadWholeFile(dir_ / "out.csv");
    ASSERT_TRUE(original);
    // The CSV exported from the history must match the run's own --csv file byte for byte.
    EXPECT_TRUE(ReadWholeFile(again) == original) << "the exported CSV differs from the run's own";
    EXPECT_NE(exported.err.find("网页报表："), std::string::npos) << exported.err;

    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    // Failures split between 1 (no such run, or no runs to compare) and 2 (a bad command line),
    // each naming its cause.
    const std::vector<Case> cases = {
        {{"export-run", "--data-dir", Data().string(), "99", "--csv", again.string()}, 1, "99"},
        {{"export-run", "--data-dir", Data().string(), "1"}, 2, "--csv FILE or --html"},
        {{"diff", "--data-dir", Data().string(), shop.address, "1"}, 2, "RUNS"},
        {{"diff", "--data-dir", Data().string(), shop.address}, 1, shop.address},
        {{"diff", "--data-dir", Data().string(), "http://www.example.com"}, 2, "请输入淘宝店或天猫店首页网址"},
        {{"history", "--data-dir", (dir_ / "none").string()}, 1, "history.sqlite3"},
        // A value that is the next option, and run ids that are no plain decimal number of a run.
        {{"export-run", "--data-dir", Data().string(), "1", "--csv", "--html"}, 2, "needs a value"},
        {{"export-run", "--data-dir", Data().string(), "99999999999999999999", "--csv", again.string()},
         2,
         "out of range"},
        {{"export-run", "--data-dir", Data().string(), "0", "--csv", again.string()}, 2, "out of range"},
        {{"diff", "--data-dir", Data().string(), shop.address, "0x1", "1"}, 2, "not a decimal number"},
        {{"diff", "--data-dir", Data().string(), shop.address, "1", "-1"}, 2, "RUNS"},
        {{"insights", "--data-dir", Data().string(), "--run", "1e0"}, 2, "not a decimal number"},
        {{"history", "--data-dir", "--quiet"}, 2, "needs a value"},
    };
    for (const auto& c : cases) {
        const CliResult r = Run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0] << " " << c.message << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // The value check keeps "--html" from being taken as the CSV file's name, so no such file
    // appears in the working folder.
    EXPECT_FALSE(fs::exists("--html")) << "a file named after the next option";
}

// The shop on day 1 and on day 2: diff names exactly the catalogue's changes of the fields it compares.
TEST_F(CliTest, DiffOfTwoDaysNamesTheCataloguesChanges) {
    // The same shop is run on day 1 and then on day 2, recorded as runs 1 and 2 in one data
    // folder.
    StartMarket();
    const demo::DayChanges& day2 = demo::kDay2AsynShop;
    for (const int day : {1, 2}) {
        ASSERT_TRUE(market_->SetDay(day));
        const CliResult r =
            Run({"--market", Market(), "--data-dir", Data().string(), "--quiet", std::string(day2.address)});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    const CliResult diff = Run({"diff", "--data-dir", Data().string(), std::string(day2.address)});
    ASSERT_EQ(diff.exitCode, 0) << diff.err;
    // Naming runs 1 and 2 must give what diff chooses on its own.
    const CliResult explicitPair = Run({"diff", "--data-dir", Data().string(), std::string(day2.address), "1", "2"});
    EXPECT_EQ(explicitPair.out, diff.out);

    std::vector<std::string> expected;
    // Expected lines: new items, then removed ones, then changes, the changes in the catalogue's
    // order and only for the five compared fields.
    for (const auto id : day2.added) {
        expected.push_back("new\t" + std::string(id));
    }
    for (const auto id : day2.removed) {
        expected.push_back("removed\t" + std::string(id));
    }
    const std::map<demo::DayCell, std::string> compared = {{demo::DayCell::Title, "title"},
                                                           {demo::DayCell::SalePrice, "sale_price"},
                                                           {demo::DayCell::Favourites, "favourites"},
                                                           {demo::DayCell::Deals30d, "deals_30d"},
                                                           {demo::DayCell::Reviews, "reviews"}};
    for (const auto& c : day2.changed) {
        if (compared.contains(c.cell)) {
            expected.push_back("changed\t" + std::string(c.id) + "\t" + compared.at(c.cell) + "\t" +
                               std::string(c.before) + "\t" + std::string(c.after));
        }
    }
    auto lines = SplitAt(diff.out, '\n');
    ASSERT_TRUE(lines.back().empty());
    lines.pop_back();
    ASSERT_EQ(lines.size(), expected.size()) << diff.out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto fields = SplitAt(lines[i], '\t');
        // Every line has seven tab-separated fields, whatever its kind.
        ASSERT_EQ(fields.size(), 7u) << lines[i];
        // A "changed" line is compared on kind, id, field, before and after; "new" and "removed"
        // lines only on kind and id.
        const std::size_t compareFields = fields[0] == "changed" ? 5 : 2;
        std::string head = fields[0];
        for (std::size_t f = 1; f < compareFields; ++f) {
            head += "\t" + fields[f];
        }
        EXPECT_EQ(head, expected[i]);
        if (fields[2] == "sale_price") {
            char want[32];
            // The sixth field of a sale price change is after minus before with two decimals:
            // 12.50 to 10.00 gives "-2.50".
            std::snprintf(want, sizeof want, "%.2f", std::stod(fields[4]) - std::stod(fields[3]));
            EXPECT_EQ(fields[5], want) << lines[i];
        }
    }
}

// history prune deletes a shop's ended runs older than the days kept; a run with no end time stays.
TEST_F(CliTest, HistoryPruneDeletesOldEndedRuns) {
    const std::string shop = "http://asyn-shop.taobao.com";
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    {
        fs::create_directories(Data());
        history::HistoryStore store(history::HistoryStore::FileIn(Data()));
        // Three runs of one shop, started 40, 30 and 1 days ago; the 30-day one is never ended.
        for (const auto& [daysAgo, ended] : std::vector<std::pair<int, bool>>{{40, true}, {30, false}, {1, true}}) {
            const auto run = store.BeginRun(shop, now - daysAgo * 86400, "2.3");
            store.AppendRows(run, {history::StoredRow{1, ItemRecord{"1", "t"}}});
            if (ended) {
                // An ended run ends 60 seconds after it started.
                store.EndRun(run, history::RunOutcome::Finished, "", now - daysAgo * 86400 + 60);
            }
        }
    }
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    const std::vector<Case> refused = {
        {{"history", "prune", "--data-dir", Data().string(), shop}, 2, "--keep-days"},
        {{"history", "prune", "--data-dir", Data().string(), "--keep-days", "7"}, 2, "SHOP_ADDRESS or --all"},
        {{"history", "prune", "--data-dir", Data().string(), "--all", shop, "--keep-days", "7"}, 2, "excludes"},
        {{"history", "prune", "--data-dir", Data().string(), shop, "--keep-days", "-1"}, 2, "--keep-days"},
        {{"history", "prune", "--data-dir", Data().string(), "http://www.example.com", "--keep-days", "7"},
         2,
         "请输入淘宝店或天猫店首页网址"},
    };
    for (const auto& c : refused) {
        const CliResult r = Run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args.back() << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // With 7 days kept, only the 40-day run goes: the 30-day run has no end time, and the 1-day
    // run is young.
    const CliResult pruned = Run({"history", "prune", "--data-dir", Data().string(), shop, "--keep-days", "7"});
    ASSERT_EQ(pruned.exitCode, 0) << pruned.err;
    EXPECT_EQ(pruned.out, "已删除 1 次分析\n");
    const CliResult list = Run({"history", "--data-dir", Data().string()});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    const auto lines = SplitAt(list.out, '\n');
    // Two run lines plus the empty last piece; newest first, so runs 3 and 2 remain.
    ASSERT_EQ(lines.size(), 3u) << list.out;
    EXPECT_EQ(SplitAt(lines[0], '\t')[0], "3");
    EXPECT_EQ(SplitAt(lines[1], '\t')[0], "2");
}

// Ctrl-C ends the run after the request under way with exit status 130 and an interrupted run; a killed run is
// left interrupted too, and --resume completes it with the rows a run from the start gives.
TEST_F(CliTest, StoppedOrKilledRunsAreCompletedByResume) {
    demo::ServerOptions options;
    // Slows every answer a little so the signal arrives while the run is still under way.
    options.latencyMs = 5;
    StartMarket(options);
    const demo::Shop& shop = Catalogue().ShopOf(demo::ShopKind::TmallMain);
    // A run from the start in a folder of its own gives the rows that each resumed run must
    // reproduce.
    const CliResult clean =
        Run({"--market", Market(), "--data-dir", (dir_ / "clean").string(), "--quiet", shop.address});
    ASSERT_EQ(clean.exitCode, 0) << clean.err;

    for (const int signal : {SIGINT, SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal == SIGINT ? "Ctrl-C" : signal == SIGTERM ? "SIGTERM" : "kill -9");
        const fs::path data = dir_ / ("data-" + std::to_string(signal));
        fs::create_directories(data);
        // bg.out and bg.err are shared by the three rounds; StartCli truncates them each time.
        Background cli = StartCli({"--market", Market(), "--data-dir", data.string(), "--quiet", shop.address},
                                  dir_ / "bg.out", dir_ / "bg.err");
        // Stopped once some rows are in the file, and well before the end.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        // Waits until at least 3 rows are recorded, or one minute has passed.
        while (RecordedRows(data, shop.address) < 3 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(cli.pid, signal);
        const int status = cli.Wait();
        {
            history::HistoryStore store(history::HistoryStore::FileIn(data));
            const auto runs = store.Runs(shop.address);
            ASSERT_EQ(runs.size(), 1u);
            // Whatever the signal, the single run is left recorded as interrupted, with fewer rows
            // than the clean run.
            EXPECT_EQ(runs[0].outcome, history::RunOutcome::Interrupted);
            EXPECT_LT(runs[0].rowCount, ParseTable(clean.out).RowCount());
        }
        if (signal != SIGKILL) {
            // SIGINT and SIGTERM are caught: the program exits with 128 plus the signal's number
            // (130 for SIGINT) and leaves no temporary file of an atomic write.
            EXPECT_EQ(status, 128 + signal);
            for (const auto& entry : fs::directory_iterator(data)) {
                EXPECT_FALSE(IsAtomicWriteTemporaryName(entry.path().filename().string())) << entry.path();
            }
            EXPECT_NE(ReadWholeFile(dir_ / "bg.err").value_or("").find("--resume"), std::string::npos);
        }
        // --resume continues run 1 rather than starting a second: the output equals the clean
        // run's, and the single record becomes finished with the full row count.
        const CliResult resumed =
            Run({"--market", Market(), "--data-dir", data.string(), "--quiet", "--resume", shop.address});
        ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
        EXPECT_NE(resumed.err.find("继续第 1 次分析"), std::string::npos) << resumed.err;
        EXPECT_EQ(resumed.out, clean.out);
        history::HistoryStore store(history::HistoryStore::FileIn(data));
        const auto runs = store.Runs(shop.address);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].outcome, history::RunOutcome::Finished);
        EXPECT_EQ(runs[0].rowCount, ParseTable(clean.out).RowCount());
    }
}

// A shop whose run another process records (it holds the shop's run lock) is neither run a second time nor
// continued: both say so and exit with 1, and the live run's record is left as it is.
TEST_F(CliTest, ALiveRunOfTheShopIsNeitherJoinedNorContinued) {
    StartMarket();
    const demo::Shop& shop = Catalogue().ShopOf(demo::ShopKind::TmallMain);
    std::int64_t live = 0;
    {
        history::HistoryStore store(history::HistoryStore::FileIn(Data()));
        // A run begun and never ended, with two items set, as a live run would have left it so
        // far.
        live = store.BeginRun(shop.address, 100, "test");
        store.SetItems(live, {"1", "2"});
    }
    // The lock is held by this process until the end of the test, so every child sees the shop's
    // run as live.
    const auto lock = history::ShopRunLock::TryAcquire(Data(), shop.address);
    ASSERT_TRUE(lock);
    for (const std::vector<std::string>& extra : {std::vector<std::string>{"--resume"}, std::vector<std::string>{}}) {
        std::vector<std::string> args = {"--market", Market(), "--data-dir", Data().string(), "--quiet"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(shop.address);
        const CliResult r = Run(args);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("正在由另一个程序分析"), std::string::npos) << r.err;
        // Neither the plain run nor --resume continues the live run.
        EXPECT_EQ(r.err.find("继续第"), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    history::HistoryStore store(history::HistoryStore::FileIn(Data()));
    const auto runs = store.Runs(shop.address);
    ASSERT_EQ(runs.size(), 1u);
    // The live run's record is unchanged: still unended, which the store reports as interrupted,
    // with its 2 items.
    EXPECT_EQ(runs[0].outcome, history::RunOutcome::Interrupted);
    EXPECT_EQ(runs[0].itemCount, 2);
}

// A run of two rows, recorded straight into the data folder's history.
std::int64_t RecordRun(const fs::path& data, const std::string& shop) {
    history::HistoryStore store(history::HistoryStore::FileIn(data));
    // Fixed start and end times, 100 seconds apart, and two rows with item ids 601 and 602 and a
    // sale price of "12.50".
    const std::int64_t run = store.BeginRun(shop, 1700000000, "test");
    std::vector<history::StoredRow> rows;
    for (int r = 1; r <= 2; ++r) {
        history::StoredRow row{r, {}};
        row.cells[kSeq] = std::to_string(r);
        row.cells[kItemId] = std::to_string(600 + r);
        row.cells[kSalePrice] = "12.50";
        rows.push_back(row);
    }
    store.AppendRows(run, rows);
    store.EndRun(run, history::RunOutcome::Finished, "", 1700000100);
    return run;
}

// history prints UTF-8: a shop address of Chinese characters as UTF-8 (it is kept as GBK), and a start time no
// calendar can show as its seconds.
TEST_F(CliTest, HistoryPrintsUtf8AndTheSecondsOfAStartTimeOutOfRange) {
    // The history keeps the address as GBK, so it is converted before being recorded.
    const std::string shop = Utf8ToGbk("http://店铺.taobao.com");
    RecordRun(Data(), shop);
    {
        history::HistoryStore store(history::HistoryStore::FileIn(Data()));
        // A second run of the shop with a start time too large for any calendar, left unended.
        store.BeginRun(shop, 8000000000000000000LL, "test");
    }
    const CliResult list = Run({"history", "--data-dir", Data().string()});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    const auto lines = SplitAt(list.out, '\n');
    ASSERT_EQ(lines.size(), 3u) << list.out;
    const auto later = SplitAt(lines[0], '\t');
    const auto first = SplitAt(lines[1], '\t');
    ASSERT_EQ(later.size(), 5u);
    ASSERT_EQ(first.size(), 5u);
    EXPECT_EQ(first[4], "http://店铺.taobao.com");
    EXPECT_EQ(later[4], "http://店铺.taobao.com");
    // Runs are listed newest first; the out-of-range start is printed as its plain number of
    // seconds.
    EXPECT_EQ(later[1], "8000000000000000000");
    EXPECT_TRUE(std::regex_match(first[1], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << first[1];
}

// The common options may stand before a command as with git ("vantrel-cli --data-dir D history"), in both forms, and
// after it as before; anything else before a command is the shop run's business and refused there.
TEST_F(CliTest, CommonOptionsStandBeforeOrAfterTheCommand) {
    const std::string shop = "http://asyn-shop.taobao.com";
    RecordRun(Data(), shop);
    RecordRun(Data(), shop);
    const std::string data = Data().string();
    const std::string market = "http://127.0.0.1:9";  // taken and checked; the commands connect to nothing
    const fs::path csv = dir_ / "run.csv";
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string inOutput;  // on stdout when the command succeeds, on stderr when it fails
    };
    // Common options before the command, after it, in both spellings and in any order; what stands
    // before a command and is wrong gets the shop run's usage line and exits with 2.
    const std::vector<Case> cases = {
        {{"--data-dir", data, "history"}, 0, "\tfinished\t2\t" + shop + "\n"},
        {{"--data-dir=" + data, "history", shop}, 0, "\tfinished\t2\t" + shop + "\n"},
        {{"--market", market, "--data-dir", data, "history", shop}, 0, "\tfinished\t2\t" + shop + "\n"},
        {{"history", shop, "--market=" + market, "--data-dir", data}, 0, "\tfinished\t2\t" + shop + "\n"},
        {{"--data-dir", data, "diff", shop, "1", "2"}, 0, ""},
        {{"diff", "--data-dir=" + data, shop}, 0, ""},
        {{"--market=" + market, "--data-dir", data, "export-run", "2", "--csv", csv.string()}, 0, ""},
        {{"--data-dir", data, "insights", "--format", "json", "--run", "1"}, 0, "\"run\""},
        {{"--data-dir=" + data, "--market", market, "insights", shop}, 0, "（运行 2"},
        // What is wrong before the command is said with a usage line, as for the shop run.
        {{"--frobnicate", "--data-dir", data, "history"}, 2, "usage: vantrel-cli [OPTIONS] SHOP_ADDRESS"},
        {{"--data-dir=", "history"}, 2, "option --data-dir needs a value"},
        {{"--data-dir", data, "--quiet", "history"}, 2, "请输入淘宝店或天猫店首页网址"},
        {{"--market", "ftp://x", "--data-dir", data, "history"}, 2, "option --market needs an http://"},
        {{"--market", "--data-dir", data, "history"}, 2, "needs a value"},
        {{"--data-dir", data, "export-run", "1", "--csv"}, 2, "usage: vantrel-cli export-run"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) {
            line += a + " ";
        }
        const CliResult r = Run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << line << "\n" << r.err;
        EXPECT_NE((c.exitCode == 0 ? r.out : r.err).find(c.inOutput), std::string::npos) << line << "\n"
                                                                                         << r.out << r.err;
    }
    // The export-run case wrote the CSV file named by --csv.
    EXPECT_TRUE(fs::exists(csv));
    const CliResult diff = Run({"--data-dir", data, "diff", shop, "1", "2"});
    // The two recorded runs are identical, so diff reports no change.
    EXPECT_NE(diff.err.find("比较第 1 次与第 2 次分析：0 处变化"), std::string::npos) << diff.err;
}

// A common option's value is never taken for a command, nor a shop address: the shop run is the run as before.
TEST_F(CliTest, AValueOrAnAddressBeforeNoCommandIsTheShopRun) {
    StartMarket();
    const demo::Shop& shop = Catalogue().ShopOf(demo::ShopKind::TaobaoAsync);
    const fs::path cwd = fs::current_path();
    fs::create_directories(dir_ / "history");
    // The child inherits the working folder, so the relative "history" given as --data-dir names
    // dir_/history; the working folder is restored before any assertion.
    fs::current_path(dir_);  // the child's data folder "history" is dir_/history
    const CliResult r = Run({"--market", Market(), "--data-dir", "history", "--quiet", shop.address});
    fs::current_path(cwd);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ParseTable(r.out).RowCount(), static_cast<int>(Catalogue().ItemsOf(shop).size()));
    // The shop run really used the folder named "history" for its history.
    EXPECT_TRUE(fs::exists(dir_ / "history" / "history.sqlite3"));
}

// The HTML report of a run recorded without --html is named after the shop as the run's own --html names it.
TEST_F(CliTest, ExportedHtmlOfARunWithoutOneIsNamedAfterTheShop) {
    StartMarket();
    const demo::Shop& shop = Catalogue().ShopOf(demo::ShopKind::TaobaoAsync);
    // Takes the path that follows the report marker on stderr, up to the line's end; an empty path
    // when the marker is absent.
    const auto reportFile = [](const std::string& err) {
        const std::string mark = "网页报表：";
        const std::size_t at = err.find(mark);
        return at == std::string::npos ? fs::path()
                                       : fs::path(err.substr(at + mark.size(), err.find('\n', at) - at - mark.size()));
    };
    const fs::path own = dir_ / "own";
    fs::create_directories(own);
    const CliResult withHtml =
        Run({"--market", Market(), "--data-dir", own.string(), "--quiet", "--html", shop.address});
    ASSERT_EQ(withHtml.exitCode, 0) << withHtml.err;
    const fs::path ownReport = reportFile(withHtml.err);
    ASSERT_FALSE(ownReport.empty()) << withHtml.err;
    // The run's own report name must differ from the fallback name for an empty title, so the
    // shop's home page really named it.
    ASSERT_NE(ownReport.filename(), ReportFilePath(own, ReportTitleFor("", shop.address)).filename())
        << "the shop's home page names the shop";

    const CliResult run = Run({"--market", Market(), "--data-dir", Data().string(), "--quiet", shop.address});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const CliResult exported = Run({"export-run", "--data-dir", Data().string(), "1", "--html"});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    const fs::path report = reportFile(exported.err);
    EXPECT_EQ(report.filename(), ownReport.filename()) << exported.err;
    // The exported report goes into the data folder the run was recorded in.
    EXPECT_EQ(report.parent_path(), Data());
    EXPECT_TRUE(fs::exists(report));
}

// The reading commands only read: on a read-only mount of the data folder (made in a mount namespace of the
// command's own; skipped where none can be made) they show the runs. A WAL file's reader needs a shared memory
// file, which cannot be made there: the file is read as it is.
TEST_F(CliTest, ReadingCommandsWorkInAReadOnlyFolder) {
    const std::string shop = "http://shop1.taobao.com";
    RecordRun(Data(), shop);
    // The test's folders have no quotes nor spaces in their names.
    const std::string mount = "unshare -m sh -c 'mount --bind -o ro " + Data().string() + " " + Data().string();
    // Skipped when the CLI does not even run, when the mount cannot be made, or when a file can
    // still be created in the folder.
    if (Run({"--version"}).exitCode != 0 ||
        std::system((mount + " && ! touch " + Data().string() + "/probe 2>/dev/null'").c_str()) != 0) {
        GTEST_SKIP() << "no read-only mount can be made here";
    }
    const std::vector<std::vector<std::string>> commands = {
        {"history", "--data-dir", Data().string()},
        {"export-run", "--data-dir", Data().string(), "1", "--csv", (dir_ / "r.csv").string()},
        {"insights", "--data-dir", Data().string(), "--run", "1"},
    };
    for (const auto& command : commands) {
        // exec "$@" runs the CLI inside the namespace with the arguments listed after "sh", each
        // wrapped in single quotes.
        std::string line = mount + " && exec \"$@\"' sh " + std::string(VANTREL_CLI_PATH);
        for (const auto& arg : command) {
            line += " '" + arg + "'";
        }
        line += " >'" + (dir_ / "ro.out").string() + "' 2>'" + (dir_ / "ro.err").string() + "'";
        const int status = std::system(line.c_str());
        const std::string err = ReadWholeFile(dir_ / "ro.err").value_or("");
        // std::system returns a wait status, read with the same macros as waitpid.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command[0] << "\n" << err;
        if (command[0] == "history") {
            // The first field of the history's first line is the run's id, 1.
            EXPECT_EQ(SplitAt(ReadWholeFile(dir_ / "ro.out").value_or(""), '\t')[0], "1");
        }
    }
    EXPECT_TRUE(fs::exists(dir_ / "r.csv"));
}

// A damaged file is named by the reading commands with what becomes of it; and --resume where the history cannot
// be written (a folder stands in the place of its shared memory file) gives the real reason first.
TEST_F(CliTest, ADamagedOrUnwritableHistoryIsNamedWithTheReason) {
    RecordRun(Data(), "http://shop1.taobao.com");
    const fs::path file = history::HistoryStore::FileIn(Data());
    // A folder stands where the shared memory file of the history would be created, so the history
    // cannot be opened for writing.
    fs::create_directory(file.string() + "-shm");
    StartMarket();
    const demo::Shop& demoShop = Catalogue().ShopOf(demo::ShopKind::TmallMain);
    const CliResult resumed =
        Run({"--market", Market(), "--data-dir", Data().string(), "--quiet", "--resume", demoShop.address});
    EXPECT_EQ(resumed.exitCode, 0) << resumed.err;
    const auto lines = SplitAt(resumed.err, '\n');
    EXPECT_NE(lines[0].find("店铺历史不可用"), std::string::npos) << resumed.err;
    EXPECT_NE(lines[0].find(file.string()), std::string::npos) << resumed.err;
    // The first and the last occurrence of the path are at the same place: it is named once.
    EXPECT_EQ(lines[0].find(file.string()), lines[0].rfind(file.string())) << "the path once: " << lines[0];
    // The real reason comes first, and the run does not go on to report that there is no
    // interrupted run.
    EXPECT_EQ(resumed.err.find("没有中断的分析"), std::string::npos) << resumed.err;

    // The folder is removed before the file is damaged, so the damage is the only thing wrong from
    // here on.
    fs::remove(file.string() + "-shm");
    std::int64_t page = 0;
    std::int64_t pageSize = 0;
    {
        history::Database db(file);
        // The runs' page: every reading command reads it (the list of runs needs no row).
        page = db.IntegerOf("SELECT rootpage FROM sqlite_master WHERE name = 'runs'");
        pageSize = db.IntegerOf("PRAGMA page_size");
    }
    std::string bytes = *ReadWholeFile(file);
    // Page numbers start at 1, so page p covers the pageSize bytes starting at (p - 1) × pageSize:
    // page 2 of 4096-byte pages is bytes 4096 to 8191. That page is overwritten with zero bytes.
    bytes.replace(static_cast<std::size_t>((page - 1) * pageSize), static_cast<std::size_t>(pageSize),
                  static_cast<std::size_t>(pageSize), '\0');
    ASSERT_TRUE(WriteFileAtomic(file, bytes));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"history", "--data-dir", Data().string()},
          std::vector<std::string>{"insights", "--data-dir", Data().string(), "--run", "1"}}) {
        const CliResult r = Run(args);
        EXPECT_EQ(r.exitCode, 1) << args[0] << "\n" << r.err;
        EXPECT_NE(r.err.find("已损坏"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(file.string()), std::string::npos) << r.err;
        // The message names the damaged file and ".bad-", what becomes of it.
        EXPECT_NE(r.err.find(".bad-"), std::string::npos) << r.err;
    }
}

// --insights FILE writes the figures of the very table the run printed: they are checked against the core's
// figures of the parsed stdout and against the catalogue.
TEST_F(CliTest, InsightsFileHoldsTheFiguresOfThePrintedTable) {
    StartMarket();
    const demo::Shop& shop = Catalogue().ShopOf(demo::ShopKind::TaobaoAsync);
    const fs::path file = dir_ / "insights.json";
    const CliResult r = RunShop(shop, {"--quiet", "--insights", file.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("洞察：" + file.string()), std::string::npos) << r.err;
    const ResultTable table = ParseTable(r.out);
    const auto items = Catalogue().ItemsOf(shop);
    ASSERT_EQ(table.RowCount(), static_cast<int>(items.size()));
    // The core's figures for the table printed on stdout, compared with the figures in the file.
    const insights::ShopFigures f = insights::ComputeFigures(table);
    const auto json = nlohmann::json::parse(ReadWholeFile(file).value_or("{}"));

    EXPECT_EQ(json["shop"], shop.address);
    // The figures of a run that was not read from the history carry no "run" entry.
    EXPECT_FALSE(json.contains("run"));
    EXPECT_EQ(json["items"], table.RowCount());
    int placed = 0;
    for (int d = 0; d < insights::kWeekdays; ++d) {
        for (int h = 0; h < insights::kHours; ++h) {
            EXPECT_EQ(json["delist_heatmap"]["counts"][d][h], f.delist.counts[d][h]) << d << " " << h;
            EXPECT_EQ(json["listed_heatmap"]["counts"][d][h], f.listed.counts[d][h]) << d << " " << h;
            placed += json["delist_heatmap"]["counts"][d][h].get<int>();
        }
    }
    // Each row lands in exactly one heatmap cell or is counted as without a time.
    EXPECT_EQ(placed + json["delist_heatmap"]["without_time"].get<int>(), table.RowCount());
    EXPECT_GT(json["listed_heatmap"]["placed"].get<int>(), 0);

    // The sale prices and 30-day deals the catalogue serves, item by item, where the run shows a number.
    std::vector<double> prices;
    std::int64_t deals = 0;
    int withoutDeals = 0;
    // Prices and deals are added up from the catalogue, not from the printed table; an unknown or
    // empty deals figure counts as without one.
    for (int row = 0; row < table.RowCount(); ++row) {
        const demo::ExpectedRow want = Catalogue().Expected(*items[static_cast<std::size_t>(row)]);
        if (want.known[kSalePrice] && !want.cells[kSalePrice].empty()) {
            prices.push_back(std::stod(want.cells[kSalePrice]));
        }
        if (want.known[kDeals30d] && !want.cells[kDeals30d].empty()) {
            deals += std::stoll(want.cells[kDeals30d]);
        } else {
            ++withoutDeals;
        }
    }
    ASSERT_FALSE(prices.empty());
    EXPECT_EQ(json["prices"]["priced"], prices.size());
    EXPECT_DOUBLE_EQ(json["prices"]["median"].get<double>(), *insights::Median(prices));
    EXPECT_DOUBLE_EQ(json["prices"]["lowest"].get<double>(), *std::min_element(prices.begin(), prices.end()));
    EXPECT_DOUBLE_EQ(json["prices"]["highest"].get<double>(), *std::max_element(prices.begin(), prices.end()));
    EXPECT_EQ(json["prices"]["below_lowest"], f.prices.belowLowest.size());
    int banded = 0;
    for (const auto& band : json["prices"]["bands"]) {
        banded += band["count"].get<int>();
    }
    // The price bands together hold every priced item, each once.
    EXPECT_EQ(banded, prices.size());
    EXPECT_EQ(json["sales"]["total_deals"], deals);
    EXPECT_EQ(json["sales"]["without_figure"], withoutDeals);
    EXPECT_EQ(json["sales"]["top_count"], f.sales.topCount);
    ASSERT_FALSE(json["sales"]["top_items"].empty());
    EXPECT_EQ(json["sales"]["top_items"][0]["item_id"], table.Cell(f.sales.ranking.front().row, kItemId));
    // A single run has nothing to compare with, so its trends are empty.
    EXPECT_TRUE(json["trends"].empty());

    const fs::path missing = dir_ / "no-such-folder" / "insights.json";
    const CliResult bad =
        RunShop(Catalogue().ShopOf(demo::ShopKind::TmallMain), {"--quiet", "--insights", missing.string()});
    EXPECT_EQ(bad.exitCode, 1) << bad.err;
    EXPECT_NE(bad.err.find("无法写入洞察文件：" + missing.string()), std::string::npos) << bad.err;
}

// The insights command over the shop history: two days of the demo shop, the figures of either run as the shop run's
// --insights file gave them, and the trends with the items that came and went.
TEST_F(CliTest, InsightsCommandShowsARecordedRunWithItsTrends) {
    StartMarket();
    const demo::DayChanges& day2 = demo::kDay2AsynShop;
    const std::string shop(day2.address);
    std::vector<ResultTable> tables;
    for (const int day : {1, 2}) {
        ASSERT_TRUE(market_->SetDay(day));
        const CliResult r = Run({"--market", Market(), "--data-dir", Data().string(), "--quiet", "--insights",
                                 (dir_ / ("day" + std::to_string(day) + ".json")).string(), shop});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        tables.push_back(ParseTable(r.out));
    }
    // A failed command is recorded as a failure and parsed as "{}", so the checks below fail on
    // their values instead of ending in a parse exception.
    const auto load = [](const CliResult& r) {
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return nlohmann::json::parse(r.exitCode == 0 ? r.out : "{}");
    };
    const auto latest = load(Run({"insights", "--data-dir", Data().string(), "--format", "json", shop}));
    const auto first = load(Run({"insights", "--data-dir", Data().string(), "--format=json", "--run", "1"}));
    EXPECT_EQ(latest["run"]["id"], 2);
    EXPECT_EQ(first["run"]["id"], 1);
    // The figures are those the shop run wrote for its own table, and both commands show the same trends.
    for (const auto& [json, day] : {std::pair{first, 1}, std::pair{latest, 2}}) {
        auto file = nlohmann::json::parse(ReadWholeFile(dir_ / ("day" + std::to_string(day) + ".json")).value_or("{}"));
        for (const char* key : {"items", "delist_heatmap", "listed_heatmap", "prices", "sales"}) {
            EXPECT_EQ(json[key], file[key]) << key << " of day " << day;
        }
    }
    // The trends cover every run of the shop, whichever run is shown.
    EXPECT_EQ(first["trends"], latest["trends"]);
    const auto& trends = latest["trends"];
    ASSERT_EQ(trends.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const insights::ShopFigures f = insights::ComputeFigures(tables[i]);
        EXPECT_EQ(trends[i]["run"], i + 1);
        EXPECT_EQ(trends[i]["items"], tables[i].RowCount());
        EXPECT_DOUBLE_EQ(trends[i]["median_sale_price"].get<double>(), *f.prices.median);
        EXPECT_EQ(trends[i]["total_deals"], f.sales.totalDeals);
    }
    // The first run has no earlier run to compare with, so its new_items is null.
    EXPECT_TRUE(trends[0]["new_items"].is_null());
    EXPECT_EQ(trends[1]["new_items"], day2.added.size());
    EXPECT_EQ(trends[1]["removed_items"], day2.removed.size());

    // Text: two 7 × 24 grids under the hours, and the trends.
    const CliResult text = Run({"insights", "--data-dir", Data().string(), shop});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    // Four spaces and then the hours 00 to 23, each after a space; the text output holds this
    // heading once per grid.
    std::string hours = "    ";
    for (int h = 0; h < 24; ++h) {
        hours += (h < 10 ? " 0" : " ") + std::to_string(h);
    }
    const auto lines = SplitAt(text.out, '\n');
    EXPECT_EQ(std::count(lines.begin(), lines.end(), hours), 2) << text.out;
    // Each of the two grids has one row starting with the weekday name looked for.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("周日"); }), 2);
    EXPECT_NE(text.out.find("趋势（2 次运行）"), std::string::npos) << text.out;
    // The text output carries no control byte except line ends.
    EXPECT_EQ(ControlBytes(text.out, "\n"), "");

    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    } failures[] = {
        {{"--run", "99"}, 1, "没有这次分析：99"},
        {{"http://mall-shop.tmall.com"}, 1, "该店铺没有完成的分析：http://mall-shop.tmall.com"},
        {{"http://example.com"}, 2, "请输入淘宝店或天猫店首页网址！"},
        {{}, 2, "--run RUN or SHOP_ADDRESS is required"},
        {{"--run", "1", shop}, 2, "excludes"},
        {{"--format", "xml", shop}, 2, "xml"},
    };
    for (const auto& f : failures) {
        std::vector<std::string> args = {"insights", "--data-dir", Data().string()};
        args.insert(args.end(), f.args.begin(), f.args.end());
        const CliResult r = Run(args);
        EXPECT_EQ(r.exitCode, f.exitCode) << f.message;
        EXPECT_NE(r.err.find(f.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // The test's own folder has no history file.
    const CliResult noHistory = Run({"insights", "--data-dir", dir_.string(), shop});
    EXPECT_EQ(noHistory.exitCode, 1);
    EXPECT_NE(noHistory.err.find("没有店铺历史"), std::string::npos) << noHistory.err;
}

}  // namespace vantrel
