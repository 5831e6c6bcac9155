#include "host.h"

#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <X11/Xlib.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "pump.h"

// Xlib's own handler of a broken connection (ends the process); exported by libX11.
extern "C" int _XDefaultIOError(Display* display);

namespace oxla_wke {
namespace {

struct HostState {
    std::mutex mutex;
    std::vector<std::unique_ptr<WkeHostServices>> tables;  // guarded by mutex; never shrinks
    std::atomic<const WkeHostServices*> current{nullptr};
    std::atomic<bool> started{false};
    bool gtkTried = false;   // guarded by mutex
    bool gtkReady = false;   // guarded by mutex
    std::atomic<DWORD> gtkThread{0};
};

// GTK's start puts its own handlers of X errors and of a broken connection in place for the
// whole process; GTK's ends the process at once from this thread. A program with its own
// handler of a broken connection keeps it (it ends the program in order, and never returns to
// GTK, which cannot go on over a broken connection); without one GTK's stay.
std::atomic<XIOErrorHandler> g_programsHandler{nullptr};

// The exit handler of GTK's connection (Xlib takes it before calling the handler of the break,
// so it is set as GTK opens the display): the program's handler again, should another one have
// been in place at the break; Xlib's own end if that one returns.
void EndByTheProgramsHandler(Display* display, void* /*data*/) {
    if (XIOErrorHandler programs = g_programsHandler.load())
        programs(display);
    exit(1);
}

void StartGtkKeepingTheProgramsHandlers(bool* started) {
    XIOErrorHandler programs = XSetIOErrorHandler(nullptr);
    XSetIOErrorHandler(programs);
    XErrorHandler programsErrors = XSetErrorHandler(nullptr);
    XSetErrorHandler(programsErrors);
    *started = gtk_init_check(nullptr, nullptr);
    if (!*started || programs == _XDefaultIOError)
        return;
    XSetIOErrorHandler(programs);
    XSetErrorHandler(programsErrors);
    g_programsHandler.store(programs);
    GdkDisplay* display = gdk_display_get_default();
    if (display != nullptr && GDK_IS_X11_DISPLAY(display))
        XSetIOErrorExitHandler(gdk_x11_display_get_xdisplay(display), EndByTheProgramsHandler,
                               nullptr);
}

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
        !s.PostMessageW || !s.CreateCompatibleDC || !s.DeleteDC || !s.CreateDIBSection ||
        !s.SelectObject || !s.DeleteObject)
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
    if (!state.gtkTried) {
        // Once for the process: GTK cannot be closed and opened again. The program's own
        // locale stays as it is; GTK may have been started already (the folder dialog starts
        // it too, keeping the locale as well), and then it may not be told so again: it warns
        // on the console. Its X display's type exists once it has opened the display.
        state.gtkTried = true;
        if (g_type_from_name("GdkX11Display") == 0)  // GDK untouched: see folder_chooser.cpp
            gtk_disable_setlocale();
        bool started = false;
        StartGtkKeepingTheProgramsHandlers(&started);
        if (!started) {
            Log("GTK found no display (DISPLAY); the engine does not start");
            return false;
        }
        // Typed text comes from the host's own input method as characters: GTK's would talk
        // to the X input method about windows that off-screen views do not have.
        g_object_set(gtk_settings_get_default(), "gtk-im-module", "gtk-im-context-simple",
                     nullptr);
        if (!StartPump(Host()))
            return false;
        state.gtkThread.store(Host()->GetCurrentThreadId());
        state.gtkReady = true;
    }
    if (!state.gtkReady)
        return false;
    if (!OnGtkThread()) {
        Log("the engine runs on the thread that first started it");
        return false;
    }
    state.started.store(true);
    return true;
}

bool OnGtkThread() {
    const WkeHostServices* host = Host();
    const DWORD gtk = State().gtkThread.load();
    return host != nullptr && gtk != 0 && gtk == host->GetCurrentThreadId();
}

void StopEngine() {
    State().started.store(false);
}

bool EngineStarted() {
    return State().started.load();
}

}  // namespace oxla_wke
