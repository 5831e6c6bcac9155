// Loading the HTTP tools library for the wrapper through the win32 module layer.
#include <filesystem>
#include <mutex>

#include "imsdk/nim_http_tools.h"
#include "win32/messages.h"
#include "win32/module.h"
#include "win32/utf16.h"

namespace nim {

namespace {

using VoidFunction = void (*)();

std::mutex g_mutex;
// Guarded by g_mutex:
HMODULE g_module = nullptr;
VoidFunction g_uninit = nullptr;

// The name maps to our library unless a file for it exists already (a test or an installer
// registered another, or a file of the default name sits in the folder).
void MapModuleName() {
    for (const std::string& candidate : win32::ModuleFileCandidates(HttpTools::kModuleName)) {
        std::error_code error;
        if (std::filesystem::exists(candidate, error))
            return;
    }
    win32::RegisterModuleFile(HttpTools::kModuleName, HttpTools::kModuleFile);
}

}  // namespace

bool HttpTools::Init(const std::string& install_dir) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_module != nullptr)
        return true;
    MapModuleName();
    std::wstring name = kModuleName;
    if (!install_dir.empty()) {
        std::wstring folder = win32::Utf8ToUtf16Lenient(install_dir);
        if (folder.back() != L'/' && folder.back() != L'\\')
            folder += L'/';
        name = folder + name;
    }
    HMODULE module = LoadLibraryW(name.c_str());
    if (module == nullptr)
        return false;
    auto init = reinterpret_cast<VoidFunction>(GetProcAddress(module, "nim_http_init"));
    auto uninit = reinterpret_cast<VoidFunction>(GetProcAddress(module, "nim_http_uninit"));
    if (init == nullptr || uninit == nullptr) {
        FreeLibrary(module);
        return false;
    }
    init();
    g_module = module;
    g_uninit = uninit;
    return true;
}

void HttpTools::Uninit() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_module == nullptr)
        return;
    // The library joins its transfer thread, whose completions may be sending their results to
    // this (UI) thread's windows: this thread keeps serving those sends meanwhile.
    win32::RunServingSentMessages([] { g_uninit(); });
    FreeLibrary(g_module);
    g_module = nullptr;
    g_uninit = nullptr;
}

bool HttpTools::IsLoaded() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_module != nullptr;
}

}  // namespace nim
