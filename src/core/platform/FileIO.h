// Whole-file reads, atomic whole-file writes, private folders and advisory locks between processes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// The whole file, or nullopt when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path);

// Why one of the program's own files (url.txt, cookies.txt ...) was not read.
enum class OwnFileError {
    None,
    Missing,     // no such file: a first run
    Link,        // a symbolic link: never followed, whatever it points at
    NotRegular,  // a FIFO, a device, a folder ...: never opened for reading, so nothing blocks
    TooLarge,    // more than the caller's cap
    Io,          // any other failure to open or read
};

struct OwnFileRead {
    std::string bytes;  // the whole file when error is None
    OwnFileError error = OwnFileError::None;
};

// The whole file when it is a regular file (not a link to one) of at most maxBytes bytes. The file is opened
// without following a link and without blocking, and checked before a byte is read, so a planted FIFO, a link to
// /dev/zero or a huge file neither hangs the program nor fills its memory.
OwnFileRead ReadOwnFile(const std::filesystem::path& path, std::size_t maxBytes);

// The reason in words (UTF-8): "是符号链接，不予使用" ...
std::string OwnFileErrorText(OwnFileError error);
// The whole message (UTF-8) that names the file: "数据文件 /path/url.txt 不是普通文件，不予使用".
std::string OwnFileRefusal(const std::filesystem::path& path, OwnFileError error);

// Who may read a file that WriteFileAtomic creates (the process umask may take away more).
enum class FileAccess {
    Shared,     // 0644: anyone may read it
    OwnerOnly,  // 0600: login cookies and the like
};

// Writes bytes to a temporary file beside path, flushes it and renames it over path, so readers see either
// the old or the new content, never a half file. The temporary file is created with the final permissions,
// so no other user can open it while it is written. Returns false (and leaves path as it was) on failure.
bool WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes, FileAccess access = FileAccess::Shared);

// While it is written, the temporary file is listed among the process's temporary files (below), so that a
// stop by a signal removes it.
//
// The most bytes that WriteFileAtomic appends to the file name for its temporary file
// (".tmp-" + process id + "-" + a 32-bit random number, both in decimal).
inline constexpr std::size_t kAtomicWriteSuffixMax = 5 + 10 + 1 + 10;

// True when name is a temporary file name of WriteFileAtomic: NAME.tmp-DIGITS-DIGITS.
bool IsAtomicWriteTemporaryName(std::string_view name);

// Removes, from folder (not below it), the temporary files that WriteFileAtomic left behind when a process was
// killed: regular files of this user (not links), named as above, last changed more than maxAgeSeconds ago (a
// younger one may belong to a run under way). Returns how many were removed.
int RemoveStaleTemporaryFiles(const std::filesystem::path& folder, long long maxAgeSeconds);

// The process's temporary files and folders, removed by RemoveTemporaryFiles. A signal handler may call it (it
// only unlinks fixed names). Paths longer than the slots allow, or more than the slots at once, are not listed:
// they are still removed by their owner's normal path, only not after a signal.
class TemporaryFileListing {
public:
    explicit TemporaryFileListing(const std::filesystem::path& path, bool folder = false);
    ~TemporaryFileListing();
    TemporaryFileListing(const TemporaryFileListing&) = delete;
    TemporaryFileListing& operator=(const TemporaryFileListing&) = delete;

private:
    int slot_ = -1;
};
// Removes every listed temporary file (unlink) and folder (rmdir, after its listed files). Async-signal-safe.
void RemoveTemporaryFiles();

// Removes every file below base/relative, its folders staying, without ever following a link: the folder chain
// from base down to base/relative is opened step by step, each step refusing a link; inside, a link (or a FIFO,
// a device ...) is removed as a link and never entered. Returns false, and removes nothing, when base/relative
// is missing, or is a link or not a folder anywhere below base. base itself may be reached through links (the
// user named it).
bool RemoveFilesNoFollow(const std::filesystem::path& base, const std::filesystem::path& relative);

// Removes path and, when it is a folder (not a link to one), everything in it, never following a link inside.
// A link at path is removed as a link. True when nothing is left at path.
bool RemoveTreeNoFollow(const std::filesystem::path& path);

// Creates folder and every missing folder above it with mode 0700; folders that exist are left as they are.
// True when folder is a folder afterwards.
bool CreateOwnerOnlyFolders(const std::filesystem::path& folder);

// An exclusive advisory lock (flock) on lockFile, held for the object's lifetime; the constructor waits until
// every other holder, in this or another process, has let go. The lock file is created 0600 when missing, so no
// other user can take it. When it cannot be opened (a read-only folder), or is a link or not a regular file, the
// object holds nothing and the caller goes on unlocked: a lost update is better than no update. A link is
// never followed, so nothing is created at its target.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& lockFile);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The lock file that guards the read-change-write of file: the same name with ".lock" appended.
std::filesystem::path LockFileFor(const std::filesystem::path& file);

}  // namespace vantrel
