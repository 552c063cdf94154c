// The built `vantrel` started with a command line: --help and --version answer without a display, a bad command
// line ends with the reason and exit status 2 before the window is set up, and a good one (either option form,
// Qt's own options among them) opens the window on its data folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The test's own environment, which each Program copies into its child with its changes applied.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A file that cannot be opened reads as an empty string, so Out() and Err() give "" when nothing
// was written or the file is missing.
std::string Contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Environment changes for the program: a name mapped to "" is removed.
using EnvChanges = std::map<std::string, std::string>;

// The program in a process group of its own (the browser's helper processes end with it); stdout and stderr go to
// files in `folder`.
class Program {
public:
    // Spawns at once; if posix_spawn fails, pid_ stays -1, so EndsWithin returns false immediately
    // and the destructor has nothing to kill.
    Program(const fs::path& folder, const std::vector<std::string>& args, const EnvChanges& env)
        : out_(folder / "out.txt"), err_(folder / "err.txt") {
        std::vector<std::string> argv{VANTREL_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        // argp points into argv's strings, so argv must stay alive and unchanged until posix_spawn
        // has returned.
        std::vector<char*> argp;
        for (std::string& a : argv) {
            argp.push_back(a.data());
        }
        argp.push_back(nullptr);

        // An entry without '=' maps to an empty value, and a name seen twice keeps its last value
        // because the map overwrites it.
        std::map<std::string, std::string> vars;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const auto eq = entry.find('=');
            vars[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
        }
        // An empty value means removal, so a variable cannot be passed as set but empty;
        // kNoDisplay, for example, drops DISPLAY from the child's environment.
        for (const auto& [name, value] : env) {
            if (value.empty()) {
                vars.erase(name);
            } else {
                vars[name] = value;
            }
        }
        std::vector<std::string> entries;
        for (const auto& [name, value] : vars) {
            entries.push_back(name + "=" + value);
        }
        std::vector<char*> envp;
        for (std::string& e : entries) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);

        // stdin is /dev/null, so the program never waits for input. out.txt and err.txt are
        // truncated, so each Program spawned in the same folder replaces the previous one's
        // output.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // A process group of 0 makes the child lead a new group whose id equals its pid, which is
        // what kill(-pid_) relies on to reach its helpers as well.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        // posix_spawn reports failure through its return value; resetting pid_ keeps later waitpid
        // and kill calls away from a meaningless id.
        if (posix_spawn(&pid_, argp[0], &actions, &attributes, argp.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    // A program already reaped is skipped; otherwise the whole group is killed and the blocking
    // waitpid reaps the child so it does not linger as a zombie.
    ~Program() {
        if (pid_ > 0 && !exited_) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // Whether the program has ended or ends within `limit` (its exit status in ExitStatus()); a program that
    // outlives it keeps running.
    bool EndsWithin(std::chrono::milliseconds limit) {
        // Polls every 20 ms. A zero limit still makes exactly one waitpid check: if the program
        // has not exited, now >= end holds and the loop breaks with false.
        const auto end = Clock::now() + limit;
        while (pid_ > 0 && !exited_) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                // A program ended by a signal reports -1, which no expected exit status (0 or 2)
                // matches.
                exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            } else if (Clock::now() >= end) {
                break;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        // exited_ is remembered so that later calls return true without calling waitpid on a pid
        // that has already been reaped.
        return exited_;
    }

    int ExitStatus() const { return exitStatus_; }
    std::string Out() const { return Contents(out_); }
    std::string Err() const { return Contents(err_); }

private:
    fs::path out_;
    fs::path err_;
    pid_t pid_ = -1;
    bool exited_ = false;
    int exitStatus_ = -1;
};

class WindowCommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/vantrel-window-cl-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    fs::path dir_;
};

// No display at all: the answer must come before the application object would need one.
const EnvChanges kNoDisplay{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};

TEST_F(WindowCommandLine, HelpListsTheOptionsAndVersionNamesTheProjectVersionWithoutADisplay) {
    // Both spellings are checked in turn; each run overwrites the previous run's out.txt and
    // err.txt.
    for (const std::string option : {"--help", "-h"}) {
        Program help(dir_, {option}, kNoDisplay);
        ASSERT_TRUE(help.EndsWithin(std::chrono::seconds(60))) << option;
        EXPECT_EQ(help.ExitStatus(), 0) << option << help.Err();
        EXPECT_EQ(help.Err(), "") << option;
        const std::string out = help.Out();
        EXPECT_TRUE(out.starts_with("usage: vantrel [--market URL] [--data-dir DIR]")) << out;
        for (const char* text :
             {"--market <URL>", "--data-dir <DIR>", "--no-history", "--version", "--opt=value", "-platform"}) {
            EXPECT_NE(out.find(text), std::string::npos) << text << " in\n" << out;
        }
    }

    Program version(dir_, {"--version"}, kNoDisplay);
    ASSERT_TRUE(version.EndsWithin(std::chrono::seconds(60)));
    EXPECT_EQ(version.ExitStatus(), 0) << version.Err();
    // VANTREL_PROJECT_VERSION must be a string literal for this adjacent-literal concatenation to
    // compile.
    EXPECT_EQ(version.Out(), "vantrel " VANTREL_PROJECT_VERSION "\n");
    EXPECT_EQ(version.Err(), "");
}

TEST_F(WindowCommandLine, BadCommandLinesSayWhatIsWrongAndExitWithTwoBeforeTheWindowIsSetUp) {
    // This is the equals form, so the check that data/browser was never made looks at the same
    // folder these cases name.
    const std::string data = "--data-dir=" + (dir_ / "data").string();
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{data, "--frobnicate"}, "Unknown option 'frobnicate'"},
        {{data, "-platform", "offscreen", "stray"}, "unexpected argument: stray"},
        {{data, "--", "--market=http://127.0.0.1:1"}, "unexpected argument: --market=http://127.0.0.1:1"},
        {{data, "--no-history=yes"}, "Unexpected value after '--no-history'."},
        {{data, "--market"}, "option --market needs a value"},
        {{data, "--market="}, "option --market needs a value"},
        {{"--data-dir", "--market=http://127.0.0.1:1"}, "option --data-dir needs a value"},
        {{data, "--market", "ftp://x"},
         "option --market needs an http:// or https:// address with a host and a port, e.g. "
         "http://127.0.0.1:8080 (got \"ftp://x\")"},
        {{data, "--market=ftp://x"},
         "option --market needs an http:// or https:// address with a host and a port, e.g. "
         "http://127.0.0.1:8080 (got \"ftp://x\")"},
        {{data, "--market", "http://127.0.0.1:"},
         "option --market needs an http:// or https:// address with a host and a port, e.g. "
         "http://127.0.0.1:8080 (got \"http://127.0.0.1:\")"},
    };
    // The offscreen platform is set, so a command line wrongly accepted would go on to set up the
    // window and create data/browser, which the last check catches.
    for (const Case& c : cases) {
        Program program(dir_, c.args, {{"QT_QPA_PLATFORM", "offscreen"}});
        ASSERT_TRUE(program.EndsWithin(std::chrono::seconds(60))) << c.message;
        EXPECT_EQ(program.ExitStatus(), 2) << c.message;
        const std::string err = program.Err();
        EXPECT_NE(err.find("vantrel: " + c.message), std::string::npos) << err;
        EXPECT_NE(err.find("\nusage: vantrel [--market URL] [--data-dir DIR]"), std::string::npos) << err;
        EXPECT_EQ(program.Out(), "");
        // The window's set-up makes the browser's folder first.
        EXPECT_FALSE(fs::exists(dir_ / "data" / "browser")) << c.message;
    }
}

TEST_F(WindowCommandLine, EitherOptionFormOpensTheWindowOnTheDataFolderAndQtOptionsAreQts) {
    struct Case {
        fs::path data;
        std::vector<std::string> args;
        EnvChanges env;
    };
    // The address only has to parse; the cases wait for the window's set-up and do not depend on
    // any answer from it.
    const std::string market = "http://127.0.0.1:1";
    const fs::path equals = dir_ / "equals";
    const fs::path spaced = dir_ / "spaced";
    // The spaced case has no display in its environment, so it can open only because Qt takes
    // -platform offscreen as its own option rather than the program rejecting it.
    const std::vector<Case> cases = {
        {equals, {"--market=" + market, "--data-dir=" + equals.string()}, {{"QT_QPA_PLATFORM", "offscreen"}}},
        {spaced,
         {"--market", market, "-platform", "offscreen", "--data-dir", spaced.string(), "--no-history"},
         kNoDisplay},
    };
    for (const Case& c : cases) {
        const fs::path browser = c.data / "browser";
        Program program(dir_, c.args, c.env);
        // Waits up to 60 s for the browser folder, checking for exit between polls; if the program
        // ends first, the assertion stops the test and reports its exit status and stderr.
        for (const auto end = Clock::now() + std::chrono::seconds(60); !fs::exists(browser) && Clock::now() < end;) {
            ASSERT_FALSE(program.EndsWithin(std::chrono::milliseconds(100)))
                << "ended with " << program.ExitStatus() << ": " << program.Err();
        }
        EXPECT_TRUE(fs::exists(browser)) << c.data;
        // With a zero limit this is a single check that the program is still running once the
        // folder exists; the destructor then kills its group.
        EXPECT_FALSE(program.EndsWithin(std::chrono::milliseconds(0))) << program.Err();
    }
}

}  // namespace
