/*
 * Installs and removes the systemd user service and timer that run "watch run --due" every hour,
 * and prints a crontab line instead when no user instance answers. WatchTimerCommand picks Enable,
 * Disable or Status. Each of these checks for a user instance, works on the unit files in
 * UserUnitFolder, and drives systemctl --user through Systemctl. Systemctl spawns it with one pipe
 * for stdout and stderr, keeps at most 64 KiB of its output and kills it after 60 seconds. The
 * service's ExecStart and the cron line are built from the same RunArguments list and quoted for
 * each reader: systemd escaping for the unit, sh single quotes plus escaped "%" for cron.
 */
#include "cli/WatchTimer.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "cli/TableOutput.h"
#include "core/platform/FileIO.h"

namespace vantrel::cli {

namespace {

using Say = std::function<void(std::string_view)>;

// Only bytes 0x00–0x1F and DEL count. Bytes from 0x80 up, as in UTF-8 paths, pass.
bool HasControlByte(std::string_view text) {
    for (const char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x20 || b == 0x7F) {
            return true;
        }
    }
    return false;
}

// One ExecStart argument in double quotes: backslash and quote escaped, "%" (specifiers) and "$" (variables)
// doubled so that they stand for themselves.
std::string SystemdQuoted(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        switch (ch) {
            case '\\':
            case '"':
                out += '\\';
                out += ch;
                break;
            case '%':
                out += "%%";
                break;
            case '$':
                out += "$$";
                break;
            default:
                out += ch;
        }
    }
    return out + '"';
}

// One argument for sh: in single quotes, a single quote as '\''.
std::string ShellQuoted(std::string_view text) {
    std::string out = "'";
    for (const char ch : text) {
        // For example, it's becomes 'it'\''s': close the quote, add an escaped quote, reopen.
        out += ch == '\'' ? std::string_view("'\\''") : std::string_view(&ch, 1);
    }
    return out + '\'';
}

// Words that need no quoting in a unit or a shell.
bool PlainWord(std::string_view text) {
    // Blanks, quotes, backslash, "%" and "$" are outside the set, so any word holding one is
    // quoted. An empty argument is not plain either, so it is quoted to "" and stays one argument.
    return !text.empty() &&
           text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_./:=+-") ==
               std::string_view::npos;
}

std::vector<std::string> RunArguments(const WatchRunCommand& command) {
    std::vector<std::string> args = {command.program.string(), "watch", "run", "--due"};
    if (!command.dataDir.empty()) {
        args.insert(args.end(), {"--data-dir", command.dataDir.string()});
    }
    if (!command.market.empty()) {
        args.insert(args.end(), {"--market", command.market});
    }
    return args;
}

struct ProgramRun {
    bool started = false;
    int exitCode = -1;   // -1: ended by a signal or stopped for taking too long
    std::string output;  // stdout and stderr together, at most kMaxOutput bytes
};

constexpr std::size_t kMaxOutput = std::size_t{64} * 1024;
constexpr auto kSystemctlTimeout = std::chrono::seconds(60);

std::string SystemctlProgram() {
    // A variable that is set but empty falls back to "systemctl".
    const char* named = std::getenv("VANTREL_SYSTEMCTL");
    return named != nullptr && *named != '\0' ? named : "systemctl";
}

// systemctl --user ARGS..., its output collected; a systemctl that hangs is killed after a minute.
ProgramRun Systemctl(const std::vector<std::string>& args) {
    ProgramRun run;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return run;
    }
    std::vector<std::string> all = {SystemctlProgram(), "--user"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(all.size() + 1);
    for (auto& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    pid_t pid = -1;
    // posix_spawnp looks argv[0] up in PATH unless it holds a slash.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        return run;
    }
    run.started = true;
    const auto deadline = std::chrono::steady_clock::now() + kSystemctlTimeout;
    bool timedOut = false;
    char buffer[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        // The timeout is the milliseconds left. Both 0 (time up) and -1 (interrupted) loop back to
        // the deadline check.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            continue;  // a signal, or the time is up (checked above)
        }
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        // 0 is end of file: every holder of the write end has closed it.
        if (n <= 0) {
            break;
        }
        // Bytes past kMaxOutput are still read and dropped, so the child never blocks on a full
        // pipe.
        if (run.output.size() < kMaxOutput) {
            run.output.append(buffer,
                              std::min<std::size_t>(static_cast<std::size_t>(n), kMaxOutput - run.output.size()));
        }
    }
    ::close(fds[0]);
    if (timedOut) {
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    // waitpid is retried after a signal so that the child is always reaped, killed or not.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A timeout or a death by signal gives -1, so callers that test exitCode != 0 treat both as
    // failure.
    run.exitCode = !timedOut && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// systemctl's own words, safe for the terminal, one line each.
void Relay(const ProgramRun& run, const Say& say) {
    std::size_t start = 0;
    // A final newline yields no extra empty line, since start then equals the size. Empty lines in
    // between are still said as "  ".
    while (start < run.output.size()) {
        std::size_t end = run.output.find('\n', start);
        if (end == std::string::npos) {
            end = run.output.size();
        }
        say("  " + TerminalText(std::string_view(run.output).substr(start, end - start)));
        start = end + 1;
    }
}

std::string CommandText(const std::vector<std::string>& args) {
    std::string text = "systemctl --user";
    for (const auto& a : args) {
        text += ' ' + a;
    }
    return text;
}

// A systemd user instance answers on its private socket; without one systemctl --user cannot connect.
bool UserInstanceRuns() {
    // A relative XDG_RUNTIME_DIR counts as none. An error from exists counts as no instance.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime != '/') {
        return false;
    }
    std::error_code error;
    return std::filesystem::exists(std::filesystem::path(runtime) / "systemd" / "private", error);
}

void SayCronLine(const WatchRunCommand& command, const Say& say) {
    say("没有可用的 systemd 用户实例。可以改用 cron：运行 crontab -e 并加入这一行（每小时运行到期的监控店铺）：");
    say(TerminalText(WatchCronLine(command)));
}

// Removes one of our unit files: a regular file only; a link or anything else put there is left alone.
bool RemoveUnitFile(const std::filesystem::path& file, const Say& say) {
    std::error_code error;
    // symlink_status does not follow links, so a link at the path is seen as a link and left
    // alone, not judged by its target. An unreadable or missing path counts as already removed.
    const auto status = std::filesystem::symlink_status(file, error);
    if (error || status.type() == std::filesystem::file_type::not_found) {
        return true;
    }
    if (status.type() != std::filesystem::file_type::regular) {
        say("不是本程序写入的单元文件，保持原样：" + file.string());
        return false;
    }
    if (::unlink(file.c_str()) != 0) {
        say("无法删除：" + file.string());
        return false;
    }
    say("已删除：" + file.string());
    return true;
}

int Enable(const WatchRunCommand& command, const Say& say) {
    const std::optional<std::string> service = WatchServiceUnit(command);
    if (!service) {
        say("程序或数据文件夹的路径含有控制字符，无法写入 systemd 单元");
        return 1;
    }
    if (!UserInstanceRuns()) {
        SayCronLine(command, say);
        return 1;
    }
    const std::filesystem::path folder = UserUnitFolder();
    std::error_code error;
    // Any error here is ignored; a folder that cannot be made shows up as the write below failing.
    std::filesystem::create_directories(folder, error);
    const std::filesystem::path serviceFile = folder / kWatchServiceName;
    const std::filesystem::path timerFile = folder / kWatchTimerName;
    if (!WriteFileAtomic(serviceFile, *service, FileAccess::OwnerOnly) ||
        !WriteFileAtomic(timerFile, WatchTimerUnit(), FileAccess::OwnerOnly)) {
        say("无法写入 systemd 单元文件：" + folder.string());
        return 1;
    }
    say("已写入：" + serviceFile.string());
    say("已写入：" + timerFile.string());
    const std::vector<std::string> reload = {"daemon-reload"};
    const ProgramRun reloaded = Systemctl(reload);
    // A systemctl that could not start and one that failed get different messages.
    if (!reloaded.started || reloaded.exitCode != 0) {
        say(reloaded.started ? CommandText(reload) + " 失败：" : "无法运行 systemctl");
        Relay(reloaded, say);
        // Nothing half set up stays behind: the cron line replaces the units.
        RemoveUnitFile(serviceFile, say);
        RemoveUnitFile(timerFile, say);
        SayCronLine(command, say);
        return 1;
    }
    const std::vector<std::string> enable = {"enable", "--now", std::string(kWatchTimerName)};
    const ProgramRun enabled = Systemctl(enable);
    Relay(enabled, say);
    // A systemctl that never started has exitCode -1 and lands here too. Unlike a failed reload,
    // this keeps the unit files in place.
    if (enabled.exitCode != 0) {
        say(CommandText(enable) + " 失败");
        return 1;
    }
    say("已启用定时器 " + std::string(kWatchTimerName) + "：每小时运行到期的监控店铺");
    return 0;
}

// The timer is stopped before its files go. The timer file is removed before the service file, and
// && skips the service file when the timer file stays. The daemon-reload result is not checked.
// The return is 1 if either the disable or the removal failed.
int Disable(const Say& say) {
    int status = 0;
    if (UserInstanceRuns()) {
        const std::vector<std::string> disable = {"disable", "--now", std::string(kWatchTimerName)};
        const ProgramRun disabled = Systemctl(disable);
        Relay(disabled, say);
        if (disabled.exitCode != 0) {
            say(CommandText(disable) + " 失败");
            status = 1;
        }
    } else {
        say("没有可用的 systemd 用户实例（若曾用 cron 运行监控，请用 crontab -e 删除那一行）");
    }
    const std::filesystem::path folder = UserUnitFolder();
    const bool removed =
        RemoveUnitFile(folder / kWatchTimerName, say) && RemoveUnitFile(folder / kWatchServiceName, say);
    if (UserInstanceRuns()) {
        Systemctl({"daemon-reload"});
    }
    if (removed && status == 0) {
        say("已停用定时器 " + std::string(kWatchTimerName));
    }
    return removed ? status : 1;
}

// "Installed" is judged by the timer file alone. Only whether status could start matters. The
// return is 0 only when is-active --quiet reports the timer active.
int Status(const WatchRunCommand& command, const Say& say) {
    const std::filesystem::path folder = UserUnitFolder();
    std::error_code error;
    const bool installed = std::filesystem::is_regular_file(folder / kWatchTimerName, error);
    say(installed ? "单元文件：" + (folder / kWatchTimerName).string() + "、" + (folder / kWatchServiceName).string()
                  : "本用户的 systemd 文件夹中没有 " + std::string(kWatchTimerName) + "（" + folder.string() + "）");
    if (!UserInstanceRuns()) {
        SayCronLine(command, say);
        return 1;
    }
    const std::vector<std::string> status = {"status", "--no-pager", std::string(kWatchTimerName),
                                             std::string(kWatchServiceName)};
    const ProgramRun shown = Systemctl(status);
    if (!shown.started) {
        say("无法运行 systemctl");
        return 1;
    }
    Relay(shown, say);
    const ProgramRun active = Systemctl({"is-active", "--quiet", std::string(kWatchTimerName)});
    say(active.exitCode == 0 ? "定时器已启用" : "定时器未启用");
    return active.exitCode == 0 ? 0 : 1;
}

}  // namespace

// Words are joined by single blanks, plain ones as they are, others in systemd quotes. A data
// folder /home/a b/100% becomes "/home/a b/100%%".
std::optional<std::string> WatchServiceUnit(const WatchRunCommand& command) {
    std::string exec;
    for (const std::string& arg : RunArguments(command)) {
        if (HasControlByte(arg)) {
            return std::nullopt;
        }
        exec += (exec.empty() ? "" : " ") + (PlainWord(arg) ? arg : SystemdQuoted(arg));
    }
    return "[Unit]\n"
           "Description=Vantrel: run the watched shops that are due\n"
           "Documentation=man:vantrel-cli(1)\n"
           "\n"
           "[Service]\n"
           "Type=oneshot\n"
           "ExecStart=" +
           exec +
           "\n"
           "Nice=10\n";
}

// OnCalendar=hourly starts the service at the top of each hour. With Persistent=true, a start
// missed while the machine was off runs once when it is back.
std::string WatchTimerUnit() {
    return "[Unit]\n"
           "Description=Vantrel: run the watched shops that are due, every hour\n"
           "Documentation=man:vantrel-cli(1)\n"
           "\n"
           "[Timer]\n"
           "OnCalendar=hourly\n"
           "Persistent=true\n"
           "\n"
           "[Install]\n"
           "WantedBy=timers.target\n";
}

// "0 * * * *" is minute 0 of every hour. Word 0 is quoted even when plain, and each "%" becomes
// "\%" after quoting. Program /opt/v with no options gives: 0 * * * * '/opt/v' watch run --due.
std::string WatchCronLine(const WatchRunCommand& command) {
    std::string line = "0 * * * *";
    const std::vector<std::string> args = RunArguments(command);
    for (std::size_t i = 0; i < args.size(); ++i) {
        line += ' ';
        // The program always quoted, as people copy it: a folder with a blank must not split it.
        for (const char ch : i > 0 && PlainWord(args[i]) ? args[i] : ShellQuoted(args[i])) {
            line += ch == '%' ? std::string_view("\\%") : std::string_view(&ch, 1);
        }
    }
    return line;
}

// Only an absolute XDG_CONFIG_HOME is used. An unset or relative HOME falls to the passwd entry,
// and to "/" without one.
std::filesystem::path UserUnitFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && *config == '/') {
        return std::filesystem::path(config) / "systemd" / "user";
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home != '/') {
        const passwd* user = ::getpwuid(::getuid());
        home = user != nullptr ? user->pw_dir : "/";
    }
    return std::filesystem::path(home) / ".config" / "systemd" / "user";
}

// Any action other than "enable" or "disable" gives the status.
int WatchTimerCommand(std::string_view action, const WatchRunCommand& command, const Say& say) {
    if (action == "enable") {
        return Enable(command, say);
    }
    if (action == "disable") {
        return Disable(say);
    }
    return Status(command, say);
}

}  // namespace vantrel::cli
