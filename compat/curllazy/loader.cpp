// Loading libcurl once, and the global init calls made before it.
#include "loader.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string>

#include "curllazy/curl_lazy.h"
#include "diag/diag.h"

namespace curllazy {
namespace {

constexpr char kLibraryFile[] = "libcurl.so.4";

std::mutex g_fileMutex;            // guards g_file
std::string g_file = kLibraryFile;  // SetLibraryFileForTesting

std::once_flag g_loadOnce;
EntryPoints g_entries;  // written inside g_loadOnce only; the library is never unloaded
std::atomic<bool> g_loaded{false};

enum class LoadState { kNotYet, kLoaded, kFailed };

// The global init calls of this copy: recorded until the load, then replayed in it, so libcurl
// counts them as it would have (each later curl_global_cleanup is one of its own).
std::mutex g_globalMutex;  // guards g_state, g_pendingInits, g_pendingFlags
LoadState g_state = LoadState::kNotYet;
int g_pendingInits = 0;   // curl_global_init calls not yet undone or replayed
long g_pendingFlags = 0;  // their flags, together

std::string LibraryFile() {
    std::lock_guard<std::mutex> lock(g_fileMutex);
    return g_file;
}

// Looks every entry point up; a missing one stays null and is named in one report.
void LookUp(void* handle, const std::string& file) {
    std::string missing;
#define CURLLAZY_LOOK_UP(name)                                                          \
    g_entries.name = reinterpret_cast<decltype(g_entries.name)>(::dlsym(handle, #name)); \
    if (g_entries.name == nullptr) {                                                    \
        missing += " " #name;                                                           \
    }
    CURLLAZY_ENTRY_POINTS(CURLLAZY_LOOK_UP)
#undef CURLLAZY_LOOK_UP
    if (!missing.empty()) {
        diag::Reportf("curl", "%s lacks%s: those calls fail", file.c_str(), missing.c_str());
    }
}

void LoadOnce() {
    const std::string file = LibraryFile();
    // RTLD_LOCAL: libcurl's symbols (and its libraries') stay out of the global scope, so
    // nothing loaded later binds to them by chance.
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = ::dlerror();
        diag::Reportf("curl", "libcurl could not be loaded, every transfer fails: %s",
                      error != nullptr ? error : file.c_str());
        std::lock_guard<std::mutex> lock(g_globalMutex);
        g_state = LoadState::kFailed;
        g_pendingInits = 0;
        return;
    }
    LookUp(handle, file);
    std::lock_guard<std::mutex> lock(g_globalMutex);
    // (Without curl_global_init the report above named it already.)
    for (; g_pendingInits > 0 && g_entries.curl_global_init != nullptr; --g_pendingInits) {
        if (g_entries.curl_global_init(g_pendingFlags) != CURLE_OK) {
            diag::Reportf("curl", "curl_global_init(%ld) failed after the load", g_pendingFlags);
        }
    }
    g_pendingInits = 0;
    g_state = LoadState::kLoaded;
    g_loaded.store(true, std::memory_order_release);
}

}  // namespace

const EntryPoints& Load() {
    std::call_once(g_loadOnce, LoadOnce);
    return g_entries;
}

CURLcode GlobalInit(long flags) {
    std::lock_guard<std::mutex> lock(g_globalMutex);
    switch (g_state) {
        case LoadState::kNotYet:
            ++g_pendingInits;
            g_pendingFlags |= flags;
            return CURLE_OK;
        case LoadState::kFailed:
            return CURLE_FAILED_INIT;
        case LoadState::kLoaded:
            break;
    }
    return g_entries.curl_global_init != nullptr ? g_entries.curl_global_init(flags)
                                                 : CURLE_FAILED_INIT;
}

void GlobalCleanup() {
    std::lock_guard<std::mutex> lock(g_globalMutex);
    if (g_state != LoadState::kLoaded) {
        if (g_pendingInits > 0) {
            --g_pendingInits;
        }
        return;
    }
    if (g_entries.curl_global_cleanup != nullptr) {
        g_entries.curl_global_cleanup();
    }
}

void SetLibraryFileForTesting(const char* file) {
    std::lock_guard<std::mutex> lock(g_fileMutex);
    g_file = file != nullptr ? file : kLibraryFile;
}

bool IsLoaded() {
    return g_loaded.load(std::memory_order_acquire);
}

}  // namespace curllazy
