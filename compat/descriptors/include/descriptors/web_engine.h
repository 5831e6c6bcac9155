// The web engine's own descriptors kept from its helper processes. The engine (WebKitGTK 2.4x)
// opens /dev/urandom twice without close-on-exec and keeps both (its JavaScript engine's
// allocator when it starts, its random numbers at the first one, which otherwise comes inside
// the first load, just before that load starts a web process), and a few seconds after a web
// context is made its memory monitor thread keeps /proc/meminfo, /proc/zoneinfo and the
// cgroup's memory files open likewise. It starts its helpers (network and web processes) with
// every descriptor left open and hands each its own sockets by dup2 in the child, which clears
// close-on-exec on the copy: marking every descriptor close-on-exec takes nothing the engine
// passes on purpose. The code that drives the engine marks again before each call that may
// start a helper (a new view, a load, a navigation it allows), which keeps the memory monitor's
// files from every helper started after they were opened. Main (GTK) thread only; for the code
// that links the engine. Header-only.
#pragma once

#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include "descriptors/close_on_exec.h"

namespace descriptors {

// A new ephemeral web context whose helpers get none of the engine's random-device
// descriptors: both are opened before any helper starts and marked close-on-exec. Settings
// made and dropped start the JavaScript engine (its allocator's descriptor) before the context
// starts its network process; a JavaScript context made once the web context exists draws the
// first random number (a few milliseconds). Made before the web context, that JavaScript
// context left the engine's pages blank. It is kept for the life of the process, as the web
// context is: dropping it would destroy its JavaScript machine for nothing, and in the
// sanitizer builds that destruction releases a shared count through the program's own
// instrumented copy of the C++ library's code, whose type check then fails on the engine's
// object.
inline WebKitWebContext* NewEphemeralWebContext() {
    g_object_unref(webkit_settings_new());
    MarkAllCloseOnExec();
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    static JSCContext* const randomDrawn = jsc_context_new();
    (void)randomDrawn;
    MarkAllCloseOnExec();
    return context;
}

}  // namespace descriptors
