// Input from the display as window messages: pointer moves, buttons, wheel, keys and the input
// method's text, posted to the kit window under the pointer or holding the keyboard; caption
// drags moving the window; clicks outside a popup closing it; focus changes as activation.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdlib>

#include "display/key_messages.h"
#include "internal.h"
#include "win32/input.h"
#include "win32/hit_test.h"
#include "win32/utf16.h"
#include "win32/window.h"
#include "win32/window_placement.h"

namespace display::internal {
namespace {

constexpr int kWheelDelta = 120;  // one notch
// Event types of the X input extension (XI2) as its protocol numbers them.
constexpr int kXiButtonPress = 4;
constexpr int kXiRawButtonPress = 15;

HWND WindowOfEvent(const DisplayState& state, Uint32 sdlId) {
    auto it = state.bySdlId.find(sdlId);
    return it == state.bySdlId.end() ? nullptr : it->second;
}

WPARAM MouseKeys(Uint32 buttons) {
    WPARAM keys = 0;
    if (buttons & SDL_BUTTON_LMASK)
        keys |= MK_LBUTTON;
    if (buttons & SDL_BUTTON_RMASK)
        keys |= MK_RBUTTON;
    const SDL_Keymod mod = SDL_GetModState();
    if (mod & KMOD_SHIFT)
        keys |= MK_SHIFT;
    if (mod & KMOD_CTRL)
        keys |= MK_CONTROL;
    return keys;
}

POINT GlobalPointer() {
    int x = 0, y = 0;
    SDL_GetGlobalMouseState(&x, &y);
    return POINT{x, y};
}

bool Inside(HWND hwnd, POINT screen) {
    RECT rect;
    return GetWindowRect(hwnd, &rect) && screen.x >= rect.left && screen.x < rect.right &&
           screen.y >= rect.top && screen.y < rect.bottom;
}

// The virtual key of an SDL key, 0 for keys the kit has no use for.
int VirtualKey(SDL_Keycode key) {
    if (key >= SDLK_a && key <= SDLK_z)
        return 'A' + (key - SDLK_a);
    if (key >= SDLK_0 && key <= SDLK_9)
        return '0' + (key - SDLK_0);
    if (key >= SDLK_F1 && key <= SDLK_F12)
        return VK_F1 + (key - SDLK_F1);
    if (key >= SDLK_KP_1 && key <= SDLK_KP_9)
        return VK_NUMPAD0 + 1 + (key - SDLK_KP_1);
    switch (key) {
        // The punctuation keys by their place on a US keyboard, the numpad's keys and the lock
        // keys: a password field reads the character from the key and the lock state itself.
        case SDLK_SEMICOLON: return VK_OEM_1;
        case SDLK_EQUALS: return VK_OEM_PLUS;
        case SDLK_COMMA: return VK_OEM_COMMA;
        case SDLK_MINUS: return VK_OEM_MINUS;
        case SDLK_PERIOD: return VK_OEM_PERIOD;
        case SDLK_SLASH: return VK_OEM_2;
        case SDLK_BACKQUOTE: return VK_OEM_3;
        case SDLK_LEFTBRACKET: return VK_OEM_4;
        case SDLK_BACKSLASH: return VK_OEM_5;
        case SDLK_RIGHTBRACKET: return VK_OEM_6;
        case SDLK_QUOTE: return VK_OEM_7;
        case SDLK_KP_0: return VK_NUMPAD0;
        case SDLK_KP_MULTIPLY: return VK_MULTIPLY;
        case SDLK_KP_PLUS: return VK_ADD;
        case SDLK_KP_MINUS: return VK_SUBTRACT;
        case SDLK_KP_PERIOD: return VK_DECIMAL;
        case SDLK_KP_DIVIDE: return VK_DIVIDE;
        case SDLK_CAPSLOCK: return VK_CAPITAL;
        case SDLK_NUMLOCKCLEAR: return VK_NUMLOCK;
        case SDLK_BACKSPACE: return VK_BACK;
        case SDLK_TAB: return VK_TAB;
        case SDLK_RETURN:
        case SDLK_KP_ENTER: return VK_RETURN;
        case SDLK_ESCAPE: return VK_ESCAPE;
        case SDLK_SPACE: return VK_SPACE;
        case SDLK_PAGEUP: return VK_PRIOR;
        case SDLK_PAGEDOWN: return VK_NEXT;
        case SDLK_END: return VK_END;
        case SDLK_HOME: return VK_HOME;
        case SDLK_LEFT: return VK_LEFT;
        case SDLK_UP: return VK_UP;
        case SDLK_RIGHT: return VK_RIGHT;
        case SDLK_DOWN: return VK_DOWN;
        case SDLK_INSERT: return VK_INSERT;
        case SDLK_DELETE: return VK_DELETE;
        case SDLK_LSHIFT:
        case SDLK_RSHIFT: return VK_SHIFT;
        case SDLK_LCTRL:
        case SDLK_RCTRL: return VK_CONTROL;
        case SDLK_LALT:
        case SDLK_RALT: return VK_MENU;
        default: return 0;
    }
}

// A disabled window (the owner of a modal box while the box runs) takes no input: the desktop
// drops presses, wheel turns and keys meant for it, so nothing behind a question acts on it.
bool TakesInput(HWND hwnd) {
    return hwnd != nullptr && IsWindowEnabled(hwnd);
}

// The window taking keys: the one SDL gives the keyboard focus, else the popup holding the grab;
// none while that window is disabled.
HWND KeyWindow(const DisplayState& state, Uint32 sdlId) {
    if (state.grabbing != nullptr)
        return state.grabbing;
    HWND hwnd = WindowOfEvent(state, sdlId);
    if (hwnd == nullptr)
        hwnd = state.keyWindow;
    return TakesInput(hwnd) ? hwnd : nullptr;
}

// Moves the window being dragged by its caption to keep the pointer where it took it.
void MoveDragged(DisplayState& state, POINT screen) {
    RECT rect;
    if (!GetWindowRect(state.dragging, &rect))
        return;
    const LONG x = screen.x - state.dragOffset.x, y = screen.y - state.dragOffset.y;
    if (x != rect.left || y != rect.top)
        MoveWindow(state.dragging, x, y, rect.right - rect.left, rect.bottom - rect.top, TRUE);
}

bool IsSizingBorder(LRESULT hit) {
    return hit >= HTLEFT && hit <= HTBOTTOMRIGHT;
}

// Starts a drag on a sizing border: the window's rectangle, the pointer and the window's
// smallest size (its WM_GETMINMAXINFO answer) are kept for the moves.
void StartSizing(DisplayState& state, HWND hwnd, LRESULT border, POINT screen) {
    RECT rect;
    if (!GetWindowRect(hwnd, &rect))
        return;
    MINMAXINFO info{};
    info.ptMinTrackSize = POINT{1, 1};
    SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    state.sizing = hwnd;
    state.sizingBorder = border;
    state.sizingStart = rect;
    state.sizingPointer = screen;
    state.sizingMinimum = POINT{std::max<LONG>(info.ptMinTrackSize.x, 1),
                                std::max<LONG>(info.ptMinTrackSize.y, 1)};
}

// Moves the dragged border with the pointer; the window never gets smaller than its minimum
// (the opposite border stays where it was).
void MoveSizing(DisplayState& state, POINT screen) {
    const LONG dx = screen.x - state.sizingPointer.x, dy = screen.y - state.sizingPointer.y;
    RECT rect = state.sizingStart;
    const LRESULT border = state.sizingBorder;
    const bool left = border == HTLEFT || border == HTTOPLEFT || border == HTBOTTOMLEFT;
    const bool right = border == HTRIGHT || border == HTTOPRIGHT || border == HTBOTTOMRIGHT;
    const bool top = border == HTTOP || border == HTTOPLEFT || border == HTTOPRIGHT;
    const bool bottom = border == HTBOTTOM || border == HTBOTTOMLEFT || border == HTBOTTOMRIGHT;
    if (left)
        rect.left = std::min<LONG>(rect.left + dx, rect.right - state.sizingMinimum.x);
    if (right)
        rect.right = std::max<LONG>(rect.right + dx, rect.left + state.sizingMinimum.x);
    if (top)
        rect.top = std::min<LONG>(rect.top + dy, rect.bottom - state.sizingMinimum.y);
    if (bottom)
        rect.bottom = std::max<LONG>(rect.bottom + dy, rect.top + state.sizingMinimum.y);
    RECT now;
    if (!GetWindowRect(state.sizing, &now) ||
        (now.left == rect.left && now.top == rect.top && now.right == rect.right &&
         now.bottom == rect.bottom))
        return;
    MoveWindow(state.sizing, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
               TRUE);
}

// The click that ends a popup: outside every popup while one holds the pointer grab. The X
// event is read as it came (SDL reports a grabbed click outside a window only sometimes).
bool ClosesPopup(DisplayState& state, POINT screen) {
    if (state.grabbing == nullptr || Inside(state.grabbing, screen))
        return false;
    const HWND popup = state.grabbing;
    ReleaseGrab(state, popup);
    PostMessageW(popup, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), 0);
    return true;
}

// A press or release of the left or right button as the X server reported it: the window it
// came to, its place in that window and on the screen, and the modifier keys and buttons held.
struct PointerButton {
    HWND hwnd = nullptr;
    bool left = true;     // else the right button
    POINT client{0, 0};   // in the window
    POINT screen{0, 0};
    unsigned modifiers = 0;  // X state: keys and buttons held before the event
    Time time = 0;
};

// The kit window of a mirror's X11 window, null for any other window.
HWND WindowOfXid(const DisplayState& state, unsigned long xid) {
    for (const auto& [hwnd, mirror] : state.mirrors) {
        if (mirror.xid == xid)
            return hwnd;
    }
    return nullptr;
}

// The MK_ flags of the X state, with `button` (MK_LBUTTON, MK_RBUTTON) held or not.
WPARAM KeysOf(unsigned modifiers, WPARAM button, bool held) {
    WPARAM keys = 0;
    if (modifiers & Button1Mask)
        keys |= MK_LBUTTON;
    if (modifiers & Button3Mask)
        keys |= MK_RBUTTON;
    if (modifiers & ShiftMask)
        keys |= MK_SHIFT;
    if (modifiers & ControlMask)
        keys |= MK_CONTROL;
    return held ? keys | button : keys & ~button;
}

LPARAM ClientLParam(POINT client) {
    return MAKELPARAM(static_cast<WORD>(client.x), static_cast<WORD>(client.y));
}

// A second press of the left button on the same window, soon and near the first, is a double
// click; a third starts over.
bool IsDoubleClick(DisplayState& state, const PointerButton& press) {
    constexpr Time kDoubleClickMs = 500;
    constexpr LONG kDoubleClickDistance = 4;
    const bool twice = press.left && state.lastPress.hwnd == press.hwnd &&
                       state.lastPress.time != 0 &&
                       press.time - state.lastPress.time <= kDoubleClickMs &&
                       std::abs(press.screen.x - state.lastPress.screen.x) <= kDoubleClickDistance &&
                       std::abs(press.screen.y - state.lastPress.screen.y) <= kDoubleClickDistance;
    state.lastPress.hwnd = twice ? nullptr : press.hwnd;
    state.lastPress.time = press.time;
    state.lastPress.screen = press.screen;
    return twice;
}

// Where the skin's caption or a sizing border is, a left press moves or sizes the window (the
// window is asked as a window manager would ask it); true when it did.
bool StartsWindowDrag(DisplayState& state, const PointerButton& press, bool twice) {
    const LRESULT hit = SendMessageW(press.hwnd, WM_NCHITTEST, 0,
                                     MAKELPARAM(static_cast<WORD>(press.screen.x),
                                                static_cast<WORD>(press.screen.y)));
    if (IsSizingBorder(hit)) {
        StartSizing(state, press.hwnd, hit, press.screen);
        return true;
    }
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(press.hwnd, GWL_STYLE));
    if (hit == HTCAPTION && twice && (style & WS_MAXIMIZEBOX)) {
        // A double click on the caption maximises, or restores a maximised window.
        state.dragging = nullptr;
        PostMessageW(press.hwnd, WM_SYSCOMMAND, IsZoomed(press.hwnd) ? SC_RESTORE : SC_MAXIMIZE,
                     0);
        return true;
    }
    RECT rect;
    if (hit == HTCAPTION && GetWindowRect(press.hwnd, &rect)) {
        state.dragging = press.hwnd;
        state.dragOffset = POINT{press.screen.x - rect.left, press.screen.y - rect.top};
        return true;
    }
    return false;
}

// Holds the pointer for a window being moved or sized by the pointer until the release: the X
// server's own hold of a press ends when SDL ungrabs, which it does whenever the pointer enters
// one of its windows (as the sized window grows under it), so the hold is taken again then.
// The press's time keeps a late grab from taking the pointer from a newer press, and the
// release's time keeps a late ungrab from ending a newer press's hold. Not while a popup holds
// the pointer.
void HoldPointer(DisplayState& state) {
    const HWND hwnd = state.dragging != nullptr ? state.dragging : state.sizing;
    auto it = state.mirrors.find(hwnd);
    if (state.grabbing != nullptr || state.xdisplay == nullptr || it == state.mirrors.end() ||
        it->second.xid == 0)
        return;
    auto* xdisplay = static_cast<Display*>(state.xdisplay);
    state.holding = XGrabPointer(xdisplay, it->second.xid, False,
                                 ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                                     EnterWindowMask | LeaveWindowMask,
                                 GrabModeAsync, GrabModeAsync, None, None,
                                 state.pressTime) == GrabSuccess;
    XFlush(xdisplay);
}

void LetPointerGo(DisplayState& state, unsigned long time) {
    if (!state.holding)
        return;
    state.holding = false;
    if (state.grabbing == nullptr && state.xdisplay != nullptr) {
        XUngrabPointer(static_cast<Display*>(state.xdisplay), time);
        XFlush(static_cast<Display*>(state.xdisplay));
    }
}

// A press goes to the window the X server gave it to, which then holds the pointer until the
// release (the kit's capture): the release and the moves in between come to the same window
// wherever the pointer is. No grab of ours does that for a click: a grab asked for an older
// press could reach the server after a newer press elsewhere and take its release.
void ButtonDown(DisplayState& state, const PointerButton& press) {
    // A click outside the open popup closes it and goes no further, as a menu's would.
    if (ClosesPopup(state, press.screen) || !TakesInput(press.hwnd))
        return;
    // Click to focus, as desktops do; without a window manager nobody else would give the
    // window the keyboard.
    if (state.grabbing == nullptr) {
        auto it = state.mirrors.find(press.hwnd);
        if (it != state.mirrors.end() && it->second.window != nullptr)
            SDL_SetWindowInputFocus(it->second.window);
        state.keyWindow = press.hwnd;
    }
    state.pressed = press.hwnd;
    state.pressedMoveAt = press.screen;
    state.pressedKeys = KeysOf(press.modifiers, press.left ? MK_LBUTTON : MK_RBUTTON, true);
    if (!press.left) {
        PostMessageW(press.hwnd, WM_RBUTTONDOWN, KeysOf(press.modifiers, MK_RBUTTON, true),
                     ClientLParam(press.client));
        return;
    }
    const bool twice = IsDoubleClick(state, press);
    if (StartsWindowDrag(state, press, twice)) {
        state.pressTime = press.time;
        HoldPointer(state);
        return;
    }
    PostMessageW(press.hwnd, twice ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN,
                 KeysOf(press.modifiers, MK_LBUTTON, true), ClientLParam(press.client));
}

void MoveWhilePressed(DisplayState& state, POINT screen);

// The release goes to the window that took the press, in its own coordinates: the kit's
// control that was pressed ends its click whatever window the pointer is over now.
void ButtonUp(DisplayState& state, const PointerButton& release) {
    // The pressed window sees the pointer where the button went up before it sees the release,
    // as when the moves on the way were reported: a control left on the way is left.
    if (state.pressed != nullptr && state.dragging == nullptr && state.sizing == nullptr)
        MoveWhilePressed(state, release.screen);
    const HWND pressed = state.pressed;
    state.pressed = nullptr;
    LetPointerGo(state, release.time);
    if (release.left && state.sizing != nullptr) {
        MoveSizing(state, release.screen);
        state.sizing = nullptr;
        return;
    }
    if (release.left && state.dragging != nullptr) {
        // The window lands under the pointer even when moves were lost on the way.
        MoveDragged(state, release.screen);
        state.dragging = nullptr;
        return;
    }
    const HWND hwnd = pressed != nullptr ? pressed : release.hwnd;
    RECT rect;
    if (hwnd == nullptr || !GetWindowRect(hwnd, &rect))
        return;
    const POINT client{release.screen.x - rect.left, release.screen.y - rect.top};
    PostMessageW(hwnd, release.left ? WM_LBUTTONUP : WM_RBUTTONUP,
                 KeysOf(release.modifiers, release.left ? MK_LBUTTON : MK_RBUTTON, false),
                 ClientLParam(client));
}

// A move while a button is held: the pressed window's, wherever the pointer is (SDL reports
// no moves outside a window it does not hold the pointer for).
void MoveWhilePressed(DisplayState& state, POINT screen) {
    SetCursorPos(screen.x, screen.y);
    if (state.dragging != nullptr) {
        MoveDragged(state, screen);
        return;
    }
    if (state.sizing != nullptr) {
        MoveSizing(state, screen);
        return;
    }
    RECT rect;
    if (state.pressedMoveAt.x == screen.x && state.pressedMoveAt.y == screen.y)
        return;
    if (!GetWindowRect(state.pressed, &rect))
        return;
    state.pressedMoveAt = screen;
    PostMessageW(state.pressed, WM_MOUSEMOVE, state.pressedKeys,
                 ClientLParam(POINT{screen.x - rect.left, screen.y - rect.top}));
}

void PressedMotion(DisplayState& state, const XMotionEvent& motion) {
    MoveWhilePressed(state, POINT{motion.x_root, motion.y_root});
}

// Pointer buttons are read from the X events as they came, not from SDL's mouse state: SDL
// tracks one set of held buttons for all windows and skips a press when it believes the
// button still down (after a release that came to a window being destroyed, or went to the
// desktop while a popup held the pointer), which lost whole clicks.
void PointerEvent(DisplayState& state, const XEvent& event) {
    if (event.type == MotionNotify) {
        if (state.pressed != nullptr || state.dragging != nullptr || state.sizing != nullptr)
            PressedMotion(state, event.xmotion);
        return;
    }
    const XButtonEvent& button = event.xbutton;
    if (button.button != Button1 && button.button != Button3)
        return;
    PointerButton pointer;
    pointer.hwnd = WindowOfXid(state, button.window);
    pointer.left = button.button == Button1;
    pointer.client = POINT{button.x, button.y};
    pointer.screen = POINT{button.x_root, button.y_root};
    pointer.modifiers = button.state;
    pointer.time = button.time;
    if (event.type == ButtonPress)
        ButtonDown(state, pointer);
    else
        ButtonUp(state, pointer);
}

void RawEvent(DisplayState& state, const SDL_SysWMmsg& msg) {
    if (msg.subsystem != SDL_SYSWM_X11)
        return;
    const XEvent& event = msg.msg.x11.event;
    if (event.type == ButtonPress || event.type == ButtonRelease || event.type == MotionNotify) {
        PointerEvent(state, event);
        return;
    }
    if (state.holding && (event.type == EnterNotify || event.type == LeaveNotify ||
                          event.type == FocusIn || event.type == FocusOut)) {
        HoldPointer(state);
        return;
    }
    // SDL listens to the X input extension, whose raw presses come whatever the grab does to
    // the core ones; they carry no place, so the pointer is asked.
    if (state.grabbing != nullptr && event.type == GenericEvent &&
        (event.xcookie.evtype == kXiButtonPress || event.xcookie.evtype == kXiRawButtonPress)) {
        int x = 0, y = 0;
        SDL_GetGlobalMouseState(&x, &y);
        ClosesPopup(state, POINT{x, y});
    }
}

// A move with no button held (PressedMotion serves the others).
void Motion(DisplayState& state, const SDL_MouseMotionEvent& motion) {
    const POINT screen = GlobalPointer();
    // The X server does not always report the core moves of a held button (SDL selects the
    // input extension's): SDL's report of one stands for them.
    if (state.pressed != nullptr || state.dragging != nullptr || state.sizing != nullptr) {
        MoveWhilePressed(state, screen);
        return;
    }
    SetCursorPos(screen.x, screen.y);
    HWND hwnd = WindowOfEvent(state, motion.windowID);
    if (hwnd == nullptr)
        return;
    PostMessageW(hwnd, WM_MOUSEMOVE, MouseKeys(motion.state),
                 MAKELPARAM(static_cast<WORD>(motion.x), static_cast<WORD>(motion.y)));
}

void Wheel(DisplayState& state, const SDL_MouseWheelEvent& wheel) {
    HWND hwnd = WindowOfEvent(state, wheel.windowID);
    if (!TakesInput(hwnd) || wheel.y == 0)
        return;
    const POINT screen = GlobalPointer();
    const auto delta = static_cast<WORD>(static_cast<short>(wheel.y * kWheelDelta));
    PostMessageW(hwnd, WM_MOUSEWHEEL,
                 MAKEWPARAM(static_cast<WORD>(MouseKeys(SDL_GetMouseState(nullptr, nullptr))), delta),
                 MAKELPARAM(static_cast<WORD>(screen.x), static_cast<WORD>(screen.y)));
}

void Key(DisplayState& state, const SDL_KeyboardEvent& key) {
    HWND hwnd = KeyWindow(state, key.windowID);
    const int vk = VirtualKey(key.keysym.sym);
    if (hwnd == nullptr || vk == 0)
        return;
    PostDisplayKey(hwnd, vk, key.type == SDL_KEYDOWN);
}

void Text(DisplayState& state, const SDL_TextInputEvent& text) {
    HWND hwnd = KeyWindow(state, text.windowID);
    if (hwnd == nullptr)
        return;
    PostDisplayText(hwnd, win32::Utf8ToUtf16Lenient(text.text));
}

void WindowChange(DisplayState& state, const SDL_WindowEvent& change) {
    HWND hwnd = WindowOfEvent(state, change.windowID);
    if (hwnd == nullptr)
        return;
    switch (change.event) {
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            state.keyWindow = hwnd;
            SetForegroundWindow(hwnd);
            KeepAboveWhileActive(state, hwnd, true);
            return;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            KeepAboveWhileActive(state, hwnd, false);
            return;
        case SDL_WINDOWEVENT_MINIMIZED:
            FollowWindowManagerState(state, hwnd, true);
            return;
        case SDL_WINDOWEVENT_RESTORED:
            FollowWindowManagerState(state, hwnd, false);
            return;
        case SDL_WINDOWEVENT_MOVED:
            FollowWindowManagerMove(state, hwnd, change.data1, change.data2);
            return;
        case SDL_WINDOWEVENT_SHOWN: {
            // Mapped again by the window manager (the desktop's window list) while minimised.
            auto it = state.mirrors.find(hwnd);
            if (it != state.mirrors.end() && it->second.iconic)
                FollowWindowManagerState(state, hwnd, false);
            return;
        }
        case SDL_WINDOWEVENT_LEAVE:
            PostMessageW(hwnd, WM_MOUSELEAVE, 0, 0);
            return;
        case SDL_WINDOWEVENT_EXPOSED:
            PostMessageW(hwnd, WM_PAINT, 0, 0);
            return;
        case SDL_WINDOWEVENT_CLOSE:
            PostMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
            return;
        default:
            return;
    }
}

}  // namespace

void HandleInput(DisplayState& state, const SDL_Event& event) {
    switch (event.type) {
        case SDL_MOUSEMOTION:
            Motion(state, event.motion);
            return;
        case SDL_MOUSEWHEEL:
            Wheel(state, event.wheel);
            return;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            Key(state, event.key);
            return;
        case SDL_TEXTINPUT:
            Text(state, event.text);
            return;
        case SDL_WINDOWEVENT:
            WindowChange(state, event.window);
            return;
        case SDL_SYSWMEVENT:
            RawEvent(state, *event.syswm.msg);
            return;
        default:
            return;
    }
}

}  // namespace display::internal
