// Registry calls over the store file and the autostart entries. A handle names a root, a key
// path and the rights it was opened with; the key's content is read from the file on every
// call, so two handles (or two processes) never see stale values.

#include "win32/registry.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "autostart.h"
#include "profile/locked_file.h"
#include "profile/text_utf.h"
#include "reg_store.h"

namespace {

using compat_win32::EqualsIgnoreCase;
using compat_win32::RegKey;
using compat_win32::RegStore;
using compat_win32::RegValue;

// Which predefined tree a key lives in. Only kCurrentUser is backed by the store file.
// kLocalMachine exposes just the Run key and the keys above it, and kClassesRoot exposes only its
// own root.
enum class Root { kClassesRoot, kCurrentUser, kLocalMachine };

// Compared without case against the whole joined path of a local-machine key. A match sends that
// key's values to autostart entries instead of the store.
constexpr std::wstring_view kRunKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
// Registry-view bits are stripped from the requested rights before they are kept, so a handle's
// access holds only the rights themselves.
constexpr REGSAM kViewFlags = KEY_WOW64_64KEY | KEY_WOW64_32KEY;
// Rights that change a key: asking for any of them on a machine-wide key is refused.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK |
                                0x10000 /* DELETE */ | 0x40000 /* WRITE_DAC */ |
                                0x80000 /* WRITE_OWNER */;

// What a handle stands for. Resolve copies it out of the table on every call, so a call works on
// its own copy.
struct OpenKey {
    Root root = Root::kCurrentUser;
    std::wstring path;  // components joined by "\"; "" is the root itself
    // The rights as requested, minus the view flags; each value call checks its own bit here.
    REGSAM access = 0;
};

// Open handles. Ids start far from 0 and from the predefined roots' values.
class HandleTable {
public:
    // Ids are never reused, because next_id_ only grows, by 4 each time: the first three handles
    // are 0x10000, 0x10004 and 0x10008, whatever was closed in between.
    HKEY Add(OpenKey key) {
        std::lock_guard<std::mutex> lock(mutex_);
        const uintptr_t id = next_id_;
        next_id_ += 4;
        keys_.emplace(id, std::move(key));
        return reinterpret_cast<HKEY>(id);
    }
    // Copies the entry under the lock. It returns false for a closed or never-issued handle and
    // leaves *key untouched.
    bool Get(HKEY handle, OpenKey* key) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = keys_.find(reinterpret_cast<uintptr_t>(handle));
        if (it == keys_.end()) {
            return false;
        }
        *key = it->second;
        return true;
    }
    // True only when the handle was open, so a second close of the same handle fails.
    bool Remove(HKEY handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        return keys_.erase(reinterpret_cast<uintptr_t>(handle)) == 1;
    }

private:
    std::mutex mutex_;  // guards next_id_ and keys_
    uintptr_t next_id_ = 0x10000;
    std::unordered_map<uintptr_t, OpenKey> keys_;
};

HandleTable& Handles() {
    static HandleTable* table = new HandleTable;  // never destroyed: handles may close at exit
    return *table;
}

// The three predefined roots are not in the table. The user root resolves with full rights, and
// the machine and classes roots with KEY_READ only. Any other value must be a handle from the
// table.
bool Resolve(HKEY handle, OpenKey* key) {
    if (handle == HKEY_CURRENT_USER) {
        *key = {Root::kCurrentUser, L"", KEY_ALL_ACCESS};
        return true;
    }
    if (handle == HKEY_LOCAL_MACHINE || handle == HKEY_CLASSES_ROOT) {
        *key = {handle == HKEY_LOCAL_MACHINE ? Root::kLocalMachine : Root::kClassesRoot, L"",
                KEY_READ};
        return true;
    }
    return Handles().Get(handle, key);
}

// Joins a sub-key path onto a key path. Empty components ("a\\b", a leading or trailing "\")
// are dropped. Returns false for a name that the store could not hold.
bool JoinPath(std::wstring_view base, LPCWSTR sub, std::wstring* joined) {
    *joined = base;
    // A null sub-key means the base key itself.
    std::wstring_view rest = sub != nullptr ? sub : L"";
    for (const wchar_t c : rest) {
        // Any control character makes the whole path invalid before splitting, so "bad\nname" is
        // refused.
        if (static_cast<uint32_t>(c) < 0x20 || static_cast<uint32_t>(c) > 0x10FFFF) {
            return false;
        }
    }
    // Splits on "\" and appends only non-empty parts. For base "SOFTWARE" and sub "\a\\b\", the
    // parts "", "a", "", "b", "" give "SOFTWARE\a\b".
    while (!rest.empty()) {
        const size_t sep = rest.find(L'\\');
        const std::wstring_view part = rest.substr(0, sep);
        // When no separator is left, the whole remainder is consumed; otherwise the separator is
        // skipped as well.
        rest.remove_prefix(sep == std::wstring_view::npos ? rest.size() : sep + 1);
        if (part.empty()) {
            continue;
        }
        // No separator goes before the first part, so joining onto the root path "" yields just
        // the sub-key.
        if (!joined->empty()) {
            *joined += L'\\';
        }
        *joined += part;
    }
    // Lone surrogates would not survive the UTF-8 file.
    const std::wstring round_trip = compat_win32::Utf8ToWide(compat_win32::WideToUtf8(*joined));
    return round_trip == *joined;
}

// Any spelling of the path, in any case, matches; only the machine root has a Run key.
bool IsRunKey(const OpenKey& key) {
    return key.root == Root::kLocalMachine && EqualsIgnoreCase(key.path, kRunKey);
}

// The machine-wide keys that exist here: the Run key and the keys above it.
bool IsMachineKey(Root root, const std::wstring& path) {
    // Outside the machine root only the root itself exists, so every sub-key of the classes root
    // is not found.
    if (root != Root::kLocalMachine) {
        return path.empty();
    }
    // The path must be a prefix of the Run key that ends on a component boundary.
    // "SOFTWARE\Microsoft" qualifies; "SOFTWARE\Micro" does not, because the next Run key
    // character there is not "\".
    return path.empty() || (path.size() <= kRunKey.size() &&
                            EqualsIgnoreCase(path, kRunKey.substr(0, path.size())) &&
                            (path.size() == kRunKey.size() || kRunKey[path.size()] == L'\\'));
}

std::string StorePath() {
    return compat_win32::ConfigHome() + "/oxla/registry.reg";
}

// A missing file reads as an empty store, so a user who never wrote anything simply has no keys
// rather than an error.
LONG ReadStore(RegStore* store) {
    std::string text;
    const int err = compat_win32::ReadWholeFile(StorePath(), &text);
    if (err != 0 && err != ENOENT) {
        return err == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTREAD;
    }
    *store = RegStore::Parse(text);
    return ERROR_SUCCESS;
}

// Runs `edit` on the store under its lock; the edit returns a Windows error and sets
// `*changed` when the store must be written.
template <typename Edit>
LONG EditStore(Edit edit) {
    // The folder is made first so that the locked edit can create the file in it; it is created
    // with mode 0700.
    const std::string path = StorePath();
    if (compat_win32::MakeDirectories(path.substr(0, path.rfind('/')), 0700) != 0) {
        return ERROR_CANTWRITE;
    }
    LONG result = ERROR_SUCCESS;
    // The callback's return value decides whether the file is rewritten, while result carries the
    // edit's own error out past EditFileLocked.
    const int err = compat_win32::EditFileLocked(path, [&](std::string* text, bool) {
        RegStore store = RegStore::Parse(*text);
        bool changed = false;
        result = edit(store, &changed);
        // A failed edit, or one that changed nothing, leaves the file as it was.
        if (result != ERROR_SUCCESS || !changed) {
            return false;
        }
        *text = store.Serialize();
        return true;
    });
    // A file error takes precedence over the edit's result, so a successful edit whose write fails
    // still returns ERROR_CANTWRITE.
    if (err != 0) {
        return err == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTWRITE;
    }
    return result;
}

// Maps errno values from the autostart calls to registry errors; anything unlisted counts as a
// write failure.
LONG FromErrno(int err) {
    switch (err) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        case EACCES:
        case EPERM:
            return ERROR_ACCESS_DENIED;
        default:
            return ERROR_CANTWRITE;
    }
}

// Builds a value from the caller's data; false for data the type cannot hold.
bool MakeValue(LPCWSTR name, DWORD type, const BYTE* data, DWORD size, RegValue* value) {
    // A null name is the default value "".
    value->name = name != nullptr ? name : L"";
    value->type = type;
    if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
        // Text byte counts must be whole WCHARs: 6 bytes are refused, because 6 is not a multiple
        // of sizeof(WCHAR) here.
        if (size % sizeof(WCHAR) != 0) {
            return false;
        }
        std::wstring units(size / sizeof(WCHAR), L'\0');
        std::memcpy(units.data(), data, size);
        if (type == REG_MULTI_SZ) {
            // Strings up to the empty one that ends the list (or the end of the data).
            size_t pos = 0;
            // Stops at the first empty string. "a\0\0b\0" keeps only "a", "first\0二\0\0" gives two
            // strings, and a lone "\0" gives none.
            while (pos < units.size() && units[pos] != L'\0') {
                const size_t end = std::min(units.find(L'\0', pos), units.size());
                value->strings.push_back(units.substr(pos, end - pos));
                pos = end + 1;
            }
        } else {
            // Data without a final null is accepted: a REG_SZ always reads back terminated.
            if (!units.empty() && units.back() == L'\0') {
                // Only one trailing null is removed, so "abc\0\0" is stored as "abc\0".
                units.pop_back();
            }
            value->text = std::move(units);
        }
        return true;
    }
    // The fixed-size types must match their size exactly. Every other type keeps its bytes as
    // given, including REG_BINARY of any length.
    if ((type == REG_DWORD && size != 4) || (type == REG_QWORD && size != 8)) {
        return false;
    }
    value->bytes.assign(data, data + size);
    return true;
}

// The value's data as the caller receives it.
std::vector<BYTE> ValueData(const RegValue& value) {
    // Text comes back null-terminated whether or not the caller wrote the null. REG_SZ "abc" reads
    // as "abc\0". A multi-string gets a null after each string plus one more, so an empty list
    // reads as a single null.
    std::wstring units;
    if (value.IsText()) {
        units = value.text;
        units += L'\0';
    } else if (value.IsMulti()) {
        for (const std::wstring& s : value.strings) {
            units += s;
            units += L'\0';
        }
        units += L'\0';
    } else {
        return value.bytes;
    }
    // The byte size is the unit count times sizeof(WCHAR).
    std::vector<BYTE> bytes(units.size() * sizeof(WCHAR));
    std::memcpy(bytes.data(), units.data(), bytes.size());
    return bytes;
}

LONG OpenOrCreate(HKEY parent, LPCWSTR sub, REGSAM access, bool create, PHKEY result,
                  LPDWORD disposition) {
    if (result == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *result = nullptr;
    // *result was cleared above, so every failure below leaves the caller with nullptr.
    OpenKey base;
    if (!Resolve(parent, &base)) {
        return ERROR_INVALID_HANDLE;
    }
    // The new key keeps its parent's root, but its rights come from this request, not from the
    // parent's rights.
    OpenKey key{base.root, L"", access & ~kViewFlags};
    if (!JoinPath(base.path, sub, &key.path)) {
        return ERROR_INVALID_PARAMETER;
    }
    bool created = false;
    // Only user-root keys touch the store, and opening the user root itself needs no read.
    if (key.root == Root::kCurrentUser) {
        if (create) {
            const LONG err = EditStore([&](RegStore& store, bool* changed) {
                // Create reports whether the key is new. For an existing key nothing is written
                // and the disposition says opened.
                created = store.Create(key.path);
                *changed = created;
                return static_cast<LONG>(ERROR_SUCCESS);
            });
            if (err != ERROR_SUCCESS) {
                return err;
            }
        } else if (!key.path.empty()) {
            RegStore store;
            if (const LONG err = ReadStore(&store); err != ERROR_SUCCESS) {
                return err;
            }
            if (store.Find(key.path) == nullptr) {
                return ERROR_FILE_NOT_FOUND;
            }
        }
    } else if (!IsMachineKey(key.root, key.path)) {
        // Creating a machine-wide key needs rights a user does not have.
        return create ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    } else if ((key.access & kWriteRights) != 0 && !IsRunKey(key)) {
        return ERROR_ACCESS_DENIED;
    }
    if (disposition != nullptr) {
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    }
    *result = Handles().Add(std::move(key));
    return ERROR_SUCCESS;
}

}  // namespace

LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
    return OpenOrCreate(hKey, lpSubKey, samDesired, false, phkResult, nullptr);
}

LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                     const void*, PHKEY phkResult, LPDWORD lpdwDisposition) {
    // A null sub-key is refused here, although OpenOrCreate alone would treat it as the parent
    // itself.
    if (lpSubKey == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    return OpenOrCreate(hKey, lpSubKey, samDesired, true, phkResult, lpdwDisposition);
}

LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                    DWORD cbData) {
    OpenKey key;
    if (!Resolve(hKey, &key)) {
        return ERROR_INVALID_HANDLE;
    }
    // The right is checked on the handle. The predefined user root carries KEY_ALL_ACCESS and can
    // be written directly; the machine root has only KEY_READ.
    if ((key.access & KEY_SET_VALUE) == 0) {
        return ERROR_ACCESS_DENIED;
    }
    RegValue value;
    // Null data with a nonzero size is refused before MakeValue reads it; null data with size 0
    // makes an empty value.
    if ((lpData == nullptr && cbData != 0) ||
        !MakeValue(lpValueName, dwType, lpData, cbData, &value)) {
        return ERROR_INVALID_PARAMETER;
    }
    // Run key values never reach the store; only a non-empty text value becomes an autostart
    // entry.
    if (IsRunKey(key)) {
        // Only a program to start can be mirrored as an autostart entry.
        if (!value.IsText()) {
            return ERROR_ACCESS_DENIED;
        }
        if (value.text.empty()) {
            return ERROR_INVALID_PARAMETER;
        }
        return FromErrno(compat_win32::WriteAutostartEntry(value.name, value.text));
    }
    // Every other machine or classes key is read-only.
    if (key.root != Root::kCurrentUser) {
        return ERROR_ACCESS_DENIED;
    }
    return EditStore([&](RegStore& store, bool* changed) {
        RegKey* stored = store.Find(key.path);
        // The key was removed from the file after this handle was opened.
        if (stored == nullptr && !key.path.empty()) {
            return static_cast<LONG>(ERROR_KEY_DELETED);
        }
        // Only the user root itself may be missing; it is made on the first write.
        if (stored == nullptr) {
            store.Create(key.path);
            stored = store.Find(key.path);
        }
        // The lookup ignores case ("V" finds "v"), so the value is replaced but keeps the name as
        // first stored.
        if (RegValue* old = stored->FindValue(value.name)) {
            value.name = old->name;  // the first spelling of a name stays
            *old = std::move(value);
        } else {
            stored->values.push_back(std::move(value));
        }
        *changed = true;
        return static_cast<LONG>(ERROR_SUCCESS);
    });
}

LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData) {
    OpenKey key;
    if (!Resolve(hKey, &key)) {
        return ERROR_INVALID_HANDLE;
    }
    if ((key.access & KEY_QUERY_VALUE) == 0) {
        return ERROR_ACCESS_DENIED;
    }
    // Data without a size pointer gives no capacity to check against.
    if (lpData != nullptr && lpcbData == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    const std::wstring_view name = lpValueName != nullptr ? lpValueName : L"";
    RegValue value;
    // Run key values come from the autostart entries and always read back as REG_SZ.
    if (IsRunKey(key)) {
        value.type = REG_SZ;
        if (const int err = compat_win32::ReadAutostartEntry(name, &value.text); err != 0) {
            // EINVAL from the autostart read means there is no such entry.
            return err == EINVAL ? ERROR_FILE_NOT_FOUND : FromErrno(err);
        }
    } else if (key.root != Root::kCurrentUser) {
        // The other machine and classes keys hold no values.
        return ERROR_FILE_NOT_FOUND;
    } else {
        RegStore store;
        if (const LONG err = ReadStore(&store); err != ERROR_SUCCESS) {
            return err;
        }
        RegKey* stored = store.Find(key.path);
        if (stored == nullptr) {
            // A missing root means the file holds nothing yet, which is just a missing value; a
            // missing sub-key was deleted after it was opened.
            return key.path.empty() ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
        }
        const RegValue* found = stored->FindValue(name);
        if (found == nullptr) {
            return ERROR_FILE_NOT_FOUND;
        }
        value = *found;
    }
    const std::vector<BYTE> data = ValueData(value);
    if (lpType != nullptr) {
        *lpType = value.type;
    }
    if (lpcbData == nullptr) {
        return ERROR_SUCCESS;
    }
    // On input *lpcbData is the buffer size. It is always replaced by the needed size, even when
    // the buffer is too small, so the caller can retry with that size.
    const DWORD capacity = *lpcbData;
    *lpcbData = static_cast<DWORD>(data.size());
    if (lpData == nullptr) {
        return ERROR_SUCCESS;
    }
    // A buffer that is too small is left untouched.
    if (capacity < data.size()) {
        return ERROR_MORE_DATA;
    }
    std::memcpy(lpData, data.data(), data.size());
    return ERROR_SUCCESS;
}

LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    OpenKey key;
    if (!Resolve(hKey, &key)) {
        return ERROR_INVALID_HANDLE;
    }
    if ((key.access & KEY_SET_VALUE) == 0) {
        return ERROR_ACCESS_DENIED;
    }
    const std::wstring_view name = lpValueName != nullptr ? lpValueName : L"";
    // Removing a Run value deletes its autostart entry; a missing entry returns
    // ERROR_FILE_NOT_FOUND.
    if (IsRunKey(key)) {
        const int err = compat_win32::RemoveAutostartEntry(name);
        return err == EINVAL ? ERROR_FILE_NOT_FOUND : FromErrno(err);
    }
    if (key.root != Root::kCurrentUser) {
        return ERROR_ACCESS_DENIED;
    }
    return EditStore([&](RegStore& store, bool* changed) {
        RegKey* stored = store.Find(key.path);
        if (stored == nullptr) {
            return static_cast<LONG>(key.path.empty() ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED);
        }
        *changed = stored->RemoveValue(name);
        return static_cast<LONG>(*changed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
    });
}

LONG RegCloseKey(HKEY hKey) {
    // The predefined roots are not in the table, and closing them always succeeds.
    if (hKey == HKEY_CURRENT_USER || hKey == HKEY_LOCAL_MACHINE || hKey == HKEY_CLASSES_ROOT) {
        return ERROR_SUCCESS;
    }
    return Handles().Remove(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}
