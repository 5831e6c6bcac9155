// The display thread's X connection: opening it (with the screen's size and usable area and the
// hidden window that holds the clipboard), and the typed text of a key through the window's
// input method context (the input method itself is in input_method.cpp).
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <vector>

#include "diag/diag.h"
#include "internal.h"
#include "win32/desktop.h"
#include "win32/utf16.h"

namespace display::internal {
namespace {

std::atomic<int> g_errorsReported{0};
// The host's connection while it is open, told apart from the other connections of the program.
std::atomic<Display*> g_hostConnection{nullptr};

bool IsHostConnection(Display* x) {
    return x != nullptr && g_hostConnection.load() == x;
}

void RaiseHangUp() {
    ::kill(getpid(), SIGHUP);
}

std::atomic<void (*)()> g_displayLostAction{RaiseHangUp};

// Xlib's own ending of the process from whichever thread met the broken connection would run
// the program's exit while its threads still work; the display thread leaves its loop instead.
void ConnectionLost(Display* /*display*/, void* data) {
    static_cast<DisplayState*>(data)->lost = true;
}

// Another connection of the program broke (the toolkit's of the web view or the folder dialog,
// which the same server's end breaks too): the program is told to end, as for the host's own,
// and the toolkit's thread goes on with a connection that answers nothing until then.
void OtherConnectionLost(Display* /*display*/, void* /*data*/) {
    static std::atomic<bool> told{false};
    if (!told.exchange(true))
        ReportDisplayLost();
}

// Xlib's own handler for a broken connection ends the process itself, and so does a toolkit's
// that replaced ours; this one only tells it, and leaves the end to the connection's exit
// handler: the display thread's for the host's connection, else the program told to end.
int ReportBrokenConnection(Display* x) {
    diag::Reportf("display", "the connection to the X server %s broke", DisplayString(x));
    if (!IsHostConnection(x))
        XSetIOErrorExitHandler(x, OtherConnectionLost, nullptr);
    return 0;
}

// Errors of requests about windows that went meanwhile (another program's, a closed menu's) are
// part of talking to a display: told in the log, never the end of the program as Xlib's own
// handler would make them.
int ReportXError(Display* x, XErrorEvent* error) {
    constexpr int kMostReported = 20;
    if (g_errorsReported.fetch_add(1) < kMostReported) {
        char text[160] = {};
        XGetErrorText(x, error->error_code, text, sizeof text);
        diag::Reportf("display", "X error: %s (request %d.%d, resource 0x%lx)", text,
                      error->request_code, error->minor_code, error->resourceid);
    }
    return 0;
}

Display* XOf(const DisplayState& state) {
    return static_cast<Display*>(state.xdisplay);
}

}  // namespace

unsigned long AtomOf(DisplayState& state, const char* name) {
    auto it = state.atoms.find(name);
    if (it != state.atoms.end())
        return it->second;
    const Atom atom = XInternAtom(XOf(state), name, False);
    state.atoms.emplace(name, atom);
    return atom;
}

void UpdateScreenMetrics(DisplayState& state) {
    Display* x = XOf(state);
    const int screen = DefaultScreen(x);
    const RECT bounds{0, 0, DisplayWidth(x, screen), DisplayHeight(x, screen)};
    RECT usable = bounds;
    // The window manager's work area (the screen less its panels) on the current desktop.
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom workArea = XInternAtom(x, "_NET_WORKAREA", True);
    if (workArea != None &&
        XGetWindowProperty(x, DefaultRootWindow(x), workArea, 0, 4096, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr && type == XA_CARDINAL && format == 32 && count >= 4) {
        const auto* values = reinterpret_cast<const long*>(data);
        const RECT area{static_cast<LONG>(values[0]), static_cast<LONG>(values[1]),
                        static_cast<LONG>(values[0] + values[2]),
                        static_cast<LONG>(values[1] + values[3])};
        if (area.right > area.left && area.bottom > area.top)
            usable = area;
    }
    if (data != nullptr)
        XFree(data);
    win32::SetScreenMetrics(bounds, usable);
}

std::string OpenConnection(DisplayState& state) {
    // Other threads of the program (the folder dialog's toolkit, the tests' own connections)
    // use Xlib too.
    XInitThreads();
    Display* x = XOpenDisplay(nullptr);
    if (x == nullptr) {
        const char* name = std::getenv("DISPLAY");
        return std::string("cannot open the display: ") + (name != nullptr ? name : "(unset)");
    }
    state.xdisplay = x;
    g_hostConnection.store(x);
    XSetErrorHandler(ReportXError);
    XSetIOErrorHandler(ReportBrokenConnection);
    XSetIOErrorExitHandler(x, ConnectionLost, &state);
    // A held key repeats as presses alone, without a release between them.
    XkbSetDetectableAutoRepeat(x, True, nullptr);
    // The work area changes as panels come and go.
    XSelectInput(x, DefaultRootWindow(x), PropertyChangeMask);
    UpdateScreenMetrics(state);
    state.selectionWindow = static_cast<uint32_t>(
        XCreateSimpleWindow(x, DefaultRootWindow(x), -10, -10, 1, 1, 0, 0, 0));
    XSelectInput(x, state.selectionWindow, PropertyChangeMask);
    XFlush(x);
    return "";
}

void KeepBrokenConnectionHandler() {
    const XIOErrorHandler before = XSetIOErrorHandler(ReportBrokenConnection);
    if (before != ReportBrokenConnection)
        diag::Report("display", "a broken connection is handled by the host again");
}

void ReportDisplayLost() {
    diag::Report("display", "the X server went away: the program ends");
    g_displayLostAction.load()();
}

void CloseConnection(DisplayState& state) {
    Display* x = XOf(state);
    if (x == nullptr)
        return;
    FreeCursors(state);
    for (auto& [hwnd, mirror] : state.mirrors) {
        DestroyInputContext(mirror);
        if (mirror.xid != 0)
            XDestroyWindow(x, mirror.xid);
    }
    state.mirrors.clear();
    CloseInputMethod(state);
    if (state.selectionWindow != 0)
        XDestroyWindow(x, state.selectionWindow);
    g_hostConnection.store(nullptr);
    XCloseDisplay(x);
    state.xdisplay = nullptr;
}

std::string TypedText(const Mirror* mirror, const XEvent& event) {
    XKeyEvent key = event.xkey;
    if (mirror != nullptr && mirror->ic != nullptr) {
        std::vector<char> text(64);
        KeySym keysym = NoSymbol;
        Status status = 0;
        int length = Xutf8LookupString(static_cast<XIC>(mirror->ic), &key, text.data(),
                                       static_cast<int>(text.size()), &keysym, &status);
        if (status == XBufferOverflow) {
            text.resize(static_cast<size_t>(length) + 1);
            length = Xutf8LookupString(static_cast<XIC>(mirror->ic), &key, text.data(),
                                       static_cast<int>(text.size()), &keysym, &status);
        }
        if ((status != XLookupChars && status != XLookupBoth) || length <= 0)
            return "";
        return std::string(text.data(), static_cast<size_t>(length));
    }
    // Without an input method: the key's own character (Latin-1 or a Unicode keysym).
    char latin1[8] = {};
    KeySym keysym = NoSymbol;
    const int length = XLookupString(&key, latin1, sizeof latin1, &keysym, nullptr);
    uint32_t code = 0;
    if (keysym >= 0x01000100 && keysym <= 0x0110FFFF)
        code = static_cast<uint32_t>(keysym - 0x01000000);
    else if (length == 1)
        code = static_cast<unsigned char>(latin1[0]);
    std::wstring units;
    if (code >= 0x10000) {
        units += static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
        units += static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else if (code != 0) {
        units += static_cast<wchar_t>(code);
    }
    return win32::Utf16ToUtf8Lenient(units);
}

}  // namespace display::internal

namespace display {

void DisplayHost::SetDisplayLostActionForTesting(void (*action)()) {
    internal::g_displayLostAction.store(action != nullptr ? action : internal::RaiseHangUp);
}

}  // namespace display
