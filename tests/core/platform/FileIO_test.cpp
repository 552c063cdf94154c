/*
 * Checks how the file helpers treat links, devices, FIFOs and folders. The helpers covered are:
 * reading a regular file within a size cap, taking a lock file, removing a tree or the files under
 * a folder, recognising and sweeping the atomic writer's temporary files, sweeping listed
 * temporary files, and writing atomically. Each test builds its case in a fresh TempDir. The
 * Outside helper plants files behind links that must survive every removal. FileText gives
 * "<missing>" when nothing could be read.
 */
#include "core/platform/FileIO.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <string>

#include "core/web/WebTestSupport.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using webtest::TempDir;

void PutFile(const fs::path& file, const std::string& bytes) {
    // Writes the bytes in binary mode over any file at the path. The temporary stream closes at
    // the end of the statement.
    std::ofstream(file, std::ios::binary) << bytes;
}

std::string FileText(const fs::path& file) {
    return ReadWholeFile(file).value_or("<missing>");
}

// Sets the file's (not a link's target's) change time to `ageSeconds` ago.
void Age(const fs::path& file, long long ageSeconds) {
    // Whole seconds are enough for the day-long ages used below.
    const timespec then{static_cast<time_t>(std::time(nullptr) - ageSeconds), 0};
    // The access time and the modification time both get the same value.
    const timespec times[2] = {then, then};
    // AT_SYMLINK_NOFOLLOW sets the times of a link itself, so a link can be aged without touching
    // its target.
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << file;
}

TEST(ReadOwnFile, ReadsOnlyRegularFilesUpToTheCapWithoutFollowingLinks) {
    TempDir dir;
    const fs::path d = dir.path();
    PutFile(d / "plain", "0123456789");
    PutFile(d / "large", "01234567890");
    fs::create_symlink(d / "plain", d / "link");
    fs::create_symlink(d / "nowhere", d / "dangling");
    // A link to a device is refused as a link, before the device is opened.
    fs::create_symlink("/dev/zero", d / "zero");
    ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);  // no writer: a blocking open or read would hang here
    fs::create_directory(d / "folder");
    const struct {
        fs::path file;
        OwnFileError error;
        std::string bytes;
    } cases[] = {
        {d / "plain", OwnFileError::None, "0123456789"},  // exactly the cap
        {d / "large", OwnFileError::TooLarge, ""},
        {d / "missing", OwnFileError::Missing, ""},
        {d / "link", OwnFileError::Link, ""},
        {d / "dangling", OwnFileError::Link, ""},
        {d / "zero", OwnFileError::Link, ""},
        {"/dev/zero", OwnFileError::NotRegular, ""},
        {d / "fifo", OwnFileError::NotRegular, ""},
        {d / "folder", OwnFileError::NotRegular, ""},
    };
    // Every refusal returns empty bytes. A link is refused as a link whatever it points at, while
    // a device, FIFO or folder named directly is refused as not regular.
    for (const auto& c : cases) {
        // With a cap of 10, the 10-byte "plain" is read whole and the 11-byte "large" is refused.
        const OwnFileRead r = ReadOwnFile(c.file, 10);
        EXPECT_EQ(static_cast<int>(r.error), static_cast<int>(c.error)) << c.file;
        EXPECT_EQ(r.bytes, c.bytes) << c.file;
    }
    // Raising the cap to 11 reads the same file.
    EXPECT_EQ(ReadOwnFile(d / "large", 11).bytes, "01234567890");
    // Following the dangling link would have created its target.
    EXPECT_FALSE(fs::exists(d / "nowhere"));
}

TEST(ReadOwnFile, EveryRefusalHasItsOwnWords) {
    // Each refusal's text holds its own phrase. Only None has empty text.
    const std::string link = OwnFileErrorText(OwnFileError::Link);
    const std::string special = OwnFileErrorText(OwnFileError::NotRegular);
    const std::string large = OwnFileErrorText(OwnFileError::TooLarge);
    EXPECT_NE(link.find("链接"), std::string::npos);
    EXPECT_NE(special.find("不是普通文件"), std::string::npos);
    EXPECT_NE(large.find("过大"), std::string::npos);
    EXPECT_EQ(OwnFileErrorText(OwnFileError::None), "");
}

TEST(FileLock, NeverCreatesAFileAtALinksTargetNorLocksASpecialFile) {
    TempDir dir;
    const fs::path d = dir.path();
    fs::create_directory(d / "outside");
    fs::create_symlink(d / "outside" / "made.lock", d / "dangling.lock");
    ASSERT_EQ(::mkfifo((d / "fifo.lock").c_str(), 0600), 0);
    {
        // A lock taken through a dangling link must not create the link's target, and a FIFO is
        // not locked. The inner scope destroys both locks before the checks.
        const FileLock viaLink(d / "dangling.lock");
        EXPECT_FALSE(viaLink.Held());
        const FileLock fifo(d / "fifo.lock");
        EXPECT_FALSE(fifo.Held());
    }
    EXPECT_FALSE(fs::exists(d / "outside" / "made.lock"));
    EXPECT_TRUE(fs::is_symlink(d / "dangling.lock"));

    // A plain lock file is created as a regular file readable and writable by its owner only.
    const FileLock plain(d / "plain.lock");
    EXPECT_TRUE(plain.Held());
    struct stat st {};
    ASSERT_EQ(::lstat((d / "plain.lock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A folder outside the tree to be removed, with files that must survive.
struct Outside {
    // Makes one file at the top and one in a subfolder. ExpectIntact checks both afterwards.
    explicit Outside(const fs::path& at) : folder(at) {
        fs::create_directories(folder / "sub");
        PutFile(folder / "a.txt", "k");
        PutFile(folder / "sub" / "b.txt", "k");
    }
    void ExpectIntact() const {
        EXPECT_EQ(FileText(folder / "a.txt"), "k");
        EXPECT_EQ(FileText(folder / "sub" / "b.txt"), "k");
    }
    fs::path folder;
};

TEST(RemoveFilesNoFollow, RemovesFilesAndLinksInsideAsLinksAndKeepsTheFolders) {
    TempDir dir;
    const Outside outside(dir.path() / "V");
    const fs::path cache = dir.path() / "D" / "browser" / "cache";
    fs::create_directories(cache / "x" / "y");
    PutFile(cache / "top", "t");
    PutFile(cache / "x" / "y" / "deep", "t");
    // Links to the outside folder, to a file in it and to its subfolder, at three depths, plus a
    // FIFO.
    fs::create_symlink(outside.folder, cache / "to-folder");
    fs::create_symlink(outside.folder / "a.txt", cache / "x" / "to-file");
    fs::create_symlink(outside.folder / "sub", cache / "x" / "y" / "to-sub");
    ASSERT_EQ(::mkfifo((cache / "fifo").c_str(), 0600), 0);

    // The base folder and the path under it are given apart. The next test shows that a link at
    // any step of that path makes the call fail.
    EXPECT_TRUE(RemoveFilesNoFollow(dir.path() / "D", fs::path("browser") / "cache"));
    outside.ExpectIntact();
    EXPECT_TRUE(fs::is_directory(cache / "x" / "y"));
    int left = 0;
    for (const auto& entry : fs::recursive_directory_iterator(cache)) {
        // is_directory() follows links, so the is_symlink check counts a link to a folder as left
        // over. The iterator does not descend into linked folders.
        left += entry.is_directory() && !entry.is_symlink() ? 0 : 1;
    }
    EXPECT_EQ(left, 0);
}

TEST(RemoveFilesNoFollow, ALinkedFolderOnTheWayIsLeftAlone) {
    // Each case plants one link in the chain DATA/browser/cache; nothing behind it may go.
    for (const std::string linked : {"browser", "cache"}) {
        SCOPED_TRACE(linked);
        TempDir dir;
        const Outside outside(dir.path() / "V");
        const fs::path data = dir.path() / "D";
        fs::create_directories(data / "browser");
        // In the "browser" case the link leads to a folder that has its own cache subfolder
        // holding a file, so the whole path resolves through the link.
        if (linked == "browser") {
            fs::create_directories(outside.folder / "cache");
            PutFile(outside.folder / "cache" / "c.txt", "k");
            fs::remove(data / "browser");
            fs::create_symlink(outside.folder, data / "browser");
        } else {
            fs::create_symlink(outside.folder, data / "browser" / "cache");
        }
        // A link anywhere on the way makes the call fail without removing anything behind it.
        EXPECT_FALSE(RemoveFilesNoFollow(data, fs::path("browser") / "cache"));
        outside.ExpectIntact();
        if (linked == "browser") {
            EXPECT_EQ(FileText(outside.folder / "cache" / "c.txt"), "k");
        }
    }
}

TEST(RemoveTreeNoFollow, RemovesAFolderTreeOrALinkButNothingBehindALink) {
    TempDir dir;
    const Outside outside(dir.path() / "V");
    const fs::path tree = dir.path() / "tree";
    fs::create_directories(tree / "a" / "b");
    PutFile(tree / "a" / "b" / "f", "x");
    fs::create_symlink(outside.folder, tree / "a" / "to-folder");
    fs::create_symlink(outside.folder / "a.txt", tree / "to-file");
    // Links inside the tree go as links. symlink_status shows that not even a dangling entry
    // remains.
    EXPECT_TRUE(RemoveTreeNoFollow(tree));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    outside.ExpectIntact();

    const fs::path link = dir.path() / "link";
    fs::create_symlink(outside.folder, link);
    // A link named as the tree itself is removed, and its target is kept.
    EXPECT_TRUE(RemoveTreeNoFollow(link));
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    outside.ExpectIntact();

    // A path that does not exist counts as removed.
    EXPECT_TRUE(RemoveTreeNoFollow(dir.path() / "never-there"));
}

TEST(AtomicWriteTemporaryName, MatchesOnlyTheWritersOwnPattern) {
    const struct {
        const char* name;
        bool matches;
    } cases[] = {
        {"url.txt.tmp-123-4567", true},
        {"out.csv.tmp-1-0", true},
        {"cookies.txt.tmp-4294967295-4294967295", true},
        {"url.txt", false},
        {".tmp-1-2", false},  // no file name before it
        {"url.txt.tmp-12", false},
        {"url.txt.tmp--2", false},
        {"url.txt.tmp-1-", false},
        {"url.txt.tmp-1-2x", false},
        {"url.txt.tmp-12345678901-2", false},
        {"notes.tmp", false},
    };
    // A name matches when a non-empty file name is followed by ".tmp-", digits, "-" and digits.
    // Both numbers need digits, and 4294967295 is accepted while the 11-digit 12345678901 is not.
    for (const auto& c : cases) {
        EXPECT_EQ(IsAtomicWriteTemporaryName(c.name), c.matches) << c.name;
    }
}

TEST(RemoveStaleTemporaryFiles, RemovesOnlyOldRegularFilesOfThisUserInThatPattern) {
    TempDir dir;
    const fs::path d = dir.path();
    // One day in seconds, the age beyond which a matching file counts as stale.
    const long long day = 24 * 3600;
    PutFile(d / "url.txt.tmp-11-22", "old");
    // One minute over the day here and one minute under it below, so only this file is stale.
    Age(d / "url.txt.tmp-11-22", day + 60);
    PutFile(d / "out.csv.tmp-33-44", "young: a run may be writing it");
    Age(d / "out.csv.tmp-33-44", day - 60);
    PutFile(d / "notes.txt", "old but not ours");
    Age(d / "notes.txt", 3 * day);
    PutFile(d / "target", "behind a link");
    // A link whose name fits the pattern. Aging it sets the link's own times.
    fs::create_symlink(d / "target", d / "cookies.txt.tmp-55-66");
    Age(d / "cookies.txt.tmp-55-66", 3 * day);
    fs::create_directory(d / "folder.tmp-1-2");
    PutFile(d / "other.txt.tmp-77-88", "another user's");
    Age(d / "other.txt.tmp-77-88", 3 * day);
    const bool canChown = ::geteuid() == 0;
    // Only root can give a file to another user. Otherwise that file is dropped, so the expected
    // count of one still holds.
    if (canChown) {
        ASSERT_EQ(::chown((d / "other.txt.tmp-77-88").c_str(), ::geteuid() + 4242, ::getegid()), 0);
        Age(d / "other.txt.tmp-77-88", 3 * day);
    } else {
        fs::remove(d / "other.txt.tmp-77-88");
    }

    // The return value is the number of files removed, here only url.txt.tmp-11-22.
    EXPECT_EQ(RemoveStaleTemporaryFiles(d, day), 1);
    EXPECT_FALSE(fs::exists(d / "url.txt.tmp-11-22"));
    EXPECT_TRUE(fs::exists(d / "out.csv.tmp-33-44"));
    EXPECT_TRUE(fs::exists(d / "notes.txt"));
    EXPECT_TRUE(fs::is_symlink(d / "cookies.txt.tmp-55-66"));
    EXPECT_EQ(FileText(d / "target"), "behind a link");
    EXPECT_TRUE(fs::is_directory(d / "folder.tmp-1-2"));
    EXPECT_EQ(fs::exists(d / "other.txt.tmp-77-88"), canChown);
}

TEST(TemporaryFileListing, ListedFilesAndFoldersGoUnlistedOnesStay) {
    TempDir dir;
    const fs::path folder = dir.path() / "scratch";
    fs::create_directory(folder);
    PutFile(folder / "book.xlsx", "partial");
    // This listing is destroyed at once, yet the file is still there at the end. Destroying a
    // listing takes the path off the list without deleting the file, so the later sweep skips it.
    PutFile(dir.path() / "done.tmp-1-2", "renamed away already");
    { const TemporaryFileListing gone(dir.path() / "done.tmp-1-2"); }
    {
        // true lists a folder, which the sweep removes along with its contents.
        const TemporaryFileListing listedFolder(folder, true);
        const TemporaryFileListing listedFile(folder / "book.xlsx");
        RemoveTemporaryFiles();  // what a stop by a signal does
        EXPECT_FALSE(fs::exists(folder));
    }
    EXPECT_TRUE(fs::exists(dir.path() / "done.tmp-1-2"));
}

TEST(WriteFileAtomic, OwnerOnlyFilesAre0600AndALinkAtThePathIsReplacedNotWrittenThrough) {
    TempDir dir;
    const fs::path d = dir.path();
    PutFile(d / "target", "keep");
    fs::create_symlink(d / "target", d / "file");
    // The path is a link to "target". The write puts a new regular 0600 file at the path and
    // leaves the target's contents alone.
    ASSERT_TRUE(WriteFileAtomic(d / "file", "new", FileAccess::OwnerOnly));
    EXPECT_EQ(FileText(d / "target"), "keep");
    EXPECT_FALSE(fs::is_symlink(d / "file"));
    EXPECT_EQ(FileText(d / "file"), "new");
    struct stat st {};
    ASSERT_EQ(::lstat((d / "file").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace vantrel
