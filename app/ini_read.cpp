#include "ini_read.h"

#include "win32/profile.h"

namespace {

// Length of the profile functions' buffers, in characters, the final null included.
constexpr DWORD kIniBufferLength = MAX_PATH;

}  // namespace

std::wstring ReadIniString(const std::wstring& section, const std::wstring& key,
                           const std::wstring& defaultValue, const std::wstring& file) {
    WCHAR buffer[kIniBufferLength] = {};
    const DWORD length = GetPrivateProfileStringW(
        section.c_str(), key.c_str(), defaultValue.c_str(), buffer, kIniBufferLength, file.c_str());
    return std::wstring(buffer, length);
}
