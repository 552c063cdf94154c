/*
 * Parses and runs the `vantrel-cli watch` sub-commands, which keep a list of competitor shops, run
 * them on a schedule and report the alerts their changes produce. RunWatchCommand picks a
 * sub-command from the word after "watch" and hands it the rest of the line. Each sub-command
 * builds a Command, which sets up CLI11 parsing with the common --market and --data-dir options,
 * parses the line and then opens the WatchStore for reading or for writing. Shop keys and stored
 * texts are GBK and are converted with GbkToUtf8 before they are printed or put into JSON. Across
 * the sub-commands, exit status 2 means a bad command line or shop address and 1 a failed store
 * access or run.
 */
#include "cli/WatchCommands.h"

#include <CLI/CLI.hpp>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "cli/HistoryCommands.h"
#include "cli/HistoryReading.h"
#include "cli/TableOutput.h"
#include "cli/WatchTimer.h"
#include "core/crawl/RunTexts.h"
#include "core/crawl/ShopAddress.h"
#include "core/history/HistoryStore.h"
#include "core/platform/CommonOptions.h"
#include "core/platform/DataFolder.h"
#include "core/platform/FileIO.h"
#include "core/run/StartUp.h"
#include "core/text/Encoding.h"
#include "core/watch/Digest.h"
#include "core/watch/Scheduler.h"
#include "core/watch/WatchStore.h"

namespace vantrel::cli {

// Serves as the footer of every sub-command's --help, as the output of `watch --help` and as the
// text printed after an unknown sub-command. An option change therefore has to be made here as
// well.
const std::string_view kWatchHelp =
    "Watch list (competitor shops analysed again on a schedule; their changes become alerts):\n"
    "  vantrel-cli watch add SHOP_ADDRESS [--every 24h | --at 08:30] [--price-drop 5] [--price-rise 10]\n"
    "      [--deals-up 50] [--deals-min 10] [--no-new] [--no-removed] [--no-title] [--no-failure-alert]\n"
    "      watches the shop (every 1..168 hours, or daily at HH:MM; default every 24 hours); adding it again\n"
    "      changes only the options given (--new, --removed, --title, --failure-alert turn a rule back on;\n"
    "      a percentage of 0 turns its rule off)\n"
    "  vantrel-cli watch list [--format text|json]\n"
    "      the watched shops, one per line: address, schedule, watching or paused, last run, its outcome\n"
    "      (none, finished, failed, login, skipped), next due, unseen alerts (tab-separated)\n"
    "  vantrel-cli watch pause|resume|remove SHOP_ADDRESS\n"
    "  vantrel-cli watch run [--due | SHOP_ADDRESS...] [--parallel N] [--quiet]\n"
    "      runs the due (or the named) shops as recorded runs and stores their alerts; stdout: one line per\n"
    "      shop: address, outcome, alerts, message. Exit 0 when every run finished, 1 when one failed\n"
    "  vantrel-cli watch alerts [--unseen] [--shop SHOP_ADDRESS] [--kind KIND] [--format text|json] [--mark-seen]\n"
    "      newest first: time, shop, kind (上新, 下架, 降价 ...), item id, title, before, after, link\n"
    "      (tab-separated); KIND is one of new, removed, price_down, price_up, deals_up, title, failed, login\n"
    "  vantrel-cli watch digest --html FILE [--since TIME] [--utf8]\n"
    "      one page with every watched shop and its alerts since TIME (\"YYYY-MM-DD\", \"YYYY-MM-DD HH:MM\" or\n"
    "      Unix seconds; default: since the last digest), GBK unless --utf8\n"
    "  vantrel-cli watch timer enable|disable|status\n"
    "      the systemd user timer that runs `watch run --due` every hour (the cron line where there is no\n"
    "      systemd user instance)";

namespace {

using watch::Alert;
using watch::AlertKind;
using watch::WatchedShop;
using watch::WatchStore;
using Say = std::function<void(std::string_view)>;

// The values that `--kind` of `watch alerts` accepts. They are passed on to
// watch::AlertKindFromName, so this list has to keep to the names that function knows.
constexpr std::string_view kKindNames[] = {"new",      "removed", "price_down", "price_up",
                                           "deals_up", "title",   "failed",     "login"};

// Writes straight to stdout and flushes at once. Each result line is then out before any later
// message, even when stdout is a pipe, and `watch run` shows each shop's line as soon as that shop
// ends.
void PrintNow(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Stored text is GBK. It is converted to UTF-8 first and then passed through TerminalText before
// it becomes a tab-separated cell.
std::string Utf8Cell(std::string_view gbk) {
    return TerminalText(GbkToUtf8(gbk));
}

// A missing time, such as a shop that has never run, prints as "-" so that the tab-separated
// columns keep their count.
std::string TimeText(std::optional<std::int64_t> seconds) {
    return seconds ? LocalTimeText(*seconds, "%Y-%m-%d %H:%M") : std::string("-");
}

// The current time in Unix seconds. It is used as the time a watch is added and as both the end of
// a digest and the start of the next one.
std::int64_t Now() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

// The watch list opened for the command: for writing (the folder checked for writing) or for reading only (a
// read-only folder will do); nothing after saying why.
// absent: set when reading finds no history (nothing watched yet; nothing said).
std::unique_ptr<WatchStore> OpenStore(const std::string& name, const CommonOptions& options, bool write, const Say& say,
                                      bool& absent) {
    // Write use requires a folder that can be written. Read use also accepts a read-only folder,
    // so `list` and `alerts` work on one.
    if (const std::string problem = PrepareDataFolder(options, write ? FolderUse::Write : FolderUse::Read);
        !problem.empty()) {
        say(name + ": " + problem);
        return nullptr;
    }
    const std::filesystem::path folder = DataFolder();
    const std::filesystem::path file = history::HistoryStore::FileIn(folder);
    std::error_code error;
    // Only a reader stops here when the history file does not exist, and `absent` tells the caller
    // that nothing is watched, which is not an error. An error from exists also yields false, so
    // the reader stops then too. A writer goes on and opens the store with Record access.
    if (!write && !std::filesystem::exists(file, error)) {
        absent = true;
        return nullptr;
    }
    // Any exception from constructing the store becomes a message, built by HistoryReadFailure,
    // that names the history file.
    try {
        return std::make_unique<WatchStore>(
            folder, write ? history::HistoryStore::Access::Record : history::HistoryStore::Access::Read);
    } catch (const std::exception& e) {
        say(HistoryReadFailure(file, e));
        return nullptr;
    }
}

// A command's parsed line: the name for messages, the app, and the common options.
struct Command {
    // The full command name, such as "vantrel-cli watch add". It is the app's program name and the
    // prefix of every message. It is declared before app, which is why app's constructor can
    // already read it.
    std::string name;
    CLI::App app;
    // Shared with app, so that Refuse builds the same usage line the app itself shows.
    std::shared_ptr<CLI::Formatter> formatter = std::make_shared<CLI::Formatter>();
    CommonArguments common;
    // Empty until Open runs. It stays empty when reading finds no history.
    std::unique_ptr<WatchStore> store;

    Command(std::string_view word, const std::string& description)
        : name("vantrel-cli watch " + std::string(word)), app(description, name) {
        formatter->label("Usage", "usage");
        app.formatter(formatter);
        app.footer(std::string(kWatchHelp));
        // With TakeLast, an option given twice keeps its last value instead of failing the parse.
        // For example, `--every 6h --every 12h` leaves "12h".
        app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        AddCommonArguments(app, common);
        // Unlike the history's reading commands, `watch run` connects, and the timer's units keep the route.
        app.get_option("--market")->description("send every request to this server (http://HOST:PORT)");
    }

    // The command line parsed: nothing when it is fine, else the exit status (0 after --help).
    std::optional<int> Parse(int argc, char** argv, const Say& say) {
        // CLI11 throws CLI::Success for --help, which app.exit prints and turns into status 0.
        // Anything the options refuse throws a ParseError, which becomes exit 2 together with the
        // usage.
        try {
            app.parse(argc, argv);
        } catch (const CLI::Success& e) {
            return app.exit(e);
        } catch (const CLI::ParseError& e) {
            return Refuse(e.what(), say);
        }
        return std::nullopt;
    }

    int Refuse(const std::string& message, const Say& say) {
        say(name + ": " + message);
        // The usage goes to stderr after the message and carries the "usage" label set in the
        // constructor, followed by a hint to run --help. Status 2 marks a command-line error.
        const std::string usage = formatter->make_usage(&app, name) + "Run with --help for more information.\n";
        std::fwrite(usage.data(), 1, usage.size(), stderr);
        return 2;
    }

    // --market and --data-dir in force and the watch list opened (write: for changing it); else the exit status
    // after saying why.
    // Reading a data folder without a history leaves store empty: nothing is watched yet.
    std::optional<int> Open(bool write, const Say& say) {
        CommonOptions options;
        // A wrong --market or --data-dir value is a command-line error (2), while a store that
        // cannot be opened gives 1.
        if (!Apply(say, options)) {
            return 2;
        }
        bool absent = false;
        store = OpenStore(name, options, write, say, absent);
        // Traced: if the store opened, the result is nullopt. If a reader found no history, store
        // is null but absent is true, which also gives nullopt. In every other case OpenStore has
        // already said why, and the result is 1.
        return store || absent ? std::nullopt : std::optional<int>(1);
    }

    // --market and --data-dir in force: false (after saying why) when they are wrong.
    bool Apply(const Say& say, CommonOptions& options) const {
        options.market = common.market;
        options.dataDir = common.dataDir;
        std::string error;
        // The common options are resolved relative to ProgramFolder(). Any error text is prefixed
        // with the command name.
        if (!ApplyCommonOptions(options, ProgramFolder(), error)) {
            say(name + ": " + error);
            return false;
        }
        return true;
    }
};

// The shop key of a typed address; nothing (after saying the shop run's words) when it names no shop.
std::optional<std::string> ShopKey(const std::string& typedUtf8, const Say& say) {
    // The address is typed in UTF-8, but shop keys are GBK, so it is converted before ShopKeyOf.
    // The refusal uses the shop run's own bad-address text, followed by the address as typed.
    std::optional<std::string> key = ShopKeyOf(Utf8ToGbk(typedUtf8));
    if (!key) {
        say(GbkToUtf8(texts::BadAddress()) + "（" + TerminalText(typedUtf8) + "）");
    }
    return key;
}

// The shop key of the typed address and the watch list opened for writing: nothing, or the exit status after
// saying why not.
std::optional<int> OpenForShop(Command& command, const std::string& typedUtf8, std::string& key, const Say& say) {
    // The address is checked before the store opens, so a mistyped address exits 2 without
    // touching the data folder.
    const std::optional<std::string> shop = ShopKey(typedUtf8, say);
    if (!shop) {
        return 2;
    }
    key = *shop;
    return command.Open(true, say);
}

std::string StoreFailure(const std::exception& e) {
    return HistoryReadFailure(history::HistoryStore::FileIn(DataFolder()), e);
}

// ---- add ----

// A rule switch of `watch add`: --new turns it on, --no-new off, neither leaves it as it is.
struct RuleSwitch {
    std::string_view on;
    std::string_view off;
    // A pointer to the boolean rule in watch::AlertRules that this switch sets. It lets Add loop
    // over kRuleSwitches instead of handling each flag by name.
    bool watch::AlertRules::*rule;
    std::string_view help;
};

// Each entry makes two flags. The on flag's help gets " (the default)" appended, and the off flag
// excludes the on one.
constexpr RuleSwitch kRuleSwitches[] = {
    {"--new", "--no-new", &watch::AlertRules::newItems, "alerts for new items"},
    {"--removed", "--no-removed", &watch::AlertRules::removedItems, "alerts for removed (delisted) items"},
    {"--title", "--no-title", &watch::AlertRules::titleChanged, "alerts for changed titles"},
    {"--failure-alert", "--no-failure-alert", &watch::AlertRules::runFailed,
     "an alert when the run fails or meets a login or security check"},
};

// A plain decimal number from 0 to max ("5", "2.5"); the message names the range.
CLI::Validator Percent(double max) {
    return CLI::Validator(
        [max](const std::string& text) -> std::string {
            double value = -1;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            // The character check rejects inputs that from_chars would accept on its own, such as
            // "-5", "1e2", "inf" and "nan". from_chars then rejects "." (error) and "1.2.3" (it
            // stops early). For example, with max 100, "2.5" passes, while "150" gets "give a
            // percentage from 0 to 100, not 150".
            const bool plain = !text.empty() && text.find_first_not_of("0123456789.") == std::string::npos;
            if (!plain || error != std::errc() || end != text.data() + text.size() || value > max) {
                return "give a percentage from 0 to " + std::to_string(static_cast<int>(max)) + ", not " +
                       TerminalText(text);
            }
            // An empty string tells CLI11 that the value is valid.
            return "";
        },
        "", "percentage");
}

CLI::Validator WholeNumber(int max) {
    return CLI::Validator(
        [max](const std::string& text) -> std::string {
            int value = -1;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            // from_chars accepts a leading minus, which is why value < 0 is checked. "+3" fails
            // with an error and "3x" fails by stopping short. A value beyond int range also gives
            // an error. With max 1000000, "1000001" is refused.
            if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0 || value > max) {
                return "give a whole number from 0 to " + std::to_string(max) + ", not " + TerminalText(text);
            }
            return "";
        },
        "", "whole number");
}

// Each option goes into an optional, so Add knows whether it was given at all. The schedule is
// validated before the store opens. The shop's stored settings are then merged with only the given
// options.
int Add(int argc, char** argv, const Say& say) {
    Command command("add", "Watches a shop, or changes the schedule and rules of a watched one.");
    CLI::App& app = command.app;
    std::string shopText;
    std::optional<std::string> every;
    std::optional<std::string> at;
    std::optional<double> priceDrop;
    std::optional<double> priceRise;
    std::optional<double> dealsUp;
    std::optional<int> dealsMin;
    app.add_option("SHOP_ADDRESS", shopText, "the shop's home page address")->required();
    app.add_option("--every", every, "run every N hours: 1h..168h (or 1d..7d); default 24h")
        ->type_name("HOURS")
        ->check(ValueNotOption());
    app.add_option("--at", at, "run daily at this local time, HH:MM")->type_name("HH:MM")->check(ValueNotOption());
    app.add_option("--price-drop", priceDrop, "alert when the sale price drops by at least this % (default 5; 0: off)")
        ->type_name("PERCENT")
        ->check(Percent(100));
    app.add_option("--price-rise", priceRise, "alert when the sale price rises by at least this % (default 10; 0: off)")
        ->type_name("PERCENT")
        ->check(Percent(1000));
    app.add_option("--deals-up", dealsUp, "alert when the 30-day deals rise by at least this % (default 50; 0: off)")
        ->type_name("PERCENT")
        ->check(Percent(10000));
    app.add_option("--deals-min", dealsMin, "... and by at least this many deals (default 10)")
        ->type_name("N")
        ->check(WholeNumber(1000000));
    // In each pair, first means the on flag was given and second the off flag. Both false leaves
    // the stored rule alone.
    std::vector<std::pair<bool, bool>> switches(std::size(kRuleSwitches));
    for (std::size_t i = 0; i < std::size(kRuleSwitches); ++i) {
        const RuleSwitch& s = kRuleSwitches[i];
        auto* on = app.add_flag(std::string(s.on), switches[i].first, std::string(s.help) + " (the default)");
        // With excludes, CLI11 refuses `--new --no-new` together, so at most one flag of each pair
        // is true.
        app.add_flag(std::string(s.off), switches[i].second, "no " + std::string(s.help))->excludes(on);
    }
    if (const auto status = command.Parse(argc, argv, say)) {
        return *status;
    }
    // Both options are optional and CLI11 is not told they exclude each other. They are checked
    // here to give a message that explains the choice.
    if (every && at) {
        return command.Refuse("--every and --at cannot be given together: a shop runs every N hours or daily", say);
    }
    std::optional<watch::Schedule> schedule;
    if (every) {
        schedule = watch::ParseEvery(*every);
        if (!schedule) {
            return command.Refuse("--every " + TerminalText(*every) + ": give 1h to 168h (or 1d to 7d)", say);
        }
    }
    if (at) {
        schedule = watch::ParseAt(*at);
        if (!schedule) {
            return command.Refuse("--at " + TerminalText(*at) + ": give a time of day from 00:00 to 23:59", say);
        }
    }
    std::string key;
    if (const auto status = OpenForShop(command, shopText, key, say)) {
        return *status;
    }
    WatchStore& store = *command.store;
    try {
        // Adding a watched shop again changes only what the command line gives.
        const std::optional<WatchedShop> known = store.Shop(key);
        // A shop not yet watched starts from the default Schedule and AlertRules, and a watched
        // one from its stored values. For example, `watch add SHOP --no-title` on a watched shop
        // keeps its schedule and percentages and only turns title alerts off.
        watch::Schedule newSchedule = known ? known->schedule : watch::Schedule{};
        watch::AlertRules rules = known ? known->rules : watch::AlertRules{};
        if (schedule) {
            newSchedule = *schedule;
        }
        if (priceDrop) {
            rules.priceDropPercent = *priceDrop;
        }
        if (priceRise) {
            rules.priceRisePercent = *priceRise;
        }
        if (dealsUp) {
            rules.dealsUpPercent = *dealsUp;
        }
        if (dealsMin) {
            rules.dealsUpMin = *dealsMin;
        }
        for (std::size_t i = 0; i < std::size(kRuleSwitches); ++i) {
            if (switches[i].first || switches[i].second) {
                // Assigning `first` covers both cases: --new gives true, and --no-new gives false
                // because `first` is then false.
                rules.*kRuleSwitches[i].rule = switches[i].first;
            }
        }
        // A true result means the shop was not watched before, which picks between the added and
        // the updated message.
        const bool added = store.Watch(key, newSchedule, rules, Now());
        say((added ? "已加入监控：" : "已更新：") + Utf8Cell(key) + "（" + watch::ScheduleText(newSchedule) + "）");
        return 0;
    } catch (const std::exception& e) {
        say(StoreFailure(e));
        return 1;
    }
}

// ---- list ----

std::string StateName(const WatchedShop& shop) {
    return shop.enabled ? "watching" : "paused";
}

// Prints the watched shops as tab-separated text or as JSON. A data folder without a history lists
// nothing instead of failing.
int List(int argc, char** argv, const Say& say) {
    Command command("list", "The watched shops.");
    std::string format = "text";
    command.app.add_option("--format", format, "text (default) or json")
        ->type_name("FORMAT")
        ->check(CLI::IsMember({"text", "json"}));
    if (const auto status = command.Parse(argc, argv, say)) {
        return *status;
    }
    if (const auto status = command.Open(false, say)) {
        return *status;
    }
    std::vector<WatchedShop> shops;
    try {
        // The store is null when there is no history file. shops then stays empty, and the output
        // is "[]" or the empty-list message.
        if (command.store) {
            shops = command.store->Shops();
        }
    } catch (const std::exception& e) {
        say(StoreFailure(e));
        return 1;
    }
    if (format == "json") {
        nlohmann::json all = nlohmann::json::array();
        for (const WatchedShop& s : shops) {
            nlohmann::json rules = {{"new", s.rules.newItems},
                                    {"removed", s.rules.removedItems},
                                    {"price_drop", s.rules.priceDropPercent},
                                    {"price_rise", s.rules.priceRisePercent},
                                    {"deals_up", s.rules.dealsUpPercent},
                                    {"deals_min", s.rules.dealsUpMin},
                                    {"title", s.rules.titleChanged},
                                    {"failure", s.rules.runFailed}};
            // every_hours is written first, and a daily schedule then replaces the whole object,
            // so a daily shop carries only daily_at.
            nlohmann::json schedule = {{"every_hours", s.schedule.hours}};
            if (s.schedule.kind == watch::Schedule::Kind::DailyAt) {
                char at[8];
                // For example, minuteOfDay 510 gives "08:30". The % 24 keeps the hour within
                // 0..23, so the five characters and the terminator always fit in `at`.
                std::snprintf(at, sizeof at, "%02d:%02d", s.schedule.minuteOfDay / 60 % 24,
                              s.schedule.minuteOfDay % 60);
                schedule = {{"daily_at", at}};
            }
            // Absent last-run values become JSON null rather than 0.
            all.push_back({{"shop", GbkToUtf8(s.shopKey)},
                           {"schedule", schedule},
                           {"schedule_text", watch::ScheduleText(s.schedule)},
                           {"enabled", s.enabled},
                           {"rules", rules},
                           {"last_run", s.lastRun ? nlohmann::json(*s.lastRun) : nlohmann::json()},
                           {"last_run_at", s.lastRunAt ? nlohmann::json(*s.lastRunAt) : nlohmann::json()},
                           {"last_result", std::string(watch::RunResultName(s.lastResult))},
                           {"last_message", GbkToUtf8(s.lastMessage)},
                           {"failures", s.failures},
                           {"next_due", s.nextDue},
                           {"unseen_alerts", s.unseenAlerts}});
        }
        // The replace handler turns invalid UTF-8 left by the GBK conversion into replacement
        // characters instead of letting dump throw.
        PrintNow(all.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
        return 0;
    }
    if (shops.empty()) {
        say("没有监控的店铺（vantrel-cli watch add SHOP_ADDRESS 加入）");
        return 0;
    }
    std::string out;
    for (const WatchedShop& s : shops) {
        // Column order follows the help text: address, schedule, state, last run time, outcome,
        // next due, unseen alerts. A paused shop shows "-" as next due, since it is not run until
        // it is resumed.
        out += Utf8Cell(s.shopKey) + '\t' + watch::ScheduleText(s.schedule) + '\t' + StateName(s) + '\t' +
               TimeText(s.lastRunAt) + '\t' + std::string(watch::RunResultName(s.lastResult)) + '\t' +
               (s.enabled ? TimeText(s.nextDue) : std::string("-")) + '\t' + std::to_string(s.unseenAlerts) + '\n';
    }
    PrintNow(out);
    return 0;
}

// ---- pause, resume, remove ----

int Change(std::string_view word, int argc, char** argv, const Say& say) {
    // pause, resume and remove share this function. The word picks the description, the store call
    // and the message.
    Command command(word, word == "remove"  ? "Stops watching a shop; its alerts go too (its runs stay)."
                          : word == "pause" ? "Pauses a watched shop: it is not run until resumed."
                                            : "Resumes a paused shop.");
    std::string shopText;
    command.app.add_option("SHOP_ADDRESS", shopText, "the watched shop")->required();
    if (const auto status = command.Parse(argc, argv, say)) {
        return *status;
    }
    std::string key;
    if (const auto status = OpenForShop(command, shopText, key, say)) {
        return *status;
    }
    WatchStore& store = *command.store;
    try {
        // pause calls SetEnabled with false and resume calls it with true. A false result from
        // either store call is reported as the shop not being watched, with exit 1.
        const bool done = word == "remove" ? store.Unwatch(key) : store.SetEnabled(key, word == "resume");
        if (!done) {
            say("未监控该店铺：" + Utf8Cell(key));
            return 1;
        }
        say((word == "remove" ? "已移除监控：" : word == "pause" ? "已暂停监控：" : "已恢复监控：") + Utf8Cell(key));
        return 0;
    } catch (const std::exception& e) {
        say(StoreFailure(e));
        return 1;
    }
}

// ---- run ----

std::string_view OutcomeWords(watch::RunResult result) {
    // None, and any value outside the listed cases, falls through to the not-run words.
    switch (result) {
        case watch::RunResult::Finished:
            return "完成";
        case watch::RunResult::Failed:
            return "失败";
        case watch::RunResult::LoginNeeded:
            return "需要登录";
        case watch::RunResult::Skipped:
            return "跳过";
        case watch::RunResult::None:
            break;
    }
    return "未运行";
}

bool RunFailed(watch::RunResult result) {
    // Skipped and Finished are not failures. LoginNeeded counts as one, which matches the exit
    // status the help describes for `watch run`.
    return result == watch::RunResult::Failed || result == watch::RunResult::LoginNeeded;
}

// Validates the line and the named shops, releases the store, hands the work to watch::Scheduler
// and turns its report into an exit status. The status is 0 even when another scheduler holds the
// list or nothing is due, and 1 for a store problem or any failed or login-blocked shop. After an
// interrupt it is InterruptedExit.
int RunCommand(int argc, char** argv, const Say& say) {
    Command command("run", "Runs the due (or the named) watched shops and stores their alerts.");
    CLI::App& app = command.app;
    bool due = false;
    std::vector<std::string> shopTexts;
    int parallel = 1;
    bool quiet = false;
    auto* dueFlag = app.add_flag("--due", due, "the enabled shops that are due now");
    // excludes keeps --due and addresses from being mixed. Needing one of them is checked after
    // parsing, because CLI11 requires neither.
    app.add_option("SHOP_ADDRESS", shopTexts, "these watched shops, due or not")->excludes(dueFlag);
    app.add_option("--parallel", parallel, "shops run at once (1..8, default 1)")
        ->type_name("N")
        ->check(CLI::Range(1, 8));
    app.add_flag("--quiet", quiet, "no progress on stderr");
    if (const auto status = command.Parse(argc, argv, say)) {
        return *status;
    }
    if (!due && shopTexts.empty()) {
        return command.Refuse("--due or SHOP_ADDRESS is required", say);
    }
    std::vector<std::string> keys;
    // All addresses are converted before the store opens, so one bad address exits 2 and nothing
    // runs.
    for (const std::string& text : shopTexts) {
        const std::optional<std::string> key = ShopKey(text, say);
        if (!key) {
            return 2;
        }
        keys.push_back(*key);
    }
    if (const auto status = command.Open(true, say)) {
        return *status;
    }
    try {
        // Named shops must be watched: a typing error is said, not passed over as a skipped shop.
        for (const std::string& key : keys) {
            if (!command.store->Shop(key)) {
                say("未监控该店铺：" + Utf8Cell(key));
                return 1;
            }
        }
    } catch (const std::exception& e) {
        say(StoreFailure(e));
        return 1;
    }
    command.store.reset();  // the scheduler opens the watch list itself
    // The interrupt handler, the run options and the scheduler all share this flag. It is read
    // again after the pass to choose the interrupted exit.
    std::atomic<bool> stop{false};
    StopOnInterrupt(stop);
    std::mutex outputMutex;  // shops run at once report from their own threads
    // Every message from the callbacks goes through this lock, so lines from shops run in parallel
    // do not interleave.
    const auto sayLocked = [&](const std::string& line) {
        const std::lock_guard lock(outputMutex);
        say(line);
    };
    HeadlessRunOptions runOptions;
    runOptions.dataFolder = DataFolder();
    runOptions.cancel = &stop;
    watch::SchedulerOptions scheduling;
    scheduling.dataFolder = DataFolder();
    // Each shop run uses the headless runner with the same data folder and cancel flag, so an
    // interrupt is also visible to runs already under way.
    scheduling.runner = watch::HeadlessShopRunner(runOptions);
    scheduling.parallel = parallel;
    scheduling.cancel = &stop;
    if (!quiet) {
        scheduling.progress.status = [&](const std::string& shopKey, const std::string& text) {
            sayLocked("[" + Utf8Cell(shopKey) + "] " + Utf8Cell(text));
        };
        scheduling.progress.progress = [&](const std::string& shopKey, Stage stage, int n, int count) {
            // Stage names the part of a shop run the counts belong to: Capture, Crawl, or anything
            // else, which is reported as analysis.
            const std::string_view what = stage == Stage::Capture ? "采集" : stage == Stage::Crawl ? "抓取" : "分析";
            sayLocked("[" + Utf8Cell(shopKey) + "] [" + std::string(what) + "] " + std::to_string(n) + "/" +
                      std::to_string(count));
        };
        scheduling.onStart = [&](const std::string& shopKey) { sayLocked("开始分析：" + Utf8Cell(shopKey)); };
    }
    // onEnd is set even with --quiet. The stdout line per shop (address, outcome name, alert
    // count, message) is the command's result, and the said line is its readable form. It takes
    // the lock itself, not through sayLocked, so that both lines stay together.
    scheduling.onEnd = [&](const watch::ShopPassResult& result) {
        const std::lock_guard lock(outputMutex);
        PrintNow(Utf8Cell(result.shopKey) + '\t' + std::string(watch::RunResultName(result.result)) + '\t' +
                 std::to_string(result.alerts.size()) + '\t' + TerminalText(result.message) + '\n');
        say(Utf8Cell(result.shopKey) + "：" + std::string(OutcomeWords(result.result)) + "，" +
            std::to_string(result.alerts.size()) + " 条提醒" +
            (result.message.empty() ? "" : "（" + TerminalText(result.message) + "）"));
    };
    watch::Scheduler scheduler(std::move(scheduling));
    // --due runs the enabled shops that are due now. Named keys run whether they are due or not.
    const watch::PassReport report = due ? scheduler.RunDue() : scheduler.RunShops(keys);
    // When another pass already holds the watch list, nothing runs, and this counts as success.
    if (report.otherScheduler) {
        say("另一个监控运行正在进行，本次不运行");
        return 0;
    }
    if (!report.problem.empty()) {
        say(TerminalText(report.problem));
        return 1;
    }
    // Checked before the per-shop failures, so an interrupted pass exits with InterruptedExit even
    // when some shops failed.
    if (stop) {
        say("已中断");
        return InterruptedExit();
    }
    std::vector<std::string> failed;
    for (const watch::ShopPassResult& shop : report.shops) {
        if (RunFailed(shop.result)) {
            failed.push_back(Utf8Cell(shop.shopKey));
        }
    }
    // Having nothing due is said, but the exit status stays 0.
    if (report.shops.empty()) {
        say("没有到期的监控店铺");
    }
    if (!failed.empty()) {
        std::string names;
        for (const std::string& name : failed) {
            names += (names.empty() ? "" : "、") + name;
        }
        say("未完成的店铺：" + names);
        return 1;
    }
    return 0;
}

// ---- alerts ----

nlohmann::json AlertJson(const Alert& a) {
    return {{"id", a.id},
            {"time", a.time},
            {"shop", GbkToUtf8(a.shopKey)},
            {"kind", std::string(watch::AlertKindName(a.kind))},
            {"kind_label", std::string(watch::AlertKindLabel(a.kind))},
            {"item_id", GbkToUtf8(a.itemId)},
            {"title", GbkToUtf8(a.title)},
            {"link", GbkToUtf8(a.link)},
            {"before", GbkToUtf8(a.before)},
            {"after", GbkToUtf8(a.after)},
            {"run", a.run ? nlohmann::json(*a.run) : nlohmann::json()},
            {"seen", a.seen}};
}

std::string AlertLine(const Alert& a) {
    return LocalTimeText(a.time, "%Y-%m-%d %H:%M") + '\t' + Utf8Cell(a.shopKey) + '\t' +
           std::string(watch::AlertKindLabel(a.kind)) + '\t' + Utf8Cell(a.itemId) + '\t' + Utf8Cell(a.title) + '\t' +
           Utf8Cell(a.before) + '\t' + Utf8Cell(a.after) + '\t' + Utf8Cell(a.link) + '\n';
}

// Filters, prints and optionally marks alerts. The store is opened for writing only with
// --mark-seen, so plain reading also works on a read-only folder.
int Alerts(int argc, char** argv, const Say& say) {
    Command command("alerts", "The alerts of the watched shops, newest first.");
    CLI::App& app = command.app;
    bool unseen = false;
    std::string shopText;
    std::string kindName;
    std::string format = "text";
    bool markSeen = false;
    app.add_flag("--unseen", unseen, "only the alerts not yet marked as seen");
    app.add_option("--shop", shopText, "only this shop's alerts")->type_name("SHOP_ADDRESS")->check(ValueNotOption());
    app.add_option("--kind", kindName, "only alerts of this kind")
        ->type_name("KIND")
        ->check(CLI::IsMember(std::vector<std::string>(std::begin(kKindNames), std::end(kKindNames))));
    app.add_option("--format", format, "text (default) or json")
        ->type_name("FORMAT")
        ->check(CLI::IsMember({"text", "json"}));
    app.add_flag("--mark-seen", markSeen, "mark the alerts shown as seen");
    if (const auto status = command.Parse(argc, argv, say)) {
        return *status;
    }
    watch::AlertFilter filter;
    filter.unseenOnly = unseen;
    if (!shopText.empty()) {
        // A bad --shop address exits 2 before any store is opened.
        filter.shopKey = ShopKey(shopText, say);
        if (!filter.shopKey) {
            return 2;
        }
    }
    if (!kindName.empty()) {
        filter.kind = watch::AlertKindFromName(kindName);
    }
    if (const auto status = command.Open(markSeen, say)) {
        return *status;
    }
    std::vector<Alert> alerts;
    try {
        if (command.store) {
            // Without a history the list stays empty. With --mark-seen the store is opened for
            // writing, which never leaves it null, so MarkSeen below always has a store.
            alerts = command.store->Alerts(filter);
        }
    } catch (const std::exception& e) {
        say(StoreFailure(e));
        return 1;
    }
    if (format == "json") {
        nlohmann::json all = nlohmann::json::array();
        for (const Alert& a : alerts) {
            all.push_back(AlertJson(a));
        }
        PrintNow(all.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    } else {
        std::string out;
        for (const Alert& a : alerts) {
            out += AlertLine(a);
        }
        PrintNow(out);
        // The empty message is said only for text output. JSON output shows an empty list as "[]".
        if (alerts.empty()) {
            say(unseen ? "没有未读的提醒" : "没有提醒");
        }
    }
    if (markSeen && !alerts.empty()) {
        // Only the alerts shown: one that a run stored meanwhile stays unseen.
        std::vector<std::int64_t> ids;
        ids.reserve(alerts.size());
        for (const Alert& a : alerts) {
            ids.push_back(a.id);
        }
        try {
            // The count said is whatever MarkSeen returns, which may be fewer than the ids given.
            say("已标记为已读：" + std::to_string(command.store->MarkSeen(ids)) + " 条");
        } catch (const std::exception& e) {
            say(StoreFailure(e));
            return 1;
        }
    }
    return 0;
}

// ---- digest ----

int Digest(int argc, char** argv, const Say& say) {
    // The page holds every watched shop, including shops with no alerts since the start time.
    Command command("digest", "Writes one page with every watched shop and its alerts since the last digest.");
    CLI::App& app = command.app;
    std::filesystem::path file;
    std::string sinceText;
    bool utf8 = false;
    app.add_option("--html", file, "the page to write")->type_name("FILE")->required()->check(ValueNotOption());
    app.add_option("--since", sinceText, "alerts from this time: YYYY-MM-DD, \"YYYY-MM-DD HH:MM\" or Unix seconds")
        ->type_name("TIME")
        ->check(ValueNotOption());
    app.add_flag("--utf8", utf8, "write the page in UTF-8 instead of GBK");
    if (const auto status = command.Parse(argc, argv, say)) {
        return *status;
    }
    std::optional<std::int64_t> since;
    if (!sinceText.empty()) {
        since = ParseSinceTime(sinceText);
        if (!since) {
            return command.Refuse("--since " + TerminalText(sinceText) +
                                      ": give YYYY-MM-DD, \"YYYY-MM-DD HH:MM\" (local time) or Unix seconds",
                                  say);
        }
    }
    if (const auto status = command.Open(true, say)) {
        return *status;
    }
    WatchStore& store = *command.store;
    const std::int64_t now = Now();
    try {
        if (!since) {
            // Without --since, the digest starts at the last digest's time. Before any digest it
            // starts at 0, which takes every stored alert.
            since = store.LastDigest().value_or(0);
        }
        std::vector<watch::DigestShop> shops;
        for (WatchedShop& shop : store.Shops()) {
            watch::AlertFilter filter;
            filter.shopKey = shop.shopKey;
            filter.since = *since;
            watch::DigestShop entry;
            // The title and the alerts are read with shop.shopKey before the shop is moved into
            // the entry. Moving it first would query with a moved-from key.
            entry.title = store.History().ShopTitle(shop.shopKey);
            entry.alerts = store.Alerts(filter);
            entry.shop = std::move(shop);
            shops.push_back(std::move(entry));
        }
        // The page is written readable by its owner only. Even with --since, a digest that is
        // written moves the stored start to now.
        if (!WriteFileAtomic(file, watch::DigestHtml(shops, *since, now, utf8), FileAccess::OwnerOnly)) {
            say("无法写入监控摘要：" + file.string());
            return 1;
        }
        // Only a digest on disk moves the next digest's start.
        store.SetLastDigest(now);
        // Sums the alerts of all shops, only for the summary line.
        std::size_t count = 0;
        for (const auto& shop : shops) {
            count += shop.alerts.size();
        }
        say("监控摘要：" + file.string() + "（" + std::to_string(shops.size()) + " 个店铺，" + std::to_string(count) +
            " 条提醒）");
        return 0;
    } catch (const std::exception& e) {
        say(StoreFailure(e));
        return 1;
    }
}

// ---- timer ----

int Timer(int argc, char** argv, const Say& say) {
    Command command("timer", "The systemd user timer that runs the due watched shops every hour.");
    std::string action;
    command.app.add_option("ACTION", action, "enable, disable or status")
        ->required()
        ->check(CLI::IsMember({"enable", "disable", "status"}));
    if (const auto status = command.Parse(argc, argv, say)) {
        return *status;
    }
    CommonOptions options;
    // Apply only checks --market and --data-dir here. The values recorded for the timer are taken
    // from command.common.
    if (!command.Apply(say, options)) {
        return 2;
    }
    WatchRunCommand run;
    std::error_code error;
    // The timer runs this program by its absolute path, read from the /proc/self/exe link. A link
    // that cannot be read, or a relative one, refuses the command.
    run.program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !run.program.is_absolute()) {
        say(command.name + ": cannot tell where this program is (/proc/self/exe)");
        return 1;
    }
    if (!command.common.dataDir.empty()) {
        // The data folder is made absolute, so the timer's command finds the same folder from any
        // working directory. For example, "data/../shops" typed in /work becomes "/work/shops".
        run.dataDir = std::filesystem::absolute(command.common.dataDir, error).lexically_normal();
    }
    // The market route is kept as typed, so `watch run --due` started by the timer connects the
    // same way.
    run.market = command.common.market;
    return WatchTimerCommand(action, run, say);
}

bool Digits(std::string_view text) {
    // An empty string does not count as digits, so ParseSinceTime sends it on to the date checks,
    // where its length refuses it.
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Called only on slices of 2 or 4 characters that Digits has already accepted, so parsing cannot
// fail and the value fits an int.
int Number(std::string_view digits) {
    int value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
}

}  // namespace

std::optional<std::int64_t> ParseSinceTime(std::string_view text) {
    // An all-digit text is Unix seconds, such as "1700000000". A number too large for int64 gives
    // an error and is refused.
    if (Digits(text)) {  // Unix seconds
        std::int64_t seconds = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
        if (error != std::errc() || end != text.data() + text.size()) {
            return std::nullopt;
        }
        return seconds;
    }
    // YYYY-MM-DD, optionally followed by " HH:MM".
    if (text.size() != 10 && text.size() != 16) {
        return std::nullopt;
    }
    // For example, in "2026-03-05 08:30" the digits sit at 0..3, 5..6, 8..9, 11..12 and 14..15,
    // with '-' at 4 and 7, ' ' at 10 and ':' at 13.
    const bool shape = Digits(text.substr(0, 4)) && text[4] == '-' && Digits(text.substr(5, 2)) && text[7] == '-' &&
                       Digits(text.substr(8, 2)) &&
                       (text.size() == 10 || (text[10] == ' ' && Digits(text.substr(11, 2)) && text[13] == ':' &&
                                              Digits(text.substr(14, 2))));
    if (!shape) {
        return std::nullopt;
    }
    std::tm local{};
    local.tm_year = Number(text.substr(0, 4)) - 1900;
    local.tm_mon = Number(text.substr(5, 2)) - 1;
    local.tm_mday = Number(text.substr(8, 2));
    if (text.size() == 16) {
        local.tm_hour = Number(text.substr(11, 2));
        local.tm_min = Number(text.substr(14, 2));
    }
    // -1 lets mktime decide whether daylight saving time applies at that local time.
    local.tm_isdst = -1;
    // The typed fields are kept, because mktime normalizes `local` in place.
    const std::tm typed = local;
    const std::time_t t = std::mktime(&local);
    // mktime carries 2026-02-30 over into March: such a day does not exist.
    if (t == static_cast<std::time_t>(-1) || local.tm_year != typed.tm_year || local.tm_mon != typed.tm_mon ||
        local.tm_mday != typed.tm_mday || typed.tm_hour > 23 || typed.tm_min > 59) {
        // Hour and minute are compared on the typed copy. "12:60" would be normalized to 13:00 on
        // the same day and so pass the date comparison.
        return std::nullopt;
    }
    // The result is local time, so the same text gives different seconds under different time
    // zones.
    return static_cast<std::int64_t>(t);
}

std::optional<int> RunWatchCommand(int argc, char** argv, const Say& say) {
    // nullopt tells the caller that this is not a watch command, so it can handle the line in some
    // other way.
    if (argc < 2 || std::string_view(argv[1]) != "watch") {
        return std::nullopt;
    }
    const std::string_view word = argc > 2 ? std::string_view(argv[2]) : std::string_view();
    // The word after "watch" is the program name of its own command line.
    const int subArgc = argc - 2;
    // For "vantrel-cli watch add X", subArgv starts at "add". CLI11 takes that as the program name
    // and parses only "X".
    char** subArgv = argv + 2;
    if (word == "add") {
        return Add(subArgc, subArgv, say);
    }
    if (word == "list") {
        return List(subArgc, subArgv, say);
    }
    if (word == "pause" || word == "resume" || word == "remove") {
        return Change(word, subArgc, subArgv, say);
    }
    if (word == "run") {
        return RunCommand(subArgc, subArgv, say);
    }
    if (word == "alerts") {
        return Alerts(subArgc, subArgv, say);
    }
    if (word == "digest") {
        return Digest(subArgc, subArgv, say);
    }
    if (word == "timer") {
        return Timer(subArgc, subArgv, say);
    }
    // `watch --help` prints the overall help to stdout with status 0. An unknown word prints it
    // through say with status 2.
    if (word == "--help" || word == "-h") {
        PrintNow(std::string(kWatchHelp) + "\n");
        return 0;
    }
    say(word.empty() ? std::string("vantrel-cli watch: a command is required")
                     : "vantrel-cli watch: unknown command " + TerminalText(word));
    say(std::string(kWatchHelp));
    return 2;
}

}  // namespace vantrel::cli
