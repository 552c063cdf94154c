/*
 * Implements the per-shop run lock as a flock on a file named after a 64-bit hash of the shop key,
 * beside the history file. TryAcquire opens or creates that file, checks that it is a regular file
 * and takes a non-blocking exclusive lock. The descriptor then lives in the ShopRunLock: its moves
 * hand it over and its destructor closes it.
 */
#include "core/history/ShopRunLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "core/history/HistoryStore.h"

namespace vantrel::history {
namespace {

// FNV-1a: a stable name for the shop's lock file (the key itself may hold any bytes).
std::uint64_t KeyHash(std::string_view key) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : key) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return hash;
}

}  // namespace

std::filesystem::path ShopRunLock::FileFor(const std::filesystem::path& dataFolder, std::string_view shopKey) {
    char name[32];
    // The hash is written as 16 zero-padded hex digits, so each name has the same length.
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(KeyHash(shopKey)));
    return HistoryStore::FileIn(dataFolder).string() + ".shop-" + name + ".lock";
}

std::optional<ShopRunLock> ShopRunLock::TryAcquire(const std::filesystem::path& dataFolder, std::string_view shopKey,
                                                   Refusal* refusal) {
    const std::filesystem::path file = FileFor(dataFolder, shopKey);
    // Owner-only, never through a link, and not handed to programs started later.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    struct stat info {};
    // Anything but a regular file is refused as Unavailable.
    if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        ::close(fd);  // a FIFO or device put in its place
        errno = EINVAL;
        if (refusal != nullptr) {
            *refusal = Refusal::Unavailable;
        }
        return std::nullopt;
    }
    if (fd < 0) {
        if (refusal != nullptr) {
            *refusal = Refusal::Unavailable;
        }
        return std::nullopt;
    }
    int rc = 0;
    // flock is tried again when a signal interrupts it.
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // EWOULDBLOCK means another descriptor holds the lock and is reported as Live; any other
        // error is reported as Unavailable.
        const bool live = errno == EWOULDBLOCK;
        ::close(fd);
        if (refusal != nullptr) {
            *refusal = live ? Refusal::Live : Refusal::Unavailable;
        }
        return std::nullopt;
    }
    return ShopRunLock(fd, std::string(shopKey));
}

ShopRunLock::ShopRunLock(ShopRunLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), shopKey_(std::move(other.shopKey_)) {}

// The lock held before is released by closing its descriptor before this object takes over the
// other one. The moved-from object keeps -1, so its destructor closes nothing.
ShopRunLock& ShopRunLock::operator=(ShopRunLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        shopKey_ = std::move(other.shopKey_);
    }
    return *this;
}

ShopRunLock::~ShopRunLock() {
    if (fd_ >= 0) {
        ::close(fd_);  // closing the last descriptor lets the lock go
    }
}

}  // namespace vantrel::history
