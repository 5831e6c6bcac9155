// Internal to the web engine: the host's services (window, message and DC functions handed in
// by OxlaWkeSetHostServices) and the engine's started state. Any thread; the tables are owned
// here and never freed, so a pointer read once stays valid. GTK runs on one thread of the
// process, the first that starts the engine (the GTK thread).
#pragma once

#include "engine_log.h"
#include "webview/wke.h"

namespace oxla_wke {

// Takes a copy; false (nothing changed) for null, another size or a null entry.
bool SetHostServices(const WkeHostServices* services);
// The latest table, or null before the first SetHostServices.
const WkeHostServices* Host();

// wkeInitializeEx / wkeShutdown: loads may start only while started. The first start opens GTK
// on the calling thread's display (false without one) and starts the main-context pump there.
bool StartEngine();
void StopEngine();
bool EngineStarted();
// Whether the calling thread is the GTK thread (false before the first successful start).
bool OnGtkThread();

}  // namespace oxla_wke
