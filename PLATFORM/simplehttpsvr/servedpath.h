// Mapping a request target of the local HTTP server onto a file under one of its two roots, and
// deciding whether a served file may be deleted. Plain functions over strings and the file
// system; any thread.
#pragma once

#include <string>

struct ServedPath {
    std::string file;      // the resolved file (symbolic links resolved), set when found
    bool isMedia = false;  // the target names the media root
};

// Resolves `target` (the request target as received, without the server's secret segment). The
// target is cut at '?' or '#', one leading '/' is dropped, and targets holding "." or ".."
// segments, empty segments, '\\', ':', NUL or a percent-encoded '/', '\\', '.' or NUL are
// refused. A target whose first segment is "media" is served from `mediaRoot` (the segment stays
// part of the path), any other from `baseRoot`. The resolved file must exist and lie under that
// root. `out.isMedia` is set even when the file is refused or missing.
bool ResolveServedPath(const std::string& target, const std::string& baseRoot,
                       const std::string& mediaRoot, ServedPath& out);

// True when a served media file may be deleted: a regular file (not a link) directly or deeper
// under "<mediaRoot>/media", whose path holds neither ".xml" nor ".swf".
bool IsDeletableMedia(const std::string& file, const std::string& mediaRoot);

// Splits off the server's secret first segment: true and `rest` set to "/..." when `target`
// begins with "/<secret>/". The comparison takes the same time wherever the texts differ.
bool StripSecretSegment(const std::string& target, const std::string& secret, std::string& rest);
