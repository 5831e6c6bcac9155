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
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <mutex>
#include <vector>

#include "diag/diag.h"
#include "internal.h"
#include "win32/desktop.h"
#include "win32/utf8_append.h"

namespace display::internal {
namespace {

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
// the program's exit while its threads still work; the display thread leaves its loop instead,
// or parks when the break came inside one of Xlib's own waits (DisplayState::endAfterBreak).
void ConnectionLost(Display* /*display*/, void* data) {
    auto& state = *static_cast<DisplayState*>(data);
    state.lost = true;
    if (!state.readingEvents && state.endAfterBreak)
        state.endAfterBreak();
}

// What ends the program when a toolkit's connection broke; installed by the program.
std::atomic<void (*)()> g_endAfterToolkitBreak{nullptr};

// Another connection of the program broke (the toolkit's of the web view or the folder dialog,
// which the same server's end breaks too, on the UI thread). That thread cannot go on: every
// later request of the toolkit on the broken connection is dropped until Xlib's buffer is full,
// and then the toolkit writes through a null request (seen: a crash drawing the dialog). Nor
// may Xlib end the process from here with its exit() while the other threads still work. The
// program is told, the display thread is stopped, and the program's own end runs here.
[[noreturn]] void EndAfterToolkitBreak() {
    static std::atomic<bool> ending{false};
    if (!ending.exchange(true)) {
        diag::Report("display", "the X server went away under a toolkit's connection: the "
                                "program ends");
        ReportDisplayLost();
        StopDisplayThreadForEnd();
        if (void (*end)() = g_endAfterToolkitBreak.load())
            end();
        _exit(1);
    }
    // Another of the toolkit's threads met the break too: the first one ends the program.
    for (;;)
        pause();
}

// The exit handler of the toolkit's connections, for a break met while another handler of
// breaks than ours was in place (ours never returns for them).
void OtherConnectionLost(Display* /*display*/, void* /*data*/) {
    EndAfterToolkitBreak();
}

// Xlib's own handler for a broken connection ends the process itself, and so does a toolkit's
// that replaced ours. For the host's connection this one only tells it and returns: the
// connection's exit handler (taken by Xlib before it called this one, so set as the connection
// opened) makes the display thread leave its loop. A toolkit's connection ends the program
// here in order (EndAfterToolkitBreak).
int ReportBrokenConnection(Display* x) {
    diag::Reportf("display", "the connection to the X server %s broke", DisplayString(x));
    if (!IsHostConnection(x))
        EndAfterToolkitBreak();
    return 0;
}

// ---- X errors: one handler for the whole process, installed once.
//
// Errors of the display thread's requests about windows that may go meanwhile (another
// program's, read by the starting pointer) are expected: the display thread marks the serials
// they may come with instead of swapping the process's handler, which a toolkit on another
// thread swaps too for its own error traps (and one side would put back the other's).
std::atomic<Display*> g_expectingOn{nullptr};
std::atomic<unsigned long> g_expectedFrom{0};

// Other errors are part of talking to a display too: told in the log, never the end of the
// program as Xlib's own handler would make them. A few a minute are told; those over that are
// counted and the count told with the next one told.
constexpr int kErrorsToldPerMinute = 5;
std::atomic<std::chrono::steady_clock::time_point (*)()> g_errorClock{
    &std::chrono::steady_clock::now};
std::mutex g_errorLogMutex;
// Guarded by g_errorLogMutex:
std::chrono::steady_clock::time_point g_errorMinuteStart{};
int g_errorsToldThisMinute = 0;
bool g_errorMinuteStarted = false;
unsigned long g_errorsNotTold = 0;

// Whether an error now may be told; how many were not told before it in *skipped.
bool MayTellError(unsigned long* skipped) {
    const auto now = g_errorClock.load()();
    std::lock_guard<std::mutex> lock(g_errorLogMutex);
    // A clock that went back (a test's) starts a minute too.
    if (!g_errorMinuteStarted || now < g_errorMinuteStart ||
        now - g_errorMinuteStart >= std::chrono::minutes(1)) {
        g_errorMinuteStarted = true;
        g_errorMinuteStart = now;
        g_errorsToldThisMinute = 0;
    }
    if (g_errorsToldThisMinute >= kErrorsToldPerMinute) {
        ++g_errorsNotTold;
        return false;
    }
    ++g_errorsToldThisMinute;
    *skipped = g_errorsNotTold;
    g_errorsNotTold = 0;
    return true;
}

int ReportXError(Display* x, XErrorEvent* error) {
    if (x != nullptr && g_expectingOn.load() == x &&
        static_cast<long>(error->serial - g_expectedFrom.load()) >= 0)
        return 0;
    unsigned long skipped = 0;
    if (!MayTellError(&skipped))
        return 0;
    char text[160] = {};
    XGetErrorText(x, error->error_code, text, sizeof text);
    if (skipped > 0)
        diag::Reportf("display", "%lu X errors were not told (a few a minute are)", skipped);
    char line[256] = {};
    std::snprintf(line, sizeof line, "X error: %s (request %d.%d, resource 0x%lx)", text,
                  error->request_code, error->minor_code, error->resourceid);
    // An error on another connection of the program (the toolkit's, which the web engine and
    // the folder dialog draw through, its GL windows among them) is the toolkit's own matter,
    // which it meets and goes on from: a note, never a line of the error log.
    if (!IsHostConnection(x)) {
        diag::Note("display", std::string(line) + " on the toolkit's connection");
        return 0;
    }
    diag::Report("display", line);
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

namespace {

// The window manager's work area where it lies inside the screen, else the screen: any client
// of the display may write the root's property, and a value off the screen or overflowing
// would put every centred window where nobody sees it.
RECT UsableArea(const RECT& screen, const long* workArea) {
    // CARDINALs: 32 bits as the server keeps them, read whole (a hostile 0x80000000 stays
    // positive here and is refused below, never wrapped into a rectangle).
    const int64_t left = workArea[0] & 0xFFFFFFFFL, top = workArea[1] & 0xFFFFFFFFL;
    const int64_t width = workArea[2] & 0xFFFFFFFFL, height = workArea[3] & 0xFFFFFFFFL;
    const bool inside = width > 0 && height > 0 && left + width <= screen.right &&
                        top + height <= screen.bottom && left >= screen.left &&
                        top >= screen.top;
    if (!inside)
        return screen;
    return RECT{static_cast<LONG>(left), static_cast<LONG>(top), static_cast<LONG>(left + width),
                static_cast<LONG>(top + height)};
}

}  // namespace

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
        usable = UsableArea(bounds, reinterpret_cast<const long*>(data));
    }
    if (data != nullptr)
        XFree(data);
    win32::SetScreenMetrics(bounds, usable);
}

namespace {

// The frames are true colour: drawn on the screen's own visual when it is true colour at any
// depth (converted to its masks as they are put), else on the deepest true-colour visual the
// screen offers, with a colormap of its own. The reason when the display offers none.
std::string ChooseVisual(DisplayState& state) {
    Display* x = XOf(state);
    const int screen = DefaultScreen(x);
    Visual* visual = DefaultVisual(x, screen);
    if (visual->c_class == TrueColor) {
        state.visual = visual;
        state.depth = DefaultDepth(x, screen);
        return "";
    }
    // The deepest true-colour visual of the screen (an 8-bit display may offer one of 3-3-2
    // bits beside its indexed default).
    XVisualInfo wanted{};
    wanted.screen = screen;
    wanted.c_class = TrueColor;
    int count = 0;
    XVisualInfo* found = XGetVisualInfo(x, VisualScreenMask | VisualClassMask, &wanted, &count);
    XVisualInfo info{};
    for (int i = 0; i < count; ++i) {
        if (found[i].depth > info.depth)
            info = found[i];
    }
    if (found != nullptr)
        XFree(found);
    if (info.visual == nullptr) {
        return "cannot draw on the display " + std::string(DisplayString(x)) +
               ": it offers no true-colour visual (its default is " +
               std::to_string(DefaultDepth(x, screen)) + "-bit indexed colour)";
    }
    state.visual = info.visual;
    state.depth = info.depth;
    state.colormap = XCreateColormap(x, DefaultRootWindow(x), info.visual, AllocNone);
    diag::Reportf("display", "the screen's visual is not true colour: windows use a %d-bit one",
                  info.depth);
    return "";
}

}  // namespace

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
    const std::string undrawable = ChooseVisual(state);
    if (!undrawable.empty()) {
        diag::Reportf("display", "%s", undrawable.c_str());
        XCloseDisplay(x);
        state.xdisplay = nullptr;
        return undrawable;
    }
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

void BeginExpectedErrors(DisplayState& state) {
    Display* x = XOf(state);
    g_expectedFrom.store(NextRequest(x));
    g_expectingOn.store(x);
}

void EndExpectedErrors(DisplayState& state) {
    // The errors of the requests made so far come back before the mark goes.
    XSync(XOf(state), False);
    g_expectingOn.store(nullptr);
}

void AdoptToolkitConnection(void* xdisplay) {
    auto* x = static_cast<Display*>(xdisplay);
    if (x == nullptr || IsHostConnection(x))
        return;
    XSetIOErrorExitHandler(x, OtherConnectionLost, nullptr);
    // The toolkit put its own handlers in place as it opened the display; ours come back,
    // before any break can reach its (which ends the process at once).
    XSetIOErrorHandler(ReportBrokenConnection);
    XSetErrorHandler(ReportXError);
}

void KeepBrokenConnectionHandler() {
    const XIOErrorHandler before = XSetIOErrorHandler(ReportBrokenConnection);
    if (before != ReportBrokenConnection)
        diag::Note("display", "a broken connection is handled by the host again");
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
    if (state.gc != nullptr)
        XFreeGC(x, static_cast<GC>(state.gc));
    state.gc = nullptr;
    if (state.colormap != 0)
        XFreeColormap(x, state.colormap);
    state.colormap = 0;
    g_hostConnection.store(nullptr);
    XCloseDisplay(x);
    state.xdisplay = nullptr;
}

std::string TypedText(const Mirror* mirror, const XEvent& event) {
    XKeyEvent key = event.xkey;
    // A text the server committed (a key without a keycode) to a window whose context is off
    // now is taken from the context and dropped: it was composed for the field the focus left.
    const bool offCommit =
        mirror != nullptr && mirror->ic != nullptr && mirror->inputMethodOff && key.keycode == 0;
    if (mirror != nullptr && mirror->ic != nullptr && (!mirror->inputMethodOff || offCommit)) {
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
        if ((status != XLookupChars && status != XLookupBoth) || length <= 0 || offCommit)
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
    std::string utf8;
    if (code != 0) {
        win32::AppendUtf8(utf8, code);
    }
    return utf8;
}

}  // namespace display::internal

namespace display {

void DisplayHost::SetEndAfterToolkitBreak(void (*end)()) {
    internal::g_endAfterToolkitBreak.store(end);
}

void DisplayHost::SetErrorLogClockForTesting(std::chrono::steady_clock::time_point (*now)()) {
    internal::g_errorClock.store(now != nullptr ? now : &std::chrono::steady_clock::now);
    std::lock_guard<std::mutex> lock(internal::g_errorLogMutex);
    internal::g_errorMinuteStarted = false;
    internal::g_errorsNotTold = 0;
}

void DisplayHost::SetDisplayLostAction(void (*action)()) {
    internal::g_displayLostAction.store(action != nullptr ? action : internal::RaiseHangUp);
}

void DisplayHost::SetDisplayLostActionForTesting(void (*action)()) {
    SetDisplayLostAction(action);
}

}  // namespace display
