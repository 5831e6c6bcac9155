// Internal to the player: the table between TrelixPlayer and its web engine module
// (libTrelixPlayerWeb.so), which the program loads only after its window is on the screen, so
// that starting the window costs only the toolkit. Plain C types: the module is built with the
// program, but the table is checked (size, version, every entry set) before it is used. Main
// (GTK) thread only, on both sides.
#pragma once

#include <stdint.h>

typedef struct _GtkWidget GtkWidget;

extern "C" {

// What a view tells its owner, on the main thread. `owner` is handed back unchanged.
struct PlayerWebViewEvents {
    void* owner;
    // A load finished or failed.
    void (*loadFinished)(void* owner);
    // A link or a script asked for a new window with `url` (never null or empty); the engine
    // opens none itself.
    void (*newWindow)(void* owner, const char* url);
};

struct PlayerWebView;  // one web view of the module

// What a view reports of its page, for tests and benchmarks.
struct PlayerTextReport {
    // Receives "<address>\n<text>" (replaced whole) each time the page's address or visible
    // text changes: "<file>.part" made new, then renamed over `file`, never written through a
    // link (pathsearch::ReplaceFileWhole). When that cannot be done the report ends, said once on
    // standard error.
    const char* file;
    // How often the page is read (ms); 0: every 100 ms.
    uint32_t pollMs;
    // Null or empty: none. Else a line "<replies> <script heap bytes>" is appended (to a file
    // made new or a private one of the user's own: pathsearch::OpenPrivateFileToAppend) after each
    // reply of the page: the replies handled so far and the capacity of the script heap that
    // holds them, measured after the reply was collected (-1 where the engine cannot say).
    const char* scriptHeapFile;
};

inline constexpr uint32_t kPlayerWebEngineVersion = 2;

struct PlayerWebEngine {
    uint32_t size;     // sizeof(PlayerWebEngine) as the module was built
    uint32_t version;  // kPlayerWebEngineVersion
    // A new view that tells `events` (copied) what happens. Null when the engine cannot make one.
    PlayerWebView* (*createView)(const PlayerWebViewEvents* events);
    // Ends the view: no event reaches its owner afterwards; its widget goes once its container
    // lets it go.
    void (*destroyView)(PlayerWebView* view);
    // The view's widget, for a container to hold.
    GtkWidget* (*widget)(PlayerWebView* view);
    // Loads `url` in the view.
    void (*navigate)(PlayerWebView* view, const char* url);
    // Starts the page's report (`report` is copied; without its `file` nothing starts). A
    // second call is ignored.
    void (*reportTextTo)(PlayerWebView* view, const PlayerTextReport* report);
};

// The module's one export: its table, or null when it does not speak `version`.
typedef const PlayerWebEngine* (*PlayerWebEngineEntry)(uint32_t version);
#define PLAYER_WEB_ENGINE_ENTRY "TrelixPlayerWebEngine"

}  // extern "C"
