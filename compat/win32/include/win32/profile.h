// The Windows INI profile functions over real files: UTF-8 on disk, section and key names
// compared without case, names and values trimmed. Any thread: every call reads the file
// afresh, and writers replace it atomically under an flock on "<file>.lock" beside it.
// Paths may use "\" or "/"; a relative path is taken from the current folder.
#pragma once

#include "win32/types.h"

// Copies the value of `lpKeyName` in section `lpAppName`, quotes around it removed, or
// `lpDefault` (trailing blanks dropped; NULL means "") when the key is absent or the file
// is missing. A NULL section lists the section names, a NULL key the key names of the
// section, each name null-terminated and the list ended by one more null.
// Returns the number of characters copied without the final null. When the buffer is too
// small the text is cut and the result is nSize - 1 (a list: cut, two nulls, nSize - 2).
// Returns 0 and writes nothing when lpReturnedString is NULL or nSize is 0.
DWORD GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault,
                               LPWSTR lpReturnedString, DWORD nSize, LPCWSTR lpFileName);

// The key's value read as an integer: leading blanks, an optional sign, then decimal digits
// or a "0x" (hexadecimal), "0o" (octal) or "0b" (binary) prefix and digits, up to the first
// character that is not a digit; no digits read as 0; a negative value wraps to UINT.
// An absent or empty value gives nDefault.
UINT GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, int nDefault, LPCWSTR lpFileName);

// Sets the key's value, creating the file, the section and the key as needed (a file is
// created on the first write, not by reads). A NULL lpString deletes the key, a NULL
// lpKeyName deletes the whole section; deleting what is absent succeeds and creates nothing.
// Returns FALSE when the file cannot be written (its folder missing, for instance), when
// lpAppName or lpFileName is NULL, and for a name or value that the file format could not
// read back: a line break anywhere, "=" in a key, a key starting with "[" or ";", text that
// UTF-8 cannot carry unchanged (a lone surrogate, a unit that is no code point). Byte-order
// marks at the start of the file are kept.
BOOL WritePrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpString,
                                LPCWSTR lpFileName);

// The section's entries as "key=value" strings (comments left out), each null-terminated,
// the list ended by one more null. Size rules as for a list above.
DWORD GetPrivateProfileSectionW(LPCWSTR lpAppName, LPWSTR lpReturnedString, DWORD nSize,
                                LPCWSTR lpFileName);

// Replaces the section's entries with the "key=value" strings of lpString (null-terminated
// strings ended by an empty one), creating the section when absent; a NULL lpString deletes
// the section. Failure rules as WritePrivateProfileStringW.
BOOL WritePrivateProfileSectionW(LPCWSTR lpAppName, LPCWSTR lpString, LPCWSTR lpFileName);

// The section names as a list; size rules as for a list above.
DWORD GetPrivateProfileSectionNamesW(LPWSTR lpszReturnBuffer, DWORD nSize, LPCWSTR lpFileName);
