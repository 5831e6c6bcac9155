// The client's side of the web engine: loads "node.dll" (mapped to libOxlaWebEngine.so, which
// would collide with another project's libnode.so under its own name), hands the engine the
// host's services, starts it and binds its entry points by name. UI thread; the loaded module
// stays loaded for the life of the process; the WkeApi is the caller's.
#pragma once

#include <string>
#include <vector>

#include "webview/wke.h"
#include "win32/module.h"

namespace webview {

// The engine's file in the program folder, registered for the module name "node.dll".
inline constexpr const char kWebEngineFileName[] = "libOxlaWebEngine.so";
inline constexpr const wchar_t kWebEngineModuleName[] = L"node.dll";

// One pointer per entry point, named after it; null until bound.
struct WkeApi {
#define OXLA_WKE_DECLARE_MEMBER(ret, name, params) name##_fn name = nullptr;
    OXLA_WKE_ENTRY_POINTS(OXLA_WKE_DECLARE_MEMBER)
#undef OXLA_WKE_DECLARE_MEMBER
};

// The names bound, in binding order (the engine's own entry points; wkeInitializeEx and the
// host-services call are looked up apart).
extern const char* const kWkeEntryPointNames[];
extern const size_t kWkeEntryPointCount;

struct WkeBindResult {
    HMODULE module = nullptr;   // null: not loaded; never freed once loaded
    DWORD loadError = 0;        // LoadLibraryW's error: ERROR_MOD_NOT_FOUND when no file exists
    bool hostAttached = false;  // OxlaWkeSetHostServices took this process's services
    bool initialized = false;   // wkeInitializeEx was found and returned true
    // Names the module does not export, in binding order; their pointers stay null. Holds
    // "wkeInitializeEx" alone when that is missing (nothing is bound then).
    std::vector<std::string> missing;
};

// Registers "node.dll" -> kWebEngineFileName (idempotent), loads `path` (a Windows-style path
// ending in "node.dll", or any module name LoadLibraryW takes), attaches the host services,
// calls wkeInitializeEx(null) and binds every entry point into *api. A missing name is logged
// (stderr) and listed, and binding goes on. No message boxes: the caller decides what to show.
// A second call loads (one more use), initialises and binds again. UI thread.
WkeBindResult BindWebEngine(const std::wstring& path, WkeApi* api);

// This process's window, message and canvas functions (win32 layer and kit) as the engine's
// host table. Any thread.
WkeHostServices WkeHostServicesOfThisProcess();

}  // namespace webview
