// The mark of a shop whose run is being recorded: an exclusive lock on a small file of its own beside the history
// ("history.sqlite3.shop-<hash>.lock"), held by the recording process for as long as it records. The kernel lets
// it go when the process ends, however it ends, so a killed run never stays "live"; nothing is written into the
// file and it is never removed (removing it would let two holders lock two different files).
//
// Whoever holds the lock owns the shop's runs: only the holder continues an interrupted run of the shop, and two
// runs (or two schedulers) never analyse one shop at once. Two ShopRunLock objects exclude each other also
// inside one process.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::history {

class ShopRunLock {
public:
    // Why TryAcquire gave nothing.
    enum class Refusal {
        Live,         // another holder records the shop now
        Unavailable,  // the lock file cannot be made or opened (a read-only folder, a link in its place, ...)
    };

    // The lock of the shop (its key, "http://" + host) in the data folder; never waits.
    static std::optional<ShopRunLock> TryAcquire(const std::filesystem::path& dataFolder, std::string_view shopKey,
                                                 Refusal* refusal = nullptr);
    // The lock file of the shop.
    static std::filesystem::path FileFor(const std::filesystem::path& dataFolder, std::string_view shopKey);

    ShopRunLock(ShopRunLock&& other) noexcept;
    ShopRunLock& operator=(ShopRunLock&& other) noexcept;
    ShopRunLock(const ShopRunLock&) = delete;
    ShopRunLock& operator=(const ShopRunLock&) = delete;
    ~ShopRunLock();

    const std::string& ShopKey() const { return shopKey_; }

private:
    ShopRunLock(int fd, std::string shopKey) : fd_(fd), shopKey_(std::move(shopKey)) {}
    int fd_ = -1;
    std::string shopKey_;
};

}  // namespace vantrel::history
