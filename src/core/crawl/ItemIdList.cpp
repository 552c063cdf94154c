/*
 * Implements the bounded, thread-shared item list: a set of lines for duplicate tests beside the
 * CR LF text built in append order, both guarded by one mutex. A process-wide limit, which tests
 * may lower, caps the count.
 */
#include "core/crawl/ItemIdList.h"

#include <atomic>

#include "core/text/TextOps.h"

namespace vantrel {
namespace {

// Zero means no test override; it is atomic so a test may set it while crawler threads read it.
std::atomic<std::size_t> g_maxItemsForTests{0};

}  // namespace

std::size_t MaxItemsPerRun() {
    const std::size_t n = g_maxItemsForTests.load();
    return n == 0 ? kMaxItemsPerRun : n;
}

void SetMaxItemsPerRunForTests(std::size_t n) {
    g_maxItemsForTests = n;
}

bool ItemIdList::AppendLine(std::string_view line) {
    std::lock_guard lock(mutex_);
    // The length test comes before the full test, so an overlong line never marks the list
    // overflowed.
    if (line.size() > kMaxItemLineBytes) {
        return false;
    }
    if (count_ >= MaxItemsPerRun()) {
        // Only a new line marks overflow. With a limit of 2 holding "a" and "b", offering "a"
        // again returns false and leaves the flag clear, while "c" sets it.
        overflowed_ = overflowed_ || !lines_.contains(std::string(line));
        return false;
    }
    auto [it, added] = lines_.emplace(line);
    if (!added) {
        return false;
    }
    text_.append(line);
    text_.append("\r\n");
    ++count_;
    return true;
}

bool ItemIdList::ContainsLine(std::string_view line) const {
    std::lock_guard lock(mutex_);
    return lines_.contains(std::string(line));
}

bool ItemIdList::Overflowed() const {
    std::lock_guard lock(mutex_);
    return overflowed_;
}

std::string ItemIdList::Text() const {
    std::lock_guard lock(mutex_);
    return text_;
}

std::size_t ItemIdList::LineCount() const {
    std::lock_guard lock(mutex_);
    return count_;
}

void ItemIdList::Clear() {
    std::lock_guard lock(mutex_);
    text_.clear();
    lines_.clear();
    count_ = 0;
    overflowed_ = false;
}

std::vector<std::string> ItemIdList::SplitLines(std::string_view text) {
    // CR LF is matched at GBK character starts only, like every other marker search.
    return text::Split(text, "\r\n");
}

}  // namespace vantrel
