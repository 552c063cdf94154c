#include "core/run/AddressHistory.h"

#include "core/crawl/ItemIdList.h"
#include "core/platform/FileIO.h"
#include "core/text/TextOps.h"

namespace vantrel {

bool SaveAddressHistory(const std::filesystem::path& file, std::string_view address, OwnFileError* refused) {
    // Several programs may share one data folder: without the lock, two of them read the same old text and the
    // second write drops the first one's address.
    const FileLock lock(LockFileFor(file));
    OwnFileRead read = ReadOwnFile(file, kMaxAddressHistoryBytes);
    if (refused != nullptr) {
        *refused = read.error == OwnFileError::Missing ? OwnFileError::None : read.error;
    }
    if (read.error != OwnFileError::None && read.error != OwnFileError::Missing) {
        return false;  // left as it is: a list we could not read must not be replaced by one line
    }
    const std::string old = std::move(read.bytes);
    std::string out(address);
    out += "\r\n";
    // Keep every line except those equal to the address (a line is a piece ended by CR LF; a last piece
    // without CR LF, as a hand-edited file may have, is dropped too when it equals the address).
    std::size_t start = 0;
    while (start < old.size()) {
        const std::size_t end = text::Find(old, "\r\n", start);
        if (end == text::npos) {
            if (std::string_view(old).substr(start) != address) {
                out.append(old, start, std::string::npos);
            }
            break;
        }
        if (std::string_view(old).substr(start, end - start) != address) {
            out.append(old, start, end + 2 - start);
        }
        start = end + 2;
    }
    return WriteFileAtomic(file, out, FileAccess::OwnerOnly);
}

std::optional<std::vector<std::string>> LoadAddressHistory(const std::filesystem::path& file) {
    const OwnFileRead read = ReadOwnFile(file, kMaxAddressHistoryBytes);
    if (read.error != OwnFileError::None || !text::Contains(read.bytes, "http")) {
        return std::nullopt;
    }
    return ItemIdList::SplitLines(read.bytes);
}

}  // namespace vantrel
