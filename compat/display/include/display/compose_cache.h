// The X input method's Compose table kept parsed in the program's per-user cache folder. Xlib's
// local input method parses the locale's Compose file (thousands of lines) at every open unless
// a cache folder exists: it then writes the parsed table there once and maps it at each later
// open. Call before the display opens, on the thread that starts the program (it may set an
// environment variable). Owns nothing.
#pragma once

#include <string>

namespace display {

// The folder `<cache home>/<program>/compose`, made when missing (each new folder mode 0700),
// where cache home is $XDG_CACHE_HOME when absolute, else "<home>/.cache" of the home that exists
// (pathsearch::ExistingHome), else (no home) the user's "cache" folder in the temporary area
// (pathsearch::UserFolderInTemporaryArea). Returns "" when there is no such folder or the folder
// cannot be used: it or the program's folder holding it not a real folder
// (a link is refused), not the caller's, or writable by others (Xlib would refuse the first too).
// Changes no environment.
std::string MakeComposeCacheFolder(const std::string& program);

// Points XCOMPOSECACHE at MakeComposeCacheFolder(program) unless the person chose for
// themselves: XCOMPOSECACHE already set, or a ~/.compose-cache folder, which Xlib uses on its
// own. Nothing for root or a set-id program, for which Xlib keeps no cache. Returns the folder
// set, or "".
std::string UseComposeCache(const std::string& program);

}  // namespace display
