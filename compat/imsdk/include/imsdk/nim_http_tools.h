// The wrapper's HTTP tools library: the IM SDK's class wrapper loads "nim_tools_http.dll" (our
// libOxlaToolsHttp.so, by the win32 layer's module-name rule) from its install folder, starts it
// and unloads it at clean-up. Any thread; the library handle is process-wide.
#pragma once

#include <string>

namespace nim {

class HttpTools {
public:
    // The Windows name the wrapper loads.
    static constexpr const wchar_t* kModuleName = L"nim_tools_http.dll";
    // The file it maps to when nothing else was registered for the name.
    static constexpr const char* kModuleFile = "libOxlaToolsHttp.so";

    // Loads the library (install_dir empty: the program folder; otherwise that folder) and
    // calls its nim_http_init. True when loaded (also when it already was); false when the
    // library or one of its start and stop functions is missing.
    static bool Init(const std::string& install_dir = "");
    // nim_http_uninit, then the library is freed. Does nothing when not loaded.
    static void Uninit();
    static bool IsLoaded();
};

}  // namespace nim
