// Putting the options both programs share into force at start-up.
#pragma once

#include <filesystem>
#include <string>

#include "core/platform/CommonOptions.h"

namespace vantrel {

// Puts the options in force: the data folder (--data-dir, else DefaultDataFolder(programFolder)) and the
// market route. Call before the first web request. Returns false with a message when --market is not an
// http:// or https:// address.
bool ApplyCommonOptions(const CommonOptions& options, const std::filesystem::path& programFolder, std::string& error);

}  // namespace vantrel
