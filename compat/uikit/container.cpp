// Containers: children and their ownership, insets, child alignment, scrolling state, the
// search through the subtree and painting clipped to the container (the scroll bar itself is in
// scrollbar.cpp). The arrangements built on
// them (vertical, horizontal, tab and tile) are in container_layout.cpp.
#include <algorithm>

#include "internal.h"
#include "uikit/containers.h"
#include "uikit/paint_manager.h"

namespace uikit {

// ---- CContainerUI

CContainerUI::CContainerUI() = default;

CContainerUI::~CContainerUI() {
    std::vector<CControlUI*> items;
    items.swap(m_items);
    if (m_bAutoDestroy) {
        for (CControlUI* item : items)
            delete item;
    }
}

LPCWSTR CContainerUI::GetClass() const {
    return L"ContainerUI";
}

void* CContainerUI::GetInterface(LPCWSTR pstrName) {
    if (internal::IsInterfaceName(pstrName, L"IContainer"))
        return static_cast<IContainerUI*>(this);
    if (internal::IsInterfaceName(pstrName, L"Container"))
        return this;
    return CControlUI::GetInterface(pstrName);
}

CControlUI* CContainerUI::GetItemAt(int iIndex) const {
    m_ownerThread.Check();
    if (iIndex < 0 || iIndex >= static_cast<int>(m_items.size()))
        return nullptr;
    return m_items[static_cast<size_t>(iIndex)];
}

int CContainerUI::GetItemIndex(CControlUI* pControl) const {
    m_ownerThread.Check();
    auto it = std::find(m_items.begin(), m_items.end(), pControl);
    return it == m_items.end() ? -1 : static_cast<int>(it - m_items.begin());
}

bool CContainerUI::SetItemIndex(CControlUI* pControl, int iIndex) {
    m_ownerThread.Check();
    int from = GetItemIndex(pControl);
    if (from < 0 || iIndex < 0 || iIndex >= static_cast<int>(m_items.size()))
        return false;
    m_items.erase(m_items.begin() + from);
    m_items.insert(m_items.begin() + iIndex, pControl);
    NeedUpdate();
    return true;
}

int CContainerUI::GetCount() const {
    m_ownerThread.Check();
    return static_cast<int>(m_items.size());
}

bool CContainerUI::Add(CControlUI* pControl) {
    return AddAt(pControl, static_cast<int>(m_items.size()));
}

bool CContainerUI::AddAt(CControlUI* pControl, int iIndex) {
    m_ownerThread.Check();
    if (pControl == nullptr || pControl == this || iIndex < 0 ||
        iIndex > static_cast<int>(m_items.size()) || GetItemIndex(pControl) >= 0)
        return false;
    m_items.insert(m_items.begin() + iIndex, pControl);
    if (m_pManager != nullptr)
        m_pManager->InitControls(pControl, this);
    else
        pControl->SetManager(nullptr, this, false);
    if (IsVisible())
        NeedUpdate();
    else
        pControl->SetInternVisible(false);
    return true;
}

void CContainerUI::DisposeChild(CControlUI* pControl) {
    if (m_pManager != nullptr)
        m_pManager->ReapObjects(pControl);
    if (!m_bAutoDestroy) {
        pControl->SetManager(nullptr, nullptr, false);
        return;
    }
    if (m_bDelayedDestroy && m_pManager != nullptr)
        m_pManager->AddDelayedCleanup(pControl);
    else
        delete pControl;
}

bool CContainerUI::Remove(CControlUI* pControl, bool bDoNotDestroy) {
    m_ownerThread.Check();
    auto it = std::find(m_items.begin(), m_items.end(), pControl);
    if (it == m_items.end())
        return false;
    m_items.erase(it);
    if (bDoNotDestroy) {
        if (m_pManager != nullptr)
            m_pManager->ReapObjects(pControl);
        pControl->SetManager(nullptr, nullptr, false);
    } else {
        DisposeChild(pControl);
    }
    NeedUpdate();
    return true;
}

bool CContainerUI::RemoveAt(int iIndex, bool bDoNotDestroy) {
    CControlUI* control = GetItemAt(iIndex);
    return control != nullptr && CContainerUI::Remove(control, bDoNotDestroy);
}

void CContainerUI::RemoveAll() {
    m_ownerThread.Check();
    std::vector<CControlUI*> items;
    items.swap(m_items);
    for (CControlUI* item : items)
        DisposeChild(item);
    if (m_pVerticalScrollBar)
        m_pVerticalScrollBar->SetScrollRange(0);
    NeedUpdate();
}

void CContainerUI::SetAutoDestroy(bool bAuto) {
    m_ownerThread.Check();
    m_bAutoDestroy = bAuto;
}

bool CContainerUI::IsAutoDestroy() const {
    return m_bAutoDestroy;
}

void CContainerUI::SetDelayedDestroy(bool bDelayed) {
    m_ownerThread.Check();
    m_bDelayedDestroy = bDelayed;
}

bool CContainerUI::IsDelayedDestroy() const {
    return m_bDelayedDestroy;
}

RECT CContainerUI::GetInset() const {
    m_ownerThread.Check();
    return m_rcInset;
}

void CContainerUI::SetInset(RECT rcInset) {
    m_ownerThread.Check();
    m_rcInset = rcInset;
    NeedUpdate();
}

int CContainerUI::GetChildPadding() const {
    m_ownerThread.Check();
    return m_iChildPadding;
}

void CContainerUI::SetChildPadding(int iPadding) {
    m_ownerThread.Check();
    m_iChildPadding = std::max(iPadding, 0);
    NeedUpdate();
}

UINT CContainerUI::GetChildAlign() const {
    return m_iChildAlign;
}

void CContainerUI::SetChildAlign(UINT uAlign) {
    m_ownerThread.Check();
    m_iChildAlign = uAlign;
    NeedUpdate();
}

UINT CContainerUI::GetChildVAlign() const {
    return m_iChildVAlign;
}

void CContainerUI::SetChildVAlign(UINT uAlign) {
    m_ownerThread.Check();
    m_iChildVAlign = uAlign;
    NeedUpdate();
}

void CContainerUI::EnableScrollBar(bool bEnableVertical, bool bEnableHorizontal) {
    m_ownerThread.Check();
    if (bEnableVertical && !m_pVerticalScrollBar) {
        m_pVerticalScrollBar = std::make_unique<CScrollBarUI>();
        m_pVerticalScrollBar->SetOwner(this);
        m_pVerticalScrollBar->SetManager(m_pManager, this, false);
        if (!m_sVerticalScrollBarStyle.empty())
            m_pVerticalScrollBar->SetAttributeList(m_sVerticalScrollBarStyle);
    } else if (!bEnableVertical)
        m_pVerticalScrollBar.reset();
    if (bEnableHorizontal && !m_pHorizontalScrollBar) {
        m_pHorizontalScrollBar = std::make_unique<CScrollBarUI>();
        m_pHorizontalScrollBar->SetHorizontal(true);
        m_pHorizontalScrollBar->SetOwner(this);
        m_pHorizontalScrollBar->SetManager(m_pManager, this, false);
    } else if (!bEnableHorizontal) {
        m_pHorizontalScrollBar.reset();
    }
    NeedUpdate();
}

CScrollBarUI* CContainerUI::GetVerticalScrollBar() const {
    return m_pVerticalScrollBar.get();
}

CScrollBarUI* CContainerUI::GetHorizontalScrollBar() const {
    return m_pHorizontalScrollBar.get();
}

SIZE CContainerUI::GetScrollPos() const {
    SIZE pos;
    if (m_pHorizontalScrollBar)
        pos.cx = m_pHorizontalScrollBar->GetScrollPos();
    if (m_pVerticalScrollBar)
        pos.cy = m_pVerticalScrollBar->GetScrollPos();
    return pos;
}

void CContainerUI::SetScrollPos(SIZE szPos) {
    m_ownerThread.Check();
    if (m_pHorizontalScrollBar)
        m_pHorizontalScrollBar->SetScrollPos(szPos.cx);
    if (m_pVerticalScrollBar)
        m_pVerticalScrollBar->SetScrollPos(szPos.cy);
    NeedUpdate();
}

int CContainerUI::UpdateVerticalScroll(int needed, int available) {
    if (!m_pVerticalScrollBar)
        return 0;
    m_pVerticalScrollBar->SetScrollRange(std::max(0, needed - available));
    m_pVerticalScrollBar->SetScrollPage(available);
    // Over the content along the right edge: the children keep their width.
    const RECT inner = InnerRect();
    const LONG width = std::min<LONG>(m_pVerticalScrollBar->GetFixedWidth(),
                                      std::max<LONG>(inner.right - inner.left, 0));
    m_pVerticalScrollBar->SetPos(
        RECT{inner.right - width, inner.top, inner.right, inner.top + std::max(available, 0)},
        false);
    return m_pVerticalScrollBar->GetScrollPos();
}

int CContainerUI::UpdateHorizontalScroll(int needed, int available) {
    if (!m_pHorizontalScrollBar)
        return 0;
    m_pHorizontalScrollBar->SetScrollRange(std::max(0, needed - available));
    return m_pHorizontalScrollBar->GetScrollPos();
}

CControlUI* CContainerUI::FindSubControl(const std::wstring& name) {
    m_ownerThread.Check();
    for (CControlUI* item : m_items) {
        if (item->GetName() == name)
            return item;
        if (auto* container = static_cast<CContainerUI*>(item->GetInterface(L"Container"))) {
            if (CControlUI* found = container->FindSubControl(name))
                return found;
        }
    }
    return nullptr;
}

void CContainerUI::SetVisible(bool bVisible) {
    m_ownerThread.Check();
    if (m_bVisible == bVisible)
        return;
    CControlUI::SetVisible(bVisible);
    for (CControlUI* item : m_items)
        item->SetInternVisible(IsVisible());
}

void CContainerUI::SetInternVisible(bool bVisible) {
    m_ownerThread.Check();
    CControlUI::SetInternVisible(bVisible);
    for (CControlUI* item : m_items)
        item->SetInternVisible(IsVisible());
}

void CContainerUI::SetEnabled(bool bEnable) {
    CControlUI::SetEnabled(bEnable);
}

void CContainerUI::SetMouseEnabled(bool bEnable) {
    CControlUI::SetMouseEnabled(bEnable);
}

void CContainerUI::SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit) {
    for (CControlUI* item : m_items)
        item->SetManager(pManager, this, bInit);
    for (CScrollBarUI* bar : {m_pVerticalScrollBar.get(), m_pHorizontalScrollBar.get()}) {
        if (bar != nullptr)
            bar->SetManager(pManager, this, false);
    }
    CControlUI::SetManager(pManager, pParent, bInit);
}

CControlUI* CContainerUI::FindControl(FINDCONTROLPROC Proc, LPVOID pData, UINT uFlags) {
    m_ownerThread.Check();
    if ((uFlags & UIFIND_VISIBLE) != 0 && !IsVisible())
        return nullptr;
    if ((uFlags & UIFIND_ENABLED) != 0 && !IsEnabled())
        return nullptr;
    if ((uFlags & UIFIND_HITTEST) != 0 && !PtInRectUI(m_rcItem, *static_cast<POINT*>(pData)))
        return nullptr;
    // A shown scroll bar lies over the children.
    if ((uFlags & UIFIND_HITTEST) != 0 && m_pVerticalScrollBar &&
        m_pVerticalScrollBar->IsShown()) {
        if (CControlUI* found = m_pVerticalScrollBar->FindControl(Proc, pData, uFlags))
            return found;
    }
    if ((uFlags & UIFIND_ME_FIRST) != 0) {
        if (CControlUI* found = CControlUI::FindControl(Proc, pData, uFlags))
            return found;
    }
    // Children may be removed by the search callback's caller later, never during it.
    if ((uFlags & UIFIND_TOP_FIRST) != 0) {
        for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) {
            if (CControlUI* found = (*it)->FindControl(Proc, pData, uFlags))
                return found;
        }
    } else {
        for (CControlUI* item : m_items) {
            if (CControlUI* found = item->FindControl(Proc, pData, uFlags))
                return found;
        }
    }
    if ((uFlags & UIFIND_ME_FIRST) == 0)
        return CControlUI::FindControl(Proc, pData, uFlags);
    return nullptr;
}

void CContainerUI::DoEvent(TEventUI& event) {
    if (event.Type == UIEVENT_SCROLLWHEEL && m_pVerticalScrollBar &&
        m_pVerticalScrollBar->GetScrollRange() > 0) {
        // wParam's high word is the wheel distance: 120 a notch, positive away from the user.
        const int delta = static_cast<short>(HIWORD(event.wParam));
        SIZE pos = GetScrollPos();
        pos.cy -= delta / 120 * 30;
        SetScrollPos(pos);
        return;
    }
    CControlUI::DoEvent(event);
}

RECT CContainerUI::InnerRect() const {
    return RECT{m_rcItem.left + m_rcInset.left, m_rcItem.top + m_rcInset.top,
                m_rcItem.right - m_rcInset.right, m_rcItem.bottom - m_rcInset.bottom};
}

void CContainerUI::SetFloatPos(int iIndex) {
    CControlUI* control = GetItemAt(iIndex);
    if (control == nullptr)
        return;
    SIZE xy = control->GetFixedXY();
    SIZE size = control->EstimateSize(SIZE{GetWidth(), GetHeight()});
    if (size.cx == 0)
        size.cx = control->GetFixedWidth();
    if (size.cy == 0)
        size.cy = control->GetFixedHeight();
    RECT rc{m_rcItem.left + xy.cx, m_rcItem.top + xy.cy, m_rcItem.left + xy.cx + size.cx,
            m_rcItem.top + xy.cy + size.cy};
    control->SetPos(rc, false);
}

void CContainerUI::SetPos(RECT rc, bool bNeedInvalidate) {
    CControlUI::SetPos(rc, bNeedInvalidate);
    const RECT inner = InnerRect();
    for (size_t i = 0; i < m_items.size(); ++i) {
        CControlUI* item = m_items[i];
        if (!item->IsVisible())
            continue;
        if (item->IsFloat()) {
            SetFloatPos(static_cast<int>(i));
            continue;
        }
        RECT pad = item->GetPadding();
        item->SetPos(RECT{inner.left + pad.left, inner.top + pad.top, inner.right - pad.right,
                          inner.bottom - pad.bottom},
                     false);
    }
}

SIZE CContainerUI::EstimateSize(SIZE /*szAvailable*/) {
    return m_cxyFixed;
}

void CContainerUI::SetAttribute(LPCWSTR pstrName, LPCWSTR pstrValue) {
    m_ownerThread.Check();
    if (pstrName == nullptr)
        return;
    if (pstrValue == nullptr)
        pstrValue = L"";
    const std::wstring name = pstrName;
    if (name == L"inset") {
        SetInset(ParseRect(pstrValue));
    } else if (name == L"childpadding") {
        SetChildPadding(internal::ParseInt(pstrValue));
    } else if (name == L"childalign") {
        const std::wstring value = pstrValue;
        SetChildAlign(value == L"center" ? DT_CENTER : value == L"right" ? DT_RIGHT : DT_LEFT);
    } else if (name == L"childvalign") {
        const std::wstring value = pstrValue;
        SetChildVAlign(value == L"vcenter" || value == L"center" ? DT_VCENTER
                       : value == L"bottom"                      ? DT_BOTTOM
                                                                 : DT_TOP);
    } else if (name == L"vscrollbar") {
        EnableScrollBar(ParseBool(pstrValue), GetHorizontalScrollBar() != nullptr);
    } else if (name == L"vscrollbarstyle") {
        m_sVerticalScrollBarStyle = pstrValue;
        if (m_pVerticalScrollBar)
            m_pVerticalScrollBar->SetAttributeList(m_sVerticalScrollBarStyle);
    } else if (name == L"hscrollbar") {
        EnableScrollBar(GetVerticalScrollBar() != nullptr, ParseBool(pstrValue));
    } else if (name == L"autodestroy") {
        SetAutoDestroy(ParseBool(pstrValue));
    } else if (name == L"delayeddestroy") {
        SetDelayedDestroy(ParseBool(pstrValue));
    } else {
        CControlUI::SetAttribute(pstrName, pstrValue);
    }
}

void CContainerUI::DoPaint(HDC hDC, const RECT& rcPaint) {
    m_ownerThread.Check();
    if (!IntersectRectUI(&m_rcPaint, rcPaint, m_rcItem))
        return;
    PaintBkColor(hDC);
    PaintBkImage(hDC);
    PaintStatusImage(hDC);
    PaintText(hDC);
    internal::PushClip(hDC, m_rcItem);
    for (CControlUI* item : m_items) {
        if (!item->IsVisible())
            continue;
        RECT overlap;
        if (IntersectRectUI(&overlap, rcPaint, item->GetPos()))
            item->DoPaint(hDC, rcPaint);
    }
    if (m_pVerticalScrollBar)
        m_pVerticalScrollBar->DoPaint(hDC, rcPaint);
    internal::PopClip(hDC);
    PaintBorder(hDC);
}

}  // namespace uikit
