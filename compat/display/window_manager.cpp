// The window manager's side of the mirrors: titles and WM_CLASS, _NET_WM_STATE flags, minimising
// and restoring with or without a window manager, and the window being worked in kept above the
// always-on-top ones.
#include <SDL2/SDL.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <errno.h>

#include <algorithm>
#include <cwchar>
#include <vector>

#include "internal.h"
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

void SetDesktopHints(DisplayState& state, HWND hwnd, const Mirror& mirror) {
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
    // No decorations, set here too: SDL asks only where a window manager made the atom already,
    // and one started later would frame the window.
    const Atom motif = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    const long hints[5] = {2, 0, 0, 0, 0};  // flags: decorations; decorations: none
    XChangeProperty(display, mirror.xid, motif, motif, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(hints), 5);
}

bool WindowManagerRunning(DisplayState& state) {
    Display* display = XDisplayOf(state);
    if (display == nullptr)
        return false;
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found =
        XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW,
                           &type, &format, &count, &after, &data) == Success &&
        data != nullptr && count == 1;
    if (data != nullptr)
        XFree(data);
    return found;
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

// SDL reports a move only where it differs from the place it last asked for, so the host's own
// moves come back only as the window manager's corrections. Moves while the host itself drags or
// sizes the window are left to the drag, which places it from the pointer.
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

void KeepAboveWhileActive(DisplayState& state, HWND hwnd, bool active) {
    auto it = state.mirrors.find(hwnd);
    if (it == state.mirrors.end() || it->second.window == nullptr || it->second.popup)
        return;
    Mirror& mirror = it->second;
    const auto ex = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
    if (ex & (WS_EX_TOPMOST | WS_EX_TOOLWINDOW))
        return;
    if (active == mirror.aboveWhileActive)
        return;
    mirror.aboveWhileActive = active;
    SDL_SetWindowAlwaysOnTop(mirror.window, active ? SDL_TRUE : SDL_FALSE);
}

}  // namespace display::internal
