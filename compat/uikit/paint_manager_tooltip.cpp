// CPaintManagerUI's tooltips: a window timer starts when the pointer comes to rest on a control
// with a tooltip; when it fires and the pointer is still on that control, the tip shows below
// and right of the pointer (where it never covers what it describes, and never takes the
// pointer from the control). A press, a key or a menu dismisses the tip: it stays away until
// the pointer has moved to another control, and while a menu of the thread is open no tip
// shows at all.
#include "internal.h"
#include "tooltip_window.h"
#include "uikit/menu.h"
#include "uikit/paint_manager.h"
#include "win32/timer.h"
#include "win32/window.h"

namespace uikit {

void CPaintManagerUI::TrackToolTip() {
    // A held press (or a drag) began with a dismissal: nothing changes until it ends.
    if (m_bCaptured)
        return;
    // An open menu holds the pointer (the display reports the owner left, then sends it the
    // moves over it): no tip starts under or over the menu until it closes.
    if (CMenuWnd::GetOpenMenu() != nullptr) {
        DismissToolTip();
        return;
    }
    CControlUI* hover = m_pEventHover;
    if (hover == m_pToolTipControl)
        return;  // still on the same control: the tip stays, or keeps waiting
    HideToolTip();
    if (hover == nullptr || !hover->IsVisible() || hover->GetToolTip().empty())
        return;
    m_pToolTipControl = hover;
    ::SetTimer(m_hWndPaint, kToolTipTimer, kToolTipDelayMs, nullptr);
}

void CPaintManagerUI::ShowToolTip() {
    if (IsWindow(m_hWndPaint))
        ::KillTimer(m_hWndPaint, kToolTipTimer);
    CControlUI* hover = m_pEventHover;
    if (hover == nullptr || hover != m_pToolTipControl || m_bCaptured ||
        CMenuWnd::GetOpenMenu() != nullptr)
        return;
    const std::wstring text = hover->GetToolTip();
    RECT window{};
    if (text.empty() || !GetWindowRect(m_hWndPaint, &window))
        return;
    if (!m_toolTip)
        m_toolTip = std::make_unique<internal::ToolTipWindow>();
    const POINT at{window.left + m_ptLastMousePos.x + 12, window.top + m_ptLastMousePos.y + 22};
    m_toolTip->Show(m_hWndPaint, text, at, m_DefaultFont, window);
}

void CPaintManagerUI::DismissToolTip() {
    m_ownerThread.Check();
    // The control stays the tip's, with no timer: TrackToolTip leaves it alone until the
    // pointer is on another control, so the tip does not come back over what the press opened.
    CControlUI* control = m_pToolTipControl != nullptr ? m_pToolTipControl : m_pEventHover;
    HideToolTip();
    if (control != nullptr && control == m_pEventHover)
        m_pToolTipControl = control;
}

void CPaintManagerUI::HideToolTip() {
    if (m_pToolTipControl != nullptr && IsWindow(m_hWndPaint))
        ::KillTimer(m_hWndPaint, kToolTipTimer);
    m_pToolTipControl = nullptr;
    if (m_toolTip)
        m_toolTip->Hide();
}

}  // namespace uikit
