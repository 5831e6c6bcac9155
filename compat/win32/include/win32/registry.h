// The Windows registry calls the client makes, over a per-user store file
// ($XDG_CONFIG_HOME/oxla/registry.reg, default ~/.config/oxla/). Any thread: every call reads
// the store afresh and writers replace it atomically under an flock, so handles stay valid
// across threads and processes. Key handles are ids owned by the caller until RegCloseKey.
//
// HKEY_CURRENT_USER is the store. HKEY_LOCAL_MACHINE holds only the key
// "SOFTWARE\Microsoft\Windows\CurrentVersion\Run", whose string values are the desktop
// session's autostart entries ($XDG_CONFIG_HOME/autostart/<value name>.desktop running the
// value as one program path); any other machine-wide write fails with ERROR_ACCESS_DENIED,
// as it does for a user without administrator rights. HKEY_CLASSES_ROOT is empty, read-only.
//
// Strings (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) are arrays of WCHAR, one UTF-16 unit each, and
// all sizes count bytes: a string of n characters with its null is sizeof(WCHAR) * (n + 1)
// bytes here, never 2 * (n + 1). A REG_SZ always reads back null-terminated.
#pragma once

#include "win32/types.h"

using REGSAM = DWORD;
using PHKEY = HKEY*;
using LPDWORD = DWORD*;
using LPBYTE = BYTE*;

// Predefined roots, with the values Windows gives them (sign-extended on 64 bits).
inline const HKEY HKEY_CLASSES_ROOT =
    reinterpret_cast<HKEY>(static_cast<LONG_PTR>(static_cast<LONG>(0x80000000)));
inline const HKEY HKEY_CURRENT_USER =
    reinterpret_cast<HKEY>(static_cast<LONG_PTR>(static_cast<LONG>(0x80000001)));
inline const HKEY HKEY_LOCAL_MACHINE =
    reinterpret_cast<HKEY>(static_cast<LONG_PTR>(static_cast<LONG>(0x80000002)));

// Access rights. Only KEY_QUERY_VALUE and KEY_SET_VALUE are checked on a handle; the
// KEY_WOW64_* view flags are accepted and ignored (there is one view).
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// RegCreateKeyExW options (a volatile key is stored like any other) and dispositions.
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_OPTION_VOLATILE = 1;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Value types (stored: never renumber).
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

// Registry errors beyond those of types.h.
inline constexpr DWORD ERROR_CANTREAD = 1012;   // the store cannot be read
inline constexpr DWORD ERROR_CANTWRITE = 1013;  // the store or an autostart entry cannot be written
inline constexpr DWORD ERROR_KEY_DELETED = 1018;  // the handle's key is gone from the store

// All calls return ERROR_SUCCESS or a Windows error number: ERROR_INVALID_HANDLE for an
// unknown or closed handle, ERROR_INVALID_PARAMETER for bad arguments (a NULL out pointer, a
// name holding control characters, string data whose size is no multiple of sizeof(WCHAR),
// REG_DWORD data other than 4 bytes or REG_QWORD other than 8), ERROR_FILE_NOT_FOUND for an
// absent key or value, ERROR_ACCESS_DENIED for a handle without the right or a machine-wide
// write, ERROR_CANTREAD / ERROR_CANTWRITE when the store or an entry file fails.

// Opens an existing key; lpSubKey NULL or "" opens the key itself anew.
LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                   PHKEY phkResult);

// Opens the key, creating it and its missing parents first; lpdwDisposition (optional) says
// which. lpClass and lpSecurityAttributes are ignored.
LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                     REGSAM samDesired, const void* lpSecurityAttributes, PHKEY phkResult,
                     LPDWORD lpdwDisposition);

// Sets a value; lpValueName NULL or "" is the key's default value. Needs KEY_SET_VALUE.
LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                    const BYTE* lpData, DWORD cbData);

// Reads a value's type (lpType, optional) and data. With lpData NULL only the size in bytes is
// returned in *lpcbData; when *lpcbData is too small the result is ERROR_MORE_DATA with the
// size needed in *lpcbData and the buffer untouched. Needs KEY_QUERY_VALUE.
LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData);

// Removes a value. Needs KEY_SET_VALUE.
LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);

// Releases a handle; closing a predefined root is a harmless no-op.
LONG RegCloseKey(HKEY hKey);
