// The running program's path, as GetModuleFileNameW gives it on Windows, read from the
// link /proc/self/exe. Any thread; stateless.
#pragma once

#include "win32/last_error.h"
#include "win32/types.h"

namespace win32 {
// The handle GetModuleHandleW(nullptr) gives for the program itself: the address of a
// tag of ours, so it never equals a dlopen handle.
HMODULE ProgramModuleHandle();
}  // namespace win32

// module must be null or win32::ProgramModuleHandle() (the program itself: the client is
// linked statically); another module gives 0 with ERROR_MOD_NOT_FOUND. Copies the path (UTF-16, "/" separators) with
// its NUL and returns its length without the NUL. A buffer too small gets the path cut to
// size - 1 units and a NUL; the result is then size, with ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
