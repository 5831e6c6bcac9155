// Windows of the win32 layer: a process-wide registry of window objects (class, title, rect,
// state, parent/owner, owning thread, procedure) and the class registry. Getters work from any
// thread; creation makes the caller the owner; see each function. Handles are ids, never pointers.
#pragma once

#include <cstdint>
#include <functional>

#include "win32/messages.h"
#include "win32/types.h"

struct HMENU__;
using HMENU = HMENU__*;
struct HICON__;
using HICON = HICON__*;
using HCURSOR = HICON;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;
using ATOM = WORD;

struct WNDCLASSEXW {
    UINT cbSize = sizeof(WNDCLASSEXW);
    UINT style = 0;
    WNDPROC lpfnWndProc = nullptr;
    int cbClsExtra = 0;
    int cbWndExtra = 0;  // bytes of per-window storage for Get/SetWindowLongPtrW offsets >= 0
    HINSTANCE hInstance = nullptr;
    HICON hIcon = nullptr;
    HCURSOR hCursor = nullptr;
    HBRUSH hbrBackground = nullptr;
    LPCWSTR lpszMenuName = nullptr;
    LPCWSTR lpszClassName = nullptr;
    HICON hIconSm = nullptr;
};

// lParam of WM_NCCREATE and WM_CREATE; valid during the call only.
struct CREATESTRUCTW {
    void* lpCreateParams = nullptr;
    HINSTANCE hInstance = nullptr;
    HMENU hMenu = nullptr;
    HWND hwndParent = nullptr;
    int cy = 0;
    int cx = 0;
    int y = 0;
    int x = 0;
    LONG style = 0;
    LPCWSTR lpszName = nullptr;
    LPCWSTR lpszClass = nullptr;
    DWORD dwExStyle = 0;
};

inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);

// Special handles: parent of a message-only window, and SetWindowPos's z-order positions.
inline const HWND HWND_MESSAGE = reinterpret_cast<HWND>(static_cast<intptr_t>(-3));
inline const HWND HWND_TOP = nullptr;
inline const HWND HWND_BOTTOM = reinterpret_cast<HWND>(static_cast<intptr_t>(1));
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(static_cast<intptr_t>(-2));

// Window styles.
inline constexpr DWORD WS_OVERLAPPED = 0x00000000;
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_MINIMIZE = 0x20000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
inline constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
inline constexpr DWORD WS_MAXIMIZE = 0x01000000;
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_THICKFRAME = 0x00040000;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
inline constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
inline constexpr DWORD WS_EX_TOPMOST = 0x00000008;
inline constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
inline constexpr DWORD WS_EX_APPWINDOW = 0x00040000;
inline constexpr DWORD WS_EX_LAYERED = 0x00080000;
// Never activated and never takes input: tooltips (the display host maps them without a grab).
inline constexpr DWORD WS_EX_NOACTIVATE = 0x08000000;

// ShowWindow's commands.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_NORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_MAXIMIZE = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWMINNOACTIVE = 7;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;
inline constexpr int SW_SHOWDEFAULT = 10;

// SetWindowPos's flags.
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOREDRAW = 0x0008;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_FRAMECHANGED = 0x0020;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;
inline constexpr UINT SWP_NOOWNERZORDER = 0x0200;

// Get/SetWindowLongPtrW's indexes (offsets >= 0 address the class's cbWndExtra bytes).
inline constexpr int GWLP_WNDPROC = -4;
inline constexpr int GWLP_HINSTANCE = -6;
inline constexpr int GWLP_HWNDPARENT = -8;  // the owner of a top-level window
inline constexpr int GWLP_ID = -12;
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;
inline constexpr int GWLP_USERDATA = -21;

// GetWindow's relations.
inline constexpr UINT GW_OWNER = 4;

// Registers a window class (process-wide; names compare ignoring ASCII case). Returns its atom, or
// 0 for a null record, a missing or empty name, or a name already registered. Any thread.
ATOM RegisterClassExW(const WNDCLASSEXW* wc);

// Removes a class; FALSE when it is unknown or a live window still uses it. Any thread.
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance);

// Copies a registered class's record into wc (lpszClassName points into the registry and stays
// valid until the class is unregistered); FALSE when unknown. Any thread.
BOOL GetClassInfoExW(HINSTANCE instance, LPCWSTR className, WNDCLASSEXW* wc);

// Creates a window owned by the calling thread and returns its handle, or null when the class is
// unknown, the parent does not exist, WS_CHILD comes without a parent, or the procedure refuses
// (WM_NCCREATE returning FALSE, WM_CREATE returning -1). The procedure receives WM_NCCREATE and
// WM_CREATE (lParam a CREATESTRUCTW whose lpCreateParams is `param`), then WM_SIZE and WM_MOVE,
// then WM_SHOWWINDOW when the style holds WS_VISIBLE. With WS_CHILD, parent is the parent (rect
// relative to it); otherwise it names the owner (its top-level ancestor owns the window) and the
// rect is in screen coordinates. CW_USEDEFAULT places at 0,0 with size 0,0. menu is a child's id.
// Any thread.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     void* param);

// Destroys the window: first the windows it owns, then WM_DESTROY to it, its children destroyed
// likewise, WM_NCDESTROY to it; then the handle is dead, its timers are stopped, its queued posted
// messages dropped and threads blocked sending to it get 0. FALSE when the window does not exist
// or belongs to another thread. A destroy already under way is not restarted (TRUE). Owner only.
BOOL DestroyWindow(HWND hwnd);

// TRUE while the handle names a window (also during its WM_DESTROY and WM_NCDESTROY). Any thread.
BOOL IsWindow(HWND hwnd);

// The owning thread's id (0 for a dead window); stores the process id when pid is not null.
// Any thread.
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* pid);

// Default handling: WM_NCCREATE → TRUE; WM_CLOSE → DestroyWindow; WM_SETTEXT stores the text
// (lParam, null = empty) → TRUE; WM_GETTEXT copies up to wParam - 1 units and a NUL → units
// copied; WM_GETTEXTLENGTH → length; anything else → 0. Owner thread (it runs in the procedure).
LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Calls proc (0 when null). Any thread.
LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Shows, hides, minimises, maximises or restores; sends WM_SHOWWINDOW when the visibility
// changes and WM_SIZE when the minimised/maximised state changes. Returns whether the window was
// visible before. Any thread (the messages go to the owner as sends).
BOOL ShowWindow(HWND hwnd, int cmdShow);

// TRUE when the window and all its parents are visible. Any thread.
BOOL IsWindowVisible(HWND hwnd);
BOOL IsIconic(HWND hwnd);
BOOL IsZoomed(HWND hwnd);

// Enables or disables; sends WM_ENABLE when the state changes. Returns TRUE when the window was
// disabled before (FALSE also for a dead window). Any thread.
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowEnabled(HWND hwnd);

// The window's rectangle in screen coordinates; FALSE for a dead window or null rect. Any thread.
BOOL GetWindowRect(HWND hwnd, RECT* rect);

// 0,0 and the window's size: windows here have no frame, so the client area is the whole window.
BOOL GetClientRect(HWND hwnd, RECT* rect);

// Moves and sizes (child coordinates are relative to the parent); sends WM_MOVE and WM_SIZE when
// position or size change. FALSE for a dead window. Any thread.
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);

// MoveWindow with SWP_ flags: NOMOVE/NOSIZE keep the old values, SHOWWINDOW/HIDEWINDOW change
// the visibility as ShowWindow does, insertAfter HWND_TOPMOST / HWND_NOTOPMOST set or clear
// WS_EX_TOPMOST (unless NOZORDER). Any thread.
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);

// Sends WM_SETTEXT (DefWindowProcW stores the text); returns the procedure's answer. Any thread.
BOOL SetWindowTextW(HWND hwnd, LPCWSTR text);

// Copies the stored title (at most maxCount - 1 units and a NUL) without sending WM_GETTEXT;
// returns the units copied, 0 for a dead window. Any thread.
int GetWindowTextW(HWND hwnd, LPWSTR text, int maxCount);
int GetWindowTextLengthW(HWND hwnd);

// Copies the class name as GetWindowTextW copies the title. Any thread.
int GetClassNameW(HWND hwnd, LPWSTR className, int maxCount);

// A child's parent, a popup's owner, else null. Any thread.
HWND GetParent(HWND hwnd);

// Makes hwnd a child of newParent (null: top-level again); returns the old parent, null on
// failure. Any thread.
HWND SetParent(HWND hwnd, HWND newParent);

// GW_OWNER: the owner (null for children and unowned windows); other relations give null.
HWND GetWindow(HWND hwnd, UINT relation);

// Read and write a window's values by index (GWLP_ and GWL_ above, or a byte offset into the
// class's extra bytes). SetWindowLongPtrW returns the previous value; both return 0 for a dead
// window or a bad index. GWLP_WNDPROC replaces the procedure (subclassing: keep the old one and
// call it with CallWindowProcW); it reads 0 while a win32::WindowProcedure is installed. GWL_STYLE
// writes only the bits (no messages). Any thread.
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);

// The 32-bit forms: only GWL_STYLE, GWL_EXSTYLE, GWLP_ID and extra-byte offsets (pointers
// never travel in 32 bits); other indexes give 0 with ERROR_INVALID_INDEX. Styles are read and
// written as their unsigned bits. Any thread.
LONG GetWindowLongW(HWND hwnd, int index);
LONG SetWindowLongW(HWND hwnd, int index, LONG value);

// Calls proc for each top-level window (children and message-only windows excluded) in creation
// order until it returns FALSE. The procedure may create or destroy windows. Any thread.
using WNDENUMPROC = BOOL (*)(HWND, LPARAM);
BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam);

// Records the process's foreground window (there is no screen to raise it on; a display host is
// told, and gives it the keys); a window of the calling thread also becomes its active window
// (win32/input.h). FALSE for a dead window. Any thread.
BOOL SetForegroundWindow(HWND hwnd);
HWND GetForegroundWindow();

// The first created top-level window (not message-only) whose class and title equal the given
// ones, ignoring ASCII case; a null argument matches any. Any thread.
HWND FindWindowW(LPCWSTR className, LPCWSTR windowName);

namespace win32 {

// A procedure as a C++ callable, for window classes that keep their state in an object.
using WindowProcedure = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

// CreateWindowExW whose procedure is `procedure` from the first message (WM_NCCREATE) on. The
// class name need not be registered; a registered class still gives its extra bytes. Any thread.
HWND CreateWindowWithProcedure(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style,
                               int x, int y, int width, int height, HWND parent,
                               WindowProcedure procedure, void* param = nullptr);

// Installs `procedure` as the window's procedure and returns the one it replaces (a plain WNDPROC
// comes back wrapped), or an empty function for a dead window. Calls already under way finish
// with the old procedure. Any thread.
WindowProcedure SetWindowProcedure(HWND hwnd, WindowProcedure procedure);

// How many times the foreground window has been chosen in the process (SetForegroundWindow,
// ChooseForegroundWindow): a later choice has a larger count. Any thread.
uint64_t ForegroundChoices();
inline constexpr uint64_t kAnyChoices = UINT64_MAX;
// SetForegroundWindow for a caller that orders the choice against the others (the display
// host): the count of choices with this one, 0 for a dead window. With `unlessChosenAfter`, the
// choice is refused (0) where another was made since the caller saw that count, so that a
// report older than the program's latest choice never takes the front from it. Any thread.
uint64_t ChooseForegroundWindow(HWND hwnd, uint64_t unlessChosenAfter = kAnyChoices);

// Test-only: the next window created (on any thread) gets `hwnd` as its handle when no living
// window has it, as a system that reuses handles would give it; null cancels. Used once. Any
// thread.
void ReuseWindowHandleForTesting(HWND hwnd);

}  // namespace win32
