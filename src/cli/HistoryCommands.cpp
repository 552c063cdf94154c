/*
 * Runs the shop-history commands and wraps the shop run with history recording. RunHistoryCommand
 * reads the command word in argv[1], parses that command's options with CLI11 and turns the typed
 * UTF-8 shop address into its GBK key. It then applies the common options and opens the store
 * read-only through ReadHistoryOfCommand. It dispatches to HistoryList, Diff or ExportRun, while
 * history prune parses alone and opens the store for writing. RunShopWithHistory takes the shop's
 * run lock, optionally finds the interrupted run to continue, and installs a RecordingRunHost
 * through options.wrapHost. StopOnInterrupt, OnStopSignal and InterruptedExit share g_stop and
 * g_stopSignal: the first signal asks the run to stop, a second ends the process.
 */
#include "cli/HistoryCommands.h"

#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "cli/HistoryReading.h"
#include "cli/TableOutput.h"
#include "core/crawl/RunTexts.h"
#include "core/crawl/ShopAddress.h"
#include "core/export/Reports.h"
#include "core/history/HistoryStore.h"
#include "core/history/RecordingRunHost.h"
#include "core/history/RunCompare.h"
#include "core/history/Sqlite.h"
#include "core/platform/DataFolder.h"
#include "core/platform/FileIO.h"
#include "core/run/StartUp.h"
#include "core/text/Encoding.h"

namespace vantrel::cli {

// RunHistoryCommand uses the first line of this text as the CLI::App description and the whole
// text as its footer, so the first line must stay a one-line summary.
const std::string_view kHistoryHelp =
    "Shop history (every run is kept in history.sqlite3 in the data folder unless --no-history is given):\n"
    "  vantrel-cli history [--data-dir DIR] [SHOP_ADDRESS]\n"
    "      the runs, newest first, one per line: id, start time, outcome (finished, failed or interrupted),\n"
    "      rows, shop address (tab-separated)\n"
    "  vantrel-cli diff [--data-dir DIR] SHOP_ADDRESS [RUN_A RUN_B]\n"
    "      the changes from RUN_A to RUN_B (default: the shop's two latest finished runs), one per line:\n"
    "      change (new, removed, changed), item id, field (title, sale_price, favourites, deals_30d, reviews),\n"
    "      before, after, difference, difference in % (tab-separated; empty where it does not apply)\n"
    "  vantrel-cli export-run [--data-dir DIR] RUN [--csv FILE] [--html]\n"
    "      a recorded run's CSV export (the same bytes as the run's own) and HTML report\n"
    "  vantrel-cli history prune [--data-dir DIR] (SHOP_ADDRESS | --all) --keep-days N\n"
    "      deletes the runs that started more than N days ago (a run still being recorded is kept)\n"
    "  --resume continues the shop's interrupted run; Ctrl-C stops a run after the request under way (exit 130).\n"
    "  --market URL and --data-dir DIR stand before a command or after it (vantrel-cli --data-dir DIR history).";

namespace {

using history::HistoryStore;
using Say = std::function<void(std::string_view)>;

// A time that cannot be shown comes back as its plain number of seconds (see LocalTimeText).
std::string LocalTime(std::int64_t unix) {
    return LocalTimeText(unix, "%Y-%m-%d %H:%M:%S");
}

void Print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

// A shop address typed on the command line as runs record it; nothing when it names no shop.
std::optional<std::string> ShopOf(std::string_view typedUtf8) {
    // The typed text is UTF-8 but ShopKeyOf and the recorded runs use GBK, so the text is
    // converted before the key is looked up.
    return ShopKeyOf(Utf8ToGbk(typedUtf8));
}

// decimals chooses two places or none, e.g. 19.9 prints "19.90" with decimals and "20" without.
std::string Number(double value, bool decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, decimals ? "%.2f" : "%.0f", value);
    return buffer;
}

// One line of the diff: change, item id, field, before, after, difference, difference in %.
std::string DiffLine(const history::Change& c) {
    // Only the sale price difference keeps decimals; the other fields are counts.
    const bool price = c.field == history::ChangedField::SalePrice;
    // Item ids and values are stored in GBK; each cell is converted to UTF-8 and passed through
    // TerminalText before it reaches the terminal.
    const auto cell = [](const std::string& gbk) { return TerminalText(GbkToUtf8(gbk)); };
    std::string line = std::string(history::ChangeKindName(c.kind)) + '\t' + cell(c.itemId) + '\t' +
                       std::string(history::FieldName(c.field)) + '\t' + cell(c.before) + '\t' + cell(c.after) + '\t';
    // A missing delta or percent still leaves its tab, so every line has the same seven columns.
    if (c.delta) {
        line += Number(*c.delta, price);  // a count has no decimals
    }
    line += '\t';
    if (c.percent) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.1f", *c.percent);
        line += buffer;
    }
    return line + '\n';
}

int HistoryList(HistoryStore& store, const std::optional<std::string>& shop, const Say& say) {
    // Without a shop address, the runs of every shop are listed.
    const auto runs = shop ? store.Runs(*shop) : store.Runs();
    // An empty history is exit status 1, the "nothing to show" status.
    if (runs.empty()) {
        say("没有记录的分析");
        return 1;
    }
    std::string out;
    for (const auto& run : runs) {
        out += std::to_string(run.id) + '\t' + LocalTime(run.startedAt) + '\t' +
               std::string(history::OutcomeName(run.outcome)) + '\t' + std::to_string(run.rowCount) + '\t' +
               TerminalText(GbkToUtf8(run.shopAddress)) + '\n';
    }
    Print(out);
    return 0;
}

int Diff(HistoryStore& store, const std::string& shop, const std::vector<std::int64_t>& pair, const Say& say) {
    std::int64_t a = 0;
    std::int64_t b = 0;
    // The default pair takes the first two finished runs in the order Runs gives them, skipping
    // failed and interrupted ones: with runs 9 (failed), 8 and 7 (finished), RUN_A is 7 and RUN_B
    // is 8.
    if (pair.empty()) {
        std::vector<std::int64_t> finished;
        for (const auto& run : store.Runs(shop)) {
            if (run.outcome == history::RunOutcome::Finished && finished.size() < 2) {
                finished.push_back(run.id);
            }
        }
        if (finished.size() < 2) {
            say("该店铺完成的分析不足两次，无法比较：" + GbkToUtf8(shop));
            return 1;
        }
        a = finished[1];
        b = finished[0];
    } else {
        a = pair[0];
        b = pair[1];
        // Each given id must exist and belong to the named shop, so a run of another shop is
        // refused rather than compared.
        for (const std::int64_t id : pair) {
            const auto run = store.Run(id);
            if (!run || run->shopAddress != shop) {
                say("该店铺没有这次分析：" + std::to_string(id));
                return 1;
            }
        }
    }
    // RUN_A's table goes first, so "new" and "removed" read as changes from RUN_A to RUN_B.
    const auto changes = history::CompareRuns(store.Table(a), store.Table(b));
    std::string out;
    for (const auto& c : changes) {
        out += DiffLine(c);
    }
    Print(out);
    // The summary goes through say, which writes to stderr, while the change lines go to stdout,
    // so redirected output holds only the changes.
    say("比较第 " + std::to_string(a) + " 次与第 " + std::to_string(b) + " 次分析：" + std::to_string(changes.size()) +
        " 处变化");
    return 0;
}

int ExportRun(HistoryStore& store, std::int64_t id, const std::optional<std::filesystem::path>& csv, bool html,
              const std::filesystem::path& folder, const Say& say) {
    const auto run = store.Run(id);
    if (!run) {
        say("没有这次分析：" + std::to_string(id));
        return 1;
    }
    const ResultTable table = store.Table(id);
    // A run without rows is not an error: status 0 and no file is written.
    if (table.RowCount() < 1) {
        say("暂无数据可导出！");
        return 0;
    }
    // The column layout is derived from the run's recorded shop address.
    const ExportLayout layout = ExportLayoutFor(run->shopAddress);
    // A failed CSV write does not prevent the HTML report; either failure alone makes the status
    // 1.
    bool written = true;
    if (csv) {
        if (WriteFileAtomic(*csv, BuildCsv(table, layout))) {
            say("CSV：" + csv->string());
        } else {
            say("无法写入CSV文件：" + csv->string());
            written = false;
        }
    }
    if (html) {
        std::string title = store.ShopTitle(run->shopAddress);
        // When no title was remembered for the shop, a title is built from the address alone.
        if (title.empty()) {
            title = ReportTitleFor("", run->shopAddress);
        }
        const std::filesystem::path file = ReportFilePath(folder, title);
        // The report is written owner-only; the CSV above uses WriteFileAtomic's default access.
        if (WriteFileAtomic(file, BuildHtmlReport(table, layout, title), FileAccess::OwnerOnly)) {
            say("网页报表：" + file.string());
        } else {
            say("无法写入网页报表：" + file.string());
            written = false;
        }
    }
    return written ? 0 : 1;
}

// Points at the run's stop flag once StopOnInterrupt is called; the handler only stores into it,
// so the flag must outlive the run.
std::atomic<bool>* g_stop = nullptr;
volatile std::sig_atomic_t g_stopSignal = 0;  // the first SIGINT or SIGTERM

extern "C" void OnStopSignal(int signal) {
    if (g_stopSignal != 0) {
        // The second signal ends the program at once, by that signal, without leaving temporary files behind
        // (the signal stays blocked until this handler returns, then its default action ends the process).
        RemoveTemporaryFiles();
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        return;
    }
    // The signal is recorded before the flag is set, so it is known by the time the run sees the
    // flag and stops.
    g_stopSignal = signal;
    if (g_stop != nullptr) {
        g_stop->store(true);
    }
}

// history prune: argv[0] is "prune".
int Prune(int argc, char** argv, const Say& say) {
    // Prune gets argv starting at "prune", which CLI11's parse skips as the program name.
    const std::string name = "vantrel-cli history prune";
    CLI::App app("Deletes a shop's (or every shop's) runs older than some days.", name);
    CommonArguments commonArguments;
    AddCommonArguments(app, commonArguments);
    std::string shopText;
    bool all = false;
    int keepDays = 0;
    auto* shopOption = app.add_option("SHOP_ADDRESS", shopText, "the shop whose runs are pruned");
    // --all and SHOP_ADDRESS exclude each other; giving neither is caught after parsing.
    app.add_flag("--all", all, "prune every shop's runs")->excludes(shopOption);
    app.add_option("--keep-days", keepDays, "keep the runs of the last N days")
        ->type_name("N")
        ->required()
        ->check(CLI::Range(0, 36500));
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        // For --help, app.exit prints the help and returns its status.
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        say(name + ": " + e.what());
        return 2;
    }
    std::optional<std::string> shop;
    if (!all) {
        // An empty address leaves shop unset so the message asks for an address or --all; a typed
        // address naming no shop gets the bad-address text. Both are status 2.
        shop = shopText.empty() ? std::nullopt : ShopOf(shopText);
        if (!shop) {
            say(shopText.empty() ? name + ": SHOP_ADDRESS or --all is required" : GbkToUtf8(texts::BadAddress()));
            return 2;
        }
    }
    CommonOptions common;
    common.market = commonArguments.market;
    common.dataDir = commonArguments.dataDir;
    // A bad --market or --data-dir is a command-line error (2), while a data folder that cannot be
    // prepared is status 1.
    if (std::string error; !ApplyCommonOptions(common, ProgramFolder(), error)) {
        say(name + ": " + error);
        return 2;
    }
    if (const std::string problem = PrepareDataFolder(common); !problem.empty()) {
        say(name + ": " + problem);
        return 1;
    }
    const std::filesystem::path file = HistoryStore::FileIn(DataFolder());
    // A missing history file is reported instead of being created by opening the store.
    if (!std::filesystem::exists(file)) {
        say("没有店铺历史：" + file.string());
        return 1;
    }
    try {
        HistoryStore history(file);  // pruning writes: the reading commands' read-only opening would not do
        // No shop prunes the runs of every shop; the current time is what --keep-days counts back
        // from.
        const int pruned = history.Prune(shop ? std::optional<std::string_view>(*shop) : std::nullopt, keepDays,
                                         static_cast<std::int64_t>(std::time(nullptr)));
        Print("已删除 " + std::to_string(pruned) + " 次分析\n");
        return 0;
    } catch (const std::exception& e) {
        say("无法整理店铺历史：" + file.string() + "：" + std::string(e.what()));
        return 1;
    }
}

}  // namespace

// Anything that is not a history command gives nothing, so the caller goes on to other commands.
// "history prune" is checked first because it has its own options.
std::optional<int> RunHistoryCommand(int argc, char** argv, const Say& say) {
    if (argc < 2) {
        return std::nullopt;
    }
    const std::string_view command = argv[1];
    if (command == "history" && argc > 2 && std::string_view(argv[2]) == "prune") {
        return Prune(argc - 2, argv + 2, say);
    }
    if (command != "history" && command != "diff" && command != "export-run") {
        return std::nullopt;
    }
    const std::string name = "vantrel-cli " + std::string(command);
    // The help description is the first line of kHistoryHelp.
    CLI::App app(std::string(kHistoryHelp.substr(0, kHistoryHelp.find('\n'))), name);
    auto formatter = std::make_shared<CLI::Formatter>();
    formatter->label("Usage", "usage");
    app.formatter(formatter);
    CommonArguments commonArguments;
    AddCommonArguments(app, commonArguments);
    std::string shopText;
    std::vector<std::int64_t> runs;
    std::int64_t runId = 0;
    std::optional<std::filesystem::path> csv;
    bool html = false;
    if (command == "history") {
        app.add_option("SHOP_ADDRESS", shopText, "only this shop's runs");
    } else if (command == "diff") {
        app.add_option("SHOP_ADDRESS", shopText, "the shop")->required();
        app.add_option("RUNS", runs, "RUN_A RUN_B: the two runs to compare (ids from the history command)")
            ->check(RunIdText())
            ->expected(2);
    } else {
        app.add_option("RUN", runId, "the run's id (from the history command)")->required()->check(RunIdText());
        app.add_option("--csv", csv, "write the run's CSV export (GBK) to FILE")
            ->type_name("FILE")
            ->check(ValueNotOption());
        app.add_flag("--html", html, "write the run's HTML report (GBK) into the data folder");
    }
    app.footer(std::string(kHistoryHelp));
    try {
        // The command word becomes the program name that parse skips, so only the options after it
        // are parsed.
        app.parse(argc - 1, argv + 1);
    } catch (const CLI::Success& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        say(name + ": " + e.what());
        // After the error message, the short usage line goes to stderr.
        std::string usage = formatter->make_usage(&app, name) + "Run with --help for more information.\n";
        std::fwrite(usage.data(), 1, usage.size(), stderr);
        return 2;
    }
    // export-run needs at least one output, a rule the option declarations above do not state.
    if (command == "export-run" && !csv && !html) {
        say(name + ": --csv FILE or --html is required");
        return 2;
    }
    std::optional<std::string> shop;
    // For history an empty address lists every shop; diff requires its address, so shop is always
    // set when Diff is called.
    if (!shopText.empty()) {
        shop = ShopOf(shopText);
        if (!shop) {
            say(GbkToUtf8(texts::BadAddress()));
            return 2;
        }
    }
    CommonOptions common;
    common.market = commonArguments.market;
    common.dataDir = commonArguments.dataDir;
    if (std::string error; !ApplyCommonOptions(common, ProgramFolder(), error)) {
        say(name + ": " + error);
        return 2;
    }
    // Read after ApplyCommonOptions has taken --data-dir into account; it names the report folder
    // and the file in failure messages.
    const std::filesystem::path folder = DataFolder();
    const auto store = ReadHistoryOfCommand(common, name, say);
    if (!store) {
        return 1;
    }
    // Exceptions thrown while reading the store become one message through HistoryReadFailure and
    // status 1.
    try {
        if (command == "history") {
            return HistoryList(*store, shop, say);
        }
        if (command == "diff") {
            return Diff(*store, *shop, runs, say);
        }
        return ExportRun(*store, runId, csv, html, folder, say);
    } catch (const std::exception& e) {
        say(HistoryReadFailure(HistoryStore::FileIn(folder), e));
        return 1;
    }
}

void AddHistoryFlags(CLI::App& app, HistoryFlags& flags) {
    app.add_flag("--resume", flags.resume, "continue the shop's interrupted run, keeping its item list and rows");
    app.add_flag("--no-history", flags.noHistory, "do not record the run in the shop history");
}

std::optional<HeadlessRunResult> RunShopWithHistory(std::string_view typedAddress, const HistoryFlags& flags,
                                                    HeadlessRunOptions options, const HeadlessRunCallbacks& callbacks,
                                                    const Say& say) {
    // An address that gives no shop key runs without history, as with --no-history.
    const std::optional<std::string> key = ShopKeyOf(typedAddress);
    if (flags.noHistory || !key) {
        return RunShop(typedAddress, options, callbacks);
    }
    const std::string& shop = *key;
    const auto report = [say](const std::string& gbk) { say(GbkToUtf8(gbk)); };
    // refusal is read only when TryAcquire fails. Only Live (another process runs the shop) stops
    // the run; any other refusal lets it go on without a lock.
    history::ShopRunLock::Refusal refusal = history::ShopRunLock::Refusal::Unavailable;
    // Shared, because the lock is copied into RecordingOptions, captured by the wrapHost lambda
    // and handed to each RecordingRunHost.
    std::shared_ptr<history::ShopRunLock> lock;
    if (auto held = history::ShopRunLock::TryAcquire(options.dataFolder, shop, &refusal)) {
        lock = std::make_shared<history::ShopRunLock>(std::move(*held));
    } else if (refusal == history::ShopRunLock::Refusal::Live) {
        // Two runs of one shop would write into one history run (and --resume would take over the live one).
        report(history::ShopLiveText(shop));
        return std::nullopt;
    }
    std::optional<history::Continuation> continuation;
    if (flags.resume) {
        history::OpenedHistory opened = history::OpenHistory(options.dataFolder);
        if (!opened.message.empty()) {
            report(opened.message);  // the real reason first: a read-only folder, a bad file moved aside, ...
        }
        // A continuation needs both an open store and the lock; without the lock the run starts
        // anew.
        if (opened.store && lock) {
            try {
                continuation = history::LastInterruptedRun(*opened.store, shop, *lock);
            } catch (const std::exception& e) {
                report(history::HistoryProblemText(e.what()));
            }
        }
        // For example "继续第 12 次分析：已完成 40/100 个商品": the run id, the rows kept, and the item lines
        // of the continuation.
        if (continuation) {
            say("继续第 " + std::to_string(continuation->point.run) + " 次分析：已完成 " +
                std::to_string(continuation->point.keptRows) + "/" +
                std::to_string(continuation->remains.itemLines.size()) + " 个商品");
        } else if (opened.store) {
            // The note is only said when the history could be read; otherwise its message was
            // already reported.
            say("该店铺没有中断的分析，重新开始");
        }
    }
    history::RecordingOptions recording;
    recording.dataFolder = options.dataFolder;
    recording.shopAddress = shop;
    recording.onProblem = report;
    recording.lock = lock;
    if (continuation) {
        recording.resume = continuation->point;
    }
    // The lambda holds its own copy of recording, including the lock's shared_ptr, for as long as
    // the options keep it.
    options.wrapHost = [recording](RunHost& host) {
        return std::make_unique<history::RecordingRunHost>(host, recording);
    };
    if (continuation) {
        // A continued run is given the shop key and the remaining item lines instead of the typed
        // address.
        return ResumeShop(shop, std::move(continuation->remains), options, callbacks);
    }
    return RunShop(typedAddress, options, callbacks);
}

// False with --no-history, when the file is absent (the error_code form does not throw) or when it
// cannot be read. Otherwise only the shop's first listed run counts, and only when it is
// interrupted and has items.
bool InterruptedRunLeft(const HistoryFlags& flags, const std::filesystem::path& dataFolder, std::string_view shopKey) {
    const std::filesystem::path file = HistoryStore::FileIn(dataFolder);
    std::error_code error;
    if (flags.noHistory || !std::filesystem::exists(file, error)) {
        return false;
    }
    try {
        HistoryStore store(file, HistoryStore::Access::Read);
        const auto runs = store.Runs(shopKey);
        return !runs.empty() && runs.front().outcome == history::RunOutcome::Interrupted && runs.front().itemCount > 0;
    } catch (const std::exception&) {
        return false;  // the run has said what is wrong with the history already
    }
}

// The store is opened with its default access so the title can be written; any failure is ignored.
void RememberShopTitle(const HistoryFlags& flags, const std::filesystem::path& dataFolder, std::string_view shopAddress,
                       std::string_view title) {
    if (flags.noHistory) {
        return;
    }
    try {
        HistoryStore store(HistoryStore::FileIn(dataFolder));
        store.SetShopTitle(shopAddress, title);
    } catch (const std::exception&) {
        // The run has said what is wrong with the history already.
    }
}

// Must be called before the run starts, and stop must outlive every signal that may arrive.
void StopOnInterrupt(std::atomic<bool>& stop) {
    g_stop = &stop;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);  // one handler at a time, whichever signal came
    sigaddset(&action.sa_mask, SIGTERM);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// When stop was set without a signal, the status is that of SIGINT: 130.
int InterruptedExit() {
    return 128 + (g_stopSignal != 0 ? static_cast<int>(g_stopSignal) : SIGINT);
}

}  // namespace vantrel::cli
