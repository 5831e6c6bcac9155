// Input from the display as window messages: pointer moves, buttons, wheel, keys and the input
// method's text, posted to the kit window under the pointer or holding the keyboard; caption
// drags moving the window; clicks outside a popup closing it; focus changes as activation.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>

#include <algorithm>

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

// The window taking keys: the one SDL gives the keyboard focus, else the popup holding the grab.
HWND KeyWindow(const DisplayState& state, Uint32 sdlId) {
    if (state.grabbing != nullptr)
        return state.grabbing;
    HWND hwnd = WindowOfEvent(state, sdlId);
    return hwnd != nullptr ? hwnd : state.keyWindow;
}

// Moves the window being dragged by its caption to keep the pointer where it took it.
void MoveDragged(DisplayState& state) {
    const POINT screen = GlobalPointer();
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
void MoveSizing(DisplayState& state) {
    const POINT screen = GlobalPointer();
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

void RawEvent(DisplayState& state, const SDL_SysWMmsg& msg) {
    if (msg.subsystem != SDL_SYSWM_X11)
        return;
    const XEvent& event = msg.msg.x11.event;
    if (state.grabbing == nullptr)
        return;
    if (event.type == ButtonPress) {
        ClosesPopup(state, POINT{event.xbutton.x_root, event.xbutton.y_root});
        return;
    }
    // SDL listens to the X input extension, whose raw presses come whatever the grab does to
    // the core ones; they carry no place, so the pointer is asked.
    if (event.type == GenericEvent &&
        (event.xcookie.evtype == kXiButtonPress || event.xcookie.evtype == kXiRawButtonPress)) {
        int x = 0, y = 0;
        SDL_GetGlobalMouseState(&x, &y);
        ClosesPopup(state, POINT{x, y});
    }
}

void ButtonDown(DisplayState& state, const SDL_MouseButtonEvent& button) {
    const POINT screen = GlobalPointer();
    // A click outside the open popup closes it and goes no further, as a menu's would.
    if (ClosesPopup(state, screen))
        return;
    HWND hwnd = WindowOfEvent(state, button.windowID);
    if (hwnd == nullptr)
        return;
    // Click to focus, as desktops do; without a window manager nobody else would give the
    // window the keyboard.
    if (state.grabbing == nullptr) {
        if (SDL_Window* window = SDL_GetWindowFromID(button.windowID))
            SDL_SetWindowInputFocus(window);
        state.keyWindow = hwnd;
    }
    const LPARAM client = MAKELPARAM(static_cast<WORD>(button.x), static_cast<WORD>(button.y));
    if (button.button == SDL_BUTTON_LEFT) {
        // Where the skin's caption is, a press starts moving the window (the window is asked
        // as a window manager would ask it).
        const LRESULT hit = SendMessageW(hwnd, WM_NCHITTEST, 0,
                                         MAKELPARAM(static_cast<WORD>(screen.x),
                                                    static_cast<WORD>(screen.y)));
        if (IsSizingBorder(hit)) {
            StartSizing(state, hwnd, hit, screen);
            return;
        }
        const auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
        if (hit == HTCAPTION && button.clicks >= 2 && (style & WS_MAXIMIZEBOX)) {
            // A double click on the caption maximises, or restores a maximised window.
            state.dragging = nullptr;
            PostMessageW(hwnd, WM_SYSCOMMAND, IsZoomed(hwnd) ? SC_RESTORE : SC_MAXIMIZE, 0);
            return;
        }
        RECT rect;
        if (hit == HTCAPTION && GetWindowRect(hwnd, &rect)) {
            state.dragging = hwnd;
            state.dragOffset = POINT{screen.x - rect.left, screen.y - rect.top};
            return;
        }
        const UINT message = button.clicks >= 2 ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN;
        PostMessageW(hwnd, message, MouseKeys(SDL_GetMouseState(nullptr, nullptr)), client);
    } else if (button.button == SDL_BUTTON_RIGHT) {
        PostMessageW(hwnd, WM_RBUTTONDOWN, MouseKeys(SDL_GetMouseState(nullptr, nullptr)), client);
    }
}

void ButtonUp(DisplayState& state, const SDL_MouseButtonEvent& button) {
    if (button.button == SDL_BUTTON_LEFT && state.sizing != nullptr) {
        MoveSizing(state);
        state.sizing = nullptr;
        return;
    }
    if (button.button == SDL_BUTTON_LEFT && state.dragging != nullptr) {
        // The window lands under the pointer even when moves were lost on the way.
        MoveDragged(state);
        state.dragging = nullptr;
        return;
    }
    HWND hwnd = WindowOfEvent(state, button.windowID);
    if (hwnd == nullptr)
        return;
    const LPARAM client = MAKELPARAM(static_cast<WORD>(button.x), static_cast<WORD>(button.y));
    if (button.button == SDL_BUTTON_LEFT)
        PostMessageW(hwnd, WM_LBUTTONUP, MouseKeys(SDL_GetMouseState(nullptr, nullptr)), client);
    else if (button.button == SDL_BUTTON_RIGHT)
        PostMessageW(hwnd, WM_RBUTTONUP, MouseKeys(SDL_GetMouseState(nullptr, nullptr)), client);
}

void Motion(DisplayState& state, const SDL_MouseMotionEvent& motion) {
    const POINT screen = GlobalPointer();
    SetCursorPos(screen.x, screen.y);
    if (state.dragging != nullptr) {
        MoveDragged(state);
        return;
    }
    if (state.sizing != nullptr) {
        MoveSizing(state);
        return;
    }
    HWND hwnd = WindowOfEvent(state, motion.windowID);
    if (hwnd == nullptr)
        return;
    PostMessageW(hwnd, WM_MOUSEMOVE, MouseKeys(motion.state),
                 MAKELPARAM(static_cast<WORD>(motion.x), static_cast<WORD>(motion.y)));
}

void Wheel(DisplayState& state, const SDL_MouseWheelEvent& wheel) {
    HWND hwnd = WindowOfEvent(state, wheel.windowID);
    if (hwnd == nullptr || wheel.y == 0)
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
        case SDL_MOUSEBUTTONDOWN:
            ButtonDown(state, event.button);
            return;
        case SDL_MOUSEBUTTONUP:
            ButtonUp(state, event.button);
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
