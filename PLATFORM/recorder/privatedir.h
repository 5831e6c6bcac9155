// Per-user private folders of the player: the folder that holds the single-instance socket and
// the temporary folders that recordings are unpacked into. Any thread; no state.
#pragma once

#include <string>

namespace player {

// The player's own folder for this user: "$XDG_RUNTIME_DIR/trelixplayer" when that variable
// names an absolute folder, else "/tmp/trelixplayer-<uid>". Created 0700 when missing; empty
// when it exists but is not a real folder owned by this user with no access for others.
std::string PlayerRuntimeDir();

// Creates `path` 0700 when missing and checks it: a real folder (not a link), owned by the
// current user, closed to group and others. False otherwise.
bool EnsurePrivateDir(const std::string& path);

// A new empty 0700 folder under `parent` named after `prefix`; empty on failure.
std::string MakeTempDir(const std::string& parent, const std::string& prefix);

// Removes `path` and everything under it; links are removed, never followed. True when gone.
bool RemoveTree(const std::string& path);

}  // namespace player
