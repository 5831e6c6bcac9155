// Wide Windows paths to Linux paths, and file times from Linux time stamps.
#include "native_path.h"

#include "win32/last_error.h"
#include "win32/utf16.h"

namespace win32 {

bool ToNativePath(LPCWSTR path, std::string& out) {
    out.clear();
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!Utf16ToUtf8(path, out)) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    if (out.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    for (char& c : out) {
        if (c == '\\') {
            c = '/';
        }
    }
    return true;
}

ULONGLONG FileTimeTicksFromTimespec(const timespec& ts) {
    const long long seconds = static_cast<long long>(ts.tv_sec) + kSecondsFrom1601To1970;
    if (seconds < 0) {
        return 0;
    }
    return static_cast<ULONGLONG>(seconds) * kTicksPerSecond +
           static_cast<ULONGLONG>(ts.tv_nsec) / 100;
}

FILETIME FileTimeFromTicks(ULONGLONG ticks) {
    FILETIME fileTime;
    fileTime.dwLowDateTime = static_cast<DWORD>(ticks);
    fileTime.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return fileTime;
}

ULONGLONG TicksFromFileTime(const FILETIME& fileTime) {
    return (static_cast<ULONGLONG>(fileTime.dwHighDateTime) << 32) | fileTime.dwLowDateTime;
}

}  // namespace win32
