// Keyboard and mouse input of the win32 layer: the key state table (GetKeyState), hooks
// (low-level keyboard, thread keyboard, mouse and debug), key and click injection, keyboard
// translation (WM_CHAR), activation and focus, the cursor position. There is no physical
// keyboard or mouse: input comes only from the injection functions, which tests and the
// desktop connection call. Thread contract on each function.
#pragma once

#include "win32/messages.h"
#include "win32/types.h"
#include "win32/window.h"

using SHORT = int16_t;

// Virtual keys.
inline constexpr int VK_LBUTTON = 0x01;
inline constexpr int VK_BACK = 0x08;
inline constexpr int VK_TAB = 0x09;
inline constexpr int VK_RETURN = 0x0D;
inline constexpr int VK_SHIFT = 0x10;
inline constexpr int VK_CONTROL = 0x11;
inline constexpr int VK_MENU = 0x12;
inline constexpr int VK_CAPITAL = 0x14;
inline constexpr int VK_ESCAPE = 0x1B;
inline constexpr int VK_SPACE = 0x20;
inline constexpr int VK_PRIOR = 0x21;
inline constexpr int VK_NEXT = 0x22;
inline constexpr int VK_END = 0x23;
inline constexpr int VK_HOME = 0x24;
inline constexpr int VK_LEFT = 0x25;
inline constexpr int VK_UP = 0x26;
inline constexpr int VK_RIGHT = 0x27;
inline constexpr int VK_DOWN = 0x28;
inline constexpr int VK_INSERT = 0x2D;
inline constexpr int VK_DELETE = 0x2E;
inline constexpr int VK_NUMPAD0 = 0x60;
inline constexpr int VK_NUMPAD9 = 0x69;
inline constexpr int VK_MULTIPLY = 0x6A;
inline constexpr int VK_ADD = 0x6B;
inline constexpr int VK_SUBTRACT = 0x6D;
inline constexpr int VK_DECIMAL = 0x6E;
inline constexpr int VK_DIVIDE = 0x6F;
inline constexpr int VK_F1 = 0x70;
inline constexpr int VK_F12 = 0x7B;
inline constexpr int VK_NUMLOCK = 0x90;
inline constexpr int VK_LSHIFT = 0xA0;
inline constexpr int VK_RSHIFT = 0xA1;
inline constexpr int VK_LCONTROL = 0xA2;
inline constexpr int VK_RCONTROL = 0xA3;
inline constexpr int VK_OEM_1 = 0xBA;
inline constexpr int VK_OEM_PLUS = 0xBB;
inline constexpr int VK_OEM_COMMA = 0xBC;
inline constexpr int VK_OEM_MINUS = 0xBD;
inline constexpr int VK_OEM_PERIOD = 0xBE;
inline constexpr int VK_OEM_2 = 0xBF;
inline constexpr int VK_OEM_3 = 0xC0;
inline constexpr int VK_OEM_4 = 0xDB;
inline constexpr int VK_OEM_5 = 0xDC;
inline constexpr int VK_OEM_6 = 0xDD;
inline constexpr int VK_OEM_7 = 0xDE;
inline constexpr int VK_OEM_8 = 0xDF;

// Mouse message key flags (wParam of mouse messages).
inline constexpr WPARAM MK_LBUTTON = 0x0001;
inline constexpr WPARAM MK_RBUTTON = 0x0002;
inline constexpr WPARAM MK_SHIFT = 0x0004;
inline constexpr WPARAM MK_CONTROL = 0x0008;
inline constexpr WPARAM MK_MBUTTON = 0x0010;
inline constexpr WPARAM MK_XBUTTON1 = 0x0020;
inline constexpr WPARAM MK_XBUTTON2 = 0x0040;

// WM_ACTIVATE's low word.
inline constexpr WORD WA_INACTIVE = 0;
inline constexpr WORD WA_ACTIVE = 1;
inline constexpr WORD WA_CLICKACTIVE = 2;

// Hooks.
struct HHOOK__;
using HHOOK = HHOOK__*;
using HOOKPROC = LRESULT (*)(int code, WPARAM wParam, LPARAM lParam);

inline constexpr int WH_KEYBOARD = 2;
inline constexpr int WH_MOUSE = 7;
inline constexpr int WH_DEBUG = 9;
inline constexpr int WH_KEYBOARD_LL = 13;
inline constexpr int HC_ACTION = 0;
inline constexpr int HC_NOREMOVE = 3;
inline constexpr DWORD LLKHF_UP = 0x80;

// lParam of a low-level keyboard hook.
struct KBDLLHOOKSTRUCT {
    DWORD vkCode = 0;
    DWORD scanCode = 0;
    DWORD flags = 0;  // LLKHF_UP for a release
    DWORD time = 0;
    ULONG_PTR dwExtraInfo = 0;
};

// lParam of a mouse hook (HC_ACTION: the message is being removed from the queue).
struct MOUSEHOOKSTRUCT {
    POINT pt;  // screen coordinates
    HWND hwnd = nullptr;
    UINT wHitTestCode = 0;
    ULONG_PTR dwExtraInfo = 0;
};

// lParam of a debug hook; its wParam is the type of the hook about to be called.
struct DEBUGHOOKINFO {
    DWORD idThread = 0;
    DWORD idThreadInstaller = 0;
    LPARAM lParam = 0;
    WPARAM wParam = 0;
    int code = 0;
};

// The key's state for the calling thread's input: high bit (0x8000) down, low bit toggled
// (Caps Lock, Num Lock). Injected keys change it; there is one keyboard per process. Any thread.
SHORT GetKeyState(int nVirtKey);
SHORT GetAsyncKeyState(int vKey);

// Installs a hook at the head of its chain. WH_KEYBOARD_LL takes threadId 0 (the whole desktop)
// and is called on the thread that injects the key; WH_KEYBOARD and WH_MOUSE are called on their
// thread (threadId, 0 for every thread) when it removes a key or mouse message from its queue,
// and a non-zero answer drops the message; WH_DEBUG (threadId) is called before each WH_KEYBOARD
// or WH_MOUSE hook of that thread, and a non-zero answer skips that hook. Null with
// ERROR_INVALID_PARAMETER for an unknown type or a null procedure, ERROR_GEN_FAILURE when a
// failure was injected. Any thread.
HHOOK SetWindowsHookExW(int idHook, HOOKPROC lpfn, HINSTANCE hmod, DWORD dwThreadId);
// Removes the hook; FALSE for an unknown handle. A hook removed while its chain runs is not
// called any more. Any thread.
BOOL UnhookWindowsHookEx(HHOOK hhk);
// Calls the next hook of the chain hhk belongs to (0 when it is the last). From inside a hook
// procedure only.
LRESULT CallNextHookEx(HHOOK hhk, int nCode, WPARAM wParam, LPARAM lParam);

namespace win32 {
// A bit of WM_KEYDOWN's lParam (one Windows leaves unused): the key comes from a display whose
// input method posts the key's characters as WM_CHAR itself, so TranslateMessage adds none.
// Such a key is the keyboard's own: as it leaves the queue it passes the low-level keyboard
// hooks (which may swallow it) and sets the key state, as an injected key does.
inline constexpr LPARAM kKeyCharsFromInputMethod = 0x02000000;
}  // namespace win32

// Generates WM_CHAR from WM_KEYDOWN / WM_SYSKEYDOWN with the US layout and the key state (Shift,
// Caps Lock, Num Lock, Ctrl letters as control characters), except for keys marked
// kKeyCharsFromInputMethod; the character is posted so that it
// is the next message the thread retrieves. TRUE when a character was posted. Window's thread.
BOOL TranslateMessage(const MSG* msg);

// The desktop's cursor, in screen coordinates; moved by injected mouse input. Any thread.
BOOL GetCursorPos(POINT* point);
BOOL SetCursorPos(int x, int y);

// Focus: the window of the calling thread that receives keys. SetFocus returns the previous
// focus; it refuses (null) a dead, disabled or foreign window. The window's top-level window is
// activated first when it is not active; then the old focus gets WM_KILLFOCUS (wParam the new)
// and the new one WM_SETFOCUS (wParam the old). Null takes the focus away. Calling thread.
HWND SetFocus(HWND hwnd);
HWND GetFocus();

// Activation: the calling thread's active top-level window. The old one gets
// WM_ACTIVATE(WA_INACTIVE, new), the new one WM_ACTIVATE(WA_ACTIVE, old); afterwards, when the
// focus is not inside the new window, the new window takes it. Disabled windows are refused
// (null). Returns the previous active window. Calling thread.
HWND SetActiveWindow(HWND hwnd);
HWND GetActiveWindow();

// The window among those hwnd owns (and those they own) that was activated or brought to the
// front last (a box shown over hwnd, or the box shown over that box), while it is still there and
// shown; hwnd itself when there is none. A click on a window disabled by its box, or the focus
// given to it, goes to that box. Any thread.
HWND GetLastActivePopup(HWND hwnd);

// Window ids for RegisterWindowMessageW: the same (case-insensitive) name gives the same id, in
// 0xC000..0xFFFF; 0 for a null or empty name. Any thread.
UINT RegisterWindowMessageW(LPCWSTR lpString);

namespace win32 {

// Injects a key as the keyboard would: the low-level hooks see it first (a non-zero answer
// swallows it: no state change, no message); then the key state changes (a press of Caps Lock
// or Num Lock toggles it) and WM_KEYDOWN / WM_KEYUP (WM_SYS* while Alt is held) is posted to the
// calling thread's focus window, or its active window without a focus. False when swallowed or
// when there is no window to take it (a disabled focus window takes nothing). Thread owning the
// windows.
bool InjectKey(int vk, bool down);
// Press and release.
bool InjectKeyStroke(int vk);

// Injects a left click at the client point of the window: the cursor moves there, the window's
// top-level window is activated with WA_CLICKACTIVE when it is not active, then WM_MOUSEMOVE,
// WM_LBUTTONDOWN and WM_LBUTTONUP are posted. False (nothing happens) when the window or one of
// its ancestors is disabled, or it is not visible. Thread owning the window.
bool InjectClick(HWND hwnd, POINT client);
// Injects a mouse move to the client point (cursor and WM_MOUSEMOVE).
bool InjectMouseMove(HWND hwnd, POINT client);

// Window can take input: it exists, is visible and it and its ancestors are enabled (a window
// disabled by a modal run of a window it owns takes none). Any thread.
bool CanTakeInput(HWND hwnd);

// Test-only: sets a key's state, all keys up and untoggled, and makes the next `count`
// SetWindowsHookExW calls fail.
void SetKeyStateForTesting(int vk, bool down, bool toggled = false);
void ResetKeyStateForTesting();
void FailNextHooksForTesting(int count);

// The character a key makes with the current key state under the US layout, 0 for none.
wchar_t CharacterOfKey(int vk);

}  // namespace win32
