// Input from the display as window messages: pointer moves, buttons, wheel, keys and the input
// method's text, posted to the kit window under the pointer or holding the keyboard; caption
// drags moving the window; clicks outside a popup closing it; focus changes as activation.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "display/key_messages.h"
#include "internal.h"
#include "win32/clock.h"
#include "win32/input.h"
#include "win32/hit_test.h"
#include "win32/utf16.h"
#include "win32/window.h"
#include "win32/window_placement.h"

namespace display::internal {
namespace {

constexpr int kWheelDelta = 120;  // one notch

std::atomic<void (*)(unsigned long)> g_focusStep{nullptr};  // DisplayHost::SetFocusStepForTesting

Display* XOf(const DisplayState& state) {
    return static_cast<Display*>(state.xdisplay);
}

bool Inside(HWND hwnd, POINT screen) {
    RECT rect;
    return GetWindowRect(hwnd, &rect) && screen.x >= rect.left && screen.x < rect.right &&
           screen.y >= rect.top && screen.y < rect.bottom;
}

// The virtual key of an X key by its unshifted keysym (`shifted`: the keypad's digit where the
// key has one), 0 for keys the kit has no use for.
int VirtualKey(KeySym key, KeySym shifted) {
    if (key >= XK_a && key <= XK_z)
        return 'A' + static_cast<int>(key - XK_a);
    if (key >= XK_A && key <= XK_Z)
        return 'A' + static_cast<int>(key - XK_A);
    if (key >= XK_0 && key <= XK_9)
        return '0' + static_cast<int>(key - XK_0);
    if (key >= XK_F1 && key <= XK_F12)
        return VK_F1 + static_cast<int>(key - XK_F1);
    if (shifted >= XK_KP_0 && shifted <= XK_KP_9)
        return VK_NUMPAD0 + static_cast<int>(shifted - XK_KP_0);
    if (key >= XK_KP_0 && key <= XK_KP_9)
        return VK_NUMPAD0 + static_cast<int>(key - XK_KP_0);
    switch (key) {
        // The punctuation keys by their place on a US keyboard, the numpad's keys and the lock
        // keys: a password field reads the character from the key and the lock state itself.
        case XK_semicolon: return VK_OEM_1;
        case XK_equal: return VK_OEM_PLUS;
        case XK_comma: return VK_OEM_COMMA;
        case XK_minus: return VK_OEM_MINUS;
        case XK_period: return VK_OEM_PERIOD;
        case XK_slash: return VK_OEM_2;
        case XK_grave: return VK_OEM_3;
        case XK_bracketleft: return VK_OEM_4;
        case XK_backslash: return VK_OEM_5;
        case XK_bracketright: return VK_OEM_6;
        case XK_apostrophe: return VK_OEM_7;
        case XK_KP_Multiply: return VK_MULTIPLY;
        case XK_KP_Add: return VK_ADD;
        case XK_KP_Subtract: return VK_SUBTRACT;
        case XK_KP_Decimal:
        case XK_KP_Delete: return VK_DECIMAL;
        case XK_KP_Divide: return VK_DIVIDE;
        case XK_Caps_Lock: return VK_CAPITAL;
        case XK_Num_Lock: return VK_NUMLOCK;
        case XK_BackSpace: return VK_BACK;
        case XK_Tab:
        case XK_ISO_Left_Tab: return VK_TAB;
        case XK_Return:
        case XK_KP_Enter: return VK_RETURN;
        case XK_Escape: return VK_ESCAPE;
        case XK_space: return VK_SPACE;
        case XK_Page_Up: return VK_PRIOR;
        case XK_Page_Down: return VK_NEXT;
        case XK_End: return VK_END;
        case XK_Home: return VK_HOME;
        case XK_Left: return VK_LEFT;
        case XK_Up: return VK_UP;
        case XK_Right: return VK_RIGHT;
        case XK_Down: return VK_DOWN;
        case XK_Insert: return VK_INSERT;
        case XK_Delete: return VK_DELETE;
        case XK_Shift_L:
        case XK_Shift_R: return VK_SHIFT;
        case XK_Control_L:
        case XK_Control_R: return VK_CONTROL;
        case XK_Alt_L:
        case XK_Alt_R:
        case XK_ISO_Level3_Shift: return VK_MENU;
        default: return 0;
    }
}

// A disabled window (the owner of a modal box while the box runs) takes no input: the desktop
// drops presses, wheel turns and keys meant for it, so nothing behind a question acts on it.
bool TakesInput(HWND hwnd) {
    return hwnd != nullptr && IsWindowEnabled(hwnd);
}

// One of ours on the screen, neither hidden nor minimised.
bool OnScreen(const DisplayState& state, HWND hwnd) {
    auto it = state.mirrors.find(hwnd);
    return it != state.mirrors.end() && it->second.xid != 0 && it->second.shown &&
           !it->second.iconic;
}

// The window that takes what is meant for `hwnd`: the window itself, or, while it is disabled
// by a box of its own, that box (the one over it activated last), as a desktop activates a
// modal box when its owner is clicked or activated. Null when neither takes input.
HWND InputWindowFor(const DisplayState& state, HWND hwnd) {
    if (hwnd == nullptr || TakesInput(hwnd))
        return hwnd;
    const HWND box = GetLastActivePopup(hwnd);
    return box != hwnd && TakesInput(box) && OnScreen(state, box) ? box : nullptr;
}

// The program's foreground window when it is one of ours on the screen and takes input (or the
// box it is disabled by): the window the program brought to the front last (a box, a pop-up it
// opened), or the one clicked or focused since. Null otherwise.
HWND ForegroundMirror(const DisplayState& state) {
    const HWND front = GetForegroundWindow();
    return OnScreen(state, front) ? InputWindowFor(state, front) : nullptr;
}

// The window taking keys: the popup holding the grab, else the window in front of the program
// (the server gives the keyboard to one of our windows; which of them the keys are meant for is
// the program's to say, as a desktop's active window is: a box or a pop-up shown over the window
// that was clicked takes them, without a click of its own), else the one clicked whose focus
// the server has not moved yet, else the one the key came to; none while that window is
// disabled.
HWND KeyWindow(const DisplayState& state, unsigned long xid) {
    if (state.grabbing != nullptr)
        return state.grabbing;
    if (const HWND front = ForegroundMirror(state))
        return front;
    HWND hwnd = state.focusAsked != nullptr ? state.focusAsked : WindowOfXid(state, xid);
    if (hwnd == nullptr)
        hwnd = state.keyWindow;
    return InputWindowFor(state, hwnd);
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

// The click that ends a popup: outside every popup while one holds the pointer grab (the grab
// brings the presses outside our windows to the popup, with their place on the screen).
bool ClosesPopup(DisplayState& state, POINT screen) {
    if (state.grabbing == nullptr || Inside(state.grabbing, screen))
        return false;
    const HWND popup = state.grabbing;
    ReleaseGrab(state, popup);
    PostMessageW(popup, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), 0);
    return true;
}

// The X server's time of an input event, or CurrentTime (0, "now") for one another client sent
// (send_event: XSendEvent, as automation and assistive tools give input): the server never
// stamped it, and its time is whatever the sender wrote, mostly CurrentTime. The requests that
// take an event's time (the focus, a grab) then act now, not at a time the server may have
// passed or not reached.
Time StampedTime(bool sent, Time time) {
    return sent ? CurrentTime : time;
}

// A press or release of the left or right button as the X server reported it: the window it
// came to, its place in that window and on the screen, and the modifier keys and buttons held.
struct PointerButton {
    HWND hwnd = nullptr;
    bool left = true;     // else the right button
    POINT client{0, 0};   // in the window
    POINT screen{0, 0};
    unsigned modifiers = 0;  // X state: keys and buttons held before the event
    Time time = 0;           // the server's (StampedTime)
    DWORD tick = 0;          // when it was given, in the program's ticks (InputClock)
};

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
// click; a third starts over. Told by the ticks the presses were given at: the program's one
// clock, on which a sent press is as timely as a stamped one, and whose distance no wrap of
// either clock turns around.
bool IsDoubleClick(DisplayState& state, const PointerButton& press) {
    constexpr int32_t kDoubleClickMs = 500;
    constexpr LONG kDoubleClickDistance = 4;
    const int32_t since = win32::TickDistance(state.lastPress.tick, press.tick);
    const bool twice = press.left && press.hwnd != nullptr && state.lastPress.hwnd == press.hwnd &&
                       since >= 0 && since <= kDoubleClickMs &&
                       std::abs(press.screen.x - state.lastPress.screen.x) <= kDoubleClickDistance &&
                       std::abs(press.screen.y - state.lastPress.screen.y) <= kDoubleClickDistance;
    state.lastPress.hwnd = twice ? nullptr : press.hwnd;
    state.lastPress.tick = press.tick;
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

// Holds the pointer for a window being moved or sized by the pointer until the release, wherever
// the pointer goes (also over other windows as the sized window grows under it). The press's
// time keeps a late grab from taking the pointer from a newer press, and the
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

// Click to focus, as desktops do; without a window manager nobody else would give the window
// the keyboard. The window clicked is in front from now on: keys typed right after the click
// come to it, whichever window the program brought to the front before. The focus request marks
// the choice: what the server reports for older ones comes too late.
void FocusClicked(DisplayState& state, HWND hwnd, Time time) {
    if (state.grabbing != nullptr)
        return;
    if (OnScreen(state, hwnd)) {
        state.choiceSerial = NextRequest(XOf(state));
        XSetInputFocus(XOf(state), state.mirrors.at(hwnd).xid, RevertToParent, time);
        state.focusAsked = hwnd;
        if (const uint64_t choices = win32::ChooseForegroundWindow(hwnd))
            state.choicesSeen = choices;
    }
    state.keyWindow = hwnd;
}

// A press goes to the window the X server gave it to, which then holds the pointer until the
// release (the kit's capture): the release and the moves in between come to the same window
// wherever the pointer is. No grab of ours does that for a click: a grab asked for an older
// press could reach the server after a newer press elsewhere and take its release.
void ButtonDown(DisplayState& state, const PointerButton& press) {
    // A click outside the open popup closes it and goes no further, as a menu's would.
    if (ClosesPopup(state, press.screen))
        return;
    // A window disabled by its box takes no click: the box comes to the front in its place.
    if (!TakesInput(press.hwnd)) {
        if (const HWND box = InputWindowFor(state, press.hwnd))
            FocusClicked(state, box, press.time);
        return;
    }
    FocusClicked(state, press.hwnd, press.time);
    state.pressed = press.hwnd;
    state.pressedMoveAt = press.screen;
    state.pressedKeys = KeysOf(press.modifiers, press.left ? MK_LBUTTON : MK_RBUTTON, true);
    if (!press.left) {
        win32::PostInputMessage(press.hwnd, WM_RBUTTONDOWN,
                                KeysOf(press.modifiers, MK_RBUTTON, true),
                                ClientLParam(press.client), press.tick);
        return;
    }
    const bool twice = IsDoubleClick(state, press);
    if (StartsWindowDrag(state, press, twice)) {
        state.pressTime = press.time;
        HoldPointer(state);
        return;
    }
    win32::PostInputMessage(press.hwnd, twice ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN,
                            KeysOf(press.modifiers, MK_LBUTTON, true), ClientLParam(press.client),
                            press.tick);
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
    win32::PostInputMessage(
        hwnd, release.left ? WM_LBUTTONUP : WM_RBUTTONUP,
        KeysOf(release.modifiers, release.left ? MK_LBUTTON : MK_RBUTTON, false),
        ClientLParam(client), release.tick);
}

// A move while a button is held: the pressed window's, wherever the pointer is.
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

// Pointer buttons as the X server reported them: each press and release by the window it came
// to, with no held-button state of our own that a lost release could leave stale.
void PointerEvent(DisplayState& state, const XEvent& event) {
    const XButtonEvent& button = event.xbutton;
    if (button.button != Button1 && button.button != Button3)
        return;
    PointerButton pointer;
    pointer.hwnd = WindowOfXid(state, button.window);
    pointer.left = button.button == Button1;
    pointer.client = POINT{button.x, button.y};
    pointer.screen = POINT{button.x_root, button.y_root};
    pointer.modifiers = button.state;
    pointer.time = StampedTime(button.send_event, button.time);
    pointer.tick = state.inputClock.TickOf(pointer.time);
    if (event.type == ButtonPress)
        ButtonDown(state, pointer);
    else
        ButtonUp(state, pointer);
}

// A move of the pointer (an entry into a window too): the pressed window's while a button is
// held, else the window's under it.
void Motion(DisplayState& state, unsigned long xid, POINT client, POINT screen,
            unsigned modifiers) {
    if (state.pressed != nullptr || state.dragging != nullptr || state.sizing != nullptr) {
        MoveWhilePressed(state, screen);
        return;
    }
    SetCursorPos(screen.x, screen.y);
    HWND hwnd = WindowOfXid(state, xid);
    if (hwnd == nullptr)
        return;
    PostMessageW(hwnd, WM_MOUSEMOVE, KeysOf(modifiers, 0, false), ClientLParam(client));
}

// Buttons 4 and 5 are the wheel's notches up and down (6 and 7, sideways, have no use here).
void Wheel(DisplayState& state, const XButtonEvent& button) {
    HWND hwnd = WindowOfXid(state, button.window);
    if (!TakesInput(hwnd))
        return;
    const int notches = button.button == Button4 ? 1 : -1;
    const auto delta = static_cast<WORD>(static_cast<short>(notches * kWheelDelta));
    win32::PostInputMessage(
        hwnd, WM_MOUSEWHEEL, MAKEWPARAM(static_cast<WORD>(KeysOf(button.state, 0, false)), delta),
        MAKELPARAM(static_cast<WORD>(button.x_root), static_cast<WORD>(button.y_root)),
        state.inputClock.TickOf(StampedTime(button.send_event, button.time)));
}

// Text without the control characters a key may type (Return, BackSpace, Ctrl with a letter):
// those keys act through their key messages alone.
std::string PrintableOf(const std::string& text) {
    std::string printable;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F)
            printable += c;
    }
    return printable;
}

// A key going down or up, then the text a press types (through the input method).
void Key(DisplayState& state, const XEvent& event) {
    XKeyEvent key = event.xkey;
    const HWND hwnd = KeyWindow(state, key.window);
    const bool down = event.type == KeyPress;
    const int vk = VirtualKey(XLookupKeysym(&key, 0), XLookupKeysym(&key, 1));
    if (hwnd != nullptr && vk != 0)
        PostDisplayKey(hwnd, vk, down,
                       state.inputClock.TickOf(StampedTime(key.send_event, key.time)));
    if (!down)
        return;
    auto it = state.mirrors.find(WindowOfXid(state, key.window));
    // Looked up even with nobody to take it: the input method's state moves on with each key.
    const std::string text =
        PrintableOf(TypedText(it != state.mirrors.end() ? &it->second : nullptr, event));
    if (hwnd != nullptr && !text.empty())
        PostDisplayText(hwnd, win32::Utf8ToUtf16Lenient(text));
}

// A window of ours took the server's focus (given by the window manager, or asked by a click):
// it comes to the front, unless the program chose the window in front after the request the
// server answers (1): a box or a pop-up shown right after a click stays in front when the
// click's focus is reported late. A window manager giving the focus to the disabled owner of a
// box brings the box to the front (2). A choice made while this runs is newer still (3).
void FollowFocus(DisplayState& state, HWND hwnd, unsigned long serial) {
    MarkForegroundChoice(state);
    const HWND front = InputWindowFor(state, hwnd);  // (2)
    if (static_cast<long>(serial - state.choiceSerial) < 0 || front == nullptr)  // (1)
        return;
    if (const uint64_t choices = win32::ChooseForegroundWindow(front, state.choicesSeen))  // (3)
        state.choicesSeen = choices;
}

// Focus given or taken by the window manager or a click; those a grab causes are not changes
// of the window being worked in.
void Focus(DisplayState& state, const XFocusChangeEvent& focus) {
    // Any focus the server gives after a click's request reports where keys go from now on.
    if (focus.type == FocusIn)
        state.focusAsked = nullptr;
    if (focus.mode == NotifyGrab || focus.mode == NotifyUngrab ||
        focus.detail == NotifyInferior || focus.detail == NotifyPointer)
        return;
    const HWND hwnd = WindowOfXid(state, focus.window);
    auto it = state.mirrors.find(hwnd);
    if (it == state.mirrors.end())
        return;
    const bool in = focus.type == FocusIn;
    if (in) {
        if (auto step = g_focusStep.load())
            step(focus.window);
    }
    FocusInputContext(it->second, in);
    if (in) {
        InstallColormapWithFocus(state);
        state.keyWindow = hwnd;
        FollowFocus(state, hwnd, focus.serial);
    }
    KeepAboveWhileActive(state, hwnd, in);
}

// The window's place as the server reports it: a place the host did not ask for is the window
// manager's, which the kit window follows.
void Configured(DisplayState& state, const XConfigureEvent& configure) {
    const HWND hwnd = WindowOfXid(state, configure.window);
    auto it = state.mirrors.find(hwnd);
    if (it == state.mirrors.end())
        return;
    Mirror& mirror = it->second;
    POINT at{configure.x, configure.y};
    // A window manager's frame holds the window: its own report is in the frame's coordinates,
    // the one it sends (send_event) in the screen's.
    Window child = None;
    int rootX = 0, rootY = 0;
    if (!configure.send_event &&
        XTranslateCoordinates(XOf(state), mirror.xid, DefaultRootWindow(XOf(state)), 0, 0, &rootX,
                              &rootY, &child)) {
        at = POINT{rootX, rootY};
    }
    auto asked = std::find_if(mirror.placesAsked.begin(), mirror.placesAsked.end(),
                              [&](POINT p) { return p.x == at.x && p.y == at.y; });
    if (asked != mirror.placesAsked.end()) {
        mirror.placesAsked.erase(mirror.placesAsked.begin(), asked + 1);
        return;
    }
    if (at.x == mirror.place.x && at.y == mirror.place.y)
        return;
    mirror.place = at;
    mirror.placesAsked.clear();
    FollowWindowManagerMove(state, hwnd, at.x, at.y);
}

// What the X server and the window manager say of a mirror: exposure, its place, its state,
// the pointer leaving it, and the close box of the desktop.
void WindowEvent(DisplayState& state, const XEvent& event) {
    const HWND hwnd = WindowOfXid(state, event.xany.window);
    auto it = state.mirrors.find(hwnd);
    if (it == state.mirrors.end())
        return;
    switch (event.type) {
        case Expose:
            if (event.xexpose.count == 0)
                PostMessageW(hwnd, WM_PAINT, 0, 0);
            return;
        case MapNotify:
            // Mapped again by the window manager (the desktop's window list) while minimised.
            if (it->second.iconic)
                FollowWindowManagerState(state, hwnd, false);
            return;
        case PropertyNotify:
            if (event.xproperty.atom == AtomOf(state, "_NET_WM_STATE") ||
                event.xproperty.atom == AtomOf(state, "WM_STATE"))
                FollowStateProperties(state, hwnd, it->second);
            // Managed now (the window manager's WM_STATE): the front window shown is activated
            // while nobody has the keys.
            if (event.xproperty.atom == AtomOf(state, "WM_STATE") &&
                event.xproperty.state == PropertyNewValue && it->second.activateOnceManaged) {
                it->second.activateOnceManaged = false;
                if (GetForegroundWindow() == hwnd)
                    ActivateWhileNobodyHasTheKeys(state, it->second);
            }
            return;
        case LeaveNotify:
            if (event.xcrossing.mode == NotifyNormal && event.xcrossing.detail != NotifyInferior)
                PostMessageW(hwnd, WM_MOUSELEAVE, 0, 0);
            return;
        case ClientMessage:
            if (event.xclient.message_type == AtomOf(state, "WM_PROTOCOLS") &&
                static_cast<Atom>(event.xclient.data.l[0]) == AtomOf(state, "WM_DELETE_WINDOW"))
                PostMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
            return;
        default:
            return;
    }
}

}  // namespace

HWND WindowOfXid(const DisplayState& state, unsigned long xid) {
    for (const auto& [hwnd, mirror] : state.mirrors) {
        if (mirror.xid == xid)
            return hwnd;
    }
    return nullptr;
}

void MarkForegroundChoice(DisplayState& state) {
    const uint64_t choices = win32::ForegroundChoices();
    if (choices == state.choicesSeen || state.xdisplay == nullptr)
        return;
    // The events the server sends after it has done this request carry its serial or a later one.
    state.choicesSeen = choices;
    state.choiceSerial = NextRequest(XOf(state));
    XNoOp(XOf(state));
    XFlush(XOf(state));
}

void HandleInput(DisplayState& state, const XEvent& event) {
    // The time of the person's last action: the clipboard's calls it causes carry it.
    if (event.type == KeyPress || event.type == KeyRelease || event.type == ButtonPress ||
        event.type == ButtonRelease) {
        state.inputTime = StampedTime(event.xany.send_event, event.xkey.time);
        state.inputTimeUsed = false;
    }
    switch (event.type) {
        case ButtonPress:
        case ButtonRelease:
            if (event.xbutton.button == Button4 || event.xbutton.button == Button5) {
                if (event.type == ButtonPress)
                    Wheel(state, event.xbutton);
                return;
            }
            PointerEvent(state, event);
            return;
        case MotionNotify:
            Motion(state, event.xmotion.window, POINT{event.xmotion.x, event.xmotion.y},
                   POINT{event.xmotion.x_root, event.xmotion.y_root}, event.xmotion.state);
            return;
        case EnterNotify:
            Motion(state, event.xcrossing.window, POINT{event.xcrossing.x, event.xcrossing.y},
                   POINT{event.xcrossing.x_root, event.xcrossing.y_root}, event.xcrossing.state);
            return;
        case KeyPress:
        case KeyRelease:
            Key(state, event);
            return;
        case FocusIn:
        case FocusOut:
            Focus(state, event.xfocus);
            return;
        case ConfigureNotify:
            Configured(state, event.xconfigure);
            return;
        case MappingNotify:
            XRefreshKeyboardMapping(const_cast<XMappingEvent*>(&event.xmapping));
            return;
        case SelectionRequest:
        case SelectionClear:
        case SelectionNotify:
            HandleSelectionEvent(state, event);
            return;
        case PropertyNotify:
            if (event.xproperty.window == state.selectionWindow) {
                HandleSelectionEvent(state, event);
                return;
            }
            if (event.xproperty.window == DefaultRootWindow(XOf(state))) {
                if (event.xproperty.atom == AtomOf(state, "_NET_WORKAREA"))
                    UpdateScreenMetrics(state);
                return;
            }
            WindowEvent(state, event);
            return;
        default:
            WindowEvent(state, event);
            return;
    }
}

}  // namespace display::internal

namespace display {

void DisplayHost::SetFocusStepForTesting(void (*step)(unsigned long window)) {
    internal::g_focusStep.store(step);
}

}  // namespace display
