// The X input method: opened in the process's character locale (a server's, such as the
// desktop's Chinese input, else Xlib's own, which composes dead keys and Compose sequences), its
// context per window in the over-the-spot style where the method offers it (its candidate
// window then follows the caret of the focused edit), a window's server context turned off while
// the program says so (a focused password field: its keys go past the server), and a server
// started after the program or restarted under it taken up in place of what was there.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "diag/diag.h"
#include "input_method_wake.h"
#include "internal.h"
#include "win32/imm.h"
#include "win32/window.h"

namespace display::internal {
namespace {

constexpr XIMStyle kRootStyle = XIMPreeditNothing | XIMStatusNothing;
constexpr XIMStyle kSpotStyle = XIMPreeditPosition | XIMStatusNothing;
// How long a turn of the display thread may wait on a server before the server is woken.
constexpr std::chrono::milliseconds kWakeServerAfter{1000};

Display* XOf(const DisplayState& state) {
    return static_cast<Display*>(state.xdisplay);
}

// The input method server XMODIFIERS names ("@im=fcitx": "fcitx"), or "" for Xlib's own ("none",
// "local") or none named.
std::string ServerName() {
    const char* modifiers = std::getenv("XMODIFIERS");
    const char* at = modifiers != nullptr ? std::strstr(modifiers, "@im=") : nullptr;
    if (at == nullptr)
        return "";
    std::string name(at + 4);
    name = name.substr(0, name.find('@'));
    return name == "none" || name == "local" ? "" : name;
}

bool ServerNamed() {
    return !ServerName().empty();
}

// Xlib's input method calls read the process's character locale (made UTF-8 before the
// program's threads ran: UseUtf8CharacterLocale), and only read it: setlocale is not called
// here, where the UI thread's libraries read the locale at the same time.

// The server named by XMODIFIERS; null when it does not answer.
XIM OpenServer(Display* x) {
    if (!ServerNamed() || XSetLocaleModifiers("") == nullptr)
        return nullptr;
    return XOpenIM(x, nullptr, nullptr, nullptr);
}

// Xlib's own input method.
XIM OpenLocal(Display* x) {
    if (XSetLocaleModifiers("@im=none") == nullptr)
        return nullptr;
    return XOpenIM(x, nullptr, nullptr, nullptr);
}

// Over-the-spot where the method offers it, else the root style; 0 when it offers neither.
XIMStyle StyleOf(XIM im) {
    XIMStyles* styles = nullptr;
    if (XGetIMValues(im, XNQueryInputStyle, &styles, nullptr) != nullptr || styles == nullptr)
        return 0;
    bool root = false, spot = false;
    for (unsigned short i = 0; i < styles->count_styles; ++i) {
        root = root || styles->supported_styles[i] == kRootStyle;
        spot = spot || styles->supported_styles[i] == kSpotStyle;
    }
    XFree(styles);
    return spot ? kSpotStyle : root ? kRootStyle : 0;
}

void TakeUpServer(DisplayState& state);

// Xlib saw the named server start (its XIM_SERVERS entry): taken up before the next event, so
// that the keys after it go through it.
void ServerStarted(Display* /*x*/, XPointer data, XPointer /*unused*/) {
    TakeUpServer(*reinterpret_cast<DisplayState*>(data));
}

// The server went away, and its contexts with it: forgotten at once (no key reaches them any
// more); Xlib's own input method is opened at the loop's next turn.
void ServerGone(XIM /*im*/, XPointer data, XPointer /*unused*/) {
    auto& state = *reinterpret_cast<DisplayState*>(data);
    for (auto& [hwnd, mirror] : state.mirrors)
        mirror.ic = nullptr;
    state.xim = nullptr;
    state.ximServer = false;
    state.ximGone = true;
}

// Watches for the named server's start (or its start again): the callback marks it, and the
// loop's next turn takes it up.
void AwaitServer(DisplayState& state, bool await) {
    if (state.ximAwaited == await || (await && !ServerNamed()))
        return;
    XSetLocaleModifiers("");
    const auto data = reinterpret_cast<XPointer>(&state);
    if (await)
        state.ximAwaited = XRegisterIMInstantiateCallback(XOf(state), nullptr, nullptr, nullptr,
                                                          ServerStarted, data);
    else
        state.ximAwaited = !XUnregisterIMInstantiateCallback(XOf(state), nullptr, nullptr,
                                                             nullptr, ServerStarted, data);
}

// Makes the font set an over-the-spot context draws its preedit with (once).
XFontSet FontSetOf(DisplayState& state) {
    if (state.ximFontSet == nullptr) {
        char** missing = nullptr;
        int count = 0;
        char* fallback = nullptr;
        state.ximFontSet = XCreateFontSet(XOf(state), "-*-*-medium-r-normal--*-120-*-*-*-*-*-*,*",
                                          &missing, &count, &fallback);
        if (missing != nullptr)
            XFreeStringList(missing);
    }
    return static_cast<XFontSet>(state.ximFontSet);
}

void PlaceSpot(XIC ic, POINT spot) {
    XPoint point{static_cast<short>(std::clamp<LONG>(spot.x, -32768, 32767)),
                 static_cast<short>(std::clamp<LONG>(spot.y, -32768, 32767))};
    XVaNestedList preedit = XVaCreateNestedList(0, XNSpotLocation, &point, nullptr);
    XSetICValues(ic, XNPreeditAttributes, preedit, nullptr);
    XFree(preedit);
}

// A context of the input method's best style for the window: over the spot (at the window's
// caret, or its corner until an edit tells one), else the root style.
XIC MakeContext(DisplayState& state, Window xid) {
    auto* im = static_cast<XIM>(state.xim);
    const XIMStyle style = StyleOf(im);
    XIC ic = nullptr;
    if (style == kSpotStyle) {
        XPoint point{0, 0};
        XFontSet fonts = FontSetOf(state);
        XVaNestedList preedit =
            fonts != nullptr
                ? XVaCreateNestedList(0, XNSpotLocation, &point, XNFontSet, fonts, nullptr)
                : XVaCreateNestedList(0, XNSpotLocation, &point, nullptr);
        ic = XCreateIC(im, XNInputStyle, kSpotStyle, XNClientWindow, xid, XNFocusWindow, xid,
                       XNPreeditAttributes, preedit, nullptr);
        XFree(preedit);
    }
    if (ic == nullptr && style != 0)
        ic = XCreateIC(im, XNInputStyle, kRootStyle, XNClientWindow, xid, XNFocusWindow, xid,
                       nullptr);
    return ic;
}

// Makes every window's context again with the input method now open, the one of the window
// holding the X focus focused.
void RemakeContexts(DisplayState& state) {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(XOf(state), &focus, &revert);
    for (auto& [hwnd, mirror] : state.mirrors) {
        CreateInputContext(state, hwnd, mirror);
        if (mirror.xid == focus)
            FocusInputContext(mirror, true);
    }
}

// Puts `im` (a server's, or Xlib's own) in place of the open one and remakes the contexts.
void UseInputMethod(DisplayState& state, XIM im, bool server) {
    for (auto& [hwnd, mirror] : state.mirrors)
        DestroyInputContext(mirror);
    if (state.xim != nullptr)
        XCloseIM(static_cast<XIM>(state.xim));
    state.xim = im;
    state.ximServer = server && im != nullptr;
    for (auto& [hwnd, spot] : state.spots)
        spot.second = nullptr;  // placed again on the new contexts
    if (state.ximServer) {
        XIMCallback gone{reinterpret_cast<XPointer>(&state), ServerGone};
        XSetIMValues(im, XNDestroyCallback, &gone, nullptr);
    }
    if (state.ximWaker != nullptr) {
        // The server's window is its selection's owner, as Xlib found it to connect.
        const std::string selection = "@server=" + ServerName();
        const Window server =
            state.ximServer
                ? XGetSelectionOwner(XOf(state), XInternAtom(XOf(state), selection.c_str(), False))
                : None;
        state.ximWaker->Serve(selection, static_cast<uint32_t>(server), state.selectionWindow);
    }
    RemakeContexts(state);
}

void TakeUpServer(DisplayState& state) {
    if (state.ximServer)
        return;
    XIM server = OpenServer(XOf(state));
    if (server == nullptr)
        return;  // not the one named, or not ready: the next start is awaited still
    diag::Report("display", "the input method server started: typed text goes through it");
    AwaitServer(state, false);
    UseInputMethod(state, server, true);
}

// The server went away: Xlib's own input method until it starts again.
void FollowServerGone(DisplayState& state) {
    if (!state.ximGone)
        return;
    state.ximGone = false;
    diag::Report("display", "the input method server went away: its return is awaited");
    XIM local = OpenLocal(XOf(state));
    UseInputMethod(state, local, false);
    AwaitServer(state, true);
}

void OpenInputMethod(DisplayState& state) {
    if (!XSupportsLocale()) {
        diag::Report("display", "Xlib does not know the character locale: no X input method, "
                                "typed text is read from the keys alone");
        return;
    }
    if (ServerNamed()) {
        state.ximWaker =
            std::make_shared<InputMethodWaker>(DisplayString(XOf(state)), kWakeServerAfter);
        state.ximWaker->Enter();  // the opening waits on the server, if one runs
    }
    XIM im = OpenServer(XOf(state));
    const bool server = im != nullptr;
    if (im == nullptr)
        im = OpenLocal(XOf(state));
    if (im == nullptr)
        diag::Report("display", "no X input method: typed text is read from the keys alone");
    UseInputMethod(state, im, server);
    if (!server)
        AwaitServer(state, true);
}

// Whether the window's server context is to be off: the program associated no input method
// context with it. Xlib's own method (dead keys, Compose) is the keyboard's and stays on.
bool OffFor(const DisplayState& state, HWND hwnd) {
    return state.ximServer && !win32::InputMethodAllowed(hwnd);
}

// Turns the window's server context off or on as the program last said: off, the context loses
// the focus (no preedit or candidates stay shown) and the window's keys go past the server; on,
// it takes the focus back where the window has the keyboard's.
void SwitchInputMethod(DisplayState& state, HWND hwnd, Mirror& mirror) {
    const bool off = OffFor(state, hwnd);
    if (off == mirror.inputMethodOff)
        return;
    mirror.inputMethodOff = off;
    if (mirror.ic == nullptr)
        return;
    if (off) {
        XUnsetICFocus(static_cast<XIC>(mirror.ic));
        return;
    }
    Window focus = None;
    int revert = 0;
    XGetInputFocus(XOf(state), &focus, &revert);
    if (focus == mirror.xid)
        XSetICFocus(static_cast<XIC>(mirror.ic));
}

// The windows the listener heard of; a window without a mirror yet learns its state when its
// context is made.
void ApplyInputMethodSwitches(DisplayState& state) {
    std::set<HWND> switched;
    {
        std::lock_guard<std::mutex> lock(state.shared->mutex);
        switched.swap(state.shared->inputMethodsSwitched);
    }
    for (HWND hwnd : switched) {
        auto it = state.mirrors.find(hwnd);
        if (it != state.mirrors.end())
            SwitchInputMethod(state, hwnd, it->second);
    }
}

}  // namespace

void OpenInputMethodOnceShown(DisplayState& state) {
    if (state.ximOpened ||
        std::none_of(state.mirrors.begin(), state.mirrors.end(),
                     [](const auto& entry) { return entry.second.shown; }))
        return;
    state.ximOpened = true;
    OpenInputMethod(state);
}

void ListenForInputMethodSpots(DisplayState& state) {
    // The kit's edits tell where their caret is; the display thread places the spot there.
    std::weak_ptr<Shared> weak = state.shared;
    win32::SetCompositionSpotListener([weak](HWND hwnd, POINT client) {
        if (std::shared_ptr<Shared> shared = weak.lock()) {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->spotsPending[hwnd] = client;
            shared->WakeLocked();
        }
    });
    // A window's input method turned off or on: the display thread asks which, and applies it.
    win32::SetInputMethodListener([weak](HWND hwnd, bool /*allowed*/) {
        if (std::shared_ptr<Shared> shared = weak.lock()) {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->inputMethodsSwitched.insert(hwnd);
            shared->WakeLocked();
        }
    });
}

void CloseInputMethod(DisplayState& state) {
    win32::SetCompositionSpotListener({});
    win32::SetInputMethodListener({});
    InputMethodTurn(state, true);  // the server is told each context's end and the method's
    AwaitServer(state, false);
    for (auto& [hwnd, mirror] : state.mirrors)
        DestroyInputContext(mirror);
    if (state.xim != nullptr)
        XCloseIM(static_cast<XIM>(state.xim));
    state.xim = nullptr;
    state.ximServer = false;
    if (state.ximFontSet != nullptr)
        XFreeFontSet(XOf(state), static_cast<XFontSet>(state.ximFontSet));
    state.ximFontSet = nullptr;
    state.ximWaker.reset();
}

void InputMethodTurn(DisplayState& state, bool inside) {
    if (state.ximWaker == nullptr)
        return;
    if (inside)
        state.ximWaker->Enter();
    else
        state.ximWaker->Leave();
}

void ApplyInputMethodSpots(DisplayState& state) {
    FollowServerGone(state);
    ApplyInputMethodSwitches(state);
    std::map<HWND, POINT> moved;
    {
        std::lock_guard<std::mutex> lock(state.shared->mutex);
        moved.swap(state.shared->spotsPending);
    }
    for (const auto& [hwnd, spot] : moved)
        state.spots[hwnd] = {spot, nullptr};
    for (auto it = state.spots.begin(); it != state.spots.end();) {
        auto mirror = state.mirrors.find(it->first);
        if (mirror == state.mirrors.end()) {
            it = IsWindow(it->first) ? std::next(it) : state.spots.erase(it);
            continue;
        }
        // Placed again when the context is new (the window's first, or a restarted server's).
        if (mirror->second.ic != nullptr && mirror->second.ic != it->second.second) {
            PlaceSpot(static_cast<XIC>(mirror->second.ic), it->second.first);
            it->second.second = mirror->second.ic;
        }
        ++it;
    }
}

void CreateInputContext(DisplayState& state, HWND hwnd, Mirror& mirror) {
    mirror.inputMethodOff = OffFor(state, hwnd);
    if (state.xim == nullptr || mirror.xid == 0)
        return;
    XIC ic = MakeContext(state, mirror.xid);
    if (ic == nullptr)
        return;  // keys alone give the text
    mirror.ic = ic;
    long wanted = 0;
    if (XGetICValues(ic, XNFilterEvents, &wanted, nullptr) == nullptr && wanted != 0) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(XOf(state), mirror.xid, &attributes) != 0)
            XSelectInput(XOf(state), mirror.xid, attributes.your_event_mask | wanted);
    }
}

void DestroyInputContext(Mirror& mirror) {
    if (mirror.ic != nullptr)
        XDestroyIC(static_cast<XIC>(mirror.ic));
    mirror.ic = nullptr;
}

void FocusInputContext(Mirror& mirror, bool focused) {
    if (mirror.ic == nullptr || (focused && mirror.inputMethodOff))
        return;
    if (focused)
        XSetICFocus(static_cast<XIC>(mirror.ic));
    else
        XUnsetICFocus(static_cast<XIC>(mirror.ic));
}

bool FilteredByInputMethod(DisplayState& state, XEvent& event) {
    if (event.type == KeyPress || event.type == KeyRelease) {
        ApplyInputMethodSwitches(state);  // a switch made before the key holds for it
        auto it = state.mirrors.find(WindowOfXid(state, event.xkey.window));
        if (it != state.mirrors.end() && it->second.inputMethodOff)
            return false;
    }
    return XFilterEvent(&event, None) == True;
}

}  // namespace display::internal
