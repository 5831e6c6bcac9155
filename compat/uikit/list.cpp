// Lists, list rows, list headers and combo boxes.
#include "uikit/list.h"

#include <algorithm>

#include "internal.h"
#include "uikit/keyboard.h"
#include "uikit/paint_manager.h"

namespace uikit {

namespace {

IListItemUI* AsListItem(CControlUI* control) {
    return control != nullptr ? static_cast<IListItemUI*>(control->GetInterface(L"ListItem"))
                              : nullptr;
}

IListOwnerUI* AsListOwner(CControlUI* control) {
    return control != nullptr ? static_cast<IListOwnerUI*>(control->GetInterface(L"IListOwner"))
                              : nullptr;
}

// Renumbers the list items among owner's children from iIndex on.
void ReindexItems(CContainerUI* owner, int iIndex) {
    for (int i = std::max(iIndex, 0); i < owner->GetCount(); ++i) {
        if (IListItemUI* item = AsListItem(owner->GetItemAt(i)))
            item->SetIndex(i);
    }
}

// After a child was inserted at iIndex: makes it owner's item and keeps the selection on the
// same row.
void AdoptItem(CContainerUI* owner, CControlUI* pControl, int iIndex, int& curSel) {
    if (IListItemUI* item = AsListItem(pControl)) {
        item->SetOwner(owner);
        item->SetIndex(iIndex);
    }
    if (curSel >= iIndex)
        ++curSel;
    ReindexItems(owner, iIndex + 1);
}

// After the child at index was removed: drops the selection if it was that row, else keeps it
// on the same row.
void ForgetItem(CContainerUI* owner, int index, int& curSel) {
    if (index == curSel)
        curSel = -1;
    else if (index < curSel)
        --curSel;
    ReindexItems(owner, index);
}

// Moves owner's selection from curSel to iIndex (-1: none), unselecting the old row before the
// new one is selected; returns the old row for the notification.
int MoveSelection(CContainerUI* owner, int& curSel, int iIndex) {
    const int old = curSel;
    if (IListItemUI* previous = AsListItem(owner->GetItemAt(old)))
        previous->Select(false, false);
    curSel = iIndex;
    if (IListItemUI* item = AsListItem(owner->GetItemAt(iIndex)))
        item->Select(true, false);
    return old;
}

// On an enabled list or combo box, the up and down arrows move the selection one row; true when
// the key was taken for that.
template <class Owner>
bool StepSelection(Owner* owner, const TEventUI& event, bool bTakeFocus) {
    if (event.Type != UIEVENT_KEYDOWN || !owner->IsEnabled())
        return false;
    int next = owner->GetCurSel();
    if (event.chKey == VK_UP && next > 0)
        --next;
    else if (event.chKey == VK_DOWN && next + 1 < owner->GetCount())
        ++next;
    else
        return false;
    owner->SelectItem(next, bTakeFocus);
    return true;
}

// The item background of a row in the list's look for its state.
void PaintRowBackground(CControlUI* row, HDC hDC, CPaintManagerUI* manager, IListOwnerUI* owner,
                        bool selected, UINT state) {
    if (owner == nullptr)
        return;
    TListInfoUI* info = owner->GetListInfo();
    const RECT& rc = row->GetPos();
    DWORD color = info->dwBkColor;
    const std::wstring* image = &info->sBkImage;
    if (selected) {
        if (info->dwSelectedBkColor != 0)
            color = info->dwSelectedBkColor;
        if (!info->sSelectedImage.empty())
            image = &info->sSelectedImage;
    } else if (state & UISTATE_HOT) {
        if (info->dwHotBkColor != 0)
            color = info->dwHotBkColor;
        if (!info->sHotImage.empty())
            image = &info->sHotImage;
    }
    if (color != 0)
        CRenderEngine::DrawColor(hDC, rc, color);
    if (!image->empty())
        CRenderEngine::DrawImageString(hDC, manager, rc, rc, *image);
}

}  // namespace

// ---- CListHeaderUI

CListHeaderUI::CListHeaderUI() = default;

LPCWSTR CListHeaderUI::GetClass() const {
    return L"ListHeaderUI";
}

void* CListHeaderUI::GetInterface(LPCWSTR pstrName) {
    if (internal::IsInterfaceName(pstrName, L"ListHeader"))
        return this;
    return CHorizontalLayoutUI::GetInterface(pstrName);
}

SIZE CListHeaderUI::EstimateSize(SIZE szAvailable) {
    SIZE size{0, m_cxyFixed.cy};
    if (size.cy == 0) {
        for (CControlUI* item : m_items)
            size.cy = std::max(size.cy, item->EstimateSize(szAvailable).cy);
        if (size.cy == 0 && !m_items.empty() && m_pManager != nullptr)
            size.cy = m_pManager->GetDefaultFontInfo().iSize + 10;
    }
    return size;
}

// ---- CListUI

CListUI::CListUI() : m_pHeader(new CListHeaderUI()) {
    m_pHeader->SetManager(nullptr, this, false);
}

CListUI::~CListUI() {
    delete m_pHeader;
}

LPCWSTR CListUI::GetClass() const {
    return L"ListUI";
}

void* CListUI::GetInterface(LPCWSTR pstrName) {
    if (internal::IsInterfaceName(pstrName, L"List"))
        return this;
    if (internal::IsInterfaceName(pstrName, L"IListOwner"))
        return static_cast<IListOwnerUI*>(this);
    return CVerticalLayoutUI::GetInterface(pstrName);
}

UINT CListUI::GetControlFlags() const {
    return UIFLAG_TABSTOP;
}

CListHeaderUI* CListUI::GetHeader() const {
    return m_pHeader;
}

bool CListUI::Add(CControlUI* pControl) {
    return AddAt(pControl, GetCount());
}

bool CListUI::AddAt(CControlUI* pControl, int iIndex) {
    m_ownerThread.Check();
    if (pControl == nullptr)
        return false;
    if (auto* header = static_cast<CListHeaderUI*>(pControl->GetInterface(L"ListHeader"))) {
        if (header == m_pHeader)
            return false;
        if (m_pManager != nullptr)
            m_pManager->ReapObjects(m_pHeader);
        delete m_pHeader;
        m_pHeader = header;
        if (m_pManager != nullptr)
            m_pManager->InitControls(m_pHeader, this);
        else
            m_pHeader->SetManager(nullptr, this, false);
        NeedUpdate();
        return true;
    }
    if (pControl->GetInterface(L"ListHeaderItem") != nullptr)
        return m_pHeader->Add(pControl);
    if (!CVerticalLayoutUI::AddAt(pControl, iIndex))
        return false;
    AdoptItem(this, pControl, iIndex, m_iCurSel);
    return true;
}

bool CListUI::Remove(CControlUI* pControl, bool bDoNotDestroy) {
    m_ownerThread.Check();
    const int index = GetItemIndex(pControl);
    if (index < 0)
        return false;
    if (!CVerticalLayoutUI::Remove(pControl, bDoNotDestroy))
        return false;
    ForgetItem(this, index, m_iCurSel);
    return true;
}

bool CListUI::RemoveAt(int iIndex, bool bDoNotDestroy) {
    CControlUI* control = GetItemAt(iIndex);
    return control != nullptr && Remove(control, bDoNotDestroy);
}

void CListUI::RemoveAll() {
    m_ownerThread.Check();
    m_iCurSel = -1;
    CVerticalLayoutUI::RemoveAll();
}

bool CListUI::SetItemIndex(CControlUI* pControl, int iIndex) {
    CControlUI* selected = GetItemAt(m_iCurSel);
    if (!CVerticalLayoutUI::SetItemIndex(pControl, iIndex))
        return false;
    ReindexItems(this, 0);
    m_iCurSel = selected != nullptr ? GetItemIndex(selected) : -1;
    return true;
}

TListInfoUI* CListUI::GetListInfo() {
    return &m_ListInfo;
}

int CListUI::GetCurSel() const {
    m_ownerThread.Check();
    return m_iCurSel;
}

bool CListUI::SelectItem(int iIndex, bool bTakeFocus, bool bTriggerEvent) {
    m_ownerThread.Check();
    if (iIndex == m_iCurSel)
        return true;
    if (iIndex >= GetCount())
        return false;
    if (iIndex >= 0) {
        CControlUI* control = GetItemAt(iIndex);
        IListItemUI* item = AsListItem(control);
        if (item == nullptr || !control->IsVisible() || !control->IsEnabled())
            return false;
    }
    const int old = MoveSelection(this, m_iCurSel, iIndex);
    if (iIndex >= 0)
        EnsureVisible(iIndex);
    if (iIndex >= 0 && bTakeFocus)
        GetItemAt(iIndex)->SetFocus();
    if (bTriggerEvent && m_pManager != nullptr)
        m_pManager->SendNotify(this, kNotifyItemSelect, static_cast<WPARAM>(m_iCurSel), old);
    return true;
}

void CListUI::DoEvent(TEventUI& event) {
    if (StepSelection(this, event, true))
        return;
    CVerticalLayoutUI::DoEvent(event);
}

void CListUI::SetItemBkImage(const std::wstring& image) {
    m_ListInfo.sBkImage = image;
    Invalidate();
}

void CListUI::SetItemHotImage(const std::wstring& image) {
    m_ListInfo.sHotImage = image;
    Invalidate();
}

void CListUI::SetItemSelectedImage(const std::wstring& image) {
    m_ListInfo.sSelectedImage = image;
    Invalidate();
}

void CListUI::SetItemTextColor(DWORD color) {
    m_ListInfo.dwTextColor = color;
    Invalidate();
}

void CListUI::SetItemBkColor(DWORD color) {
    m_ListInfo.dwBkColor = color;
    Invalidate();
}

void CListUI::SetItemHotBkColor(DWORD color) {
    m_ListInfo.dwHotBkColor = color;
    Invalidate();
}

void CListUI::SetItemSelectedBkColor(DWORD color) {
    m_ListInfo.dwSelectedBkColor = color;
    Invalidate();
}

void CListUI::SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit) {
    m_pHeader->SetManager(pManager, this, bInit);
    CVerticalLayoutUI::SetManager(pManager, pParent, bInit);
}

void CListUI::SetPos(RECT rc, bool bNeedInvalidate) {
    // The header (when shown with columns) takes the top band; rows fill the rest.
    RECT body = rc;
    if (m_pHeader->IsVisible() && m_pHeader->GetCount() > 0) {
        const LONG height = m_pHeader->EstimateSize(SIZE{rc.right - rc.left, 0}).cy;
        m_pHeader->SetPos(RECT{rc.left + m_rcInset.left, rc.top + m_rcInset.top,
                               rc.right - m_rcInset.right, rc.top + m_rcInset.top + height},
                          false);
        body.top += height;
    }
    CVerticalLayoutUI::SetPos(body, bNeedInvalidate);
    m_rcItem = rc;
}

CControlUI* CListUI::FindControl(FINDCONTROLPROC Proc, LPVOID pData, UINT uFlags) {
    m_ownerThread.Check();
    if ((uFlags & UIFIND_HITTEST) != 0 && m_pHeader->IsVisible() &&
        PtInRectUI(m_pHeader->GetPos(), *static_cast<POINT*>(pData))) {
        if (CControlUI* found = m_pHeader->FindControl(Proc, pData, uFlags))
            return found;
    }
    if ((uFlags & UIFIND_HITTEST) == 0) {
        if (CControlUI* found = m_pHeader->FindControl(Proc, pData, uFlags))
            return found;
    }
    return CVerticalLayoutUI::FindControl(Proc, pData, uFlags);
}

void CListUI::SetAttribute(LPCWSTR pstrName, LPCWSTR pstrValue) {
    m_ownerThread.Check();
    if (pstrName == nullptr)
        return;
    if (pstrValue == nullptr)
        pstrValue = L"";
    const std::wstring name = pstrName;
    if (name == L"header")
        m_pHeader->SetVisible(std::wstring(pstrValue) != L"hidden");
    else if (name == L"itembkimage")
        SetItemBkImage(pstrValue);
    else if (name == L"itemhotimage")
        SetItemHotImage(pstrValue);
    else if (name == L"itemselectedimage")
        SetItemSelectedImage(pstrValue);
    else if (name == L"itemdisabledimage")
        m_ListInfo.sDisabledImage = pstrValue;
    else if (name == L"itembkcolor")
        SetItemBkColor(ParseColor(pstrValue));
    else if (name == L"itemhotbkcolor")
        SetItemHotBkColor(ParseColor(pstrValue));
    else if (name == L"itemselectedbkcolor")
        SetItemSelectedBkColor(ParseColor(pstrValue));
    else if (name == L"itemtextcolor")
        SetItemTextColor(ParseColor(pstrValue));
    else if (name == L"itemhottextcolor")
        m_ListInfo.dwHotTextColor = ParseColor(pstrValue);
    else if (name == L"itemselectedtextcolor")
        m_ListInfo.dwSelectedTextColor = ParseColor(pstrValue);
    else if (name == L"itemdisabledtextcolor")
        m_ListInfo.dwDisabledTextColor = ParseColor(pstrValue);
    else if (name == L"itemlinecolor")
        m_ListInfo.dwLineColor = ParseColor(pstrValue);
    else if (name == L"itemfont")
        m_ListInfo.nFont = internal::ParseInt(pstrValue);
    else if (name == L"itemtextpadding")
        m_ListInfo.rcTextPadding = ParseRect(pstrValue);
    else if (name == L"itemalign") {
        const std::wstring value = pstrValue;
        m_ListInfo.uTextStyle &= ~(DT_LEFT | DT_CENTER | DT_RIGHT);
        m_ListInfo.uTextStyle |= value == L"center"  ? DT_CENTER
                                 : value == L"right" ? DT_RIGHT
                                                     : DT_LEFT;
    } else
        CVerticalLayoutUI::SetAttribute(pstrName, pstrValue);
}

void CListUI::DoPaint(HDC hDC, const RECT& rcPaint) {
    CVerticalLayoutUI::DoPaint(hDC, rcPaint);
    if (m_pHeader->IsVisible() && m_pHeader->GetCount() > 0)
        m_pHeader->DoPaint(hDC, rcPaint);
}

// ---- CListElementUI

template <class Base>
UINT CListElementUI<Base>::GetControlFlags() const {
    return UIFLAG_WANTRETURN;
}

template <class Base>
int CListElementUI<Base>::GetIndex() const {
    return m_iIndex;
}

template <class Base>
void CListElementUI<Base>::SetIndex(int iIndex) {
    m_iIndex = iIndex;
}

template <class Base>
IListOwnerUI* CListElementUI<Base>::GetOwner() {
    return AsListOwner(m_pOwner);
}

template <class Base>
void CListElementUI<Base>::SetOwner(CControlUI* pOwner) {
    m_pOwner = pOwner;
}

template <class Base>
bool CListElementUI<Base>::IsSelected() const {
    this->OnOwnerThread();
    return m_bSelected;
}

template <class Base>
bool CListElementUI<Base>::Select(bool bSelect, bool bTriggerEvent) {
    this->OnOwnerThread();
    if (!this->IsEnabled())
        return false;
    if (bSelect == m_bSelected)
        return true;
    m_bSelected = bSelect;
    if (bSelect && bTriggerEvent && GetOwner() != nullptr)
        GetOwner()->SelectItem(m_iIndex);
    this->Invalidate();
    return true;
}

template <class Base>
bool CListElementUI<Base>::Activate() {
    if (!this->CControlUI::Activate())
        return false;
    if (this->m_pManager != nullptr)
        this->m_pManager->SendNotify(this, kNotifyItemActivate);
    return true;
}

template class CListElementUI<CHorizontalLayoutUI>;
template class CListElementUI<CLabelUI>;

// ---- CListContainerElementUI

LPCWSTR CListContainerElementUI::GetClass() const {
    return L"ListContainerElementUI";
}

void* CListContainerElementUI::GetInterface(LPCWSTR pstrName) {
    if (internal::IsInterfaceName(pstrName, L"ListItem"))
        return static_cast<IListItemUI*>(this);
    if (internal::IsInterfaceName(pstrName, L"ListContainerElement"))
        return this;
    return CHorizontalLayoutUI::GetInterface(pstrName);
}

void CListContainerElementUI::SetVisible(bool bVisible) {
    CContainerUI::SetVisible(bVisible);
    if (!IsVisible() && m_bSelected) {
        m_bSelected = false;
        if (GetOwner() != nullptr)
            GetOwner()->SelectItem(-1);
    }
}

void CListContainerElementUI::SetEnabled(bool bEnable) {
    CControlUI::SetEnabled(bEnable);
    if (!IsEnabled())
        m_uButtonState = 0;
}

void CListContainerElementUI::DoEvent(TEventUI& event) {
    switch (event.Type) {
        case UIEVENT_DBLCLICK:
            if (IsEnabled())
                Activate();
            return;
        case UIEVENT_KEYDOWN:
            if (IsEnabled() && event.chKey == VK_RETURN) {
                Activate();
                return;
            }
            break;
        case UIEVENT_BUTTONDOWN:
        case UIEVENT_RBUTTONDOWN:
            if (IsEnabled()) {
                if (m_pManager != nullptr)
                    m_pManager->SendNotify(this, kNotifyItemClick);
                Select();
                Invalidate();
            }
            return;
        case UIEVENT_BUTTONUP:
        case UIEVENT_MOUSEMOVE:
            return;
        case UIEVENT_MOUSEENTER:
            if (IsEnabled() && (m_uButtonState & UISTATE_HOT) == 0) {
                m_uButtonState |= UISTATE_HOT;
                Invalidate();
                if (m_pManager != nullptr)
                    m_pManager->SendNotify(this, kNotifyMouseEnter);
            }
            return;
        case UIEVENT_MOUSELEAVE:
            // Moving onto one of the row's cells is no leaving.
            if ((m_uButtonState & UISTATE_HOT) != 0 && !PtInRectUI(m_rcItem, event.ptMouse)) {
                m_uButtonState &= ~UISTATE_HOT;
                Invalidate();
                if (m_pManager != nullptr)
                    m_pManager->SendNotify(this, kNotifyMouseLeave);
            }
            return;
        case UIEVENT_SETFOCUS:
        case UIEVENT_KILLFOCUS:
        case UIEVENT_TIMER:
        case UIEVENT_SETCURSOR:
            CControlUI::DoEvent(event);
            return;
        default:
            break;
    }
    if (m_pOwner != nullptr && GetOwner() != nullptr)
        GetOwner()->DoEvent(event);
    else
        CHorizontalLayoutUI::DoEvent(event);
}

void CListContainerElementUI::SetPos(RECT rc, bool bNeedInvalidate) {
    CHorizontalLayoutUI::SetPos(rc, bNeedInvalidate);
    auto* list =
        m_pOwner != nullptr ? static_cast<CListUI*>(m_pOwner->GetInterface(L"List")) : nullptr;
    if (list == nullptr)
        return;
    CListHeaderUI* header = list->GetHeader();
    if (header == nullptr || !header->IsVisible() || header->GetCount() == 0)
        return;
    // Cells take their column's place.
    int column = 0;
    for (CControlUI* item : m_items) {
        if (!item->IsVisible() || item->IsFloat())
            continue;
        CControlUI* headerItem = header->GetItemAt(column++);
        if (headerItem == nullptr)
            break;
        const RECT& cell = headerItem->GetPos();
        const RECT& own = item->GetPos();
        item->SetPos(RECT{cell.left, own.top, cell.right, own.bottom}, false);
    }
}

void CListContainerElementUI::DrawItemBk(HDC hDC, const RECT& /*rcItem*/) {
    PaintRowBackground(this, hDC, m_pManager, GetOwner(), m_bSelected, m_uButtonState);
}

void CListContainerElementUI::DoPaint(HDC hDC, const RECT& rcPaint) {
    RECT overlap;
    if (!IntersectRectUI(&overlap, rcPaint, m_rcItem))
        return;
    DrawItemBk(hDC, m_rcItem);
    CHorizontalLayoutUI::DoPaint(hDC, rcPaint);
}

// ---- CListLabelElementUI

LPCWSTR CListLabelElementUI::GetClass() const {
    return L"ListLabelElementUI";
}

void* CListLabelElementUI::GetInterface(LPCWSTR pstrName) {
    if (internal::IsInterfaceName(pstrName, L"ListItem"))
        return static_cast<IListItemUI*>(this);
    if (internal::IsInterfaceName(pstrName, L"ListLabelElement"))
        return this;
    return CLabelUI::GetInterface(pstrName);
}

void CListLabelElementUI::DoEvent(TEventUI& event) {
    switch (event.Type) {
        case UIEVENT_DBLCLICK:
            if (IsEnabled())
                Activate();
            return;
        case UIEVENT_BUTTONDOWN:
        case UIEVENT_RBUTTONDOWN:
            if (IsEnabled()) {
                if (m_pManager != nullptr)
                    m_pManager->SendNotify(this, kNotifyItemClick);
                Select();
                Invalidate();
            }
            return;
        case UIEVENT_BUTTONUP:
        case UIEVENT_MOUSEMOVE:
            return;
        case UIEVENT_MOUSEENTER:
        case UIEVENT_MOUSELEAVE:
            internal::TrackHot(this, m_uButtonState, event.Type == UIEVENT_MOUSEENTER);
            return;
        case UIEVENT_SETFOCUS:
        case UIEVENT_KILLFOCUS:
        case UIEVENT_TIMER:
        case UIEVENT_SETCURSOR:
            CControlUI::DoEvent(event);
            return;
        default:
            break;
    }
    if (GetOwner() != nullptr)
        GetOwner()->DoEvent(event);
    else
        CLabelUI::DoEvent(event);
}

SIZE CListLabelElementUI::EstimateSize(SIZE szAvailable) {
    SIZE size = CLabelUI::EstimateSize(szAvailable);
    if (m_cxyFixed.cy == 0 && m_pManager != nullptr)
        size.cy = m_pManager->GetFontInfo(m_iFont).iSize + 8;
    return size;
}

void CListLabelElementUI::DoPaint(HDC hDC, const RECT& rcPaint) {
    if (!IntersectRectUI(&m_rcPaint, rcPaint, m_rcItem))
        return;
    PaintRowBackground(this, hDC, m_pManager, GetOwner(), m_bSelected, m_uButtonState);
    IListOwnerUI* owner = GetOwner();
    DWORD saved = m_dwTextColor;
    if (owner != nullptr && m_dwTextColor == 0) {
        TListInfoUI* info = owner->GetListInfo();
        m_dwTextColor = m_bSelected                      ? info->dwSelectedTextColor
                        : (m_uButtonState & UISTATE_HOT) ? info->dwHotTextColor
                                                         : info->dwTextColor;
    }
    PaintText(hDC);
    m_dwTextColor = saved;
    PaintBorder(hDC);
}

// ---- CComboUI

LPCWSTR CComboUI::GetClass() const {
    return L"ComboUI";
}

void* CComboUI::GetInterface(LPCWSTR pstrName) {
    if (internal::IsInterfaceName(pstrName, L"Combo"))
        return this;
    if (internal::IsInterfaceName(pstrName, L"IListOwner"))
        return static_cast<IListOwnerUI*>(this);
    return CContainerUI::GetInterface(pstrName);
}

UINT CComboUI::GetControlFlags() const {
    return UIFLAG_TABSTOP;
}

bool CComboUI::Add(CControlUI* pControl) {
    return AddAt(pControl, GetCount());
}

bool CComboUI::AddAt(CControlUI* pControl, int iIndex) {
    m_ownerThread.Check();
    if (!CContainerUI::AddAt(pControl, iIndex))
        return false;
    AdoptItem(this, pControl, iIndex, m_iCurSel);
    return true;
}

bool CComboUI::Remove(CControlUI* pControl, bool bDoNotDestroy) {
    m_ownerThread.Check();
    const int index = GetItemIndex(pControl);
    if (index < 0 || !CContainerUI::Remove(pControl, bDoNotDestroy))
        return false;
    ForgetItem(this, index, m_iCurSel);
    return true;
}

bool CComboUI::RemoveAt(int iIndex, bool bDoNotDestroy) {
    CControlUI* control = GetItemAt(iIndex);
    return control != nullptr && Remove(control, bDoNotDestroy);
}

void CComboUI::RemoveAll() {
    m_ownerThread.Check();
    m_iCurSel = -1;
    CContainerUI::RemoveAll();
}

std::wstring CComboUI::GetText() const {
    m_ownerThread.Check();
    CControlUI* selected = GetItemAt(m_iCurSel);
    return selected != nullptr ? selected->GetText() : m_sText;
}

TListInfoUI* CComboUI::GetListInfo() {
    return &m_ListInfo;
}

int CComboUI::GetCurSel() const {
    m_ownerThread.Check();
    return m_iCurSel;
}

bool CComboUI::SelectItem(int iIndex, bool bTakeFocus, bool bTriggerEvent) {
    m_ownerThread.Check();
    if (iIndex == m_iCurSel)
        return true;
    if (iIndex >= GetCount())
        return false;
    if (iIndex >= 0) {
        CControlUI* control = GetItemAt(iIndex);
        if (AsListItem(control) == nullptr || !control->IsEnabled())
            return false;
    }
    const int old = MoveSelection(this, m_iCurSel, iIndex);
    if (bTakeFocus)
        SetFocus();
    Invalidate();
    if (bTriggerEvent && m_pManager != nullptr)
        m_pManager->SendNotify(this, kNotifyItemSelect, static_cast<WPARAM>(m_iCurSel), old);
    return true;
}

void CComboUI::DoEvent(TEventUI& event) {
    // F4 and Alt+Down open the drop-down; the arrows alone step the closed box's selection.
    const bool alt = (GetKeyState(VK_MENU) & 0x8000) != 0;
    if (event.Type == UIEVENT_KEYDOWN && IsEnabled() &&
        (event.chKey == VK_F1 + 3 || (alt && event.chKey == VK_DOWN))) {
        Activate();
        return;
    }
    if (StepSelection(this, event, false))
        return;
    if (event.Type == UIEVENT_BUTTONDOWN || event.Type == UIEVENT_DBLCLICK) {
        if (IsEnabled())
            Activate();
        return;
    }
    if (event.Type == UIEVENT_BUTTONUP || event.Type == UIEVENT_MOUSEMOVE)
        return;
    CControlUI::DoEvent(event);
}

void CComboUI::SetPos(RECT rc, bool bNeedInvalidate) {
    // The items live in the (absent) drop-down: only the box itself is placed.
    CControlUI::SetPos(rc, bNeedInvalidate);
}

CControlUI* CComboUI::FindControl(FINDCONTROLPROC Proc, LPVOID pData, UINT uFlags) {
    if ((uFlags & UIFIND_HITTEST) != 0)
        return CControlUI::FindControl(Proc, pData, uFlags);
    return CContainerUI::FindControl(Proc, pData, uFlags);
}

void CComboUI::DoPaint(HDC hDC, const RECT& rcPaint) {
    if (!IntersectRectUI(&m_rcPaint, rcPaint, m_rcItem))
        return;
    PaintBkColor(hDC);
    PaintBkImage(hDC);
    if (!m_sNormalImage.empty())
        DrawImage(hDC, m_sNormalImage);
    CControlUI* selected = GetItemAt(m_iCurSel);
    if (selected != nullptr) {
        RECT rc{m_rcItem.left + m_rcTextPadding.left, m_rcItem.top + m_rcTextPadding.top,
                m_rcItem.right - m_rcTextPadding.right, m_rcItem.bottom - m_rcTextPadding.bottom};
        CRenderEngine::DrawText(hDC, m_pManager, rc, selected->GetText(), m_ListInfo.dwTextColor,
                                m_ListInfo.nFont, m_ListInfo.uTextStyle);
    }
    PaintBorder(hDC);
}

}  // namespace uikit
