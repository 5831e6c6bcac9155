// CPaintManagerUI's tooltips: a window timer starts when the pointer comes to rest on a control
// with a tooltip; when it fires and the pointer is still on that control, the tip shows below
// and right of the pointer (where it never covers what it describes, and never takes the
// pointer from the control).
#include "internal.h"
#include "tooltip_window.h"
#include "uikit/paint_manager.h"
#include "win32/timer.h"
#include "win32/window.h"

namespace uikit {

void CPaintManagerUI::TrackToolTip() {
    CControlUI* hover = m_bCaptured ? nullptr : m_pEventHover;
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
    if (hover == nullptr || hover != m_pToolTipControl || m_bCaptured)
        return;
    const std::wstring text = hover->GetToolTip();
    RECT window{};
    if (text.empty() || !GetWindowRect(m_hWndPaint, &window))
        return;
    if (!m_toolTip)
        m_toolTip = std::make_unique<internal::ToolTipWindow>();
    const POINT at{window.left + m_ptLastMousePos.x + 12, window.top + m_ptLastMousePos.y + 22};
    m_toolTip->Show(m_hWndPaint, text, at, m_DefaultFont);
}

void CPaintManagerUI::HideToolTip() {
    if (m_pToolTipControl != nullptr && IsWindow(m_hWndPaint))
        ::KillTimer(m_hWndPaint, kToolTipTimer);
    m_pToolTipControl = nullptr;
    if (m_toolTip)
        m_toolTip->Hide();
}

}  // namespace uikit
