// Folders private to the user in the temporary area, for a user whose home and runtime folder
// cannot be had (a system user started with an empty environment): one folder with a stable name
// per user, checked before use so that nobody else can have made it first. Any thread; no state.
#pragma once

#include <string>

namespace pathsearch {

// `path` (no trailing "/") made 0700 when missing; true when it then is a real folder (lstat:
// not a link) owned by this user (the effective uid) with no access for group or others.
bool EnsurePrivateFolder(const std::string& path);

// The temporary area: $TMPDIR when it is absolute, else "/tmp"; no trailing "/".
std::string TemporaryArea();

// "<temporary area>/oxla-<uid>/<name>", both levels made and checked by EnsurePrivateFolder:
// the same folder for every process of the user. When either level is not a private folder of
// the user's own (another user made the name first, a link, open to others), a folder with a
// name nobody can guess, "<temporary area>/oxla-<name>-XXXXXX" (0700), made once for the area
// and name and given again for the life of the process while it stays private. No trailing
// "/"; empty when neither can be had.
std::string UserFolderInTemporaryArea(const std::string& name);
// The same in the folder `area` (absolute, no trailing "/") in place of the temporary area.
std::string UserFolderIn(const std::string& area, const std::string& name);

// The user's home, when it exists: the folder $HOME names when it is absolute, else (HOME unset
// or relative) the password database's home. No trailing "/"; empty when that folder does not
// exist (a system user started with HOME=/nonexistent): the caller then keeps its files in
// UserFolderInTemporaryArea.
std::string ExistingHome();

}  // namespace pathsearch
