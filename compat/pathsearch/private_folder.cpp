// Folders private to the user in the temporary area (see private_folder.h).
#include "pathsearch/private_folder.h"

#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

namespace pathsearch {

bool EnsurePrivateFolder(const std::string& path) {
    if (path.empty() || (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)) {
        return false;
    }
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

std::string TemporaryArea() {
    const char* tmp = ::getenv("TMPDIR");
    std::string area = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
    while (area.size() > 1 && area.back() == '/') {
        area.pop_back();
    }
    return area;
}

std::string UserFolderInTemporaryArea(const std::string& name) {
    return UserFolderIn(TemporaryArea(), name);
}

std::string UserFolderIn(const std::string& area, const std::string& name) {
    const std::string user = area + "/oxla-" + std::to_string(::geteuid());
    const std::string folder = user + "/" + name;
    if (EnsurePrivateFolder(user) && EnsurePrivateFolder(folder)) {
        return folder;
    }
    // Made once for the process: every caller of one process keeps one folder.
    static std::mutex mutex;
    static auto* made = new std::map<std::string, std::string>;  // guarded by mutex; never freed
    std::lock_guard<std::mutex> lock(mutex);
    std::string& kept = (*made)[folder];
    struct stat info {};
    if (!kept.empty() && ::lstat(kept.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == ::geteuid() && (info.st_mode & 077) == 0) {
        return kept;
    }
    std::string fresh = area + "/oxla-" + name + "-XXXXXX";
    kept = ::mkdtemp(fresh.data()) != nullptr ? fresh : std::string();  // 0700
    return kept;
}

std::string ExistingHome() {
    auto existing = [](const char* home) {
        struct stat info {};
        std::string folder = home != nullptr && home[0] == '/' ? home : "";
        while (folder.size() > 1 && folder.back() == '/') {
            folder.pop_back();
        }
        return !folder.empty() && ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)
                   ? folder
                   : std::string();
    };
    const char* named = ::getenv("HOME");
    if (named != nullptr && named[0] == '/') {
        return existing(named);  // HOME names the home, wherever it lies
    }
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
        return existing(found->pw_dir);
    }
    return {};
}

}  // namespace pathsearch
