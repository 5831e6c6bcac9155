// CPaintManagerUI's message routing: the window's filters first, then the kit's own handling of
// mouse, keys, timers, paint, close and the delayed flush, and the program's message loop.
#include <algorithm>

#include "internal.h"
#include "tooltip_window.h"
#include "uikit/keyboard.h"
#include "uikit/native_edit.h"
#include "uikit/paint_manager.h"
#include "uikit/screen.h"
#include "win32/clock.h"
#include "win32/input.h"
#include "win32/cursor.h"
#include "win32/hit_test.h"
#include "win32/window.h"

namespace uikit {

namespace {

bool IsKeyMessage(UINT uMsg) {
    return uMsg == WM_KEYDOWN || uMsg == WM_KEYUP || uMsg == WM_CHAR || uMsg == WM_SYSKEYDOWN ||
           uMsg == WM_SYSKEYUP;
}

WORD KeyState() {
    WORD state = 0;
    if (GetKeyState(VK_SHIFT) & 0x8000)
        state |= MK_SHIFT;
    if (GetKeyState(VK_CONTROL) & 0x8000)
        state |= MK_CONTROL;
    return state;
}

// What dismisses a shown or waiting tooltip, as on any desktop: a press, the wheel, a key.
// The pointer leaving the window hides it as well.
bool DismissesToolTip(UINT uMsg) {
    return uMsg == WM_LBUTTONDOWN || uMsg == WM_LBUTTONDBLCLK || uMsg == WM_RBUTTONDOWN ||
           uMsg == WM_MOUSEWHEEL || uMsg == WM_KEYDOWN || uMsg == WM_SYSKEYDOWN;
}

}  // namespace

void CPaintManagerUI::SetHover(CControlUI* pControl, POINT pt) {
    if (pControl == m_pEventHover)
        return;
    auto alive = m_alive;
    CControlUI* old = m_pEventHover;
    m_pEventHover = pControl;
    if (old != nullptr) {
        TEventUI event;
        event.Type = UIEVENT_MOUSELEAVE;
        event.pSender = old;
        event.ptMouse = pt;
        event.dwTimestamp = GetTickCount();
        old->Event(event);
        if (!*alive)
            return;
    }
    if (pControl != nullptr && pControl == m_pEventHover) {
        TEventUI event;
        event.Type = UIEVENT_MOUSEENTER;
        event.pSender = pControl;
        event.ptMouse = pt;
        event.dwTimestamp = GetTickCount();
        pControl->Event(event);
    }
}

void CPaintManagerUI::RouteMouse(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    if (uMsg == WM_MOUSEWHEEL) {
        // The wheel's point is in screen coordinates.
        ScreenToClient(m_hWndPaint, &pt);
    }
    if (uMsg != WM_MOUSELEAVE)
        m_ptLastMousePos = pt;
    TEventUI event;
    event.ptMouse = pt;
    event.wParam = wParam;
    event.lParam = lParam;
    event.wKeyState = static_cast<WORD>(wParam);
    event.dwTimestamp = GetTickCount();
    switch (uMsg) {
        case WM_MOUSEMOVE:
            MouseMove(event);
            return;
        case WM_MOUSELEAVE:
            SetHover(nullptr, POINT{-1, -1});
            return;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            LeftButtonDown(event, uMsg == WM_LBUTTONDOWN ? UIEVENT_BUTTONDOWN : UIEVENT_DBLCLICK);
            return;
        case WM_LBUTTONUP: {
            CControlUI* control = m_pEventClick;
            ReleaseCapture();
            m_pEventClick = nullptr;
            if (control == nullptr)
                return;
            event.Type = UIEVENT_BUTTONUP;
            event.pSender = control;
            control->Event(event);
            return;
        }
        case WM_RBUTTONDOWN:
            RightButtonDown(event);
            return;
        case WM_RBUTTONUP:
            SendToControlAt(event, UIEVENT_CONTEXTMENU);
            return;
        case WM_MOUSEWHEEL:
            SendToControlAt(event, UIEVENT_SCROLLWHEEL);
            return;
        default:
            return;
    }
}

namespace {

// HitTest's sizing border at a client point of the window, HTCLIENT when none.
LRESULT SizingBorderAt(HWND hwnd, const RECT& box, POINT pt, const RECT& client) {
    // Only a resizable window that is not maximised has sizing borders (the skin's size box).
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
    if (!(style & WS_THICKFRAME) || (style & WS_MAXIMIZE))
        return HTCLIENT;
    const bool left = pt.x < client.left + box.left;
    const bool right = pt.x >= client.right - box.right;
    const bool top = pt.y < client.top + box.top;
    const bool bottom = pt.y >= client.bottom - box.bottom;
    if (top)
        return left ? HTTOPLEFT : right ? HTTOPRIGHT : HTTOP;
    if (bottom)
        return left ? HTBOTTOMLEFT : right ? HTBOTTOMRIGHT : HTBOTTOM;
    if (left)
        return HTLEFT;
    return right ? HTRIGHT : HTCLIENT;
}

// The pointer's shape over a sizing border.
LPCWSTR SizingCursor(LRESULT border) {
    switch (border) {
        case HTLEFT:
        case HTRIGHT:
            return IDC_SIZEWE;
        case HTTOP:
        case HTBOTTOM:
            return IDC_SIZENS;
        case HTTOPLEFT:
        case HTBOTTOMRIGHT:
            return IDC_SIZENWSE;
        default:
            return IDC_SIZENESW;
    }
}

}  // namespace

void CPaintManagerUI::MouseMove(TEventUI& event) {
    auto alive = m_alive;
    CControlUI* hover = FindControl(event.ptMouse);
    SetHover(hover, event.ptMouse);
    if (!*alive)
        return;
    TrackToolTip();
    CControlUI* target = m_bCaptured && m_pEventClick != nullptr ? m_pEventClick : m_pEventHover;
    UpdateCursor(target, event);
    if (!*alive)
        return;
    if (target != nullptr) {
        event.Type = UIEVENT_MOUSEMOVE;
        event.pSender = target;
        target->Event(event);
    }
}

// The pointer's shape follows the control under it, as the system asks a window on each move:
// a sizing border shows the sizing arrows, a control that sets its own cursor (buttons, edits) is
// sent UIEVENT_SETCURSOR, anywhere else shows the arrow. SetCursor tells the display only of real changes.
void CPaintManagerUI::UpdateCursor(CControlUI* target, TEventUI event) {
    RECT client;
    if (!m_bCaptured && GetClientRect(m_hWndPaint, &client)) {
        const LRESULT border = SizingBorderAt(m_hWndPaint, m_rcSizeBox, event.ptMouse, client);
        if (border != HTCLIENT) {
            SetCursor(LoadCursorW(nullptr, SizingCursor(border)));
            return;
        }
    }
    if (target == nullptr || !target->IsEnabled() ||
        (target->GetControlFlags() & UIFLAG_SETCURSOR) == 0) {
        SetCursor(LoadCursorW(nullptr, IDC_ARROW));
        return;
    }
    event.Type = UIEVENT_SETCURSOR;
    event.pSender = target;
    target->Event(event);
}

void CPaintManagerUI::LeftButtonDown(TEventUI& event, int type) {
    auto alive = m_alive;
    CControlUI* control = FindControl(event.ptMouse);
    if (control == nullptr || control->GetManager() != this)
        return;
    m_pEventClick = control;
    control->SetFocus();
    // Focusing may close the window or start another click: the press then goes nowhere.
    if (!*alive || m_pEventClick != control)
        return;
    SetCapture();
    event.Type = type;
    event.pSender = control;
    control->Event(event);
}

void CPaintManagerUI::RightButtonDown(TEventUI& event) {
    auto alive = m_alive;
    CControlUI* control = FindControl(event.ptMouse);
    if (control == nullptr || control->GetManager() != this)
        return;
    control->SetFocus();
    if (!*alive || control->GetManager() != this)
        return;
    event.Type = UIEVENT_RBUTTONDOWN;
    event.pSender = control;
    control->Event(event);
}

void CPaintManagerUI::SendToControlAt(TEventUI& event, int type) {
    CControlUI* control = FindControl(event.ptMouse);
    if (control == nullptr)
        return;
    event.Type = type;
    event.pSender = control;
    control->Event(event);
}

void CPaintManagerUI::RouteKey(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (m_pFocus == nullptr)
        return;
    TEventUI event;
    event.Type = uMsg == WM_CHAR                             ? UIEVENT_CHAR
                 : (uMsg == WM_KEYUP || uMsg == WM_SYSKEYUP) ? UIEVENT_KEYUP
                                                             : UIEVENT_KEYDOWN;
    event.pSender = m_pFocus;
    event.chKey = static_cast<wchar_t>(wParam);
    event.wParam = wParam;
    event.lParam = lParam;
    event.wKeyState = KeyState();
    event.ptMouse = m_ptLastMousePos;
    event.dwTimestamp = GetTickCount();
    m_pFocus->Event(event);
}

bool CPaintManagerUI::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
    m_ownerThread.Check();
    if (m_hWndPaint == nullptr)
        return false;
    auto alive = m_alive;
    // The display sends keys to the top-level window; a native child holding the keyboard focus
    // (a password field's edit window) takes them after the window's filters, as the focus window
    // of a desktop does, and the kit's focused control does not see them a second time.
    if (IsKeyMessage(uMsg)) {
        if (HWND child = FocusedNativeChild()) {
            if (RunMessageFilters(uMsg, wParam, lParam, true, lRes))
                return true;
            if (!*alive)
                return true;
            lRes = SendMessageW(child, uMsg, wParam, lParam);
            return true;
        }
    }
    // Keys for a focused edit still reach the edit after a filter handled them, as they would
    // reach a native edit child.
    const bool keyForEdit = IsKeyMessage(uMsg) && m_pFocus != nullptr &&
                            (m_pFocus->GetControlFlags() & UIFLAG_WANTKEYS) != 0;
    // (1) The window's filters.
    if (RunMessageFilters(uMsg, wParam, lParam, keyForEdit, lRes))
        return true;
    // (2) The kit's routing.
    const bool handled = RouteKitMessage(uMsg, wParam, lParam, keyForEdit, lRes);
    if (!*alive)
        return true;
    // (3) What the message changed is laid out before the next one is handled.
    if (m_bUpdateNeeded && uMsg != WM_DESTROY && uMsg != WM_NCDESTROY)
        UpdateLayout();
    return handled;
}

HWND CPaintManagerUI::FocusedNativeChild() const {
    const HWND focus = ::GetFocus();
    if (focus == nullptr || focus == m_hWndPaint || !IsWindow(focus))
        return nullptr;
    // Child windows only: GetParent also names a popup's owner (a drop-down owned by this
    // window takes its keys itself).
    for (HWND window = focus; window != nullptr; window = GetParent(window)) {
        if ((static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)) & WS_CHILD) == 0)
            return nullptr;
        if (GetParent(window) == m_hWndPaint)
            return focus;
    }
    return nullptr;
}

bool CPaintManagerUI::RunMessageFilters(UINT uMsg, WPARAM wParam, LPARAM lParam, bool keyForEdit,
                                        LRESULT& lRes) {
    auto alive = m_alive;
    const std::vector<IMessageFilterUI*> filters = m_aMessageFilters;
    for (IMessageFilterUI* filter : filters) {
        if (std::find(m_aMessageFilters.begin(), m_aMessageFilters.end(), filter) ==
            m_aMessageFilters.end())
            continue;
        bool handled = false;
        LRESULT result = filter->MessageHandler(uMsg, wParam, lParam, handled);
        if (!*alive) {
            lRes = result;
            return true;
        }
        if (handled) {
            if (!keyForEdit) {
                lRes = result;
                return true;
            }
            return false;
        }
    }
    return false;
}

bool CPaintManagerUI::RouteKitMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool keyForEdit,
                                      LRESULT& lRes) {
    if (uMsg == WM_MOUSELEAVE)
        HideToolTip();
    else if (DismissesToolTip(uMsg))
        DismissToolTip();
    switch (uMsg) {
        case WM_COMMAND:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORSTATIC: {
            // A native child's notices and colour questions go back to the child itself.
            const auto child = reinterpret_cast<HWND>(lParam);
            if (child == nullptr || !IsWindow(child) || GetParent(child) != m_hWndPaint)
                return false;
            lRes = SendMessageW(child, OCM__BASE + uMsg, wParam, lParam);
            return true;
        }
        case WM_ENABLE:
            if (wParam == FALSE && m_pEventClick != nullptr) {
                // Disabled while a control is pressed (a box shown over the window): the
                // release will not come here, so the press ends now, where nothing is hit.
                CControlUI* control = m_pEventClick;
                m_pEventClick = nullptr;
                ReleaseCapture();
                TEventUI up;
                up.Type = UIEVENT_BUTTONUP;
                up.pSender = control;
                up.ptMouse = POINT{-1, -1};
                up.dwTimestamp = GetTickCount();
                control->Event(up);
            }
            return false;
        case WM_SETFOCUS: {
            // The window has the keyboard back from another window (a box over it closed, the
            // person came back from another program): the control focused before is told
            // again, so that one editing through a native child of its own (a password field,
            // whose child closed when the keyboard left) takes the keys again. Focus moving
            // between the window and its own children is not a return.
            const auto from = reinterpret_cast<HWND>(wParam);
            if (m_pFocus != nullptr && m_pFocus->IsVisible() && m_pFocus->IsEnabled() &&
                (from == nullptr || GetParent(from) != m_hWndPaint)) {
                TEventUI event;
                event.Type = UIEVENT_SETFOCUS;
                event.pSender = m_pFocus;
                event.dwTimestamp = GetTickCount();
                m_pFocus->Event(event);
            }
            return false;
        }
        case WM_SHOWWINDOW:
            if (wParam != 0 && !m_bWindowInitSent && m_pRoot != nullptr) {
                m_bWindowInitSent = true;
                UpdateLayout();
                SendNotify(m_pRoot, kNotifyWindowInit);
            }
            return false;
        case WM_SIZE:
            NeedUpdate();
            return false;
        case WM_PAINT:
            m_bPaintPosted = false;
            Paint();
            lRes = 0;
            return true;
        case WM_NCHITTEST:
            lRes = HitTest(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            return true;
        case WM_TIMER:
            if (wParam == kToolTipTimer) {
                ShowToolTip();
                lRes = 0;
                return true;
            }
            return DispatchTimer(wParam, lRes);
        case WM_MOUSEMOVE:
        case WM_MOUSELEAVE:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
        case WM_LBUTTONUP:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
        case WM_MOUSEWHEEL:
            RouteMouse(uMsg, wParam, lParam);
            return false;
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_CHAR:
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
            RouteKey(uMsg, wParam, lParam);
            if (!keyForEdit)
                return false;
            lRes = 0;
            return true;
        case WM_CLOSE:
            EndInteractions();
            return false;
        case WM_DESTROY:
            HideToolTip();
            m_toolTip.reset();
            RemoveAllTimers();
            return false;
        case internal::kFlushMessage:
            FlushDelayed();
            lRes = 0;
            return true;
        default:
            return false;
    }
}

LRESULT CPaintManagerUI::HitTest(POINT screen) {
    m_ownerThread.Check();
    POINT pt = screen;
    RECT client;
    if (m_hWndPaint == nullptr || !ScreenToClient(m_hWndPaint, &pt) ||
        !GetClientRect(m_hWndPaint, &client))
        return HTCLIENT;
    const LRESULT border = SizingBorderAt(m_hWndPaint, m_rcSizeBox, pt, client);
    if (border != HTCLIENT)
        return border;
    client = GetContentRect();
    // The caption's right and bottom are kept from the right edge and the top respectively.
    const RECT& caption = m_rcCaption;
    if (pt.x < client.left + caption.left || pt.x >= client.right - caption.right ||
        pt.y < client.top + caption.top || pt.y >= client.top + caption.bottom)
        return HTCLIENT;
    static const wchar_t* const kClickable[] = {L"ButtonUI", L"OptionUI",  L"CheckBoxUI",
                                                L"EditUI",   L"RichEditUI", L"ComboUI",
                                                L"ListUI",   L"ScrollBarUI"};
    CControlUI* control = FindControl(pt);
    if (control != nullptr) {
        const std::wstring cls = control->GetClass();
        for (const wchar_t* name : kClickable) {
            if (cls == name)
                return HTCLIENT;
        }
    }
    return HTCAPTION;
}

void CPaintManagerUI::EndInteractions() {
    // The controls see their interactions end before the window goes.
    auto alive = m_alive;
    SetHover(nullptr, POINT{-1, -1});
    if (!*alive)
        return;
    m_pEventClick = nullptr;
    ReleaseCapture();
    SetFocus(nullptr);
}

bool CPaintManagerUI::TranslateMessage(const MSG* /*pMsg*/) {
    return false;
}

void CPaintManagerUI::MessageLoop() {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (!TranslateMessage(&msg)) {
            ::TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

}  // namespace uikit
