// The queue between crawlers and analysers: lines ended by CR LF, appended once each.
// Safe to use from several threads.
//
// The list is bounded, so that a listing that keeps offering fresh ids (a broken or hostile shop) cannot grow a
// run without end: at most MaxItemsPerRun() lines (kMaxItemsPerRun; a real shop lists a few tens of thousands
// of items at most), each at most kMaxItemLineBytes long (an item line is an id or an item address of well
// under a hundred bytes). A line refused because the list is full marks it Overflowed.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vantrel {

inline constexpr std::size_t kMaxItemsPerRun = 50000;
inline constexpr std::size_t kMaxItemLineBytes = 256;

// The item limit in force: kMaxItemsPerRun unless a test lowered it.
std::size_t MaxItemsPerRun();
// Tests only: lowers the item limit (0 restores kMaxItemsPerRun).
void SetMaxItemsPerRunForTests(std::size_t n);

class ItemIdList {
public:
    // Appends line + CR LF unless an identical line is already listed, the line is longer than
    // kMaxItemLineBytes or the list is full; returns whether it was added.
    bool AppendLine(std::string_view line);
    // Whether a new line was refused because the list held MaxItemsPerRun() lines already.
    bool Overflowed() const;
    // Whole-line test, O(1).
    bool ContainsLine(std::string_view line) const;
    // The whole text, every line ended by CR LF.
    std::string Text() const;
    std::size_t LineCount() const;
    void Clear();

    // Splits a text at CR LF: a trailing empty piece after the last CR LF is dropped, empty lines in the
    // middle stay. A text without CR LF is one line; the empty text gives none.
    static std::vector<std::string> SplitLines(std::string_view text);

private:
    mutable std::mutex mutex_;
    std::string text_;
    std::unordered_set<std::string> lines_;
    std::size_t count_ = 0;
    bool overflowed_ = false;
};

}  // namespace vantrel
