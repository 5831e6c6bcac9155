#include "privatedir.h"

#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "pathsearch/private_folder.h"

namespace player {

namespace {

std::mutex g_ownerLock;  // guards g_owner
FolderOwnerForTesting g_owner;

uid_t JudgedOwner(const std::string& path, uid_t owner) {
    std::lock_guard<std::mutex> hold(g_ownerLock);
    return g_owner ? g_owner(path, owner) : owner;
}

// $HOME when it names a folder, else the home the user database gives; empty when neither.
std::string HomeDir() {
    const char* home = ::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return home;
    }
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    return std::string();
}

}  // namespace

void SetFolderOwnerForTesting(FolderOwnerForTesting owner) {
    std::lock_guard<std::mutex> hold(g_ownerLock);
    g_owner = std::move(owner);
}

bool EnsurePrivateDir(const std::string& path, bool* created) {
    const bool made = ::mkdir(path.c_str(), 0700) == 0;
    if (created != nullptr) {
        *created = made;
    }
    if (!made && errno != EEXIST) {
        return false;
    }
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           JudgedOwner(path, info.st_uid) == ::getuid() && (info.st_mode & 077) == 0;
}

std::string PlayerRuntimeDir() {
    // XDG_RUNTIME_DIR is used only when it is this user's own folder, as the XDG rules demand
    // of it: after `su` that keeps the environment it names the previous user's folder, which
    // this user cannot use (or, as root, should not write into). The home serves then.
    const char* runtime = ::getenv("XDG_RUNTIME_DIR");
    struct stat info {};
    if (runtime != nullptr && runtime[0] == '/' && ::stat(runtime, &info) == 0 &&
        S_ISDIR(info.st_mode) && JudgedOwner(runtime, info.st_uid) == ::getuid()) {
        const std::string path = std::string(runtime) + "/trelixplayer";
        if (EnsurePrivateDir(path)) {
            return path;
        }
    }
    const std::string home = HomeDir();
    if (!home.empty()) {
        const std::string path = (home.back() == '/' ? home : home + "/") + ".trelixplayer";
        // A home that is no folder and can be none (HOME=/dev/null, or a name below a plain
        // file) is as missing as one that does not exist.
        struct stat homeInfo {};
        const bool missing = ::stat(home.c_str(), &homeInfo) == 0
                                 ? !S_ISDIR(homeInfo.st_mode)
                                 : errno == ENOENT || errno == ENOTDIR;
        if (!missing) {
            // A home that exists decides: its folder, or none when someone else's is there.
            return EnsurePrivateDir(path) ? path : std::string();
        }
    }
    // No home exists (a system user, HOME=/nonexistent): the user's folder in the temporary
    // area, checked as the client checks its own (pathsearch/private_folder.h).
    return pathsearch::UserFolderInTemporaryArea("trelixplayer");
}

void UsePrivateFoldersWithoutAHome() {
    if (!pathsearch::ExistingHome().empty()) {
        return;
    }
    static const struct {
        const char* variable;
        const char* folder;
    } kFolders[] = {{"XDG_CONFIG_HOME", "config"}, {"XDG_CACHE_HOME", "cache"},
                    {"XDG_DATA_HOME", "data"}};
    for (const auto& each : kFolders) {
        const char* value = ::getenv(each.variable);
        if (value != nullptr && value[0] == '/') {
            continue;  // the person's own choice
        }
        const std::string folder = pathsearch::UserFolderInTemporaryArea(each.folder);
        if (!folder.empty()) {
            ::setenv(each.variable, folder.c_str(), 1);
        }
    }
}

std::string MakeTempDir(const std::string& parent, const std::string& prefix) {
    std::string pattern = parent + "/" + prefix + "XXXXXX";
    return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

bool RemoveTree(const std::string& path) {
    std::error_code error;
    std::filesystem::remove_all(path, error);  // removes links themselves, never their targets
    return !error && !std::filesystem::exists(std::filesystem::symlink_status(path));
}

}  // namespace player
