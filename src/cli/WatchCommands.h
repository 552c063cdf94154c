// vantrel-cli's watch list: `vantrel-cli watch add|list|pause|resume|remove|run|alerts|digest|timer ...`.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::cli {

// The watch commands' text for --help.
extern const std::string_view kWatchHelp;

// When argv[1] is "watch", runs the watch command and returns its exit status (0 done, 1 failed or nothing to do
// for a named shop, 2 for a bad command line, 130/143 when a run was stopped); nothing otherwise. say writes a
// UTF-8 line to stderr.
std::optional<int> RunWatchCommand(int argc, char** argv, const std::function<void(std::string_view)>& say);

// A time as --since takes it: "YYYY-MM-DD" (midnight) or "YYYY-MM-DD HH:MM", local time, or Unix seconds;
// nothing for anything else (a day that does not exist, 24:00, a sign, blanks).
std::optional<std::int64_t> ParseSinceTime(std::string_view text);

}  // namespace vantrel::cli
