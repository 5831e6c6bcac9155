// Where the parsed Compose table is kept between starts (display/compose_cache.h).
#include "display/compose_cache.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "diag/diag.h"
#include "pathsearch/private_folder.h"

namespace display {
namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Makes `path` a folder when it is missing (mode 0700); true when a folder is there.
bool EnsureFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST)
        return true;
    diag::Reportf("display", "mkdir %s failed: errno %d", path.c_str(), errno);
    return false;
}

// A real folder (not a link) of the caller's that no one else may write in.
bool IsPrivateFolder(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 022) == 0;
}

}  // namespace

std::string MakeComposeCacheFolder(const std::string& program) {
    std::string base = Environment("XDG_CACHE_HOME");
    if (base.empty() || base[0] != '/') {
        const std::string home = pathsearch::ExistingHome();
        // A user without a home (HOME=/nonexistent) keeps it in the user's private folder in
        // the temporary area, as every other folder of the program.
        base = !home.empty() ? home + "/.cache" : pathsearch::UserFolderInTemporaryArea("cache");
        if (base.empty())
            return "";
    }
    const std::string own = base + "/" + program;
    const std::string folder = own + "/compose";
    if (program.empty() || program.find('/') != std::string::npos || !EnsureFolder(base) ||
        !EnsureFolder(own) || !EnsureFolder(folder))
        return "";
    // Xlib trusts the folder only when it is the caller's and no one else may write in it; a
    // link could point anywhere, so only a real folder is used. The program's folder holding it
    // is held to the same: whoever may write there could put another folder in its place.
    if (!IsPrivateFolder(own) || !IsPrivateFolder(folder)) {
        diag::Reportf("display", "the compose cache folder %s is not a private folder",
                      folder.c_str());
        return "";
    }
    return folder;
}

std::string UseComposeCache(const std::string& program) {
    if (!Environment("XCOMPOSECACHE").empty() || geteuid() == 0 || geteuid() != getuid() ||
        getegid() != getgid())
        return "";
    const std::string home = Environment("HOME");
    struct stat st {};
    if (!home.empty() && stat((home + "/.compose-cache").c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return "";
    const std::string folder = MakeComposeCacheFolder(program);
    if (folder.empty() || setenv("XCOMPOSECACHE", folder.c_str(), 1) != 0)
        return "";
    return folder;
}

}  // namespace display
