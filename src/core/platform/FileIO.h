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

// Who may read a file that WriteFileAtomic creates (the process umask may take away more).
enum class FileAccess {
    Shared,     // 0644: anyone may read it
    OwnerOnly,  // 0600: login cookies and the like
};

// Writes bytes to a temporary file beside path, flushes it and renames it over path, so readers see either
// the old or the new content, never a half file. The temporary file is created with the final permissions,
// so no other user can open it while it is written. Returns false (and leaves path as it was) on failure.
bool WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes, FileAccess access = FileAccess::Shared);

// The most bytes that WriteFileAtomic appends to the file name for its temporary file
// (".tmp-" + process id + "-" + a 32-bit random number, both in decimal).
inline constexpr std::size_t kAtomicWriteSuffixMax = 5 + 10 + 1 + 10;

// Creates folder and every missing folder above it with mode 0700; folders that exist are left as they are.
// True when folder is a folder afterwards.
bool CreateOwnerOnlyFolders(const std::filesystem::path& folder);

// An exclusive advisory lock (flock) on lockFile, held for the object's lifetime; the constructor waits until
// every other holder, in this or another process, has let go. The lock file is created 0600 when missing, so no
// other user can take it. When it cannot be opened (a read-only folder) the object holds nothing and the
// caller goes on unlocked: a lost update is better than no update.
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
