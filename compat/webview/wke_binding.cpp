/*
 * Loads the web engine module, hands it this process's host table, starts it, then fills a WkeApi
 * with every entry point that OXLA_WKE_ENTRY_POINTS lists. The result records the module handle,
 * the load error, whether the host table was taken and the engine started, and each name not
 * found, in list order. The order of steps matters: the module name is registered before loading,
 * and the host table goes in before wkeInitializeEx. The same X-macro list also yields
 * kWkeEntryPointNames, so names and count follow the list.
 */
#include "webview/wke_binding.h"

#include <cstdio>

#include "win32/last_error.h"
#include "win32/messages.h"

namespace webview {

// One string per X-macro entry, in list order; the tests expect "wkeShutdown" first and
// "jsGetWebView" last.
const char* const kWkeEntryPointNames[] = {
#define OXLA_WKE_NAME(ret, name, params) #name,
    OXLA_WKE_ENTRY_POINTS(OXLA_WKE_NAME)
#undef OXLA_WKE_NAME
};
const size_t kWkeEntryPointCount = sizeof(kWkeEntryPointNames) / sizeof(kWkeEntryPointNames[0]);

namespace {

// Yields null when the module lacks the name; the caller's Fn must match the export's real
// signature.
template <typename Fn>
Fn Lookup(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(GetProcAddress(module, name));
}

}  // namespace

// Only these members are set here; size and any other member keep the struct's own defaults.
WkeHostServices WkeHostServicesOfThisProcess() {
    WkeHostServices services;
    services.GetCurrentThreadId = &::GetCurrentThreadId;
    services.CreateWindowWithProcedure = &win32::CreateWindowWithProcedure;
    services.DestroyWindow = &::DestroyWindow;
    services.PostMessageW = &::PostMessageW;
    services.CreateCompatibleDC = &::CreateCompatibleDC;
    services.DeleteDC = &::DeleteDC;
    services.CreateDIBSection = &::CreateDIBSection;
    services.SelectObject = &::SelectObject;
    services.DeleteObject = &::DeleteObject;
    return services;
}

WkeBindResult BindWebEngine(const std::wstring& path, WkeApi* api) {
    WkeBindResult result;
    // Registered before LoadLibraryW, so the Windows module name resolves to the engine's file
    // even when the load then fails.
    win32::RegisterModuleFile(kWebEngineModuleName, kWebEngineFileName);
    result.module = LoadLibraryW(path.c_str());
    if (result.module == nullptr) {
        result.loadError = GetLastError();
        std::fprintf(stderr, "webview: the web engine did not load (error %u)\n",
                     static_cast<unsigned>(result.loadError));
        return result;
    }

    // The host table goes in before the engine starts: starting needs it.
    auto attach = Lookup<OxlaWkeSetHostServices_fn>(result.module, kWkeSetHostServicesName);
    // A missing attach export is only recorded: the engine is still started and bound.
    if (attach != nullptr) {
        const WkeHostServices services = WkeHostServicesOfThisProcess();
        result.hostAttached = attach(&services);
    } else {
        std::fprintf(stderr, "webview: wke api not found: %s\n", kWkeSetHostServicesName);
        result.missing.push_back(kWkeSetHostServicesName);
    }

    auto initialize = Lookup<wkeInitializeEx_fn>(result.module, kWkeInitializeExName);
    // Without wkeInitializeEx nothing is bound, so every field of api keeps the value it had.
    if (initialize == nullptr) {
        std::fprintf(stderr, "webview: wke api not found: %s; nothing bound\n",
                     kWkeInitializeExName);
        result.missing.push_back(kWkeInitializeExName);
        return result;
    }
    result.initialized = initialize(nullptr);

    // With no api, the engine is started but nothing is looked up.
    if (api == nullptr)
        return result;
// A failed lookup leaves that field null, logs it and appends its name; binding goes on with the
// next entry.
#define OXLA_WKE_BIND(ret, name, params)                                 \
    api->name = Lookup<name##_fn>(result.module, #name);                 \
    if (api->name == nullptr) {                                          \
        std::fprintf(stderr, "webview: wke api not found: %s\n", #name); \
        result.missing.push_back(#name);                                 \
    }
    OXLA_WKE_ENTRY_POINTS(OXLA_WKE_BIND)
#undef OXLA_WKE_BIND
    return result;
}

}  // namespace webview
