// Putting the options both programs share into force at start-up.
#pragma once

#include <filesystem>
#include <string>

#include "core/platform/CommonOptions.h"
#include "core/platform/DataFolder.h"

namespace vantrel {

// Puts the options in force: the data folder (--data-dir, else DefaultDataFolder(programFolder)) and the
// market route. Call before the first web request. Returns false with a message when --market is not an
// http:// or https:// address.
bool ApplyCommonOptions(const CommonOptions& options, const std::filesystem::path& programFolder, std::string& error);

// Checks the data folder in force (DataFolderProblem, for this user; named: it came from --data-dir) and, when
// it may be used, removes the temporary files that killed runs left in it a day ago or more. Returns the message
// "cannot use the data folder F: why" (English), or empty. A folder only read is checked and left as it is.
std::string PrepareDataFolder(const CommonOptions& options, FolderUse use = FolderUse::Write);

// How old a temporary file in the data folder must be before a start-up removes it: a run under way may still be
// writing a younger one.
inline constexpr long long kStaleTemporaryFileSeconds = 24LL * 3600;

}  // namespace vantrel
