// The running program's path, as GetModuleFileNameW gives it on Windows, read from the
// link /proc/self/exe. Any thread; stateless.
#pragma once

#include "win32/last_error.h"
#include "win32/types.h"

// module must be null (the program itself: the client is linked statically); another
// module gives 0 with ERROR_MOD_NOT_FOUND. Copies the path (UTF-16, "/" separators) with
// its NUL and returns its length without the NUL. A buffer too small gets the path cut to
// size - 1 units and a NUL; the result is then size, with ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
