// `vantrel-cli watch timer enable|disable|status`: the systemd user units that run the due watched shops every
// hour while nobody has the window open, and the cron line for a machine without a systemd user instance.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::cli {

// What the units start: this program, with the data folder and the market of the command line when given.
struct WatchRunCommand {
    std::filesystem::path program;  // absolute
    std::filesystem::path dataDir;  // absolute; empty: the default data folder
    std::string market;             // empty: none
};

inline constexpr std::string_view kWatchServiceName = "vantrel-watch.service";
inline constexpr std::string_view kWatchTimerName = "vantrel-watch.timer";

// The units' text. The service's ExecStart quotes every argument for systemd ("%" and "$" doubled, so a folder
// name can expand to nothing else); nothing when an argument holds a control character (a unit is line-based).
std::optional<std::string> WatchServiceUnit(const WatchRunCommand& command);
std::string WatchTimerUnit();
// "0 * * * * '/path/vantrel-cli' watch run --due ..." for crontab ("%" escaped: cron reads it as a line end).
std::string WatchCronLine(const WatchRunCommand& command);

// The folder of the user's own units: $XDG_CONFIG_HOME/systemd/user, else ~/.config/systemd/user.
std::filesystem::path UserUnitFolder();

// Runs the action ("enable", "disable", "status"). systemctl is the program $VANTREL_SYSTEMCTL names, else
// "systemctl" from PATH. say writes a UTF-8 line to stderr. The exit status: 0 done, 1 not done (said why).
int WatchTimerCommand(std::string_view action, const WatchRunCommand& command,
                      const std::function<void(std::string_view)>& say);

}  // namespace vantrel::cli
