/*
 * Checks parsing of the two shared command-line options, --market and --data-dir, and applying
 * them to the process-wide data folder and market route. Also checks how the default data folder
 * is chosen and which folders DataFolderProblem refuses. Parsing takes both options out of the
 * arguments and leaves everything else, the program name included, in rest. Tests that change the
 * data folder, the umask, HOME or XDG_DATA_HOME put them back, since these are shared by every
 * test in the binary.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "core/platform/CommonOptions.h"
#include "core/platform/DataFolder.h"
#include "core/platform/FileIO.h"
#include "core/run/StartUp.h"
#include "core/web/WebSettings.h"
#include "core/web/WebTestSupport.h"

namespace vantrel {
namespace {

using webtest::TempDir;

TEST(CommonOptions, TakesBothOptionsInBothFormsAndLeavesTheRest) {
    // Both the spaced form and the "=" form are taken. The unrelated --csv and its value stay in
    // rest, in their order.
    const CommonOptions o = ParseCommonOptions(
        {"vantrel-cli", "--csv", "out.csv", "--market", "http://127.0.0.1:8080", "--data-dir=/tmp/d", "shop"});
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.market, "http://127.0.0.1:8080");
    EXPECT_EQ(o.dataDir, "/tmp/d");
    EXPECT_EQ(o.rest, (std::vector<std::string>{"vantrel-cli", "--csv", "out.csv", "shop"}));

    // A value may be relative and may hold spaces. It is kept exactly as given.
    const CommonOptions p = ParseCommonOptions({"vantrel", "--market=http://h:1", "--data-dir", "rel dir"});
    EXPECT_EQ(p.market, "http://h:1");
    EXPECT_EQ(p.dataDir, "rel dir");
    EXPECT_EQ(p.rest, (std::vector<std::string>{"vantrel"}));
}

TEST(CommonOptions, StopsAtDoubleDash) {
    // Everything from "--" on, the "--" itself included, is passed through unparsed.
    const CommonOptions o = ParseCommonOptions({"vantrel", "--", "--market", "x"});
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.market, "");
    EXPECT_EQ(o.rest, (std::vector<std::string>{"vantrel", "--", "--market", "x"}));
}

// A value counts as missing when the option is last, when nothing follows "=", or when the next
// argument is itself an option.
TEST(CommonOptions, AMissingValueIsAClearError) {
    EXPECT_EQ(ParseCommonOptions({"vantrel", "--market"}).error, "option --market needs a value: --market URL");
    EXPECT_EQ(ParseCommonOptions({"vantrel", "--data-dir="}).error, "option --data-dir needs a value: --data-dir DIR");
    EXPECT_EQ(ParseCommonOptions({"vantrel", "--data-dir", "--market", "http://h"}).error,
              "option --data-dir needs a value: --data-dir DIR");
    // The argc/argv overload reports the same kind of error.
    const char* argv[] = {"vantrel", "--market"};
    EXPECT_NE(ParseCommonOptions(2, argv).error, "");
}

TEST(CommonOptions, ApplySetsTheDataFolderAndTheRouteAndRefusesABadMarket) {
    TempDir dir;
    std::string error;
    // A market that is not a URL makes ApplyCommonOptions fail, and the error names the option.
    CommonOptions o = ParseCommonOptions({"vantrel", "--market", "nonsense"});
    EXPECT_FALSE(ApplyCommonOptions(o, dir.path(), error));
    EXPECT_NE(error.find("--market"), std::string::npos);

    // The data folder is process-wide state, so it is saved here and restored at the end.
    const std::filesystem::path before = DataFolder();
    o = ParseCommonOptions(
        {"vantrel", "--market", "http://127.0.0.1:5555", "--data-dir", (dir.path() / "new" / "data").string()});
    error.clear();
    // The named folder is made along with its missing parents and becomes the data folder. The
    // route target is the market's host and port, without the scheme.
    EXPECT_TRUE(ApplyCommonOptions(o, dir.path(), error)) << error;
    EXPECT_EQ(DataFolder(), dir.path() / "new" / "data");
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "new" / "data"));
    EXPECT_EQ(web::MarketRouteTarget(), "127.0.0.1:5555");

    // With no options, the route is cleared and the data folder falls back to the program folder
    // given as the second argument.
    o = ParseCommonOptions({"vantrel"});
    EXPECT_TRUE(ApplyCommonOptions(o, dir.path(), error));
    EXPECT_EQ(DataFolder(), dir.path());  // the program folder is writable
    EXPECT_EQ(web::MarketRouteTarget(), "");
    SetDataFolder(before);
}

std::filesystem::perms PermissionsOf(const std::filesystem::path& p) {
    // Masks to the permission bits, so the comparisons ignore file type bits.
    return std::filesystem::status(p).permissions() & std::filesystem::perms::mask;
}

// The data folder will hold login cookies: a folder the program makes is its owner's alone, while a folder
// that the user named and that exists keeps the permissions the user gave it.
TEST(CommonOptions, ADataFolderMadeByTheProgramIsPrivateAnExistingOneIsLeftAlone) {
    TempDir dir;
    const std::filesystem::path before = DataFolder();
    // Under umask 022 a folder made with default permissions would be 0755, so 0700 below shows
    // the program set the mode itself.
    const mode_t oldMask = ::umask(022);
    std::string error;
    const std::filesystem::path made = dir.path() / "made" / "data";
    // An empty program folder. The named folder's missing parent "made" is made on the way.
    EXPECT_TRUE(ApplyCommonOptions(ParseCommonOptions({"vantrel", "--data-dir", made.string()}), "", error));
    std::filesystem::create_directory(dir.path() / "mine");
    std::filesystem::permissions(dir.path() / "mine", std::filesystem::perms(0755));
    EXPECT_TRUE(
        ApplyCommonOptions(ParseCommonOptions({"vantrel", "--data-dir", (dir.path() / "mine").string()}), "", error));
    ::umask(oldMask);
    SetDataFolder(before);
    EXPECT_EQ(PermissionsOf(made), std::filesystem::perms::owner_all);
    // The parent made on the way is private as well.
    EXPECT_EQ(PermissionsOf(dir.path() / "made"), std::filesystem::perms::owner_all);
    EXPECT_EQ(PermissionsOf(dir.path() / "mine"), std::filesystem::perms(0755));
}

TEST(CommonOptions, ProgramFolderIsTheFolderOfTheTestBinary) {
    // ProgramFolder is the folder holding the running test binary, named platform_tests.
    EXPECT_TRUE(std::filesystem::exists(ProgramFolder() / "platform_tests"));
}

// Saves HOME and XDG_DATA_HOME before each test and restores them afterwards. A variable that was
// unset is unset again rather than set to empty.
class DefaultDataFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"HOME", "XDG_DATA_HOME"}) {
            const char* v = std::getenv(name);
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    // nullopt marks a variable that was not set.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(DefaultDataFolderTest, IsTheProgramFolderWhenWritable) {
    TempDir dir;
    // A writable program folder is used as the data folder directly.
    EXPECT_EQ(DefaultDataFolder(dir.path()), dir.path());
}

// An installed program (the package puts it into /usr/bin) run by root finds its folder writable: its data still
// goes to the user's folder, never beside the system's programs.
TEST_F(DefaultDataFolderTest, AnInstalledProgramKeepsItsDataInTheUsersFolder) {
    TempDir dir;
    ::setenv("XDG_DATA_HOME", (dir.path() / "xdg").c_str(), 1);
    // Each system program folder, including one spelled with "..", sends the data to
    // XDG_DATA_HOME/vantrel.
    for (const char* installed : {"/usr/bin", "/usr/local/bin", "/bin", "/usr/bin/../bin"}) {
        EXPECT_EQ(DefaultDataFolder(installed), dir.path() / "xdg" / "vantrel") << installed;
    }
}

TEST_F(DefaultDataFolderTest, FallsBackToXdgDataHomeThenHome) {
    TempDir dir;
    const std::filesystem::path noProgram = dir.path() / "not-there";
    ::setenv("XDG_DATA_HOME", (dir.path() / "xdg").c_str(), 1);
    // A program folder that does not exist is passed over, and the per-user folder is made.
    EXPECT_EQ(DefaultDataFolder(noProgram), dir.path() / "xdg" / "vantrel");
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "xdg" / "vantrel"));

    ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
    ::setenv("HOME", (dir.path() / "home").c_str(), 1);
    // A relative XDG_DATA_HOME is ignored, and HOME/.local/share is used instead.
    EXPECT_EQ(DefaultDataFolder(noProgram), dir.path() / "home" / ".local" / "share" / "vantrel");
    ::unsetenv("XDG_DATA_HOME");
    // An empty program folder falls back the same way.
    EXPECT_EQ(DefaultDataFolder(""), dir.path() / "home" / ".local" / "share" / "vantrel");
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "home" / ".local" / "share" / "vantrel"));
}

TEST_F(DefaultDataFolderTest, APerUserFolderItMakesIsPrivate) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "xdg");
    std::filesystem::permissions(dir.path() / "xdg", std::filesystem::perms(0755));
    ::setenv("XDG_DATA_HOME", (dir.path() / "xdg").c_str(), 1);
    // Under umask 022 a plainly made folder would be 0755, so 0700 shows the mode was set.
    const mode_t oldMask = ::umask(022);
    const std::filesystem::path folder = DefaultDataFolder(dir.path() / "not-there");
    ::umask(oldMask);
    EXPECT_EQ(PermissionsOf(folder), std::filesystem::perms::owner_all);
    EXPECT_EQ(PermissionsOf(dir.path() / "xdg"), std::filesystem::perms(0755));  // it was there: untouched
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

// Whose folder it is and who may write in it decide whether it may hold one user's files.
TEST(DataFolderProblem, AFolderOfAnotherUserOrWritableByOthersIsRefusedUnlessNamedAndOwned) {
    webtest::TempDir dir;
    const std::filesystem::path own = dir.path() / "own";
    const std::filesystem::path shared = dir.path() / "shared";
    std::filesystem::create_directory(own);
    std::filesystem::create_directory(shared);
    ASSERT_EQ(::chmod(own.c_str(), 0700), 0);
    // 01777 is writable by everyone, with the sticky bit.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ASSERT_TRUE(WriteFileAtomic(dir.path() / "file", "x"));
    const uid_t me = ::geteuid();
    // Checking a folder the test owns against this uid makes it count as another user's.
    const uid_t other = me + 4242;
    const struct {
        std::filesystem::path folder;
        bool named;
        uid_t user;
        std::string says;  // empty: may be used
    } cases[] = {
        {own, false, me, ""},
        {own, true, me, ""},
        {own, false, other, "belongs to another user"},
        {own, true, other, "belongs to another user"},
        {shared, false, me, "other users may write in it (mode 1777)"},
        {shared, true, me, ""},  // named with --data-dir and the user's own: used as named
        {shared, true, other, "belongs to another user"},
        {dir.path() / "file", true, me, "not a folder"},
        {dir.path() / "missing" / "deeper", false, me, "does not exist"},
        {"", false, me, "HOME"},
    };
    // An empty path is reported with a message that mentions HOME. Every other refusal carries its
    // reason in the message.
    for (const auto& c : cases) {
        const std::string problem = DataFolderProblem(c.folder, c.named, c.user);
        if (c.says.empty()) {
            EXPECT_EQ(problem, "") << c.folder;
        } else {
            EXPECT_NE(problem.find(c.says), std::string::npos) << c.folder << ": " << problem;
        }
    }
    if (me == 0) {  // root can give a folder away: the real owner check, with the real user
        ASSERT_EQ(::chown(own.c_str(), other, ::getegid()), 0);
        // After the chown, the message names the real owner's uid.
        EXPECT_NE(DataFolderProblem(own, true, me).find("uid " + std::to_string(other)), std::string::npos);
    }
}

// An unusable home folder: the message names the folder the program wanted and says why.
TEST(DataFolderProblem, AnUnusableHomeIsNamedWithItsReason) {
    webtest::TempDir dir;
    ASSERT_TRUE(WriteFileAtomic(dir.path() / "home-file", "x"));
    const std::filesystem::path before = DataFolder();
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    const char* oldXdg = std::getenv("XDG_DATA_HOME");
    const std::string savedXdg = oldXdg ? oldXdg : "";
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", (dir.path() / "home-file").c_str(), 1);
    // The program folder does not exist, so the default falls to HOME, which here is a regular
    // file. ApplyCommonOptions still succeeds, and the failure surfaces from PrepareDataFolder.
    std::string error;
    ASSERT_TRUE(ApplyCommonOptions(CommonOptions{}, dir.path() / "no-program-folder", error)) << error;
    const std::string problem = PrepareDataFolder(CommonOptions{});
    const std::string wanted = (dir.path() / "home-file" / ".local" / "share" / "vantrel").string();
    EXPECT_NE(problem.find("cannot use the data folder " + wanted + ": "), std::string::npos) << problem;
    // "Not a directory" is the system's text for a path that runs through a regular file.
    EXPECT_NE(problem.find("Not a directory"), std::string::npos) << problem;
    ::setenv("HOME", savedHome.c_str(), 1);
    // XDG_DATA_HOME is set again only if it was set before.
    if (oldXdg) {
        ::setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
    }
    SetDataFolder(before);
}

}  // namespace
}  // namespace vantrel
