// The calling thread's last Windows error number, and the one place where errno values
// become Windows error numbers. Any thread; the value is thread-local, as on Windows.
// Owns nothing.
#pragma once

#include "win32/types.h"

// Windows error numbers this layer reports beyond those in types.h.
inline constexpr DWORD ERROR_INVALID_FUNCTION = 1;
inline constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;
inline constexpr DWORD ERROR_NO_MORE_FILES = 18;
inline constexpr DWORD ERROR_WRITE_PROTECT = 19;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_DISK_FULL = 112;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_INVALID_NAME = 123;
inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
inline constexpr DWORD ERROR_BUSY = 170;
inline constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr DWORD ERROR_CANT_RESOLVE_FILENAME = 1921;

DWORD GetLastError();
void SetLastError(DWORD error);

namespace win32 {

// The Windows error number for an errno value; 0 gives ERROR_SUCCESS, a value without a
// counterpart ERROR_GEN_FAILURE.
DWORD ErrorFromErrno(int err);

// SetLastError(ErrorFromErrno(err)).
void SetLastErrorFromErrno(int err);

}  // namespace win32
