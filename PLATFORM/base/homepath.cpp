#include "base/homepath.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The user's home folder: $HOME, else the password entry; empty when neither.
std::string UserHome() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return home;
    }
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    return {};
}

// Stands where the player on its first platform used the root of drive C:
// the user's cache folder, or the root folder when there is no user folder.
std::string DefaultHome() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    std::string folder;
    if (xdg != nullptr && xdg[0] == '/') {  // a relative value is invalid: ignored
        folder = xdg;
    } else {
        const std::string home = UserHome();
        if (home.empty()) {
            return "/";
        }
        folder = home + (home.back() == '/' ? "" : "/") + ".cache";
    }
    return folder.back() == '/' ? folder : folder + "/";
}

template <size_t N>
void ReadHome(const char* variable, std::array<char, N>* text) {
    const char* value = std::getenv(variable);
    std::snprintf(text->data(), text->size(), "%s",
                  value != nullptr ? value : DefaultHome().c_str());
}

}  // namespace

const char* PlayerHomePaths::Get(int kind) {
    // Filled once, also when two threads ask first.
    if (kind == 0) {
        std::call_once(m_recordRead, [this] { ReadHome("QZ_RECORD_HOME", &m_record); });
        return m_record.data();
    }
    std::call_once(m_cacheRead, [this] { ReadHome("QZ_CACHE_HOME", &m_cache); });
    return m_cache.data();
}

const char* GetHomePath(int kind) {
    static PlayerHomePaths homes;
    return homes.Get(kind);
}
