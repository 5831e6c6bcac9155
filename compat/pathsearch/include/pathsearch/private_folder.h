// Folders private to the user in the temporary area, for a user whose home and runtime folder
// cannot be had (a system user started with an empty environment): one folder per user, found
// again by every process and every run, and checked before use so that nobody else can have made
// it first. Any thread; the folder chosen is kept for the life of the process (guarded inside).
//
// How the user's folder is found. Every local user can make any name in the temporary area, so
// a name alone proves nothing: only ownership does (no other user can make a folder owned by
// this user). The user's folder is, in this order:
//   (1) "oxla-<uid>-XXXXXX", a folder made by mkdtemp (a name nobody can guess) when the usual
//       name was taken: found by scanning the area for names of that form that lstat shows to
//       be real folders (not links) owned by this user with no access for group or others; when
//       there are several (see below), the first in byte order;
//   (2) the usual "oxla-<uid>", made 0700 when missing, when it then is such a folder;
//   (3) else the usual name is taken (another user made it first, a link, a file, a folder open
//       to others; said once through the diagnostic sink): a new (1) is made.
// (1) comes before (2) because a user's folder, once made, holds the user's files: it stays the
// user's folder even if the usual name is freed later. (3) takes an exclusive flock(2) on the
// area folder and scans again under it before it makes a folder, so processes of the user
// starting at once make one folder, not one each: a process that finds one (1) never needs the
// lock, and the user's folders are never removed. Another user can hold that lock too: after
// kAreaLockWaitMs the folder is made without it (two such starts racing could each make one;
// every later start takes the first in byte order).
//
// A folder of the user's own that cannot be had there (its inner folder is not private) is one
// of the run's own, "oxla-<name>-<pid>-<start time>-XXXXXX" (run_name.h), made once for the
// process. The first call of a process for an area removes, with everything in them, the user's
// own such folders (real, owned by the user, closed to others) of runs that are gone, a
// run's that is alive never; a folder of another user, open to others or a link is not touched.
// It does so only in an area where nobody but the user and root can rename the user's folders
// (owned by one of them, and closed to others' writing or sticky, as /tmp is): where another
// user owns the area, or may write it without the sticky bit, that user could give the user's
// own folder a dead run's name, so nothing is removed there (said through the diagnostic sink).
#pragma once

#include <string>

namespace pathsearch {

// How long the making of a user's folder waits for the area's lock, in milliseconds.
inline constexpr int kAreaLockWaitMs = 2000;

// `path` (no trailing "/") made 0700 when missing; true when it then is a real folder (lstat:
// not a link) owned by this user (the effective uid) with no access for group or others.
bool EnsurePrivateFolder(const std::string& path);

// The temporary area: $TMPDIR when it is absolute, else "/tmp"; no trailing "/".
std::string TemporaryArea();

// "<the user's folder in the temporary area>/<name>" (see above), made and checked by
// EnsurePrivateFolder: the same folder for every process and run of the user. When it cannot be
// had, the run's own folder "<temporary area>/oxla-<name>-<pid>-<start time>-XXXXXX" (0700),
// made once for the area and name and given again for the life of the process while it stays
// private. No trailing "/"; empty when neither can be had.
std::string UserFolderInTemporaryArea(const std::string& name);
// The same in the folder `area` (absolute, no trailing "/") in place of the temporary area.
std::string UserFolderIn(const std::string& area, const std::string& name);

// The user's home, when it exists: the folder $HOME names when it is absolute, else (HOME unset
// or relative) the password database's home. No trailing "/"; empty when that folder does not
// exist (a system user started with HOME=/nonexistent): the caller then keeps its files in
// UserFolderInTemporaryArea.
std::string ExistingHome();

}  // namespace pathsearch
