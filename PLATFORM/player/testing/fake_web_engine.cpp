// Modules that stand where the player's web engine should be but are not it, one per build
// flag: FAKE_ENGINE_NO_ENTRY exports nothing the player looks for, FAKE_ENGINE_OTHER_VERSION
// speaks another version only, FAKE_ENGINE_INCOMPLETE hands a table without its navigation.
// FAKE_ENGINE_WRONG_SIZE and FAKE_ENGINE_WRONG_VERSION answer the player's version with a table
// whose every entry is set but whose size (a module built against a shorter table) or version
// field is not this player's. FAKE_ENGINE_OPENS_MODULES is FAKE_ENGINE_INCOMPLETE whose
// constructor opens a module through the toolkit's module loader, as the real engine's HTTP
// library does, while another thread is in that loader too (as the window's thread is when the
// toolkit builds its widgets).
#include "webengine/webengine_api.h"

#if defined(FAKE_ENGINE_OPENS_MODULES)
#include <gmodule.h>
#include <sched.h>

#include <atomic>
#include <thread>

namespace {

// The other thread looks a symbol up through the module loader: its lock, then the dynamic
// loader's, which this load holds while it runs the constructor.
void LookUpThroughTheModuleLoader(std::atomic<bool>* started) {
    started->store(true);
    if (GModule* self = g_module_open(nullptr, G_MODULE_BIND_LOCAL)) {
        gpointer symbol = nullptr;
        g_module_symbol(self, "g_module_open", &symbol);
        g_module_close(self);
    }
}

__attribute__((constructor)) void OpenAModuleAtLoad() {
    static std::atomic<bool> started{false};
    std::thread(LookUpThroughTheModuleLoader, &started).detach();
    // The other thread's way into the loader (bounded: it has started by then in any case).
    for (int i = 0; i < 100000 && !started.load(); ++i) {
        sched_yield();
    }
    for (int i = 0; i < 1000; ++i) {
        sched_yield();
    }
    if (GModule* self = g_module_open(nullptr, G_MODULE_BIND_LOCAL)) {
        g_module_close(self);
    }
}

}  // namespace
#endif

#if !defined(FAKE_ENGINE_NO_ENTRY)
namespace {

PlayerWebView* CreateView(const PlayerWebViewEvents*) {
    return nullptr;
}
void DestroyView(PlayerWebView*) {}
GtkWidget* Widget(PlayerWebView*) {
    return nullptr;
}
void ReportTextTo(PlayerWebView*, const char*) {}

constexpr PlayerWebEngine kIncomplete = {
    sizeof(PlayerWebEngine), kPlayerWebEngineVersion, &CreateView, &DestroyView, &Widget, nullptr,
    &ReportTextTo,
};

#if defined(FAKE_ENGINE_WRONG_SIZE) || defined(FAKE_ENGINE_WRONG_VERSION)
void Navigate(PlayerWebView*, const char*) {}

constexpr PlayerWebEngine kMismatched = {
#if defined(FAKE_ENGINE_WRONG_SIZE)
    sizeof(PlayerWebEngine) - sizeof(void*), kPlayerWebEngineVersion,
#else
    sizeof(PlayerWebEngine), kPlayerWebEngineVersion + 1,
#endif
    &CreateView, &DestroyView, &Widget, &Navigate, &ReportTextTo,
};
#endif

}  // namespace

extern "C" __attribute__((visibility("default"))) const PlayerWebEngine* TrelixPlayerWebEngine(
    uint32_t version) {
#if defined(FAKE_ENGINE_OTHER_VERSION)
    return version == kPlayerWebEngineVersion + 1 ? &kIncomplete : nullptr;
#elif defined(FAKE_ENGINE_WRONG_SIZE) || defined(FAKE_ENGINE_WRONG_VERSION)
    return version == kPlayerWebEngineVersion ? &kMismatched : nullptr;
#else
    return version == kPlayerWebEngineVersion ? &kIncomplete : nullptr;
#endif
}
#else
extern "C" __attribute__((visibility("default"))) int SomethingElse() {
    return 1;
}
#endif
