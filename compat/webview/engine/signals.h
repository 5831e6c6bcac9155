// Internal to the web engine: the WebKit side of a view (web_view_signals.cpp): the shared web
// context, the signals that feed a WebView, page functions for the bound natives, and running
// a script to its value. GTK thread. Files that include GTK or WebKit include the engine's own
// headers first: GLib's TRUE and FALSE macros would break the win32 layer's constants.
#pragma once

#include <string>

#include "webview/wke.h"

// GTK and WebKit types, as web_view.h names them.
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace oxla_wke {

class WebView;

// The process's one web context: ephemeral (no cookies, cache or storage on disk), TLS
// verified, its own web process for every view.
void* SharedWebContext();

void ConnectViewSignals(WebView* view, WebKitWebView* web, GtkWidget* offscreen,
                        WebKitUserContentManager* content);
void DisconnectViewSignals(WebView* view, WebKitWebView* web, GtkWidget* offscreen,
                           WebKitUserContentManager* content);

// Makes the next page see every function bound so far (a script run at document start);
// *count remembers how many names it holds.
void RefreshBoundFunctions(WebKitUserContentManager* content, size_t* count);

// Runs the script in the main frame and waits for its completion value (serving GLib work
// meanwhile), at most kScriptWaitMs; undefined on error or when the wait runs out.
inline constexpr unsigned kScriptWaitMs = 5000;
jsValue RunScriptAndWait(WebKitWebView* web, const std::string& script);

}  // namespace oxla_wke
