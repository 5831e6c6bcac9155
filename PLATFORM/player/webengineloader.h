// Loads the player's web engine module (webengine/webengine_api.h) and checks its table. The
// window is shown first with the toolkit alone; the engine and the hundred-odd libraries it
// brings are loaded afterwards. Any thread (a loaded module stays loaded for the life of the
// process); the table's calls are main-thread only.
#pragma once

#include <string>

#include "webengine/webengine_api.h"

namespace player {

// The module's file, beside the program.
inline constexpr char kWebEngineFileName[] = "libTrelixPlayerWeb.so";

struct WebEngineLoad {
    const PlayerWebEngine* engine = nullptr;  // null: not loaded, `error` says why
    std::string error;
};

// Loads `file`, which must be an absolute path (no search path is ever consulted), with every
// symbol bound at once and none shared with later loads, and returns its table once the table's
// size, version and every entry are checked. A module that fails a check stays loaded.
WebEngineLoad LoadWebEngine(const std::string& file);

}  // namespace player
