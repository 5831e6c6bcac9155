// The test program's dlopen in front of the dynamic loader's (module_loader_probe.h): every call
// goes through unchanged; the calls that the web engine loader test's fake module asks about are
// recorded on the way.
#include "module_loader_probe.h"

#include <dlfcn.h>
#include <string.h>

#include <atomic>
#include <thread>

namespace {

std::atomic<bool> g_otherThreadMarked{false};
std::atomic<std::thread::id> g_otherThread{};
std::atomic<bool> g_otherThreadInDlopen{false};
std::atomic<bool> g_loadHoldsTheModuleLoader{false};

using DlopenFunction = void* (*)(const char*, int);

DlopenFunction NextDlopen() {
    static std::atomic<DlopenFunction> next{nullptr};
    DlopenFunction found = next.load();
    if (found == nullptr) {
        found = reinterpret_cast<DlopenFunction>(dlsym(RTLD_NEXT, "dlopen"));
        next.store(found);
    }
    return found;
}

// Looked up at the program's start: a look-up takes the dynamic loader's lock, which the loading
// thread holds while the other thread comes in.
[[maybe_unused]] const DlopenFunction g_lookedUpAtStart = NextDlopen();

// True when `caller` lies in the module loader's library (GLib's gmodule).
bool CalledByTheModuleLoader(const void* caller) {
    Dl_info info{};
    return dladdr(caller, &info) != 0 && info.dli_fname != nullptr &&
           strstr(info.dli_fname, "libgmodule") != nullptr;
}

}  // namespace

extern "C" {

// Exported by the test program, so that the module loader's calls reach it first.
__attribute__((visibility("default"))) void* dlopen(const char* file, int flags) {
    const void* caller = __builtin_return_address(0);
    if (file != nullptr && strcmp(file, FAKE_ENGINE_OPENS_MODULES) == 0) {
        g_loadHoldsTheModuleLoader.store(CalledByTheModuleLoader(caller));
    }
    // The marked thread calls nothing but the module loader's open (asking the loader where the
    // caller lies would wait for the lock that the loading thread holds).
    if (g_otherThreadMarked.load() && g_otherThread.load() == std::this_thread::get_id()) {
        g_otherThreadInDlopen.store(true);
    }
    return NextDlopen()(file, flags);
}

void ModuleLoaderProbeMarkOtherThread() {
    g_otherThread.store(std::this_thread::get_id());
    g_otherThreadMarked.store(true);
}

bool ModuleLoaderProbeOtherThreadInDlopen() {
    return g_otherThreadInDlopen.load();
}

bool ModuleLoaderProbeLoadHoldsTheModuleLoader() {
    return g_loadHoldsTheModuleLoader.load();
}

const char* ModuleLoaderProbeModuleForTheOtherThread() {
    return FAKE_ENGINE_NO_ENTRY;
}

}  // extern "C"
