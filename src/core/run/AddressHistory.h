// The list of shop addresses typed before ("url.txt" in the data folder), offered by the address box.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/FileIO.h"

namespace vantrel {

// The most bytes of url.txt that are read (tens of thousands of addresses); a larger file is left alone.
inline constexpr std::size_t kMaxAddressHistoryBytes = 4u << 20;

// "url.txt" in the data folder: most recent first, CR LF lines, GBK. Every line equal to the address is
// removed and the address is put first; the file is replaced with WriteFileAtomic, owner-only (false on
// failure). The read-change-write holds the advisory lock LockFileFor(file), so programs sharing the folder lose
// no line. A url.txt that is a link, not a regular file or larger than kMaxAddressHistoryBytes is neither read
// nor replaced: false, and *refused (when given) says why (None otherwise).
bool SaveAddressHistory(const std::filesystem::path& file, std::string_view address, OwnFileError* refused = nullptr);
// The entries to show, or nullopt when the file is missing, unreadable, refused as above or holds no "http".
// The text is split at CR LF; a final empty piece is dropped, empty pieces between two CR LF stay.
std::optional<std::vector<std::string>> LoadAddressHistory(const std::filesystem::path& file);

}  // namespace vantrel
