// The program's resource table and its version information.
#include "win32/resource.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell_path.h"
#include "win32/last_error.h"
#include "win32/module.h"
#include "win32/system_calls.h"
#include "win32/utf16.h"

// A resource handle is a pointer to one of these registry entries. It holds the caller's bytes by
// pointer, not a copy, and a size that fits a DWORD.
struct HRSRC__ {
    const void* data = nullptr;
    DWORD size = 0;
};

namespace {

// A resource type or name: a number, or an upper-case name.
struct ResourceKey {
    WORD id = 0;
    std::wstring name;
    // Comparison is by id first, then by name. A numeric key has an empty name and a named key has
    // id 0, so the two kinds never compare equal. "#117" and MAKEINTRESOURCE(117) both give id 117
    // and so are the same key.
    auto operator<=>(const ResourceKey&) const = default;
};

// Fails on null, on id 0 and on an empty string. "#" followed only by digits with a value from 1
// to 65535 becomes a number. Anything else becomes a name, "#" included. For example, "#0" and
// "#70000" fail the range test and become the names "#0" and "#70000".
bool MakeKey(LPCWSTR text, ResourceKey& key) {
    if (text == nullptr) {
        return false;
    }
    if (IS_INTRESOURCE(text)) {
        key.id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(text));
        return key.id != 0;
    }
    std::wstring_view view(text);
    if (view.empty()) {
        return false;
    }
    // The size test makes "#" on its own a name, not a number.
    if (view.size() > 1 && view.front() == L'#') {
        unsigned long value = 0;
        bool digits = true;
        for (wchar_t c : view.substr(1)) {
            // Checking the running value before multiplying ends the loop once it passes 65535, so
            // a long run of digits cannot overflow.
            if (c < L'0' || c > L'9' || value > 0xFFFF) {
                digits = false;
                break;
            }
            value = value * 10 + static_cast<unsigned long>(c - L'0');
        }
        if (digits && value >= 1 && value <= 0xFFFF) {
            key.id = static_cast<WORD>(value);
            return true;
        }
    }
    // Upper-casing only a-z makes name lookups ignore ASCII case, so "wave" finds "WAVE". Other
    // characters must match exactly.
    key.name.assign(view);
    for (wchar_t& c : key.name) {
        if (c >= L'a' && c <= L'z') {
            c -= L'a' - L'A';
        }
    }
    return true;
}

// Gives a zero-size resource a pointer that is not null, so loading and locking it still succeed.
const unsigned char kEmpty[1] = {0};  // the bytes of a resource of size 0

struct Registry {
    std::mutex mutex;  // guards table, the entries in it and version
    // type -> name -> entry; entries are never removed, so an HRSRC stays valid for good.
    std::map<ResourceKey, std::map<ResourceKey, std::unique_ptr<HRSRC__>>> table;
    // Empty until RegisterProductVersion runs. While it is empty, every version query reports
    // ERROR_RESOURCE_TYPE_NOT_FOUND.
    std::optional<VS_FIXEDFILEINFO> version;
};

// Built on first use, as generated code registers during static initialisation; never
// destroyed, as threads may look resources up while the process exits.
Registry& TheRegistry() {
    // Initialising a function-local static happens once, even when several threads make the first
    // call together.
    static Registry* registry = new Registry;
    return *registry;
}

// Null and the executable's own handle both stand for the program. Any other module is treated as
// having no resources.
bool IsProgramModule(HMODULE module) {
    return module == nullptr || module == GetModuleHandleW(nullptr);
}

// Caller holds the registry's mutex.
bool IsEntry(const Registry& registry, HRSRC resource) {
    // A full scan over every entry, so a handle is checked before anything is read through it. An
    // arbitrary pointer is refused without being dereferenced. The cost grows with the number of
    // registered resources.
    for (const auto& [type, names] : registry.table) {
        for (const auto& [name, entry] : names) {
            if (entry.get() == resource) {
                return true;
            }
        }
    }
    return false;
}

// The version block, in the layout of a Windows VS_VERSIONINFO holding only its fixed part:
// WORD length, WORD value length, WORD type, UTF-16 "VS_VERSION_INFO" with its NUL, padding
// to 4 bytes, the VS_FIXEDFILEINFO.
constexpr char16_t kVersionKey[] = u"VS_VERSION_INFO";
constexpr size_t kKeyOffset = 6;
// "VS_VERSION_INFO" is 15 characters plus a NUL, which is 16 UTF-16 units or 32 bytes. That ends
// at byte 38, and the fixed part starts at 40. The block is 40 + 52 = 92 bytes.
constexpr size_t kFixedOffset = 40;  // 6 + 32 bytes of key, rounded up to 4
constexpr size_t kBlockSize = kFixedOffset + sizeof(VS_FIXEDFILEINFO);
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

// Zeroing first makes the two padding bytes after the key zero. The header gives total length 92,
// value length 52 and type 0. out must hold kBlockSize bytes, which Info checks before calling.
void BuildBlock(const VS_FIXEDFILEINFO& fixed, unsigned char* out) {
    std::memset(out, 0, kBlockSize);
    const WORD header[3] = {static_cast<WORD>(kBlockSize), static_cast<WORD>(sizeof(fixed)), 0};
    std::memcpy(out, header, sizeof(header));
    std::memcpy(out + kKeyOffset, kVersionKey, sizeof(kVersionKey));
    std::memcpy(out + kFixedOffset, &fixed, sizeof(fixed));
}

// ERROR_SUCCESS when path names the running program and a version is registered, with
// the version copied out.
DWORD VersionOfFile(const std::string& path, VS_FIXEDFILEINFO& fixed) {
    const win32::SystemCalls& calls = win32::CurrentSystemCalls();
    struct stat file;
    // The file is matched by device and inode, not by path text. Another name for the executable,
    // such as the symlink in the tests, therefore counts. A failing stat maps errno, so a missing
    // file gives ERROR_FILE_NOT_FOUND.
    if (calls.statPath(path.c_str(), &file) != 0) {
        return win32::ErrorFromErrno(errno);
    }
    struct stat self;
    if (calls.statPath(calls.selfExePath, &self) != 0 || self.st_dev != file.st_dev ||
        self.st_ino != file.st_ino) {
        return ERROR_RESOURCE_TYPE_NOT_FOUND;
    }
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    if (!registry.version) {
        return ERROR_RESOURCE_TYPE_NOT_FOUND;
    }
    // The copy is made while the lock is held. The caller gets a consistent snapshot even if the
    // version is replaced right after.
    fixed = *registry.version;
    return ERROR_SUCCESS;
}

// Only turns backslashes into slashes; the narrow name is otherwise used as it stands.
std::string NarrowToPath(LPCSTR name) {
    std::string path(name);
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }
    return path;
}

// The handle is set to 0 whether or not the lookup succeeds. The last error is always set, to
// ERROR_SUCCESS on success. The returned size is the fixed 92 bytes.
DWORD InfoSize(const std::string& path, DWORD* handle) {
    if (handle != nullptr) {
        *handle = 0;
    }
    VS_FIXEDFILEINFO fixed;
    const DWORD error = VersionOfFile(path, fixed);
    SetLastError(error);
    return error == ERROR_SUCCESS ? static_cast<DWORD>(kBlockSize) : 0;
}

// Checks run in this order: null buffer, then version lookup, then buffer size. A short buffer for
// a file with no version therefore reports the lookup error, not ERROR_INSUFFICIENT_BUFFER.
BOOL Info(const std::string& path, DWORD size, LPVOID data) {
    if (data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    VS_FIXEDFILEINFO fixed;
    const DWORD error = VersionOfFile(path, fixed);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    if (size < kBlockSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    BuildBlock(fixed, static_cast<unsigned char*>(data));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // namespace

namespace win32 {

// Refuses bad keys, null data with a nonzero size, and sizes above a DWORD. The bytes are
// borrowed, so they must stay alive for as long as the resource may be read.
bool RegisterResource(LPCWSTR type, LPCWSTR name, const void* data, size_t size) {
    ResourceKey typeKey;
    ResourceKey nameKey;
    if (!MakeKey(type, typeKey) || !MakeKey(name, nameKey) || (data == nullptr && size > 0) ||
        size > 0xFFFFFFFFu) {
        return false;
    }
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    // operator[] creates the inner map and an empty pointer when missing. A repeat registration
    // reuses the existing entry, so handles found earlier see the new data and size.
    std::unique_ptr<HRSRC__>& entry = registry.table[typeKey][nameKey];
    if (!entry) {
        entry = std::make_unique<HRSRC__>();
    }
    entry->data = size > 0 ? data : kEmpty;
    entry->size = static_cast<DWORD>(size);
    return true;
}

// For example, 2, 10, 0, 65535 gives an MS word of 0x0002000A and an LS word of 0x0000FFFF. The
// product version copies the file version. A later call replaces the earlier one.
void RegisterProductVersion(WORD major, WORD minor, WORD patch, WORD build) {
    VS_FIXEDFILEINFO fixed;
    fixed.dwSignature = VS_FFI_SIGNATURE;
    fixed.dwStrucVersion = 0x00010000;
    fixed.dwFileVersionMS = static_cast<DWORD>(major) << 16 | minor;
    fixed.dwFileVersionLS = static_cast<DWORD>(patch) << 16 | build;
    fixed.dwProductVersionMS = fixed.dwFileVersionMS;
    fixed.dwProductVersionLS = fixed.dwFileVersionLS;
    fixed.dwFileFlagsMask = 0x3F;
    fixed.dwFileOS = 0x00040004;  // VOS_NT_WINDOWS32, as the client's own build states it
    fixed.dwFileType = 1;         // VFT_APP
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.version = fixed;
}

void ForgetProductVersionForTesting() {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    // After this, size queries report ERROR_RESOURCE_TYPE_NOT_FOUND again, as before any
    // registration.
    registry.version.reset();
}

}  // namespace win32

// The name comes before the type. Errors are checked in this order: module, keys, type, name. The
// handle returned stays valid, because entries are never removed.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
    if (!IsProgramModule(module)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    ResourceKey typeKey;
    ResourceKey nameKey;
    if (!MakeKey(type, typeKey) || !MakeKey(name, nameKey)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto names = registry.table.find(typeKey);
    if (names == registry.table.end()) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    auto entry = names->second.find(nameKey);
    if (entry == names->second.end()) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return entry->second.get();
}

// The handle must be one that FindResourceW returned. The result is the resource's own data
// pointer, which makes LockResource a pass-through.
HGLOBAL LoadResource(HMODULE /*module*/, HRSRC resource) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    if (resource == nullptr || !IsEntry(registry, resource)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Resources are read-only, as on Windows; the type only says "memory".
    return const_cast<void*>(resource->data);
}

// The loaded value already points at the bytes, and null passes through unchanged.
LPVOID LockResource(HGLOBAL loaded) {
    return loaded;
}

// A result of 0 is also the true size of an empty resource. Only an invalid handle sets
// ERROR_INVALID_HANDLE here.
DWORD SizeofResource(HMODULE /*module*/, HRSRC resource) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    if (resource == nullptr || !IsEntry(registry, resource)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return resource->size;
}

BOOL FreeResource(HGLOBAL /*loaded*/) {
    // Nothing is allocated per load, so nothing is freed, and the result is always FALSE.
    return FALSE;
}

DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, DWORD* handle) {
    std::string path;
    // A path that cannot be converted counts as an invalid parameter, the same as null.
    if (fileName == nullptr || !win32::shell_internal::ToNativePath(fileName, path)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return InfoSize(path, handle);
}

DWORD GetFileVersionInfoSizeA(LPCSTR fileName, DWORD* handle) {
    if (fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return InfoSize(NarrowToPath(fileName), handle);
}

BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD /*handle*/, DWORD size, LPVOID data) {
    std::string path;
    if (fileName == nullptr || !win32::shell_internal::ToNativePath(fileName, path)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return Info(path, size, data);
}

BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD /*handle*/, DWORD size, LPVOID data) {
    if (fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return Info(NarrowToPath(fileName), size, data);
}

// Only the root sub-block "\\" is answered. The block is checked by length, value length, key and
// signature before the result is returned as a pointer into the caller's block. For example, a
// block filled with 0x5A passes the length test (0x5A5A) but fails the value length, which must be
// 52. No last error is set.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length) {
    if (block == nullptr || subBlock == nullptr || buffer == nullptr || length == nullptr ||
        std::wstring_view(subBlock) != L"\\") {
        return FALSE;
    }
    const auto* bytes = static_cast<const unsigned char*>(block);
    WORD header[3];
    // Copying out with memcpy avoids assuming the caller's buffer is aligned for WORD or DWORD
    // reads.
    std::memcpy(header, bytes, sizeof(header));
    if (header[0] < kBlockSize || header[1] != sizeof(VS_FIXEDFILEINFO) ||
        std::memcmp(bytes + kKeyOffset, kVersionKey, sizeof(kVersionKey)) != 0) {
        return FALSE;
    }
    DWORD signature = 0;
    std::memcpy(&signature, bytes + kFixedOffset, sizeof(signature));
    if (signature != VS_FFI_SIGNATURE) {
        return FALSE;
    }
    *buffer = const_cast<unsigned char*>(bytes + kFixedOffset);
    *length = sizeof(VS_FIXEDFILEINFO);
    return TRUE;
}
