// Internal to compat/win32/system: wide Windows paths to Linux paths, and file times from
// Linux time stamps. Any thread; stateless.
#pragma once

#include <time.h>

#include <string>

#include "win32/types.h"

namespace win32 {

// UTF-16 path → UTF-8 with every "\" turned into "/". False, with the last error set,
// for a null path (ERROR_INVALID_PARAMETER), ill-formed UTF-16 (ERROR_INVALID_NAME) and
// an empty path (ERROR_PATH_NOT_FOUND).
bool ToNativePath(LPCWSTR path, std::string& out);

// 100 ns units since 1601; 0 for an instant before 1601.
ULONGLONG FileTimeTicksFromTimespec(const timespec& ts);
FILETIME FileTimeFromTicks(ULONGLONG ticks);
ULONGLONG TicksFromFileTime(const FILETIME& fileTime);

// Seconds from 1601-01-01 to 1970-01-01.
inline constexpr long long kSecondsFrom1601To1970 = 11644473600LL;
inline constexpr ULONGLONG kTicksPerSecond = 10000000ULL;

}  // namespace win32
