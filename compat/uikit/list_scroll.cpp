// Scrolling a list so that a row shows.
#include "uikit/list.h"

#include <algorithm>

#include "internal.h"
#include "uikit/paint_manager.h"

namespace uikit {

void CListUI::EnsureVisible(int iIndex) {
    m_ownerThread.Check();
    CControlUI* row = GetItemAt(iIndex);
    if (row == nullptr || GetVerticalScrollBar() == nullptr)
        return;
    if (m_pManager != nullptr)
        m_pManager->UpdateLayout();  // rows where they are now
    const RECT pos = GetPos();
    const RECT inset = GetInset();
    LONG top = pos.top + inset.top;
    const LONG bottom = pos.bottom - inset.bottom;
    if (m_pHeader != nullptr && m_pHeader->IsVisible())
        top = std::max(top, m_pHeader->GetPos().bottom);
    const RECT item = row->GetPos();
    LONG delta = 0;
    if (item.top < top || item.bottom - item.top > bottom - top)
        delta = item.top - top;
    else if (item.bottom > bottom)
        delta = item.bottom - bottom;
    if (delta == 0)
        return;
    SIZE scroll = GetScrollPos();
    scroll.cy += delta;
    SetScrollPos(scroll);
}

}  // namespace uikit
