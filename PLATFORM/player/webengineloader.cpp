#include "webengineloader.h"

#include <dlfcn.h>

namespace player {

namespace {

std::string LastLoaderError() {
    const char* error = ::dlerror();
    return error != nullptr ? error : "unknown error";
}

// Empty when every entry the player calls is set.
std::string CheckTable(const PlayerWebEngine* engine) {
    if (engine == nullptr) {
        return "the module does not speak this player's version";
    }
    if (engine->size < sizeof(PlayerWebEngine) || engine->version != kPlayerWebEngineVersion) {
        return "the module's table is of another version";
    }
    if (engine->createView == nullptr || engine->destroyView == nullptr ||
        engine->widget == nullptr || engine->navigate == nullptr ||
        engine->reportTextTo == nullptr) {
        return "the module's table lacks an entry";
    }
    return {};
}

}  // namespace

WebEngineLoad LoadWebEngine(const std::string& file) {
    WebEngineLoad load;
    if (file.empty() || file[0] != '/') {
        load.error = "the web engine's path is not absolute: " + file;
        return load;
    }
    // Never unloaded: the engine's libraries keep threads and type registrations for the life
    // of the process.
    void* module = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        load.error = "cannot load the web engine: " + LastLoaderError();  // names the file
        return load;
    }
    auto entry = reinterpret_cast<PlayerWebEngineEntry>(::dlsym(module, PLAYER_WEB_ENGINE_ENTRY));
    if (entry == nullptr) {
        load.error = file + " is not the player's web engine (no " PLAYER_WEB_ENGINE_ENTRY ")";
        return load;
    }
    const PlayerWebEngine* engine = entry(kPlayerWebEngineVersion);
    if (std::string error = CheckTable(engine); !error.empty()) {
        load.error = file + ": " + error;
        return load;
    }
    load.engine = engine;
    return load;
}

}  // namespace player
