// Internal to the web engine: serves the GLib main context (GTK's and the web engine's events,
// timers and the web process's replies) from the host's own message loop, so that the host's
// UI thread is the only thread that runs GTK. A waiter thread only polls the context's file
// descriptors with the context's own timeout and, when one is ready, posts a wake-up message
// to a hidden window of the UI thread; that window's procedure dispatches the context there and
// hands the waiter the next set to poll. The pump lives for the process (GTK cannot be
// stopped); Start and Kick belong to the GTK thread. Only a program that ends with no thread of
// its own running (the test programs) stops and joins the waiter at its end, through the stop
// StartPump offers to it (compat/processend). The library stays loaded once the pump runs.
#pragma once

#include "webview/wke.h"

namespace oxla_wke {

// Starts the pump on the calling thread (which becomes the GTK thread) once; later calls
// return whether the first succeeded. False when the host cannot make the window.
bool StartPump(const WkeHostServices* host);
// Wakes the pump soon: GLib work added from the UI thread itself (a load, a resize) wakes no
// poll, since the UI thread owns the context. Cheap when a wake-up is already queued.
void KickPump();
// Runs the context's ready work once without waiting (nested waits, tests). GTK thread.
void RunPendingGlibWork();

}  // namespace oxla_wke
