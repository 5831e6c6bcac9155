// Per-user private folders of the player: the folder that holds the single-instance socket and
// the temporary folders that recordings are unpacked into. Any thread; no state.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace player {

// The player's own folder for this user: "$XDG_RUNTIME_DIR/trelixplayer" when that variable
// names an absolute folder owned by this user and that folder can be made private there, else
// ".trelixplayer" in the user's home, else (no home exists) "<temporary area>/oxla-<uid>/
// trelixplayer" or a private folder of the process in the temporary area
// (pathsearch::UserFolderInTemporaryArea: a name in a folder every user can write is used only
// when it is checked to be this user's own). Created 0700 when missing; empty when the home's
// one exists but is not a real folder owned by this user with no access for others.
std::string PlayerRuntimeDir();

// For a user without a home (pathsearch::ExistingHome is empty: a system user started with
// HOME=/nonexistent): points each of XDG_CONFIG_HOME, XDG_CACHE_HOME and XDG_DATA_HOME that is
// not an absolute path at the user's "config", "cache" and "data" folder in the temporary area
// (pathsearch::UserFolderInTemporaryArea, the folders the client keeps too), so that the
// toolkit's settings store (dconf) and the web engine keep their files there rather than fail
// on a home that cannot be made. Changes nothing for a user with a home. Main thread, before
// the toolkit starts and while no other thread runs (it sets environment variables).
void UsePrivateFoldersWithoutAHome();

// Creates `path` 0700 when missing and checks it: a real folder (not a link), owned by the
// current user, closed to group and others. False otherwise. `created` (when given) tells
// whether this call made the folder.
bool EnsurePrivateDir(const std::string& path, bool* created = nullptr);

// Replaces the owner the folder checks above see (the folder's path and its real owner in,
// the owner to judge out), for tests that cannot hand a folder to another user; null restores
// the real owner. Any thread.
using FolderOwnerForTesting = std::function<uid_t(const std::string& path, uid_t owner)>;
void SetFolderOwnerForTesting(FolderOwnerForTesting owner);

// A new empty 0700 folder under `parent` named after `prefix`; empty on failure.
std::string MakeTempDir(const std::string& parent, const std::string& prefix);

// Removes `path` and everything under it; links are removed, never followed. True when gone.
bool RemoveTree(const std::string& path);

}  // namespace player
