// The data folder: where "url.txt", the cookie store, the browser profile and the HTML reports live.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace vantrel {

// The program's own folder when it is writable and not a system folder of installed programs (/usr/..., /bin,
// /sbin, /etc, /lib...), otherwise the per-user data folder ($XDG_DATA_HOME/vantrel or ~/.local/share/vantrel),
// created 0700 when missing.
std::filesystem::path DefaultDataFolder(const std::filesystem::path& programFolder);

// The folder in force for this process (set once at start-up, e.g. from --data-dir). SetDataFolder creates the
// folder 0700 when it is missing; an existing folder keeps its permissions.
void SetDataFolder(const std::filesystem::path& folder);
std::filesystem::path DataFolder();

// Why folder must not be the data folder of the user `user`, in words (English, for "cannot use the data folder
// F: ..."), or empty when it may be. A data folder is one user's: it must be a folder (a link to one is fine),
// writable, and belong to that user; and, unless the user named it (--data-dir), nobody else may write in it (a
// second user's files in a shared folder would lock the owner out of his own history). A folder that is only read
// (the commands that show the shop history) need not be writable: a read-only mount of it is fine.
enum class FolderUse { Write, Read };
std::string DataFolderProblem(const std::filesystem::path& folder, bool named, uid_t user,
                              FolderUse use = FolderUse::Write);

}  // namespace vantrel
