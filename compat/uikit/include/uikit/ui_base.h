// Records and interfaces shared by the headless UI kit: the notification record TNotifyUI, the
// control event TEventUI, the notifier, message-filter and builder-callback interfaces, control
// flags and states. Types only; the classes that carry them say which thread may call them.
#pragma once

#include <string>

#include "uikit/gdi.h"
#include "win32/messages.h"
#include "win32/types.h"

namespace uikit {

class CControlUI;
class CPaintManagerUI;

// Where a window's skin comes from (WindowImplBase::GetResourceType): files of the resource
// folder (or of the zip archive already opened), a zip file, a resource of the program, or a zip
// archive carried as a resource of type "ZIPRES".
enum UILIB_RESOURCETYPE {
    UILIB_FILE = 1,
    UILIB_ZIP,
    UILIB_RESOURCE,
    UILIB_ZIPRESOURCE,
};

// Notification names the kit sends.
inline constexpr const wchar_t* kNotifyClick = L"click";
inline constexpr const wchar_t* kNotifySelectChanged = L"selectchanged";
inline constexpr const wchar_t* kNotifyItemSelect = L"itemselect";
inline constexpr const wchar_t* kNotifyItemClick = L"itemclick";
inline constexpr const wchar_t* kNotifyItemActivate = L"itemactivate";
inline constexpr const wchar_t* kNotifySetFocus = L"setfocus";
inline constexpr const wchar_t* kNotifyKillFocus = L"killfocus";
inline constexpr const wchar_t* kNotifyTextChanged = L"textchanged";
inline constexpr const wchar_t* kNotifyReturn = L"return";
inline constexpr const wchar_t* kNotifyKeyTab = L"key_tab";
inline constexpr const wchar_t* kNotifyWindowInit = L"windowinit";
inline constexpr const wchar_t* kNotifyTimer = L"timer";
inline constexpr const wchar_t* kNotifyMouseEnter = L"mouseenter";
inline constexpr const wchar_t* kNotifyMouseLeave = L"mouseleave";
inline constexpr const wchar_t* kNotifyMenu = L"menu";

// A notification as every notifier of a window receives it. Valid during the call only.
struct TNotifyUI {
    std::wstring sType;
    std::wstring sVirtualWnd;
    CControlUI* pSender = nullptr;
    DWORD dwTimestamp = 0;
    POINT ptMouse;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// Control events (TEventUI::Type).
enum UIEVENTTYPE {
    UIEVENT__FIRST = 1,
    UIEVENT_KEYDOWN,
    UIEVENT_KEYUP,
    UIEVENT_CHAR,
    UIEVENT_MOUSEMOVE,
    UIEVENT_MOUSELEAVE,
    UIEVENT_MOUSEENTER,
    UIEVENT_MOUSEHOVER,
    UIEVENT_BUTTONDOWN,
    UIEVENT_BUTTONUP,
    UIEVENT_RBUTTONDOWN,
    UIEVENT_RBUTTONUP,
    UIEVENT_DBLCLICK,
    UIEVENT_CONTEXTMENU,
    UIEVENT_SCROLLWHEEL,
    UIEVENT_KILLFOCUS,
    UIEVENT_SETFOCUS,
    UIEVENT_WINDOWSIZE,
    UIEVENT_SETCURSOR,
    UIEVENT_TIMER,
    UIEVENT__LAST,
};

// An event the paint manager hands to a control (CControlUI::Event / DoEvent).
struct TEventUI {
    int Type = 0;
    CControlUI* pSender = nullptr;
    DWORD dwTimestamp = 0;
    POINT ptMouse;
    wchar_t chKey = 0;
    WORD wKeyState = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// CControlUI::FindControl flags.
inline constexpr UINT UIFIND_ALL = 0x00000000;
inline constexpr UINT UIFIND_VISIBLE = 0x00000001;
inline constexpr UINT UIFIND_ENABLED = 0x00000002;
inline constexpr UINT UIFIND_HITTEST = 0x00000004;
inline constexpr UINT UIFIND_TOP_FIRST = 0x00000008;
inline constexpr UINT UIFIND_ME_FIRST = 0x80000000;

// CControlUI::GetControlFlags. UIFLAG_WANTKEYS: the control edits text the way a native edit
// child window would: while it has the focus, the window's keys go to it even when a message
// filter reports them handled (filters still see them first).
inline constexpr UINT UIFLAG_TABSTOP = 0x00000001;
inline constexpr UINT UIFLAG_SETCURSOR = 0x00000002;
inline constexpr UINT UIFLAG_WANTRETURN = 0x00000004;
inline constexpr UINT UIFLAG_WANTKEYS = 0x00000008;

// Button state bits.
inline constexpr UINT UISTATE_FOCUSED = 0x00000001;
inline constexpr UINT UISTATE_SELECTED = 0x00000002;
inline constexpr UINT UISTATE_DISABLED = 0x00000004;
inline constexpr UINT UISTATE_HOT = 0x00000008;
inline constexpr UINT UISTATE_PUSHED = 0x00000010;
inline constexpr UINT UISTATE_READONLY = 0x00000020;
inline constexpr UINT UISTATE_CAPTURED = 0x00000040;

// Receives every notification of the windows it is registered with (AddNotifier).
class INotifyUI {
public:
    virtual ~INotifyUI() = default;
    virtual void Notify(TNotifyUI& msg) = 0;
};

// Sees every message of the window before the kit routes it (AddMessageFilter); setting
// bHandled ends the message with the returned value.
class IMessageFilterUI {
public:
    virtual ~IMessageFilterUI() = default;
    virtual LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) = 0;
};

// Creates controls for skin tags the kit does not know; returns null to skip the element. The
// tag is passed as written in the skin: the callback decides how to compare it.
class IDialogBuilderCallback {
public:
    virtual ~IDialogBuilderCallback() = default;
    virtual CControlUI* CreateControl(LPCWSTR pstrClass) = 0;
};

using FINDCONTROLPROC = CControlUI* (*)(CControlUI*, LPVOID);

// Rectangle helpers of the kit.
inline bool IsRectEmptyUI(const RECT& rc) {
    return rc.right <= rc.left || rc.bottom <= rc.top;
}
inline bool PtInRectUI(const RECT& rc, POINT pt) {
    return pt.x >= rc.left && pt.x < rc.right && pt.y >= rc.top && pt.y < rc.bottom;
}
// The intersection in *out; false (and an empty *out) when they do not overlap.
bool IntersectRectUI(RECT* out, const RECT& a, const RECT& b);

// Case-insensitive comparison of ASCII letters, as skin names and tags are compared.
bool EqualsNoCase(const std::wstring& a, const std::wstring& b);

// Parses "#AARRGGBB" / "AARRGGBB" / "0x..." colour texts (hexadecimal, optional "#"); 0 when
// the text is not a number.
DWORD ParseColor(const wchar_t* value);
// Parses "l,t,r,b"; missing numbers are 0.
RECT ParseRect(const wchar_t* value);
// Parses "cx,cy".
SIZE ParseSize(const wchar_t* value);
bool ParseBool(const wchar_t* value);

}  // namespace uikit
