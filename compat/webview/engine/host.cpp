#include "host.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

namespace oxla_wke {
namespace {

struct HostState {
    std::mutex mutex;
    std::vector<std::unique_ptr<WkeHostServices>> tables;  // guarded by mutex; never shrinks
    std::atomic<const WkeHostServices*> current{nullptr};
    std::atomic<bool> started{false};
    bool curlReady = false;  // guarded by mutex
};

HostState& State() {
    static HostState* state = new HostState();  // never destroyed: workers may outlive exit
    return *state;
}

}  // namespace

bool SetHostServices(const WkeHostServices* services) {
    if (services == nullptr || services->size != sizeof(WkeHostServices))
        return false;
    const WkeHostServices& s = *services;
    if (!s.GetCurrentThreadId || !s.CreateWindowWithProcedure || !s.DestroyWindow ||
        !s.PostMessageW || !s.CreateCompatibleDC || !s.DeleteDC || !s.CreateCompatibleBitmap ||
        !s.SelectObject || !s.DeleteObject || !s.ClearDisplayList || !s.FillRect || !s.DrawText)
        return false;
    HostState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.tables.push_back(std::make_unique<WkeHostServices>(s));
    state.current.store(state.tables.back().get());
    return true;
}

const WkeHostServices* Host() {
    return State().current.load();
}

bool StartEngine() {
    HostState& state = State();
    if (Host() == nullptr) {
        Log("the host services are missing; the engine does not start");
        return false;
    }
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.curlReady) {
        // Once for the process: curl_global_cleanup would pull state from under transfers of
        // a later start, and the library is never unloaded.
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            Log("libcurl did not initialise");
            return false;
        }
        state.curlReady = true;
    }
    state.started.store(true);
    return true;
}

void StopEngine() {
    State().started.store(false);
}

bool EngineStarted() {
    return State().started.load();
}

void Log(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    std::fprintf(stderr, "webview: %s\n", line);
}

}  // namespace oxla_wke
