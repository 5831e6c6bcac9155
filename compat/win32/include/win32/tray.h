// Notification-area icons (Shell_NotifyIconW) and the shell's restart notice. The shell here is
// a model: it keeps each icon's state (icon, tip, callback message) and the balloons shown, lets
// tests click icons (the callback message reaches the icon's window with the id in wParam and
// the mouse message in lParam) and restart the shell (the icons vanish and every top-level
// window gets the registered "TaskbarCreated" message). Any thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "win32/types.h"
#include "win32/window.h"

inline constexpr DWORD NIM_ADD = 0;
inline constexpr DWORD NIM_MODIFY = 1;
inline constexpr DWORD NIM_DELETE = 2;

inline constexpr UINT NIF_MESSAGE = 0x01;
inline constexpr UINT NIF_ICON = 0x02;
inline constexpr UINT NIF_TIP = 0x04;
inline constexpr UINT NIF_STATE = 0x08;
inline constexpr UINT NIF_INFO = 0x10;

inline constexpr DWORD NIIF_NONE = 0;
inline constexpr DWORD NIIF_INFO = 1;
inline constexpr DWORD NIIF_WARNING = 2;
inline constexpr DWORD NIIF_ERROR = 3;
inline constexpr DWORD NIIF_USER = 4;

struct NOTIFYICONDATAW {
    DWORD cbSize = sizeof(NOTIFYICONDATAW);
    HWND hWnd = nullptr;
    UINT uID = 0;
    UINT uFlags = 0;
    UINT uCallbackMessage = 0;
    HICON hIcon = nullptr;
    WCHAR szTip[128] = {};
    DWORD dwState = 0;
    DWORD dwStateMask = 0;
    WCHAR szInfo[256] = {};
    UINT uTimeout = 0;
    WCHAR szInfoTitle[64] = {};
    DWORD dwInfoFlags = 0;
    BYTE guidItem[16] = {};
    HICON hBalloonIcon = nullptr;
};

// NIM_ADD fails for a dead window, an icon already there or an injected failure; NIM_MODIFY and
// NIM_DELETE fail for an icon that is not there. Texts are read up to their field's end. A
// failure sets the last error (ERROR_GEN_FAILURE, 1460 for an injected time-out).
BOOL Shell_NotifyIconW(DWORD dwMessage, NOTIFYICONDATAW* lpData);

namespace win32 {

struct TrayIconState {
    HWND hwnd = nullptr;
    UINT id = 0;
    UINT callbackMessage = 0;
    HICON icon = nullptr;
    std::wstring tip;
};

struct TrayBalloon {
    HWND hwnd = nullptr;
    UINT id = 0;
    std::wstring title;
    std::wstring text;
    DWORD infoFlags = 0;
    HICON iconAfter = nullptr;  // the icon the tray shows with the balloon
};

// What the notification area tells an observer (the desktop's own tray, when one is connected).
struct TrayEvent {
    enum class Kind { kAdded, kChanged, kRemoved, kBalloon };
    Kind kind = Kind::kAdded;
    TrayIconState icon;   // the icon's state after the call (before it, for kRemoved)
    TrayBalloon balloon;  // kBalloon only
};
// Called after each successful add, change and removal of an icon, and for each balloon (after
// the kChanged of its call). Runs on the calling thread, with no lock of the model held; an
// empty function removes the observer. A new observer is first told of the icons already
// shown (as kAdded, on the setting thread). Any thread.
void SetTrayObserver(std::function<void(const TrayEvent&)> observer);

// Whether the desktop shows the notification area's icons, so that a window hidden "to the
// tray" can be brought back from there. True for the model alone (tests click its icons); a
// desktop host sets it from the desktop's own tray (false while no panel takes the icon).
// Any thread.
void SetDesktopTrayAvailable(bool available);
bool DesktopTrayAvailable();
// Whether a window manager keeps the desktop's minimised windows (so that one minimised can be
// brought back from its window list). True for the model alone; a desktop host sets it from
// the display. Any thread.
void SetDesktopWindowManagerPresent(bool present);
bool DesktopWindowManagerPresent();

// Icons shown now, in the order they were added.
std::vector<TrayIconState> TrayIconsForTesting();
std::vector<TrayBalloon> TrayBalloonsForTesting();
// Every call as "ADD", "MODIFY", "DELETE" with ":fail" appended when it failed.
std::vector<std::string> TrayCallsForTesting();
// The next `count` NIM_ADD calls fail with `error`.
void FailNextTrayAddsForTesting(int count, DWORD error = 1460);
// The shell restarts: every icon vanishes and "TaskbarCreated" is sent to every top-level window
// (on their threads; the call returns when all have handled it).
void RestartShellForTesting();
// A mouse message on an icon: its callback message is posted to its window; false when there is
// no such icon.
bool ClickTrayIconForTesting(HWND hwnd, UINT id, UINT mouseMessage);
void ClearTrayForTesting();

}  // namespace win32
