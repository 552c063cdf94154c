/*
 * File helpers that work on descriptors wherever a link could be swapped in: reads and removals
 * open with O_NOFOLLOW or walk folders through openat/unlinkat, so each step acts on what was just
 * checked. WriteFileAtomic writes a temporary sibling and renames it over the target. While it is
 * written, the temporary is listed in g_temporary through TemporaryFileListing, so that
 * RemoveTemporaryFiles, which a signal handler may call, can unlink it. RemoveStaleTemporaryFiles
 * clears what killed processes left behind. The slots are shared by all threads and claimed by
 * compare-and-swap. FileLock and LockFileFor put a flock lock around read-change-write sequences.
 */
#include "core/platform/FileIO.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <vector>

namespace vantrel {

namespace {

// Folders nested deeper than this are left as they are by the removals (no unbounded recursion on a planted tree).
constexpr int kMaxRemovalDepth = 64;

// One listed temporary file or folder. The state is set last when listing and first when unlisting, so a signal
// handler never reads a half-written path.
enum SlotState : int { kFree = 0, kBusy = 1, kFile = 2, kFolder = 3 };
struct TemporarySlot {
    // Goes kFree → kBusy (claimed, path being copied) → kFile or kFolder (listed), and back
    // through kBusy to kFree. RemoveTemporaryFiles acts only on kFile and kFolder.
    std::atomic<int> state{kFree};
    std::array<char, 4096> path{};
};
// Fixed static storage, so listing and removal never allocate; at most 32 entries are listed at
// once.
std::array<TemporarySlot, 32> g_temporary;

// Closes a descriptor at the end of a scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }
    // Closes the descriptor held so far before taking the new one. A negative fd leaves the object
    // holding nothing, which the caller checks through Get.
    void Reset(int fd) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_;
};

// The names in the open folder dirFd (without "." and ".."); the descriptor stays open and usable.
std::vector<std::string> NamesIn(int dirFd) {
    std::vector<std::string> names;
    // fdopendir takes over its descriptor and closedir closes it, so a duplicate is handed over
    // and dirFd stays open.
    const int copy = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        return names;
    }
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        ::close(copy);
        return names;
    }
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    ::closedir(dir);
    return names;
}

// A folder below dirFd, opened only when name is a folder and not a link.
int OpenSubfolder(int dirFd, const char* name) {
    // With O_NOFOLLOW a link fails to open, and with O_DIRECTORY any non-folder fails, so a
    // negative result means "remove as a single entry". O_NONBLOCK keeps the open from waiting.
    return ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

// Removes everything in the open folder dirFd: a folder is emptied (and removed unless keepFolders), anything
// else (a link included) is unlinked. True when nothing but kept folders is left.
bool EmptyOpenFolder(int dirFd, int depth, bool keepFolders) {
    bool emptied = true;
    for (const std::string& name : NamesIn(dirFd)) {
        const Descriptor sub(OpenSubfolder(dirFd, name.c_str()));
        if (sub.Get() >= 0) {
            // Past kMaxRemovalDepth the subfolder is not entered and counts as not emptied, so it
            // and its parents are left in place.
            const bool inner = depth < kMaxRemovalDepth && EmptyOpenFolder(sub.Get(), depth + 1, keepFolders);
            // emptied stands last in the &&, so each unlink is still tried after an earlier
            // failure; one failing entry does not stop the others.
            emptied = inner && (keepFolders || ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0) && emptied;
        } else {
            // ENOENT counts as success, because the entry vanished between listing and unlinking.
            emptied = (::unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT) && emptied;
        }
    }
    return emptied;
}

}  // namespace

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only a stream error (badbit) rejects the data, whatever reaching end of file sets.
    if (in.bad()) {
        return std::nullopt;
    }
    return data;
}

OwnFileRead ReadOwnFile(const std::filesystem::path& path, std::size_t maxBytes) {
    OwnFileRead result;
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer. O_NOFOLLOW makes a link fail
    // with ELOOP, which becomes Link below.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.Get() < 0) {
        switch (errno) {
            case ENOENT:
                result.error = OwnFileError::Missing;
                break;
            case ELOOP:
                result.error = OwnFileError::Link;
                break;
            case ENXIO:  // a socket, or a device without its driver
            case ENODEV:
                result.error = OwnFileError::NotRegular;
                break;
            default:
                result.error = OwnFileError::Io;
                break;
        }
        return result;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
        result.error = OwnFileError::Io;
        return result;
    }
    if (!S_ISREG(st.st_mode)) {
        result.error = OwnFileError::NotRegular;
        return result;
    }
    // A file already over the cap is refused before any byte is read. Example: maxBytes 100 and a
    // 150-byte file.
    if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
        result.error = OwnFileError::TooLarge;
        return result;
    }
    // The size may grow while the file is read: read at most one byte past the cap to see it.
    std::string bytes;
    // Example: st_size 10 gives an 11-byte buffer. If all 11 bytes arrive, the file has grown and
    // the buffer is enlarged at the top of the loop.
    bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t have = 0;
    for (;;) {
        if (have == bytes.size()) {
            if (have > maxBytes) {
                result.error = OwnFileError::TooLarge;
                return result;
            }
            // Grows by at most 64 KiB, and never past maxBytes + 1. Example: maxBytes 100 and have
            // 11 give a size of 101. Once 101 bytes are in, have > maxBytes and TooLarge is
            // returned, so at most one byte over the cap is ever read.
            bytes.resize(std::min(maxBytes + 1, have + 65536));
        }
        const ssize_t n = ::read(fd.Get(), bytes.data() + have, bytes.size() - have);
        // A read interrupted by a signal is simply retried.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            result.error = OwnFileError::Io;
            return result;
        }
        if (n == 0) {
            break;
        }
        have += static_cast<std::size_t>(n);
    }
    if (have > maxBytes) {
        result.error = OwnFileError::TooLarge;
        return result;
    }
    bytes.resize(have);
    result.bytes = std::move(bytes);
    return result;
}

std::string OwnFileErrorText(OwnFileError error) {
    switch (error) {
        case OwnFileError::None:
            return {};
        case OwnFileError::Missing:
            return "不存在";
        case OwnFileError::Link:
            return "是符号链接，不予使用";
        case OwnFileError::NotRegular:
            return "不是普通文件，不予使用";
        case OwnFileError::TooLarge:
            return "过大，不予读取";
        case OwnFileError::Io:
            break;
    }
    // Io falls through to the generic text after the switch, as would any value not listed.
    return "无法读取";
}

std::string OwnFileRefusal(const std::filesystem::path& path, OwnFileError error) {
    return "数据文件 " + path.string() + " " + OwnFileErrorText(error);
}

bool WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes, FileAccess access) {
    std::random_device rd;
    std::filesystem::path tmp = path;
    // The process id and a random number keep names from two processes, or two calls in one
    // process, from clashing. O_EXCL below refuses a clash anyway.
    const std::string suffix = ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(rd());
    if (suffix.size() > kAtomicWriteSuffixMax) {
        return false;  // cannot happen with a 32-bit process id and random number; callers size names by it
    }
    tmp += suffix;
    // Listed before the file exists and unlisted by the destructor on every return, after the
    // rename or the unlink.
    const TemporaryFileListing listed(tmp);
    const mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0644;
    // O_EXCL fails when anything already has the name, a link included, so nothing is written
    // through an existing entry.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        return false;
    }
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    bool ok = true;
    // write may take fewer bytes than asked, so the loop carries on from where it stopped.
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // fsync comes before rename, so the new content is on disk before it replaces the old. close
    // stands left of the &&, so it runs even when ok is already false.
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok && std::rename(tmp.c_str(), path.c_str()) == 0) {
        return true;
    }
    ::unlink(tmp.c_str());
    return false;
}

bool IsAtomicWriteTemporaryName(std::string_view name) {
    const std::size_t mark = name.rfind(".tmp-");
    // mark == 0 rejects a name that is only the suffix, with nothing before it. Example:
    // "url.txt.tmp-123-456" gives mark 7 and numbers "123-456", so true; "url.txt.tmp-12a-4" gives
    // false.
    if (mark == std::string_view::npos || mark == 0) {
        return false;
    }
    const std::string_view numbers = name.substr(mark + 5);
    const std::size_t dash = numbers.find('-');
    auto digits = [](std::string_view s) {
        // Each number has 1 to 10 digits, the widths counted in kAtomicWriteSuffixMax. A second
        // dash lands in the right part and fails the digit test.
        return !s.empty() && s.size() <= 10 && s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    return dash != std::string_view::npos && digits(numbers.substr(0, dash)) && digits(numbers.substr(dash + 1));
}

int RemoveStaleTemporaryFiles(const std::filesystem::path& folder, long long maxAgeSeconds) {
    const Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0) {
        return 0;
    }
    const long long now = static_cast<long long>(std::time(nullptr));
    int removed = 0;
    for (const std::string& name : NamesIn(dir.Get())) {
        struct stat st {};
        // fstatat does not follow links, so a link with a matching name is skipped. So are
        // non-regular files, files of other users and any file not older than maxAgeSeconds.
        // Example: with maxAge 3600, a file last changed two hours ago is removed.
        if (!IsAtomicWriteTemporaryName(name) || ::fstatat(dir.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
            now - static_cast<long long>(st.st_mtime) <= maxAgeSeconds) {
            continue;
        }
        if (::unlinkat(dir.Get(), name.c_str(), 0) == 0) {
            ++removed;
        }
    }
    return removed;
}

TemporaryFileListing::TemporaryFileListing(const std::filesystem::path& path, bool folder) {
    const std::string& text = path.native();
    for (std::size_t i = 0; i < g_temporary.size(); ++i) {
        TemporarySlot& slot = g_temporary[i];
        // text.size() + 1 bytes are copied, so the path needs room for its NUL. A path that is too
        // long leaves slot_ at -1 and is not listed.
        if (text.size() >= slot.path.size()) {
            return;
        }
        int expected = kFree;
        // A slot is taken only through the kFree → kBusy exchange, so no two threads claim the
        // same one. The path is written while kBusy, before the state says which kind the entry
        // is.
        if (slot.state.compare_exchange_strong(expected, kBusy)) {
            std::memcpy(slot.path.data(), text.c_str(), text.size() + 1);
            slot.state.store(folder ? kFolder : kFile);
            slot_ = static_cast<int>(i);
            return;
        }
    }
}

TemporaryFileListing::~TemporaryFileListing() {
    if (slot_ >= 0) {
        TemporarySlot& slot = g_temporary[static_cast<std::size_t>(slot_)];
        // The slot stops being listed (kBusy) before it is released (kFree). A handler that runs
        // in between sees it as not listed.
        slot.state.store(kBusy);
        slot.state.store(kFree);
    }
}

void RemoveTemporaryFiles() {
    for (TemporarySlot& slot : g_temporary) {
        // Files go first, then folders, because rmdir succeeds only on an empty folder.
        if (slot.state.load() == kFile) {
            ::unlink(slot.path.data());
        }
    }
    for (TemporarySlot& slot : g_temporary) {
        if (slot.state.load() == kFolder) {
            ::rmdir(slot.path.data());
        }
    }
}

bool RemoveFilesNoFollow(const std::filesystem::path& base, const std::filesystem::path& relative) {
    Descriptor dir(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0) {
        return false;
    }
    for (const std::filesystem::path& part : relative) {
        // Empty, "." and "/" parts are skipped, so a relative of "/a" still walks from base. ".."
        // would lead above base, so it makes the call fail.
        if (part.empty() || part == "." || part == "/") {
            continue;
        }
        if (part == "..") {
            return false;
        }
        // Each step opens the next part below the current descriptor without following a link.
        // Reset closes the parent as the walk goes down.
        dir.Reset(OpenSubfolder(dir.Get(), part.c_str()));
        if (dir.Get() < 0) {
            return false;
        }
    }
    // keepFolders is true here: the folders below stay and only files and links are removed.
    return EmptyOpenFolder(dir.Get(), 0, true);
}

bool RemoveTreeNoFollow(const std::filesystem::path& path) {
    const std::filesystem::path name = path.filename();
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    // A bare name is opened relative to the working folder.
    const std::filesystem::path parentPath = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const Descriptor parent(::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.Get() < 0) {
        // A missing parent means nothing is at path, which counts as success.
        return errno == ENOENT;
    }
    const Descriptor sub(OpenSubfolder(parent.Get(), name.c_str()));
    if (sub.Get() >= 0) {
        // The result is ignored. The unlinkat of the folder that follows fails if anything was
        // left, and that decides the return value.
        EmptyOpenFolder(sub.Get(), 0, false);
        return ::unlinkat(parent.Get(), name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
    }
    // Not a folder, or a link: removed as a single entry.
    return ::unlinkat(parent.Get(), name.c_str(), 0) == 0 || errno == ENOENT;
}

bool CreateOwnerOnlyFolders(const std::filesystem::path& folder) {
    if (folder.empty()) {
        return false;
    }
    std::error_code ec;
    std::vector<std::filesystem::path> missing;
    // Walks up, collecting each missing folder until one exists or the path runs out. Example:
    // /a/b/c with only /a existing gives missing = [/a/b/c, /a/b], which are created in reverse
    // order.
    for (std::filesystem::path p = folder; !p.empty() && !std::filesystem::exists(p, ec); p = p.parent_path()) {
        missing.push_back(p);
        // The parent of the root is the root itself; without this check the loop would never end.
        if (p == p.parent_path()) {
            break;
        }
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // Another process may create the same folder at the same moment; EEXIST is fine.
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    // An entry at folder that exists but is not a folder makes this false.
    return std::filesystem::is_directory(folder, ec);
}

FileLock::FileLock(const std::filesystem::path& lockFile)
    : fd_(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600)) {
    if (fd_ < 0) {
        return;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd_);  // a FIFO or a device is no lock file
        fd_ = -1;
        return;
    }
    // Waits until the lock is granted. An interrupting signal makes it retry; any other error
    // gives up and leaves the object holding nothing.
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0) {
        ::close(fd_);  // closing the descriptor lets go of the lock
    }
}

std::filesystem::path LockFileFor(const std::filesystem::path& file) {
    std::filesystem::path lock = file;
    // Appends to the whole name rather than replacing the extension: "cookies.txt" becomes
    // "cookies.txt.lock".
    lock += ".lock";
    return lock;
}

}  // namespace vantrel
