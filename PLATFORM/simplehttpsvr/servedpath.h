// Mapping a request target of the local HTTP server onto a file under one of its two roots, and
// deciding whether a served file may be deleted. Plain functions over strings and the file
// system; any thread.
#pragma once

#include <string>

struct ServedPath {
    std::string file;      // the resolved file (symbolic links resolved), set when found
    bool isMedia = false;  // the target names the media root
};

// Resolves `target` (the request target as received). The target is cut at '?' or '#', one
// leading '/' is dropped, and targets holding "." or ".." segments, empty segments, '\\', ':',
// NUL or a percent-encoded '/', '\\', '.' or NUL are refused. A target that holds "media" is
// served from `mediaRoot`, any other from `baseRoot`. The resolved file must exist and lie
// under that root. `out.isMedia` is set even when the file is refused or missing.
bool ResolveServedPath(const std::string& target, const std::string& baseRoot,
                       const std::string& mediaRoot, ServedPath& out);

// True when a served media file may be deleted: a regular file (not a link) directly or deeper
// under "<mediaRoot>/media", whose path holds neither ".xml" nor ".swf".
bool IsDeletableMedia(const std::string& file, const std::string& mediaRoot);
