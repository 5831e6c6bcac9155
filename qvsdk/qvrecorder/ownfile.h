// Internal to qvrecorder. How a record download opens the files it keeps in its cache folder
// (the unfinished package, the record of what it holds, the copy of the index): only as regular
// files of the user's own with one name (pathsearch::OpenOwnFile), never through a link and
// never waiting on a FIFO. Anything else under such a name is set aside first, so
// that nothing is written through it and a new file can be made (O_CREAT | O_EXCL).
// File-system calls only: any thread. Returned descriptors belong to the caller.
#pragma once

#include <string>

namespace qvrecorder {

// `path` for reading: -1 when nothing has the name, or when something other than a file of the
// user's own had it (then set aside, and logged).
int OpenOwnFileToRead(const std::string& path);

// `path` for reading and writing at any offset: the user's own file there, else one made new
// (0600) after whatever had the name was set aside. -1 when neither can be had (logged).
int OpenOwnFileToWrite(const std::string& path);

// `path` for reading and writing at any offset, as OpenOwnFileToRead opens it but whatever
// access the file gives others (the package, which becomes the output others may read): -1
// when nothing has the name, or when something other than such a file had it (then set aside,
// and logged).
int ReopenOwnFile(const std::string& path);

// Up to `most` bytes of the file at `path` opened as OpenOwnFileToRead opens it; empty when
// there is none.
std::string ReadOwnFile(const std::string& path, size_t most);

// Replaces the file at `path` whole with `text` (a file made new beside it, renamed over the
// name, which replaces a link as a link). False when it cannot be written (logged).
bool ReplaceOwnFile(const std::string& path, const std::string& text);

// Frees the name `path` without touching what it leads to: a link, a FIFO or a second name of
// a file loses that name only (unlink); a folder is moved, with what it holds, into a new
// folder "<path>-aside-XXXXXX" beside it. True when the name is free afterwards.
bool SetAside(const std::string& path);

}  // namespace qvrecorder
