// vantrel-cli: the whole shop run without a window.
//
// stdout: the finished table as UTF-8, the column titles first: tab-separated (one row per line), CSV or JSON
// (--format).
// stderr: progress (unless --quiet), security checks, the files written and the end-of-run text.
// Exit status: 0 when the run ended with "已完成任务！", 1 when it ended with a failure text, a file could not
// be written or the data folder cannot be used, 2 for bad arguments or an address that names no Taobao or Tmall
// shop, 128 + the signal when stopped by Ctrl-C (130) or SIGTERM (143).
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/HistoryCommands.h"
#include "cli/InsightsCommands.h"
#include "cli/TableOutput.h"
#include "cli/WatchCommands.h"
#include "core/crawl/ShopAddress.h"
#include "core/export/Reports.h"
#include "core/platform/CommonOptions.h"
#include "core/platform/Config.h"
#include "core/platform/DataFolder.h"
#include "core/platform/FileIO.h"
#include "core/run/HeadlessRun.h"
#include "core/run/StartUp.h"
#include "core/text/Encoding.h"
#include "core/web/WebRequest.h"
#include "core/workbook/Workbook.h"

namespace {

using namespace vantrel;
using cli::TerminalText;

constexpr std::string_view kProgram = "vantrel-cli";

// The arguments of the shop run (the command without a subcommand).
struct RunArguments {
    CommonOptions common;  // --market, --data-dir
    std::optional<std::filesystem::path> csv;
    std::optional<std::filesystem::path> xlsx;
    std::optional<std::filesystem::path> insights;
    bool html = false;
    bool quiet = false;
    cli::TableFormat format = cli::TableFormat::Tsv;
    std::string address;  // as typed (UTF-8)
};

// Writes UTF-8 text to stderr as one line.
void Say(std::string_view utf8) {
    std::string line = TerminalText(utf8);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void SayGbk(std::string_view gbk) {
    Say(GbkToUtf8(gbk));
}

void PrintTable(const ResultTable& table, cli::TableFormat format) {
    const std::string out = cli::FormatTable(table, format);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

// lastStatus: the status text shown last (so that the end-of-run text is not shown twice in a row).
HeadlessRunCallbacks MakeCallbacks(bool quiet, std::string& lastStatus) {
    HeadlessRunCallbacks cb;
    cb.securityCheck = [](const std::string& address) {
        Say("市场要求安全验证：" + GbkToUtf8(address) + "（命令行不等待验证，继续分析）");
    };
    cb.fileRefused = [](const std::string& message) { Say(message); };
    cb.captured = [](const std::string& address, bool good) {
        if (!good) {
            Say("页面需要在浏览器中登录或验证，未能取得列表：" + GbkToUtf8(address) + "（继续）");
        }
    };
    cb.cannotConnect = [](const std::string& address, const std::string& hostPort) {
        Say("无法连接到 " + GbkToUtf8(hostPort) + "，未能取得列表：" + GbkToUtf8(address) + "（继续）");
    };
    if (!quiet) {
        cb.status = [&lastStatus](const std::string& text) {
            SayGbk(text);
            lastStatus = text;
        };
        cb.progress = [](Stage stage, int n, int count, const std::string& detail) {
            switch (stage) {
                case Stage::Capture:
                    Say("[采集] " + GbkToUtf8(detail));
                    break;
                case Stage::Crawl:
                    Say("[抓取] 第 " + std::to_string(n) + "/" + std::to_string(count) + " 页 " + GbkToUtf8(detail));
                    break;
                case Stage::Analysis:
                    Say("[分析] 第 " + std::to_string(n) + "/" + std::to_string(count) + " 个商品 " +
                        GbkToUtf8(detail));
                    break;
            }
        };
    }
    return cb;
}

bool WriteCsv(const HeadlessRunResult& result, const std::filesystem::path& file) {
    if (result.table.RowCount() < 1) {
        Say("暂无数据可导出！");
        return true;
    }
    if (!WriteFileAtomic(file, BuildCsv(result.table, ExportLayoutFor(result.shopAddress)))) {
        Say("无法写入CSV文件：" + file.string());
        return false;
    }
    Say("CSV：" + file.string());
    return true;
}

// The shop's report title (GBK), from its home page: fetched at the first call, kept for the next.
using ReportTitleSource = std::function<const std::string&()>;

bool WriteXlsx(const HeadlessRunResult& result, const std::filesystem::path& file, const ReportTitleSource& title) {
    if (result.table.RowCount() < 1) {
        Say("暂无数据可导出！");
        return true;
    }
    const WorkbookError error = WriteWorkbook(file, result.table, ExportLayoutFor(result.shopAddress), title());
    if (error != WorkbookError::None) {
        Say("无法写入Excel工作簿：" + file.string() + "（" + WorkbookErrorText(error) + "）");
        return false;
    }
    Say("Excel：" + file.string());
    return true;
}

bool WriteHtml(const HeadlessRunResult& result, const std::filesystem::path& folder,
               const ReportTitleSource& reportTitle) {
    if (result.table.RowCount() < 1) {
        Say("暂无数据可保存");
        return true;
    }
    const std::string& title = reportTitle();
    const std::filesystem::path file = ReportFilePath(folder, title);
    if (!WriteFileAtomic(file, BuildHtmlReport(result.table, ExportLayoutFor(result.shopAddress), title),
                         FileAccess::OwnerOnly)) {
        Say("无法写入网页报表：" + file.string());
        return false;
    }
    Say("网页报表：" + file.string());
    return true;
}

// An option value must be there: not empty, and not the next option (CLI11 takes "--market --quiet" as the
// value "--quiet"). A file or folder whose name starts with "--" can be written "./--name".
std::string ValuePresent(const std::string& value) {
    return value.empty() || value.starts_with("--") ? "needs a value" : "";
}

// CLI11 reads "--csv=" as "--csv" followed by the next argument; such an argument is an option without a value.
std::optional<std::string> EmptyInlineValue(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            break;
        }
        if (arg.size() > 3 && arg.starts_with("--") && arg.ends_with('=') && arg.find('=') + 1 == arg.size()) {
            return "option " + std::string(arg.substr(0, arg.size() - 1)) + " needs a value";
        }
    }
    return std::nullopt;
}

// The command line of the shop run: its options and the one address. Later commands come in as subcommands of
// `app`, each with its own arguments and handler; a command line without one is the shop run (from then on the address
// is checked after parsing, when no subcommand was given, instead of being required()).
void AddRunArguments(CLI::App& app, RunArguments& args, std::string& market, std::string& dataDir,
                     std::string& format) {
    const CLI::Validator valuePresent(ValuePresent, "", "value present");
    app.add_option("--market", market,
                   "send every request to this server (http://HOST:PORT), keeping addresses and Host headers")
        ->type_name("URL")
        ->check(valuePresent);
    app.add_option("--data-dir", dataDir,
                   "folder of url.txt and of the HTML report (default: the program's folder when writable and not a "
                   "system folder, else ~/.local/share/vantrel)")
        ->type_name("DIR")
        ->check(valuePresent);
    app.add_option("--csv", args.csv, "write the CSV export (GBK) to FILE")->type_name("FILE")->check(valuePresent);
    app.add_option("--xlsx", args.xlsx, "write the Excel workbook (.xlsx) to FILE")
        ->type_name("FILE")
        ->check(valuePresent);
    app.add_option("--insights", args.insights, "write the shop's figures (vantrel-cli insights --format json) to FILE")
        ->type_name("FILE")
        ->check(valuePresent);
    app.add_flag("--html", args.html, "write the HTML report (GBK) into the data folder");
    app.add_flag("--quiet", args.quiet, "no progress on stderr");
    app.add_option("--format", format, "the table on stdout: tsv (default), csv or json")
        ->type_name("FORMAT")
        ->check(CLI::IsMember(std::vector<std::string>(cli::kTableFormatNames.begin(), cli::kTableFormatNames.end())));
    app.add_option("SHOP_ADDRESS", args.address, "the shop's home page address, e.g. http://mall-shop.tmall.com")
        ->required();
}

// The commands; no shop address is one of these words (an address names a host).
constexpr std::string_view kCommands[] = {"history", "diff", "export-run", "insights", "watch"};

// The options every command takes as the run does: before the command too ("vantrel-cli --data-dir D history"),
// as people type with git. A value must follow, as ParseCommonOptions reads them ("--data-dir=" is left for the
// run's checks to refuse).
int CommonOptionLength(const std::vector<char*>& args, std::size_t i) {
    const std::string_view arg = args[i];
    for (const std::string_view name : {"--market", "--data-dir"}) {
        if (arg == name) {
            return i + 1 < args.size() ? 2 : 0;
        }
        if (arg.size() > name.size() + 1 && arg.starts_with(name) && arg[name.size()] == '=') {
            return 1;
        }
    }
    return 0;
}

// "vantrel-cli --data-dir D history SHOP" as "vantrel-cli history SHOP --data-dir D": the common options before a
// command go to the end of its arguments (before a "--"), so that the word after the command stays where the
// command reads it. Without a command right after the leading common options the arguments stay as typed.
std::vector<char*> CommandFirst(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    std::size_t i = 1;
    while (i < args.size()) {
        const int length = CommonOptionLength(args, i);
        if (length == 0) {
            break;
        }
        i += static_cast<std::size_t>(length);
    }
    if (i == 1 || i >= args.size() ||
        std::find(std::begin(kCommands), std::end(kCommands), std::string_view(args[i])) == std::end(kCommands)) {
        return args;
    }
    const auto common = args.begin() + 1;
    const auto command = args.begin() + static_cast<std::ptrdiff_t>(i);
    const auto dashes = std::find_if(command, args.end(), [](const char* a) { return std::string_view(a) == "--"; });
    std::rotate(common, command, dashes);  // the command and its arguments first, then the common options
    return args;
}

constexpr std::string_view kFooter =
    "stdout: the table as UTF-8 (tsv: tab-separated; csv: RFC 4180; json: an array of objects), the column titles\n"
    "first. stderr: progress, the files written and the end-of-run text.\n"
    "Exit status: 0 when the run ended with \"已完成任务！\", 1 when it ended with a failure text or a file could\n"
    "not be written or the data folder cannot be used, 2 for bad arguments or an address that names no Taobao\n"
    "or Tmall shop, 130 when stopped with Ctrl-C and 143 with SIGTERM (the run is kept as interrupted; --resume\n"
    "continues it).\n\n";

// Says what is wrong with the command line, with the usage line; the exit status of a bad command line.
int CommandLineError(const CLI::Formatter& formatter, const CLI::App& app, const std::string& message) {
    Say(std::string(kProgram) + ": " + message);
    std::string usage = formatter.make_usage(&app, std::string(kProgram));
    usage += "Run with --help for more information.\n";
    std::fwrite(usage.data(), 1, usage.size(), stderr);
    return 2;
}

int Run(int argc, char** argv) {
    CLI::App app("vantrel-cli: the whole shop run without a window.", std::string(kProgram));
    auto formatter = std::make_shared<CLI::Formatter>();
    formatter->label("Usage", "usage");
    app.formatter(formatter);
    app.set_version_flag("--version", std::string(kProgram) + " " + std::string(config::Version));
    app.footer(std::string(kFooter) + std::string(cli::kHistoryHelp) + "\n" + std::string(cli::kInsightsHelp) + "\n" +
               std::string(cli::kWatchHelp));
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

    std::vector<char*> commandFirst = CommandFirst(argc, argv);
    if (const auto status = cli::RunHistoryCommand(argc, commandFirst.data(), Say)) {
        return *status;
    }
    if (const auto status = cli::RunInsightsCommand(argc, commandFirst.data(), Say)) {
        return *status;
    }
    if (const auto status = cli::RunWatchCommand(argc, commandFirst.data(), Say)) {
        return *status;
    }
    RunArguments args;
    std::string market;
    std::string dataDir;
    std::string format = "tsv";
    AddRunArguments(app, args, market, dataDir, format);
    cli::HistoryFlags historyFlags;
    cli::AddHistoryFlags(app, historyFlags);
    if (const auto error = EmptyInlineValue(argc, argv)) {
        return CommandLineError(*formatter, app, *error);
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {  // --help, --version
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return CommandLineError(*formatter, app, e.what());
    }
    args.common.market = market;
    args.common.dataDir = dataDir;
    for (std::size_t i = 0; i < cli::kTableFormatNames.size(); ++i) {
        if (format == cli::kTableFormatNames[i]) {
            args.format = static_cast<cli::TableFormat>(i);
        }
    }
    if (std::string error; !ApplyCommonOptions(args.common, ProgramFolder(), error)) {
        return CommandLineError(*formatter, app, error);
    }
    if (const std::string problem = PrepareDataFolder(args.common); !problem.empty()) {
        Say(std::string(kProgram) + ": " + problem);
        return 1;
    }
    const std::filesystem::path folder = DataFolder();

    HeadlessRunOptions options;
    options.dataFolder = folder;
    std::atomic<bool> stop{false};
    options.cancel = &stop;
    cli::StopOnInterrupt(stop);
    std::string lastStatus;
    std::optional<HeadlessRunResult> ran = cli::RunShopWithHistory(Utf8ToGbk(args.address), historyFlags, options,
                                                                   MakeCallbacks(args.quiet, lastStatus), Say);
    if (!ran) {
        return 1;
    }
    HeadlessRunResult& result = *ran;
    if (result.outcome == RunOutcome::Rejected) {
        SayGbk(result.finalText);
        return 2;
    }
    if (stop) {
        // A run stopped before its item list existed is not kept: there is nothing to continue.
        const std::optional<std::string> key = ShopKeyOf(Utf8ToGbk(args.address));
        Say(key && cli::InterruptedRunLeft(historyFlags, folder, *key)
                ? "已中断（--resume 可继续这次分析）"
                : "已中断（尚未取得商品列表，没有可继续的分析）");
        return cli::InterruptedExit();
    }

    PrintTable(result.table, args.format);
    std::optional<std::string> title;
    const ReportTitleSource reportTitle = [&]() -> const std::string& {
        if (!title) {
            title = ReportTitleFor(web::PageText(web::WebRequest(result.shopAddress)), result.shopAddress);
            cli::RememberShopTitle(historyFlags, folder, result.shopAddress, *title);
        }
        return *title;
    };
    bool written = true;
    if (args.csv) {
        written = WriteCsv(result, *args.csv) && written;
    }
    if (args.xlsx) {
        written = WriteXlsx(result, *args.xlsx, reportTitle) && written;
    }
    if (args.html) {
        written = WriteHtml(result, folder, reportTitle) && written;
    }
    if (!historyFlags.noHistory && result.table.RowCount() > 0) {
        reportTitle();  // kept with the run, so that export-run --html names the report as the run's own would
    }
    if (args.insights) {
        written = cli::WriteInsightsFile(result.table, result.shopAddress, *args.insights, Say) && written;
    }
    if (result.finalText.empty()) {
        Say("任务未完成");
    } else if (result.finalText != lastStatus || args.csv || args.xlsx || args.html || args.insights) {
        SayGbk(result.finalText);
    }
    return result.outcome == RunOutcome::Finished && written ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // A failure nobody foresaw (memory, the file system) ends the program with its reason, not with an abort.
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        Say(std::string("vantrel-cli: ") + e.what());
    }
    return 1;
}
