#include "webengineloader.h"

#include <gmodule.h>
#include <sys/stat.h>

namespace player {

namespace {

std::string LastLoaderError() {
    const char* error = g_module_error();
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
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        load.error = "cannot load the web engine: " + file + " is not a file";
        return load;
    }
    // Through the toolkit's module loader, not dlopen: it holds its own lock while the dynamic
    // loader runs the libraries' constructors, and some of them (the HTTP library's) open
    // modules themselves. A bare dlopen on this thread while the window's thread looks a
    // symbol up through that loader (as the toolkit does building its widgets) takes the two
    // locks in the other order, and both threads wait for ever.
    GModule* module = g_module_open(file.c_str(), G_MODULE_BIND_LOCAL);
    if (module == nullptr) {
        load.error = "cannot load the web engine: " + LastLoaderError();  // names the file
        return load;
    }
    // Never unloaded: the engine's libraries keep threads and type registrations for the life
    // of the process.
    g_module_make_resident(module);
    gpointer symbol = nullptr;
    auto entry = g_module_symbol(module, PLAYER_WEB_ENGINE_ENTRY, &symbol)
                     ? reinterpret_cast<PlayerWebEngineEntry>(symbol)
                     : nullptr;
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
