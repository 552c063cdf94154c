/*
 * Helpers shared by the history-reading commands. ReadHistoryOfCommand prepares the data folder
 * for reading, then ReadHistory opens history.sqlite3 read-only. A missing file or a failed
 * opening becomes one message through say and a null store. HistoryReadFailure builds that message
 * from the exception's type. LocalTimeText, the run-id and option-value validators and
 * AddCommonArguments serve the command-line parsing.
 */
#include "cli/HistoryReading.h"

#include <charconv>
#include <ctime>

#include "core/history/Sqlite.h"
#include "core/platform/DataFolder.h"
#include "core/run/StartUp.h"

namespace vantrel::cli {

using history::HistoryStore;
using Say = std::function<void(std::string_view)>;

// Three cases: a SQLite error counted as damage, any other SQLite error, and any other exception.
// Only the first says that the file is left as it is here.
std::string HistoryReadFailure(const std::filesystem::path& file, const std::exception& error) {
    const auto* sqlite = dynamic_cast<const history::SqliteError*>(&error);
    if (sqlite != nullptr && history::IsDamage(*sqlite)) {
        return "店铺历史文件已损坏，无法读取：" + file.string() + "（" + error.what() +
               "）。文件保持原样；记录历史的分析遇到损坏时会把它改名保存为 " + file.filename().string() +
               ".bad-日期时间，并开始新的历史文件。";
    }
    if (sqlite != nullptr) {
        return "无法读取店铺历史：" + history::FailureReason(*sqlite, file);
    }
    return "无法读取店铺历史：" + file.string() + "（" + error.what() + "）";
}

std::unique_ptr<HistoryStore> ReadHistory(const std::filesystem::path& folder, const Say& say) {
    const std::filesystem::path file = HistoryStore::FileIn(folder);
    if (!std::filesystem::exists(file)) {
        say("没有店铺历史：" + file.string());
        return nullptr;
    }
    try {
        auto store = std::make_unique<HistoryStore>(file, HistoryStore::Access::Read);
        // A read-only store that could not create its shared-memory file may miss recent writes;
        // the warning is said and the store is still returned.
        if (store->MissesRecentChanges()) {
            say("注意：无法在 " + folder.string() + " 中建立读取用的共享内存文件，最近写入的记录可能未显示");
        }
        return store;
    } catch (const std::exception& e) {
        say(HistoryReadFailure(file, e));
        return nullptr;
    }
}

std::unique_ptr<HistoryStore> ReadHistoryOfCommand(const CommonOptions& common, const std::string& name,
                                                   const std::function<void(std::string_view)>& say) {
    if (const std::string problem = PrepareDataFolder(common, FolderUse::Read); !problem.empty()) {
        say(name + ": " + problem);
        return nullptr;
    }
    return ReadHistory(DataFolder(), say);
}

std::string LocalTimeText(std::int64_t seconds, const char* format) {
    const auto t = static_cast<std::time_t>(seconds);
    std::tm local{};
    char buffer[64];
    // Years outside 1 to 9999, a failed conversion, or strftime writing nothing or not fitting 64
    // bytes all fall back to the plain number of seconds.
    if (localtime_r(&t, &local) == nullptr || local.tm_year < 1 - 1900 || local.tm_year > 9999 - 1900 ||
        std::strftime(buffer, sizeof buffer, format, &local) == 0) {
        return std::to_string(seconds);
    }
    return buffer;
}

const CLI::Validator& RunIdText() {
    static const CLI::Validator validator(
        [](const std::string& text) -> std::string {
            // Digits only, so "+5", "-1" and " 5" are refused before from_chars runs. from_chars
            // then refuses values beyond int64, such as 20 digits, and 0 is refused as out of
            // range.
            const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
            if (!digits) {
                return "run id " + text + " is not a decimal number";
            }
            std::int64_t value = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (error != std::errc() || end != text.data() + text.size()) {
                return "run id " + text + " is out of range";
            }
            return value < 1 ? "run id " + text + " is out of range" : std::string();
        },
        "RUN", "run id");
    return validator;
}

const CLI::Validator& ValueNotOption() {
    static const CLI::Validator validator(
        [](const std::string& value) -> std::string {
            // An empty value, or one starting with "--", is reported as needing a value.
            return value.empty() || value.starts_with("--") ? "needs a value" : "";
        },
        "", "value present");
    return validator;
}

void AddCommonArguments(CLI::App& app, CommonArguments& args) {
    app.add_option("--market", args.market, "taken as the shop run takes it (these commands make no connection)")
        ->type_name("URL")
        ->check(ValueNotOption());
    app.add_option("--data-dir", args.dataDir, "the data folder that holds history.sqlite3")
        ->type_name("DIR")
        ->check(ValueNotOption());
}

}  // namespace vantrel::cli
