// Pop-up menus: the menu window, its list and its items.
#include "uikit/menu.h"

#include <algorithm>
#include <vector>

#include "internal.h"
#include "uikit/paint_manager.h"

namespace uikit {

namespace {

thread_local std::vector<CMenuWnd*> t_menus;

constexpr UINT WA_INACTIVE = 0;

}  // namespace

// ---- CMenuUI

CMenuUI::CMenuUI() {
    m_pHeader->SetVisible(false);
}

LPCWSTR CMenuUI::GetClass() const {
    return L"MenuUI";
}

void* CMenuUI::GetInterface(LPCWSTR pstrName) {
    if (internal::IsInterfaceName(pstrName, L"Menu"))
        return this;
    return CListUI::GetInterface(pstrName);
}

SIZE CMenuUI::EstimateSize(SIZE /*szAvailable*/) {
    LONG width = 0;
    LONG height = m_rcInset.top + m_rcInset.bottom;
    int visible = 0;
    for (CControlUI* item : m_items) {
        if (!item->IsVisible())
            continue;
        SIZE size = item->EstimateSize(SIZE{0, 0});
        // An item's own width is 0 (it fills its row): the menu is as wide as its widest text.
        if (auto* element = static_cast<CMenuElementUI*>(item->GetInterface(L"MenuElement")))
            size.cx = element->ContentWidth();
        RECT pad = item->GetPadding();
        height += size.cy + pad.top + pad.bottom;
        width = std::max<LONG>(width, size.cx + pad.left + pad.right);
        ++visible;
    }
    if (visible > 1)
        height += (visible - 1) * m_iChildPadding;
    if (m_cxyFixed.cx > 0)
        width = m_cxyFixed.cx;
    else
        width += m_rcInset.left + m_rcInset.right;
    return SIZE{width, height};
}

void CMenuUI::SetAttribute(LPCWSTR pstrName, LPCWSTR pstrValue) {
    if (internal::IsInterfaceName(pstrName, L"itemalign")) {
        const std::wstring value = pstrValue != nullptr ? pstrValue : L"";
        m_uItemAlign = value == L"center" ? DT_CENTER : value == L"right" ? DT_RIGHT : DT_LEFT;
        Invalidate();
        return;
    }
    CListUI::SetAttribute(pstrName, pstrValue);
}

UINT CMenuUI::GetItemAlign() const {
    return m_uItemAlign;
}

CMenuWnd* CMenuUI::GetMenuWnd() const {
    return m_pWindow;
}

// ---- CMenuElementUI

CMenuElementUI::CMenuElementUI() = default;

LPCWSTR CMenuElementUI::GetClass() const {
    return L"MenuElementUI";
}

void* CMenuElementUI::GetInterface(LPCWSTR pstrName) {
    if (internal::IsInterfaceName(pstrName, L"MenuElement"))
        return this;
    return CListContainerElementUI::GetInterface(pstrName);
}

void CMenuElementUI::DoEvent(TEventUI& event) {
    if (event.Type == UIEVENT_BUTTONUP) {
        auto* menu =
            m_pOwner != nullptr ? static_cast<CMenuUI*>(m_pOwner->GetInterface(L"Menu")) : nullptr;
        if (menu != nullptr && menu->GetMenuWnd() != nullptr && IsEnabled() &&
            PtInRectUI(m_rcItem, event.ptMouse)) {
            // Last: the click closes the menu.
            menu->GetMenuWnd()->ClickItem(this);
        }
        return;
    }
    CListContainerElementUI::DoEvent(event);
}

// Without a fixed width an item spans the whole row of its menu, as a menu's highlight and its
// click area do: the text's width only sizes the menu (ContentWidth), never the item itself, or
// a click right of a short text would land on the menu's background and be lost.
SIZE CMenuElementUI::EstimateSize(SIZE /*szAvailable*/) {
    SIZE size = m_cxyFixed;
    if (size.cy == 0)
        size.cy = (m_pManager != nullptr ? m_pManager->GetDefaultFontInfo().iSize : 12) + 13;
    return size;
}

LONG CMenuElementUI::ContentWidth() {
    if (m_cxyFixed.cx > 0)
        return m_cxyFixed.cx;
    LONG width =
        CRenderEngine::GetTextSize(nullptr, m_pManager, m_sText, -1, DT_SINGLELINE).cx + 20;
    for (CControlUI* item : m_items)
        width = std::max<LONG>(width, item->EstimateSize(SIZE{0, 0}).cx);
    return width;
}

void CMenuElementUI::DoPaint(HDC hDC, const RECT& rcPaint) {
    RECT overlap;
    if (!IntersectRectUI(&overlap, rcPaint, m_rcItem))
        return;
    CListContainerElementUI::DoPaint(hDC, rcPaint);
    if (m_sText.empty())
        return;
    auto* menu =
        m_pOwner != nullptr ? static_cast<CMenuUI*>(m_pOwner->GetInterface(L"Menu")) : nullptr;
    IListOwnerUI* owner = GetOwner();
    DWORD color = owner != nullptr ? owner->GetListInfo()->dwTextColor : 0xFF000000;
    RECT rc{m_rcItem.left + 10, m_rcItem.top, m_rcItem.right - 10, m_rcItem.bottom};
    UINT style = DT_SINGLELINE | DT_VCENTER | (menu != nullptr ? menu->GetItemAlign() : DT_LEFT);
    CRenderEngine::DrawText(hDC, m_pManager, rc, m_sText, color, -1, style);
}

// ---- CMenuWnd

CMenuWnd::CMenuWnd() = default;

CMenuWnd::~CMenuWnd() {
    t_menus.erase(std::remove(t_menus.begin(), t_menus.end(), this), t_menus.end());
}

CMenuWnd* CMenuWnd::CreateMenu(CMenuElementUI* pOwner, const std::wstring& xml, POINT point,
                               CPaintManagerUI* pMainPaintManager, DWORD dwAlignment) {
    if (pOwner != nullptr || xml.empty())
        return nullptr;
    // One menu at a time: an open one closes (posted, since it may be the caller's own).
    for (CMenuWnd* open : t_menus) {
        if (!open->m_bClosing) {
            open->m_bClosing = true;
            open->Close(0);
        }
    }
    // The tip of the control that opened the menu would stand over the menu's first items.
    if (pMainPaintManager != nullptr)
        pMainPaintManager->DismissToolTip();
    auto* menu = new CMenuWnd();
    menu->m_sXml = xml;
    menu->m_ptBase = point;
    menu->m_dwAlignment = dwAlignment;
    menu->m_pMainPaintManager = pMainPaintManager;
    t_menus.push_back(menu);
    HWND owner = pMainPaintManager != nullptr ? pMainPaintManager->GetPaintWindow() : nullptr;
    HWND hwnd = menu->Create(owner, L"", WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_TOPMOST, point.x,
                             point.y, 0, 0);
    if (hwnd == nullptr)
        return nullptr;  // OnFinalMessage deleted it
    menu->ResizeMenu();
    menu->ShowWindow(true, true);
    return menu;
}

CMenuWnd* CMenuWnd::GetOpenMenu() {
    for (auto it = t_menus.rbegin(); it != t_menus.rend(); ++it) {
        if (!(*it)->m_bClosing && IsWindow((*it)->GetHWND()))
            return *it;
    }
    return nullptr;
}

CMenuUI* CMenuWnd::GetMenuUI() const {
    return m_pMenuUI;
}

CPaintManagerUI* CMenuWnd::GetMainPaintManager() const {
    return m_pMainPaintManager;
}

void CMenuWnd::ResizeMenu() {
    if (m_pMenuUI == nullptr || m_hWnd == nullptr)
        return;
    SIZE size = m_pMenuUI->EstimateSize(SIZE{0, 0});
    LONG x = m_ptBase.x, y = m_ptBase.y;
    if (m_dwAlignment & eMenuAlignment_Right)
        x -= size.cx;
    if (m_dwAlignment & eMenuAlignment_Bottom)
        y -= size.cy;
    SetWindowPos(m_hWnd, HWND_TOPMOST, x, y, size.cx, size.cy, SWP_NOACTIVATE);
}

void CMenuWnd::ClickItem(CMenuElementUI* pItem) {
    if (m_bClosing || pItem == nullptr)
        return;
    m_bClosing = true;
    const HWND self = m_hWnd;
    const HWND owner =
        m_pMainPaintManager != nullptr ? m_pMainPaintManager->GetPaintWindow() : nullptr;
    // The choice ends the menu for the person: it leaves the screen and hands the activation
    // back to its owner before the command runs, so that a window the command shows, now or
    // when an answer comes later (over the active window it noted), stands over the owner. One
    // made over the menu would go with it when the close below is served, which an answer
    // posted meanwhile can precede.
    ::ShowWindow(self, SW_HIDE);
    // The item stays alive during the call; the owner may do anything meanwhile, closing its
    // own window (and so this menu) included: after it only locals are used.
    if (owner != nullptr && IsWindow(owner))
        SendMessageW(owner, WM_MENUCLICK, reinterpret_cast<WPARAM>(pItem), 0);
    if (IsWindow(self))
        PostMessageW(self, WM_CLOSE, 0, 0);
}

LPCWSTR CMenuWnd::GetWindowClassName() const {
    return L"MenuWnd";
}

std::wstring CMenuWnd::GetSkinFile() {
    return m_sXml;
}

void CMenuWnd::InitWindow() {
    CControlUI* root = m_PaintManager.GetRoot();
    m_pMenuUI = root != nullptr ? static_cast<CMenuUI*>(root->GetInterface(L"Menu")) : nullptr;
    if (m_pMenuUI == nullptr && root != nullptr)
        m_pMenuUI = static_cast<CMenuUI*>(m_PaintManager.FindSubControlByClass(root, L"MenuUI"));
    if (m_pMenuUI != nullptr)
        m_pMenuUI->m_pWindow = this;
}

LRESULT CMenuWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if ((uMsg == WM_KILLFOCUS || (uMsg == WM_ACTIVATE && LOWORD(wParam) == WA_INACTIVE)) &&
        !m_bClosing) {
        // Clicking elsewhere closes the menu without a choice.
        m_bClosing = true;
        Close(0);
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

void CMenuWnd::OnFinalMessage(HWND hWnd) {
    WindowImplBase::OnFinalMessage(hWnd);
    delete this;
}

}  // namespace uikit
