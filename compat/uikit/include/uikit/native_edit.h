// The system "Edit" window class: a one-line native edit window (text, caret and selection,
// password character, read-only, number-only, limit) that tells its parent about changes with
// WM_COMMAND (EN_UPDATE, then EN_CHANGE) and asks it for its colours with WM_CTLCOLOREDIT when it
// paints. The kit's windows reflect both back to the edit as OCM_ messages, so a CWindowWnd that
// superclasses "Edit" handles them itself. The class is registered on first use
// (RegisterSystemEditClass; CWindowWnd::Create does it for its super classes). The edit's state
// belongs to its window's thread.
#pragma once

#include <string>

#include "uikit/edit.h"
#include "uikit/gdi.h"
#include "win32/messages.h"
#include "win32/window.h"

inline constexpr UINT EM_GETSEL = 0x00B0;
inline constexpr UINT EM_GETMODIFY = 0x00B8;
inline constexpr UINT EM_SETMODIFY = 0x00B9;
inline constexpr UINT EM_REPLACESEL = 0x00C2;
inline constexpr UINT EM_SETLIMITTEXT = EM_LIMITTEXT;
inline constexpr UINT EM_SETPASSWORDCHAR = 0x00CC;
inline constexpr UINT EM_SETREADONLY = 0x00CF;
inline constexpr UINT EM_GETPASSWORDCHAR = 0x00D2;
inline constexpr UINT EM_SETMARGINS = 0x00D3;
inline constexpr UINT EM_GETMARGINS = 0x00D4;
inline constexpr UINT EM_GETLIMITTEXT = 0x00D5;

inline constexpr WORD EN_SETFOCUS = 0x0100;
inline constexpr WORD EN_KILLFOCUS = 0x0200;
inline constexpr WORD EN_CHANGE = 0x0300;
inline constexpr WORD EN_UPDATE = 0x0400;
inline constexpr WORD EN_MAXTEXT = 0x0501;

inline constexpr DWORD ES_PASSWORD = 0x0020;
inline constexpr DWORD ES_AUTOHSCROLL = 0x0080;
inline constexpr DWORD ES_READONLY = 0x0800;
inline constexpr DWORD ES_NUMBER = 0x2000;

inline constexpr WPARAM EC_LEFTMARGIN = 0x0001;
inline constexpr WPARAM EC_RIGHTMARGIN = 0x0002;

inline constexpr UINT WM_SETFONT = 0x0030;
inline constexpr UINT WM_GETFONT = 0x0031;

// Messages a parent reflects to the child that sent them.
inline constexpr UINT OCM__BASE = WM_USER + 0x1C00;
inline constexpr UINT OCM_COMMAND = OCM__BASE + WM_COMMAND;
inline constexpr UINT OCM_CTLCOLOREDIT = OCM__BASE + WM_CTLCOLOREDIT;
inline constexpr UINT OCM_CTLCOLORSTATIC = OCM__BASE + WM_CTLCOLORSTATIC;

namespace uikit {

// The class name of the system edit.
inline constexpr const wchar_t* kSystemEditClass = L"Edit";

// Registers "Edit" once per process; later calls do nothing. Any thread.
void RegisterSystemEditClass();

// What the edit shows (the password character for each character in password mode), the brush
// its parent answered to its last WM_CTLCOLOREDIT / WM_CTLCOLORSTATIC (null when none), and its
// margins. Empty or null for a window that is no live edit. Edit's thread.
std::wstring NativeEditDisplayText(HWND hwnd);
HGDIOBJ NativeEditLastColorBrush(HWND hwnd);

}  // namespace uikit
