// The reading side of the shop history for the commands that show it: the file opened for reading, what they
// say when it fails, and the start times they print.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/history/HistoryStore.h"
#include "core/platform/CommonOptions.h"

namespace vantrel::cli {

// The data folder's history opened for reading only: nothing (after saying why, with the file's path) when there
// is none or it cannot be read. say writes a UTF-8 line.
std::unique_ptr<history::HistoryStore> ReadHistory(const std::filesystem::path& folder,
                                                   const std::function<void(std::string_view)>& say);

// The reading commands' start once their options are in force: the data folder checked for reading (a folder it
// must not use is said with the command's name) and its history opened by ReadHistory; nothing after saying why.
std::unique_ptr<history::HistoryStore> ReadHistoryOfCommand(const CommonOptions& common, const std::string& name,
                                                            const std::function<void(std::string_view)>& say);

// What the reading commands say (UTF-8) when the history fails under them: which file, why, and for a damaged
// file what becomes of it.
std::string HistoryReadFailure(const std::filesystem::path& file, const std::exception& error);

// A time (Unix seconds) as local time in the strftime format; its seconds as they are when it names no time of
// the years 1..9999 (a damaged or hostile file).
std::string LocalTimeText(std::int64_t seconds, const char* format);

// A run id as typed: a decimal number from 1 to 2^63 - 1 ("0x1", "1e3", "+1" and numbers out of range refused).
const CLI::Validator& RunIdText();
// An option's value must be there: not empty and not the next option ("--csv --html" is no file name); a file
// whose name starts with "--" can be written "./--name".
const CLI::Validator& ValueNotOption();

// The options the commands share with the shop run: --market URL and --data-dir DIR, before or after the command.
// The commands make no connection; --market is taken (and checked) so that one set of options serves every command.
struct CommonArguments {
    std::string market;
    std::string dataDir;
};
void AddCommonArguments(CLI::App& app, CommonArguments& args);

}  // namespace vantrel::cli
