/*
 * Chooses, remembers and vets the data folder. DataFolder works out the default lazily on its
 * first call from the executable's folder and caches it in g_folder under g_lock. SetDataFolder
 * overwrites that cache, so calling it before the first DataFolder call means the default is never
 * worked out and its folder is never created. DataFolderProblem checks a candidate with stat and
 * access and returns the first reason found, in words.
 */
#include "core/platform/DataFolder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "core/platform/CommonOptions.h"
#include "core/platform/FileIO.h"

namespace vantrel {

namespace {

// Guards g_folder; an empty optional means no folder has been chosen yet.
std::mutex g_lock;
std::optional<std::filesystem::path> g_folder;

bool IsWritableFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    return !folder.empty() && std::filesystem::is_directory(folder, ec) && ::access(folder.c_str(), W_OK) == 0;
}

std::filesystem::path HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) {
        return home;
    }
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) {
        return pw->pw_dir;
    }
    return {};
}

// Where installed programs live (/usr/bin, /usr/local/bin, /bin ...): writable for root, but no place for one
// user's cookies and reports.
bool IsSystemFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::weakly_canonical(folder, ec);
    // When the path cannot be resolved, the path as given is checked. A relative path does not
    // start with "/", so it never counts as a system folder.
    const std::filesystem::path& path = ec ? folder : absolute;
    auto it = path.begin();
    // In an absolute path the first element is the root "/" and the second is the top-level folder
    // compared below. Example: /usr/local/bin gives "usr", so true; "/" alone gives false.
    if (it == path.end() || *it != "/" || ++it == path.end()) {
        return false;
    }
    const std::string top = it->string();
    // starts_with("lib") matches every top-level folder whose name begins with lib, e.g. /lib and
    // /lib64.
    return top == "usr" || top == "bin" || top == "sbin" || top == "etc" || top.starts_with("lib");
}

}  // namespace

std::filesystem::path DefaultDataFolder(const std::filesystem::path& programFolder) {
    std::error_code ec;
    if (IsWritableFolder(programFolder) && !IsSystemFolder(programFolder)) {
        std::filesystem::path folder = std::filesystem::absolute(programFolder, ec);
        // Made absolute, so a later change of working folder leaves the cached path pointing at
        // the same place. On failure the folder is kept as given.
        return ec ? programFolder : folder;
    }
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
        base = xdg;
    } else if (std::filesystem::path home = HomeFolder(); !home.empty()) {
        base = home / ".local" / "share";
    } else {
        // Last resort when no home folder is known: a folder under the system temporary folder,
        // named per uid, so users do not share one.
        base = std::filesystem::temp_directory_path(ec) / ("vantrel-" + std::to_string(::getuid()));
    }
    // It will hold login cookies: a folder made here is for this user's eyes only.
    std::filesystem::path folder = base / "vantrel";
    // The result is not checked here. A folder that is still missing is reported later by
    // DataFolderProblem through its ENOENT message.
    CreateOwnerOnlyFolders(folder);
    return folder;
}

void SetDataFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
    if (ec) {
        absolute = folder;
    }
    CreateOwnerOnlyFolders(absolute);  // a folder the user named and that exists keeps its permissions
    std::lock_guard<std::mutex> l(g_lock);
    g_folder = absolute;
}

std::string DataFolderProblem(const std::filesystem::path& folder, bool named, uid_t user, FolderUse use) {
    struct stat st {};
    if (folder.empty()) {
        return "no folder (HOME is not set)";
    }
    // stat follows links, so a link to a folder passes the checks below as that folder.
    if (::stat(folder.c_str(), &st) != 0) {
        const int error = errno;
        return std::string(error == ENOENT ? "it does not exist and cannot be created" : "it cannot be reached") +
               " (" + std::strerror(error) + ")";
    }
    if (!S_ISDIR(st.st_mode)) {
        return "it is not a folder";
    }
    if (st.st_uid != user) {
        const passwd* pw = ::getpwuid(st.st_uid);
        return "it belongs to another user, " + std::string(pw && pw->pw_name ? pw->pw_name : "?") + " (uid " +
               std::to_string(st.st_uid) + "); name a folder of your own with --data-dir";
    }
    // Group or other write permission is refused only for a folder the user did not name. Example:
    // mode 0777 is printed as "0777" by %04o.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !named) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return std::string("other users may write in it (mode ") + mode +
               "); name a folder of your own with --data-dir, or take away their write permission";
    }
    // errno still comes from the failed access call here, so strerror explains that failure.
    if (use == FolderUse::Write && ::access(folder.c_str(), W_OK) != 0) {
        return std::string("it is not writable (") + std::strerror(errno) + ")";
    }
    return {};
}

std::filesystem::path DataFolder() {
    std::lock_guard<std::mutex> l(g_lock);
    if (!g_folder) {
        // Worked out once; later calls return the cached path even if HOME or XDG_DATA_HOME
        // change.
        g_folder = DefaultDataFolder(ProgramFolder());
    }
    return *g_folder;
}

}  // namespace vantrel
