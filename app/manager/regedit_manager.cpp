#include "regedit_manager.h"

#include "app/client_log.h"

#include <string_view>

#include "app/base_util.h"
#include "win32/module_path.h"
#include "win32/registry.h"

namespace {

constexpr const wchar_t* kRunKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kAutoRunValue = L"OXLA_CLIENT";
constexpr const wchar_t* kClientKey = L"SOFTWARE\\oxla";
constexpr const wchar_t* kDownloadValue = L"OxlaDownLoad";
// The 64-bit view on 64-bit Windows; one view here.
constexpr REGSAM kAccess = KEY_ALL_ACCESS | KEY_WOW64_64KEY;
// Linux paths are not bound by MAX_PATH; a cut path in the start entry would start nothing.
constexpr DWORD kProgramPathUnits = 4096;

class ScopedKey {
public:
    ScopedKey() = default;
    ~ScopedKey() {
        if (key_ != nullptr) {
            RegCloseKey(key_);
        }
    }
    ScopedKey(const ScopedKey&) = delete;
    ScopedKey& operator=(const ScopedKey&) = delete;
    HKEY* receive() { return &key_; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

LONG SetString(HKEY key, const wchar_t* name, const std::wstring& text) {
    // The data is the text with its null; sizes count bytes of WCHAR units.
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(sizeof(WCHAR) * (text.size() + 1)));
}

}  // namespace

CRegeditManager* CRegeditManager::GetInstance() {
    static CRegeditManager instance;
    return &instance;
}

void CRegeditManager::SetAutoRun(bool on) {
    ScopedKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, kAccess, key.receive()) != ERROR_SUCCESS) {
        return;
    }
    if (!on) {
        RegDeleteValueW(key.get(), kAutoRunValue);
        return;
    }
    std::wstring path(kProgramPathUnits, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), kProgramPathUnits);
    if (length == 0 || length >= kProgramPathUnits) {
        return;
    }
    path.resize(length);
    SetString(key.get(), kAutoRunValue, path);
}

bool CRegeditManager::IsAutoRun() {
    ScopedKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, kAccess, key.receive()) != ERROR_SUCCESS) {
        return false;
    }
    DWORD type = 0;
    DWORD size = 0;
    return RegQueryValueExW(key.get(), kAutoRunValue, nullptr, &type, nullptr, &size) ==
           ERROR_SUCCESS;
}

std::string CRegeditManager::QueryRegStringValue(const std::string& key_path,
                                                 const std::string& value_name) {
    std::string result;
    ScopedKey key;
    const std::wstring name = UTF8ToUTF16(value_name);
    if (RegOpenKeyExW(HKEY_CURRENT_USER, UTF8ToUTF16(key_path).c_str(), 0, kAccess,
                      key.receive()) != ERROR_SUCCESS) {
        return result;
    }
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ) {
        // One unit more than asked for: the text ends in a null even if the value did not.
        std::wstring text(size / sizeof(WCHAR) + 1, L'\0');
        if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type,
                             reinterpret_cast<BYTE*>(text.data()), &size) == ERROR_SUCCESS &&
            type == REG_SZ) {
            text.resize(text.find(L'\0'));
            result = UTF16ToUTF8(text);
        }
    }
    // A file name is glued to the folder by its users: it must end in the native separator.
    return FolderWithTrailingSeparator(std::move(result));
}

void CRegeditManager::SetRegDownLoadValue(const std::string& folder) {
    ScopedKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kClientKey, 0, kAccess, key.receive()) != ERROR_SUCCESS) {
        *key.receive() = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, kClientKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_WRITE | KEY_WOW64_64KEY, nullptr, key.receive(),
                            nullptr) != ERROR_SUCCESS) {
            *key.receive() = nullptr;
        }
    }
    if (key.get() != nullptr) {
        SetString(key.get(), kDownloadValue, UTF8ToUTF16(folder));
    }
    // Written also when the key could be neither opened nor created.
    LOG_VERBOSE << "Set Download File Path in Regedit:[" << UTF8ToUTF16(folder) << "]";
}
