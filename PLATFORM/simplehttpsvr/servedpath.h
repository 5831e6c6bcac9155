// Mapping a request target of the local HTTP server onto a file under one of its two roots, and
// deciding whether a served file may be deleted. Plain functions over strings and the file
// system; any thread.
#pragma once

#include <string>

// One root of the local server, resolved and opened once when the server starts: requests are
// looked up beneath the directory opened then, whatever later happens to the path that named it.
// Read-only after construction: any thread.
class ServedRoot {
public:
    // An empty path, or one that does not name a directory, serves nothing.
    explicit ServedRoot(const std::string& path);
    ~ServedRoot();
    ServedRoot(const ServedRoot&) = delete;
    ServedRoot& operator=(const ServedRoot&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    const std::string& RealPath() const { return m_real; }  // symbolic links resolved
    int Fd() const { return m_fd; }

private:
    std::string m_real;
    int m_fd = -1;  // the directory (O_PATH)
};

struct ServedRoots {
    ServedRoots(const std::string& base, const std::string& media) : base(base), media(media) {}
    ServedRoot base;
    ServedRoot media;
};

struct ServedPath {
    std::string file;      // the resolved file (symbolic links resolved), set when found
    bool isMedia = false;  // the target names the media root
};

// Resolves and opens `target` (the request target as received, without the server's secret
// segment). The target is cut at '?' or '#', one leading '/' is dropped, and targets holding "."
// or ".." segments, empty segments, '\\', ':', NUL or a percent-encoded '/', '\\', '.' or NUL are
// refused. A target whose first segment is "media" is served from the media root (the segment
// stays part of the path), any other from the base root. The resolved file must exist and lie
// under that root. `out.isMedia` is set even when the file is refused or missing. Returns the
// opened descriptor (read-only, close-on-exec; the caller closes it), or -1.
int OpenServedPath(const std::string& target, const ServedRoots& roots, ServedPath& out);

// True when a served media file may be deleted: a regular file (not a link) directly or deeper
// under "<mediaRoot>/media", whose path holds neither ".xml" nor ".swf".
bool IsDeletableMedia(const std::string& file, const std::string& mediaRoot);

// Splits off the server's secret first segment: true and `rest` set to "/..." when `target`
// begins with "/<secret>/". The comparison takes the same time wherever the texts differ.
bool StripSecretSegment(const std::string& target, const std::string& secret, std::string& rest);
