// Loadable modules of the win32 layer: LoadLibraryW, GetProcAddress, FreeLibrary and
// GetModuleHandleW over dlopen/dlsym, always with an absolute path under the program folder.
// Any thread; a module handle is counted per LoadLibraryW and owned by the caller until
// FreeLibrary.
//
// Name rule. A Windows module name maps to shared-object files by its last component:
//  - a name registered with RegisterModuleFile maps to the registered file;
//  - otherwise "<stem>.dll" (any case), or a name without any ".", maps to "lib<stem>.so" and
//    then "<stem>.so" (tried in that order: "OxlaToolsHttp.dll" -> libOxlaToolsHttp.so);
//  - any other name ("x.so", "x.so.1") is used as it is.
// A bare or relative name is looked for in the program folder (the folder of
// GetModuleFileNameW(nullptr)) only, an absolute one in its own folder; "\" and "/" both
// separate. dlopen never sees a bare name, so LD_LIBRARY_PATH and the system folders are
// never searched, and modules load with RTLD_NOW | RTLD_LOCAL.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "win32/types.h"

inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
inline constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;

// Windows declares it as returning INT_PTR; void (*)() is the one function type that GCC lets
// callers cast to their own signatures without -Wcast-function-type, and callers always cast.
using FARPROC = void (*)();

// Loads the module named by the rule above, or counts one more use of it when loaded. Null
// with ERROR_MOD_NOT_FOUND when no candidate file exists (or the name is null, empty or not
// UTF-16), ERROR_BAD_EXE_FORMAT when a file exists but dlopen refuses it (not a shared
// object, a missing dependency or symbol).
HMODULE LoadLibraryW(LPCWSTR fileName);

// The exported function's address. Null with ERROR_PROC_NOT_FOUND when it is not exported,
// for ordinals (names below 0x10000) and for the program's own handle (the program exports
// nothing); ERROR_INVALID_HANDLE for a handle LoadLibraryW did not give.
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);

// One use fewer; the module is unloaded after its last use. TRUE for the program's own
// handle (nothing happens); FALSE with ERROR_INVALID_HANDLE for a handle that is not loaded.
BOOL FreeLibrary(HMODULE module);

// Null name: the program's own handle (for FindResourceW and the window kit; it is never
// unloaded). Otherwise the handle of a module already loaded under a name that maps to the
// same file, without counting a use; null with ERROR_MOD_NOT_FOUND when it is not loaded.
HMODULE GetModuleHandleW(LPCWSTR moduleName);

namespace win32 {

// Makes the Windows module name (its last component, any case; ".dll" added when it has no
// ".") map to fileName: a file name or relative path under the folder the module is looked
// for in, or an absolute path. A later registration of the same name replaces this one; an
// empty fileName removes it. Any thread.
void RegisterModuleFile(std::wstring_view windowsName, std::string_view fileName);

// Makes `procName` a function of the system module `moduleName` (a Windows name such as
// "User32.dll", compared as RegisterModuleFile compares). A system module is this layer's own:
// LoadLibraryW and GetModuleHandleW give its fixed handle (whatever the folder), GetProcAddress
// its registered functions, FreeLibrary does nothing. For functions that callers look up at run
// time. Any thread.
void RegisterSystemExport(std::wstring_view moduleName, std::string_view procName, FARPROC proc);

// The absolute paths LoadLibraryW tries for the name, in order; empty for a null, empty or
// ill-formed name or when the program folder cannot be read.
std::vector<std::string> ModuleFileCandidates(LPCWSTR fileName);

}  // namespace win32
