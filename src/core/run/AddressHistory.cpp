#include "core/run/AddressHistory.h"

#include "core/crawl/ItemIdList.h"
#include "core/platform/FileIO.h"
#include "core/text/TextOps.h"

namespace vantrel {

bool SaveAddressHistory(const std::filesystem::path& file, std::string_view address) {
    // Several programs may share one data folder: without the lock, two of them read the same old text and the
    // second write drops the first one's address.
    const FileLock lock(LockFileFor(file));
    const std::string old = ReadWholeFile(file).value_or(std::string());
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
    return WriteFileAtomic(file, out);
}

std::optional<std::vector<std::string>> LoadAddressHistory(const std::filesystem::path& file) {
    std::optional<std::string> content = ReadWholeFile(file);
    if (!content || !text::Contains(*content, "http")) {
        return std::nullopt;
    }
    return ItemIdList::SplitLines(*content);
}

}  // namespace vantrel
