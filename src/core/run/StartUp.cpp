/*
 * Puts the options both programs share into force at start-up. ApplyCommonOptions sets the market
 * route and then the data folder, and PrepareDataFolder checks that folder for the current user
 * and, when it will be written, removes stale temporary files.
 */
#include "core/run/StartUp.h"

#include <unistd.h>

#include "core/platform/DataFolder.h"
#include "core/platform/FileIO.h"
#include "core/web/WebSettings.h"

namespace vantrel {

bool ApplyCommonOptions(const CommonOptions& options, const std::filesystem::path& programFolder, std::string& error) {
    // The route is checked first, so a bad --market returns before the data folder is set.
    if (!web::SetMarketRoute(options.market)) {
        error =
            "option --market needs an http:// or https:// address with a host and a port, e.g. "
            "http://127.0.0.1:8080 (got \"" +
            options.market + "\")";
        return false;
    }
    SetDataFolder(options.dataDir.empty() ? DefaultDataFolder(programFolder) : options.dataDir);
    return true;
}

std::string PrepareDataFolder(const CommonOptions& options, FolderUse use) {
    const std::filesystem::path folder = DataFolder();
    // geteuid passes the effective user, so the folder is judged for the identity the program's
    // files are written with.
    if (std::string why = DataFolderProblem(folder, !options.dataDir.empty(), ::geteuid(), use); !why.empty()) {
        return "cannot use the data folder " + folder.string() + ": " + why;
    }
    if (use == FolderUse::Write) {
        RemoveStaleTemporaryFiles(folder, kStaleTemporaryFileSeconds);
    }
    return {};
}

}  // namespace vantrel
