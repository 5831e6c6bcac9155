// FindFirstFileW / FindNextFileW / FindClose over a listing taken when the search starts.
#include <dirent.h>
#include <errno.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "native_path.h"
#include "win32/fileapi.h"
#include "win32/system_calls.h"
#include "win32/utf16.h"

namespace {

struct FindState {
    std::vector<WIN32_FIND_DATAW> entries;
    size_t next = 0;
};

// Live find handles, so that a stale or foreign handle gives ERROR_INVALID_HANDLE rather
// than a wild delete.
std::mutex g_findMutex;
std::set<FindState*> g_findHandles;  // guarded by g_findMutex

bool HasWildcard(const std::string& name) {
    return name.find_first_of("*?") != std::string::npos;
}

// Fills one entry from the file at fullPath; false when the name cannot be shown in UTF-16
// within MAX_PATH units or the file cannot be examined (a link to nothing is described by
// the link itself).
bool DescribeEntry(const std::string& fullPath, const std::string& name, WIN32_FIND_DATAW& data) {
    std::wstring wideName;
    if (!win32::Utf8ToUtf16(name, wideName) || wideName.size() >= MAX_PATH) {
        return false;
    }
    struct stat st;
    if (win32::CurrentSystemCalls().statPath(fullPath.c_str(), &st) != 0 &&
        ::lstat(fullPath.c_str(), &st) != 0) {
        return false;
    }
    data = WIN32_FIND_DATAW{};
    data.dwFileAttributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0;
    if ((st.st_mode & S_IWUSR) == 0) {
        data.dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
    }
    if (data.dwFileAttributes == 0) {
        data.dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
    }
    data.ftCreationTime = win32::FileTimeFromTicks(win32::FileTimeTicksFromTimespec(st.st_ctim));
    data.ftLastAccessTime = win32::FileTimeFromTicks(win32::FileTimeTicksFromTimespec(st.st_atim));
    data.ftLastWriteTime = win32::FileTimeFromTicks(win32::FileTimeTicksFromTimespec(st.st_mtim));
    const auto size = S_ISDIR(st.st_mode) ? 0ULL : static_cast<ULONGLONG>(st.st_size);
    data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(size);
    std::copy(wideName.begin(), wideName.end(), data.cFileName);
    return true;
}

}  // namespace

HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data) {
    std::string native;
    if (data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (!win32::ToNativePath(pattern, native)) {
        return INVALID_HANDLE_VALUE;
    }
    const size_t slash = native.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : native.substr(0, slash);
    std::string name = slash == std::string::npos ? native : native.substr(slash + 1);
    if (name.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }

    auto state = std::make_unique<FindState>();
    if (!HasWildcard(name)) {
        WIN32_FIND_DATAW entry;
        if (DescribeEntry(native, name, entry)) {
            state->entries.push_back(entry);
        }
    } else {
        if (name == "*.*") {
            name = "*";  // Windows matches names without a dot too
        }
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) {
            SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : win32::ErrorFromErrno(errno));
            return INVALID_HANDLE_VALUE;
        }
        std::vector<std::string> names;
        while (const dirent* ent = ::readdir(dir)) {
            if (::fnmatch(name.c_str(), ent->d_name, FNM_NOESCAPE) == 0) {
                names.emplace_back(ent->d_name);
            }
        }
        ::closedir(dir);
        std::sort(names.begin(), names.end());
        for (const std::string& found : names) {
            WIN32_FIND_DATAW entry;
            const std::string full = folder == "/" ? "/" + found : folder + "/" + found;
            if (DescribeEntry(full, found, entry)) {
                state->entries.push_back(entry);
            }
        }
    }
    if (state->entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    *data = state->entries[0];
    state->next = 1;
    FindState* handle = state.release();
    std::lock_guard<std::mutex> lock(g_findMutex);
    g_findHandles.insert(handle);
    return handle;
}

BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data) {
    std::lock_guard<std::mutex> lock(g_findMutex);
    auto* state = static_cast<FindState*>(find);
    if (g_findHandles.count(state) == 0 || data == nullptr) {
        SetLastError(data == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (state->next >= state->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *data = state->entries[state->next++];
    return TRUE;
}

BOOL FindClose(HANDLE find) {
    auto* state = static_cast<FindState*>(find);
    {
        std::lock_guard<std::mutex> lock(g_findMutex);
        if (g_findHandles.erase(state) == 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    delete state;
    return TRUE;
}
