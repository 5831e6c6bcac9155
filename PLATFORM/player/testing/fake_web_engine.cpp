// Modules that stand where the player's web engine should be but are not it, one per build
// flag: FAKE_ENGINE_NO_ENTRY exports nothing the player looks for, FAKE_ENGINE_OTHER_VERSION
// speaks another version only, FAKE_ENGINE_INCOMPLETE hands a table without its navigation.
// FAKE_ENGINE_WRONG_SIZE and FAKE_ENGINE_WRONG_VERSION answer the player's version with a table
// whose every entry is set but whose size (a module built against a shorter table) or version
// field is not this player's. FAKE_ENGINE_OPENS_MODULES is FAKE_ENGINE_INCOMPLETE whose
// constructor opens a module through the toolkit's module loader, as the real engine's HTTP
// library does, once another thread is inside that loader (as the window's thread is when the
// toolkit builds its widgets; the test program's dlopen tells when: module_loader_probe.h).
#include "webengine/webengine_api.h"

#if defined(FAKE_ENGINE_OPENS_MODULES)
#include <gmodule.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "testing/module_loader_probe.h"

namespace {

// The other thread opens a module through the module loader: its lock, then the dynamic
// loader's, which this load holds while it runs the constructor.
void OpenThroughTheModuleLoader() {
    ModuleLoaderProbeMarkOtherThread();
    if (GModule* other = g_module_open(ModuleLoaderProbeModuleForTheOtherThread(),
                                       G_MODULE_BIND_LOCAL)) {
        g_module_close(other);
    }
}

__attribute__((constructor)) void OpenAModuleAtLoad() {
    std::thread(OpenThroughTheModuleLoader).detach();
    // Unless this load holds the module loader's lock itself (then the other thread waits for it
    // and cannot be inside), the other thread is let in first: it holds the module loader's lock
    // and waits for the dynamic loader's when this thread asks the module loader below. The
    // bound is a hang guard only (the test's child ends by an alarm before it).
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ModuleLoaderProbeLoadHoldsTheModuleLoader() && !ModuleLoaderProbeOtherThreadInDlopen() &&
           std::chrono::steady_clock::now() < bound) {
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
void ReportTextTo(PlayerWebView*, const PlayerTextReport*) {}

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
