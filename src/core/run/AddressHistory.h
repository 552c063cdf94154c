// The list of shop addresses typed before ("url.txt" in the data folder), offered by the address box.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// "url.txt" in the data folder: most recent first, CR LF lines, GBK. Every line equal to the address is
// removed and the address is put first; the file is replaced with WriteFileAtomic (false on failure). The
// read-change-write holds the advisory lock LockFileFor(file), so programs sharing the folder lose no line.
bool SaveAddressHistory(const std::filesystem::path& file, std::string_view address);
// The entries to show, or nullopt when the file is missing, unreadable or holds no "http". The text is
// split at CR LF; a final empty piece is dropped, empty pieces between two CR LF stay.
std::optional<std::vector<std::string>> LoadAddressHistory(const std::filesystem::path& file);

}  // namespace vantrel
