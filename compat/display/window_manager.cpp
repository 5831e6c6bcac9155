// The window manager's side of the mirrors: titles and WM_CLASS, _NET_WM_STATE flags, minimising
// and restoring with or without a window manager, and the window being worked in kept above the
// always-on-top ones.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <vector>

#include "internal.h"
#include "win32/tray.h"
#include "win32/utf16.h"
#include "win32/window.h"

namespace display::internal {
namespace {

// ICCCM's WM_STATE values.
constexpr long kNormalState = 1;
constexpr long kIconicState = 3;

Display* XDisplayOf(const DisplayState& state) {
    return static_cast<Display*>(state.xdisplay);
}

// A text that is only a name from the program's code (letters, digits, '_'), as the kit's
// class names are: never shown to a person as a title.
bool IsCodeName(const wchar_t* text) {
    for (const wchar_t* c = text; *c != L'\0'; ++c) {
        const bool word = (*c >= L'a' && *c <= L'z') || (*c >= L'A' && *c <= L'Z') ||
                          (*c >= L'0' && *c <= L'9') || *c == L'_';
        if (!word)
            return false;
    }
    return true;
}

void WriteWmState(Display* display, Window xid, long value) {
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    const long data[2] = {value, static_cast<long>(None)};
    XChangeProperty(display, xid, wmState, wmState, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data), 2);
}

// The atoms of the window's _NET_WM_STATE property.
std::vector<Atom> ReadNetWmState(Display* display, Window xid, Atom property) {
    std::vector<Atom> atoms;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, xid, property, 0, 64, False, XA_ATOM, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
        if (type == XA_ATOM && format == 32) {
            const auto* values = reinterpret_cast<const long*>(data);
            for (unsigned long i = 0; i < count; ++i)
                atoms.push_back(static_cast<Atom>(values[i]));
        }
        XFree(data);
    }
    return atoms;
}

}  // namespace

std::string ShownTitle(HWND hwnd) {
    for (int depth = 0; hwnd != nullptr && depth < 8; ++depth) {
        wchar_t title[512] = {};
        wchar_t className[256] = {};
        GetWindowTextW(hwnd, title, 512);
        GetClassNameW(hwnd, className, 256);
        const bool onlyClassName = std::wcscmp(title, className) == 0 && IsCodeName(title);
        if (title[0] != L'\0' && !onlyClassName)
            return win32::Utf16ToUtf8Lenient(title);
        hwnd = GetWindow(hwnd, GW_OWNER);
    }
    return std::string();
}

void SetDesktopHints(DisplayState& state, HWND hwnd, const Mirror& mirror, bool tip) {
    Display* display = XDisplayOf(state);
    if (display == nullptr || mirror.xid == 0)
        return;
    wchar_t className[256] = {};
    GetClassNameW(hwnd, className, 256);
    std::string instance = win32::Utf16ToUtf8Lenient(className);
    std::string program = program_invocation_short_name;
    XClassHint hint;
    hint.res_name = instance.data();
    hint.res_class = program.data();
    XSetClassHint(display, mirror.xid, &hint);
    // No decorations: the skin draws the caption (also under a window manager started later).
    const Atom motif = AtomOf(state, "_MOTIF_WM_HINTS");
    const long hints[5] = {2, 0, 0, 0, 0};  // flags: decorations; decorations: none
    XChangeProperty(display, mirror.xid, motif, motif, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(hints), 5);
    // Whose window it is (the starting pointer of a program started by another looks for it).
    const long pid = static_cast<long>(getpid());
    XChangeProperty(display, mirror.xid, AtomOf(state, "_NET_WM_PID"), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) {
        XChangeProperty(display, mirror.xid, XA_WM_CLIENT_MACHINE, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(host),
                        static_cast<int>(std::strlen(host)));
    }
    // The close box of the desktop's window list asks; it never kills the connection.
    Atom deleteWindow = AtomOf(state, "WM_DELETE_WINDOW");
    XSetWMProtocols(display, mirror.xid, &deleteWindow, 1);
    const char* type = mirror.popup ? "_NET_WM_WINDOW_TYPE_POPUP_MENU"
                       : tip        ? "_NET_WM_WINDOW_TYPE_TOOLTIP"
                                    : "_NET_WM_WINDOW_TYPE_NORMAL";
    const Atom typeAtom = AtomOf(state, type);
    XChangeProperty(display, mirror.xid, AtomOf(state, "_NET_WM_WINDOW_TYPE"), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&typeAtom), 1);
    // Takes the keyboard when given it; shown as it is, at the place the program chose.
    XWMHints wmHints{};
    wmHints.flags = InputHint | StateHint;
    wmHints.input = True;
    wmHints.initial_state = NormalState;
    XSetWMHints(display, mirror.xid, &wmHints);
    // Drawn in a colormap of its own: the window manager installs it while the window has
    // the focus (without one, InstallColormapWithFocus does).
    if (state.colormap != 0) {
        Window own = mirror.xid;
        XSetWMColormapWindows(display, mirror.xid, &own, 1);
    }
    XSizeHints* size = XAllocSizeHints();
    if (size != nullptr) {
        size->flags = USPosition | PPosition | PSize;
        size->x = mirror.place.x;
        size->y = mirror.place.y;
        XSetWMNormalHints(display, mirror.xid, size);
        XFree(size);
    }
}

void SetTitle(DisplayState& state, const Mirror& mirror, const std::string& title) {
    Display* display = XDisplayOf(state);
    if (display == nullptr || mirror.xid == 0)
        return;
    const Atom utf8 = AtomOf(state, "UTF8_STRING");
    const auto* bytes = reinterpret_cast<const unsigned char*>(title.data());
    const int length = static_cast<int>(title.size());
    XChangeProperty(display, mirror.xid, AtomOf(state, "_NET_WM_NAME"), utf8, 8, PropModeReplace,
                    bytes, length);
    // WM_NAME for the older readers: plain STRING when it is ASCII, else the UTF-8 as it is.
    const bool ascii = std::all_of(title.begin(), title.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    XChangeProperty(display, mirror.xid, XA_WM_NAME, ascii ? XA_STRING : utf8, 8,
                    PropModeReplace, bytes, length);
}

void SetOpacity(DisplayState& state, const Mirror& mirror, int alpha) {
    Display* display = XDisplayOf(state);
    if (display == nullptr || mirror.xid == 0)
        return;
    const Atom opacity = AtomOf(state, "_NET_WM_WINDOW_OPACITY");
    if (alpha >= 255) {
        XDeleteProperty(display, mirror.xid, opacity);
        return;
    }
    // The compositor's scale: 0xFFFFFFFF is opaque.
    const unsigned long value =
        static_cast<unsigned long>(std::max(alpha, 0)) * 0xFFFFFFFFul / 255ul;
    XChangeProperty(display, mirror.xid, opacity, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
}

namespace {

// Test-only: runs between watching a check window and reading its property (null: nothing).
std::atomic<void (*)(unsigned long)> g_checkWatchedStep{nullptr};

// The window `window`'s _NET_SUPPORTING_WM_CHECK, 0 without one (or when it is not there).
Window CheckWindowNamedBy(Display* display, Window window, Atom check) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window named = 0;
    if (XGetWindowProperty(display, window, check, 0, 1, False, XA_WINDOW, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr && type == XA_WINDOW && format == 32 && count == 1) {
        named = static_cast<Window>(*reinterpret_cast<const long*>(data));
    }
    if (data != nullptr)
        XFree(data);
    return named;
}

}  // namespace

bool WindowManagerRunning(DisplayState& state) {
    Display* display = XDisplayOf(state);
    if (display == nullptr)
        return false;
    // EWMH: the root names the window manager's check window, and that window names itself.
    // A window manager that died leaves the root's property behind, naming a window that is
    // gone (or, later, one of another program that took its id): that is no window manager.
    // A window manager starting beside the client names its check window on the root, then
    // the window itself: the window is watched before its property is read, so that a naming
    // (or its going) after the read is heard of (WatchWindowManager) and one before is read.
    // Read first, a naming between the read and the watch would go unheard for good. (The
    // root's property is watched from the connection's start.)
    const Atom check = AtomOf(state, "_NET_SUPPORTING_WM_CHECK");
    BeginExpectedErrors(state);
    const Window named = CheckWindowNamedBy(display, DefaultRootWindow(display), check);
    if (named != 0 && named != state.wmCheckWindow)
        XSelectInput(display, named, StructureNotifyMask | PropertyChangeMask);
    if (named != 0) {
        if (void (*step)(unsigned long) = g_checkWatchedStep.load())
            step(named);
    }
    const bool running = named != 0 && CheckWindowNamedBy(display, named, check) == named;
    EndExpectedErrors(state);
    state.wmCheckWindow = static_cast<uint32_t>(named);
    state.wmRunning = running;
    win32::SetDesktopWindowManagerPresent(running);
    return running;
}

void WatchWindowManager(DisplayState& state, const union _XEvent& event) {
    Display* display = XDisplayOf(state);
    if (display == nullptr)
        return;
    const bool rootCheck = event.type == PropertyNotify &&
                           event.xproperty.window == DefaultRootWindow(display) &&
                           event.xproperty.atom == AtomOf(state, "_NET_SUPPORTING_WM_CHECK");
    const bool checkWindow = state.wmCheckWindow != 0 &&
                             event.xany.window == state.wmCheckWindow &&
                             (event.type == PropertyNotify || event.type == DestroyNotify);
    if (rootCheck || checkWindow)
        WindowManagerRunning(state);
}

void InstallColormapWithFocus(DisplayState& state) {
    Display* display = XDisplayOf(state);
    if (display == nullptr || state.colormap == 0 || state.wmRunning)
        return;
    XInstallColormap(display, state.colormap);
    XFlush(display);
}

void ActivateWhileNobodyHasTheKeys(DisplayState& state, const Mirror& mirror) {
    Display* display = XDisplayOf(state);
    if (display == nullptr || mirror.xid == 0 || !WindowManagerRunning(state))
        return;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus != None && focus != PointerRoot && focus != DefaultRootWindow(display) &&
        focus != state.wmCheckWindow)
        return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = mirror.xid;
    event.xclient.message_type = AtomOf(state, "_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1;                                   // asked by an application
    event.xclient.data.l[1] = static_cast<long>(state.inputTime);  // 0: no input yet
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
}


void SetNetWmState(DisplayState& state, const Mirror& mirror, const char* flag, bool on) {
    Display* display = XDisplayOf(state);
    if (display == nullptr || mirror.xid == 0)
        return;
    const Atom property = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom atom = XInternAtom(display, flag, False);
    if (mirror.shown && !mirror.iconic && WindowManagerRunning(state)) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = mirror.xid;
        event.xclient.message_type = property;
        event.xclient.format = 32;
        event.xclient.data.l[0] = on ? 1 : 0;  // _NET_WM_STATE_ADD or _REMOVE
        event.xclient.data.l[1] = static_cast<long>(atom);
        event.xclient.data.l[3] = 1;  // asked by an application
        XSendEvent(display, DefaultRootWindow(display), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
        std::vector<Atom> atoms = ReadNetWmState(display, mirror.xid, property);
        atoms.erase(std::remove(atoms.begin(), atoms.end(), atom), atoms.end());
        if (on)
            atoms.push_back(atom);
        std::vector<long> values(atoms.begin(), atoms.end());
        XChangeProperty(display, mirror.xid, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(values.data()),
                        static_cast<int>(values.size()));
    }
    XFlush(display);
}

void ApplyWindowState(DisplayState& state, HWND hwnd, Mirror& mirror) {
    Display* display = XDisplayOf(state);
    const bool iconic = IsIconic(hwnd) != FALSE;
    if (display == nullptr || mirror.xid == 0 || !mirror.shown || iconic == mirror.iconic)
        return;
    mirror.iconic = iconic;
    const bool managed = WindowManagerRunning(state);
    if (iconic) {
        if (managed) {
            XIconifyWindow(display, mirror.xid, DefaultScreen(display));
        } else {
            // Nobody to keep an icon: the window leaves the screen and says it is iconic.
            XUnmapWindow(display, mirror.xid);
            WriteWmState(display, mirror.xid, kIconicState);
        }
    } else {
        if (!managed)
            WriteWmState(display, mirror.xid, kNormalState);
        // Mapping an iconic window asks the window manager to bring it back.
        XMapRaised(display, mirror.xid);
        PostMessageW(hwnd, WM_PAINT, 0, 0);
    }
    XFlush(display);
}

void FollowWindowManagerState(DisplayState& state, HWND hwnd, bool minimized) {
    auto it = state.mirrors.find(hwnd);
    if (it == state.mirrors.end())
        return;
    it->second.iconic = minimized;
    if (minimized != (IsIconic(hwnd) != FALSE))
        PostMessageW(hwnd, WM_SYSCOMMAND, minimized ? SC_MINIMIZE : SC_RESTORE, 0);
    if (!minimized)
        PostMessageW(hwnd, WM_PAINT, 0, 0);
}

// Only places the host did not ask for come here (the window manager's corrections and moves).
// Moves while the host itself drags or sizes the window are left to the drag, which places it
// from the pointer.
void FollowWindowManagerMove(DisplayState& state, HWND hwnd, int x, int y) {
    auto it = state.mirrors.find(hwnd);
    if (it == state.mirrors.end() || it->second.iconic || it->second.popup)
        return;
    if (state.dragging == hwnd || state.sizing == hwnd || IsIconic(hwnd))
        return;
    RECT rect;
    if (!GetWindowRect(hwnd, &rect) || (rect.left == x && rect.top == y))
        return;
    MoveWindow(hwnd, x, y, rect.right - rect.left, rect.bottom - rect.top, FALSE);
}

void FollowStateProperties(DisplayState& state, HWND hwnd, Mirror& mirror) {
    Display* display = XDisplayOf(state);
    if (display == nullptr || mirror.xid == 0)
        return;
    const std::vector<Atom> flags =
        ReadNetWmState(display, mirror.xid, AtomOf(state, "_NET_WM_STATE"));
    const Atom hiddenFlag = AtomOf(state, "_NET_WM_STATE_HIDDEN");
    bool hidden = std::find(flags.begin(), flags.end(), hiddenFlag) != flags.end();
    const Atom wmState = AtomOf(state, "WM_STATE");
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, mirror.xid, wmState, 0, 2, False, wmState, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr && format == 32 && count >= 1) {
        hidden = hidden || reinterpret_cast<const long*>(data)[0] == kIconicState;
    }
    if (data != nullptr)
        XFree(data);
    // Only a change of the properties counts: the host's own minimise or restore changes them
    // after it has changed `iconic` already.
    if (hidden == mirror.wmHidden)
        return;
    mirror.wmHidden = hidden;
    if (hidden != mirror.iconic)
        FollowWindowManagerState(state, hwnd, hidden);
}

void KeepAboveWhileActive(DisplayState& state, HWND hwnd, bool active) {
    auto it = state.mirrors.find(hwnd);
    if (it == state.mirrors.end() || it->second.xid == 0 || it->second.popup)
        return;
    Mirror& mirror = it->second;
    const auto ex = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
    if (ex & (WS_EX_TOPMOST | WS_EX_TOOLWINDOW))
        return;
    if (active == mirror.aboveWhileActive)
        return;
    mirror.aboveWhileActive = active;
    SetNetWmState(state, mirror, "_NET_WM_STATE_ABOVE", active);
}

}  // namespace display::internal

namespace display {

void DisplayHost::SetWindowManagerCheckStepForTesting(void (*step)(unsigned long checkWindow)) {
    internal::g_checkWatchedStep.store(step);
}

}  // namespace display
