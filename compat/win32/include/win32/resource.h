// Resources of the win32 layer: FindResourceW, LoadResource, LockResource, SizeofResource over
// a table compiled into the program (filled through RegisterResource, usually by code that
// CMake's oxla_embed_resource generates), and the program's version information. Any thread;
// the table borrows the registered bytes, which must live as long as the process.
#pragma once

#include <cstddef>

#include "win32/types.h"

struct HRSRC__;
using HRSRC = HRSRC__*;
using HGLOBAL = void*;

inline constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
inline constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
inline constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

// A numeric resource id or type in the place of a name, as on Windows.
inline LPWSTR MAKEINTRESOURCEW(WORD id) {
    return reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(id));
}
inline LPWSTR MAKEINTRESOURCE(WORD id) {
    return MAKEINTRESOURCEW(id);
}
inline bool IS_INTRESOURCE(LPCWSTR name) {
    return (reinterpret_cast<ULONG_PTR>(name) >> 16) == 0;
}

// The standard types that the client may use by number.
inline constexpr WORD RT_ICON_ID = 3;
inline constexpr WORD RT_RCDATA_ID = 10;
inline constexpr WORD RT_GROUP_ICON_ID = 14;
inline constexpr WORD RT_VERSION_ID = 16;
inline const LPCWSTR RT_ICON = MAKEINTRESOURCEW(RT_ICON_ID);
inline const LPCWSTR RT_RCDATA = MAKEINTRESOURCEW(RT_RCDATA_ID);
inline const LPCWSTR RT_GROUP_ICON = MAKEINTRESOURCEW(RT_GROUP_ICON_ID);
inline const LPCWSTR RT_VERSION = MAKEINTRESOURCEW(RT_VERSION_ID);

// Names and types are MAKEINTRESOURCEW ids, "#<decimal>" texts (the same ids) or names
// compared without regard to ASCII case. module must be null or GetModuleHandleW(nullptr):
// other modules carry no resources (ERROR_RESOURCE_DATA_NOT_FOUND). Null with
// ERROR_RESOURCE_TYPE_NOT_FOUND when nothing of the type is registered,
// ERROR_RESOURCE_NAME_NOT_FOUND when the type has no such name, ERROR_INVALID_PARAMETER for a
// null or empty name or type.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);

// The resource's bytes (LoadResource and LockResource give the same pointer; nothing is
// copied and nothing needs freeing). Null with ERROR_INVALID_HANDLE for a value FindResourceW
// did not give.
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL loaded);
// The size in bytes; 0 with ERROR_INVALID_HANDLE for a value FindResourceW did not give.
DWORD SizeofResource(HMODULE module, HRSRC resource);
// Obsolete on Windows too: does nothing and returns FALSE.
BOOL FreeResource(HGLOBAL loaded);

// The fixed part of a version resource, as Windows lays it out.
struct VS_FIXEDFILEINFO {
    DWORD dwSignature = 0;  // 0xFEEF04BD
    DWORD dwStrucVersion = 0;
    DWORD dwFileVersionMS = 0;  // major << 16 | minor
    DWORD dwFileVersionLS = 0;  // patch << 16 | build
    DWORD dwProductVersionMS = 0;
    DWORD dwProductVersionLS = 0;
    DWORD dwFileFlagsMask = 0;
    DWORD dwFileFlags = 0;
    DWORD dwFileOS = 0;
    DWORD dwFileType = 0;
    DWORD dwFileSubtype = 0;
    DWORD dwFileDateMS = 0;
    DWORD dwFileDateLS = 0;
};
inline constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BD;

// Version information exists for the running program only (the file GetModuleFileNameW gives,
// by any path or link to it), and only once RegisterProductVersion was called. The size of
// the block, and *handle = 0; 0 with ERROR_FILE_NOT_FOUND for a missing file,
// ERROR_RESOURCE_TYPE_NOT_FOUND for a file without version information,
// ERROR_INVALID_PARAMETER for a null name. The A forms take UTF-8 names.
DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, DWORD* handle);
DWORD GetFileVersionInfoSizeA(LPCSTR fileName, DWORD* handle);
// Copies the block (a VS_VERSIONINFO holding the fixed part, in Windows' layout). FALSE with
// the errors above, ERROR_INSUFFICIENT_BUFFER when size is below the block's size,
// ERROR_INVALID_PARAMETER for null data.
BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD handle, DWORD size, LPVOID data);
BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD handle, DWORD size, LPVOID data);
// Only the root "\" is answered: *buffer points at the block's VS_FIXEDFILEINFO and *length is
// its size. FALSE for other sub-blocks, a block that is not a version block, or null pointers.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length);

namespace win32 {

// Adds a resource to the program's table; type and name as FindResourceW takes them. data
// is borrowed: static storage (generated arrays) is what it is for. A later registration of
// the same type and name replaces the earlier one. False (nothing registered) for a null or
// empty type or name, id 0, or null data with a size above 0. Any thread, static
// initialisation included.
bool RegisterResource(LPCWSTR type, LPCWSTR name, const void* data, size_t size);
inline bool RegisterResource(LPCWSTR type, WORD id, const void* data, size_t size) {
    return RegisterResource(type, MAKEINTRESOURCEW(id), data, size);
}

// Sets the program's file and product version "major.minor.patch.build" reported by the
// version functions; a later call replaces it. Any thread, static initialisation included
// (CMake's oxla_register_product_version generates such a call).
void RegisterProductVersion(WORD major, WORD minor, WORD patch, WORD build);

// Forgets the registered version: the program reports none again. Tests only.
void ForgetProductVersionForTesting();

}  // namespace win32
