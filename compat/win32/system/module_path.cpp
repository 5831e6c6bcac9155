// GetModuleFileNameW from the link to the running program.
#include "win32/module_path.h"

#include <errno.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "win32/system_calls.h"
#include "win32/utf16.h"

namespace {
char g_programModuleTag;
}  // namespace

HMODULE win32::ProgramModuleHandle() { return reinterpret_cast<HMODULE>(&g_programModuleTag); }

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
    if (module != nullptr && module != win32::ProgramModuleHandle()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (fileName == nullptr && size != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // readlink does not say how long the target is: grow until it fits with room to spare.
    std::vector<char> target(256);
    ssize_t length = 0;
    for (;;) {
        length = ::readlink(win32::CurrentSystemCalls().selfExePath, target.data(), target.size());
        if (length < 0) {
            win32::SetLastErrorFromErrno(errno);
            return 0;
        }
        if (static_cast<size_t>(length) < target.size()) {
            break;
        }
        target.resize(target.size() * 2);
    }
    std::wstring path;
    if (!win32::Utf8ToUtf16(std::string_view(target.data(), static_cast<size_t>(length)), path)) {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    if (path.size() >= size) {
        if (size != 0) {
            path.copy(fileName, size - 1);
            fileName[size - 1] = L'\0';
        }
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    path.copy(fileName, path.size());
    fileName[path.size()] = L'\0';
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
}
