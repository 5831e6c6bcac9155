// Files written under a name another local user may have made first (a report file in a
// shared temporary area): written only as files this process made itself, never through a
// link, so that a link or a file planted under the name gets nothing of what is written and
// the file behind a link is never touched. Any thread.
#pragma once

#include <string>
#include <string_view>

namespace pathsearch {

// Replaces `path` whole with `text`: "<path>.part" is made new (whatever had that name is
// unlinked first, a link as a link; then O_CREAT | O_EXCL | O_NOFOLLOW, 0600), written, and
// renamed over `path`, which replaces a link there as a link. False when any step fails (a
// name that cannot be removed or replaced, a short write), with "<path>.part" gone again if this
// call made it, and the reason in `why` (the file names and the system's error; never `text`).
bool ReplaceFileWhole(const std::string& path, std::string_view text, std::string* why);

// `path` opened for appending (O_APPEND, close-on-exec): made new (0600) when missing, else
// only as OpenOwnPrivateFile opens it. -1 otherwise, with the reason in `why` when given.
int OpenPrivateFileToAppend(const std::string& path, std::string* why);

// `path` opened with `flags` (O_RDONLY, O_WRONLY or O_RDWR, with O_APPEND when wanted;
// close-on-exec is added) only when it is a regular file of this user's own (the effective uid)
// with no access for group or others and no other name (one link), opened without following a
// link and without waiting on a FIFO. -1 otherwise: errno ENOENT when nothing has the name,
// else EPERM or the open's error, with the reason in `why` when given.
int OpenOwnPrivateFile(const std::string& path, int flags, std::string* why);

// As OpenOwnPrivateFile, whatever access the file gives group and others (a file that becomes
// one others may read, such as a download's output): a regular file of this user's own with no
// other name, opened without following a link and without waiting on a FIFO.
int OpenOwnFile(const std::string& path, int flags, std::string* why);

}  // namespace pathsearch
