// The combo box's drop-down: opening and closing it from the box, and the popup window with its
// list of rows, picked by click or keys.
#include <algorithm>

#include "internal.h"
#include "uikit/combo.h"
#include "uikit/keyboard.h"
#include "uikit/paint_manager.h"
#include "uikit/screen.h"

namespace uikit {

namespace {

constexpr int kDefaultDropHeight = 150;  // pixels
// Rows of a combo whose list look sets none.
constexpr DWORD kDefaultHotBkColor = 0xFFE8F2FE;
constexpr DWORD kDefaultSelectedBkColor = 0xFFCCE4FC;

constexpr UINT WA_INACTIVE = 0;

}  // namespace

// ---- CComboUI: the drop-down's side

CComboUI::CComboUI() : m_szDropBox{0, kDefaultDropHeight} {}

CComboUI::~CComboUI() {
    CloseDropDown();
}

bool CComboUI::Activate() {
    m_ownerThread.Check();
    if (m_pWindow != nullptr) {
        CloseDropDown();  // a press on the open box closes it
        return false;
    }
    if (!IsVisible() || !IsEnabled() || m_pManager == nullptr ||
        m_pManager->GetPaintWindow() == nullptr || GetCount() == 0)
        return false;
    m_pWindow = CComboWnd::Open(this);
    return m_pWindow != nullptr;
}

CComboWnd* CComboUI::GetDropDown() const {
    return m_pWindow != nullptr && !m_pWindow->IsClosing() ? m_pWindow : nullptr;
}

void CComboUI::CloseDropDown() {
    CComboWnd* window = m_pWindow;
    if (window == nullptr)
        return;
    // Forgotten at once both ways: the box may go before the window's close is handled.
    m_pWindow = nullptr;
    window->m_pOwner = nullptr;
    window->Dismiss();
}

SIZE CComboUI::GetDropBoxSize() const {
    return m_szDropBox;
}

void CComboUI::SetDropBoxSize(SIZE szDropBox) {
    m_szDropBox = szDropBox;
}

void CComboUI::SetAttribute(LPCWSTR pstrName, LPCWSTR pstrValue) {
    m_ownerThread.Check();
    if (pstrName == nullptr)
        return;
    if (pstrValue == nullptr)
        pstrValue = L"";
    const std::wstring name = pstrName;
    if (name == L"normalimage")
        m_sNormalImage = pstrValue;
    else if (name == L"textpadding")
        m_rcTextPadding = ParseRect(pstrValue);
    else if (name == L"itemtextcolor")
        m_ListInfo.dwTextColor = ParseColor(pstrValue);
    else if (name == L"itemfont")
        m_ListInfo.nFont = internal::ParseInt(pstrValue);
    else if (name == L"itemhotbkcolor")
        m_ListInfo.dwHotBkColor = ParseColor(pstrValue);
    else if (name == L"itemselectedbkcolor")
        m_ListInfo.dwSelectedBkColor = ParseColor(pstrValue);
    else if (name == L"itemselectedtextcolor")
        m_ListInfo.dwSelectedTextColor = ParseColor(pstrValue);
    else if (name == L"dropboxsize")
        SetDropBoxSize(ParseSize(pstrValue));
    else
        CContainerUI::SetAttribute(pstrName, pstrValue);
}

// ---- CComboWnd

CComboWnd::CComboWnd(CComboUI* owner) : m_pOwner(owner) {}

CComboWnd::~CComboWnd() = default;

CComboWnd* CComboWnd::Open(CComboUI* owner) {
    if (owner == nullptr || owner->GetManager() == nullptr)
        return nullptr;
    auto* window = new CComboWnd(owner);
    // Topmost tool popup: the display host holds the pointer for it, so that a click anywhere
    // else takes its activation away and closes it, as a menu's does.
    const HWND hwnd = window->Create(owner->GetManager()->GetPaintWindow(), L"",
                                     WS_POPUP | WS_CLIPCHILDREN,
                                     WS_EX_TOOLWINDOW | WS_EX_TOPMOST, 0, 0, 0, 0);
    if (hwnd == nullptr)
        return nullptr;  // OnFinalMessage deleted it
    window->FillRows();
    window->Place();
    window->ShowWindow(true, true);
    return window;
}

CListUI* CComboWnd::GetList() const {
    return m_pList;
}

CComboUI* CComboWnd::GetOwner() const {
    return m_pOwner;
}

bool CComboWnd::IsClosing() const {
    return m_bClosing;
}

LPCWSTR CComboWnd::GetWindowClassName() const {
    return L"ComboWnd";
}

std::wstring CComboWnd::GetSkinFile() {
    return L"<Window><List name=\"combo_drop_list\" header=\"hidden\" vscrollbar=\"true\" "
           L"bkcolor=\"#FFFFFFFF\" bordersize=\"1\" bordercolor=\"#FF9A9A9A\" inset=\"1,1,1,1\"/>"
           L"</Window>";
}

void CComboWnd::InitWindow() {
    CControlUI* root = m_PaintManager.GetRoot();
    m_pList = root != nullptr ? static_cast<CListUI*>(root->GetInterface(L"List")) : nullptr;
}

void CComboWnd::FillRows() {
    if (m_pList == nullptr || m_pOwner == nullptr)
        return;
    TListInfoUI* info = m_pList->GetListInfo();
    *info = *m_pOwner->GetListInfo();
    if (info->dwHotBkColor == 0)
        info->dwHotBkColor = kDefaultHotBkColor;
    if (info->dwSelectedBkColor == 0)
        info->dwSelectedBkColor = kDefaultSelectedBkColor;
    for (int i = 0; i < m_pOwner->GetCount(); ++i) {
        CControlUI* item = m_pOwner->GetItemAt(i);
        auto* row = new CListLabelElementUI();
        row->SetText(item->GetText());
        row->SetFixedHeight(item->GetFixedHeight());
        row->SetTextPadding(RECT{6, 0, 6, 0});
        row->SetEnabled(item->IsEnabled());
        row->SetVisible(item->IsVisible());
        m_pList->Add(row);
    }
    m_pList->SelectItem(m_pOwner->GetCurSel(), false, false);
}

void CComboWnd::Place() {
    if (m_pList == nullptr || m_pOwner == nullptr || m_pOwner->GetManager() == nullptr)
        return;
    const RECT box = m_pOwner->GetPos();
    const SIZE dropBox = m_pOwner->GetDropBoxSize();
    const LONG width = dropBox.cx > 0 ? dropBox.cx : box.right - box.left;
    const RECT inset = m_pList->GetInset();
    LONG rows = 0;
    for (int i = 0; i < m_pList->GetCount(); ++i) {
        CControlUI* row = m_pList->GetItemAt(i);
        if (row->IsVisible())
            rows += row->EstimateSize(SIZE{width, 0}).cy;
    }
    // The drop box's height is the rows' room; the list's border lies around it (rows that
    // fill it exactly need no scroll bar).
    if (dropBox.cy > 0)
        rows = std::min<LONG>(rows, dropBox.cy);
    const LONG height = inset.top + inset.bottom + rows;
    POINT corner{box.left, box.bottom};
    ClientToScreen(m_pOwner->GetManager()->GetPaintWindow(), &corner);
    SetWindowPos(m_hWnd, HWND_TOPMOST, corner.x, corner.y, width, height, SWP_NOACTIVATE);
    m_PaintManager.UpdateLayout();
    m_pList->EnsureVisible(m_pList->GetCurSel());
}

bool CComboWnd::Pick(int index) {
    if (m_bClosing || m_pList == nullptr)
        return false;
    CControlUI* row = m_pList->GetItemAt(index);
    if (row == nullptr || !row->IsEnabled())
        return false;
    CComboUI* owner = m_pOwner;
    // Closed first: the combo's notification may do anything, destroying this window
    // included, so nothing of it is used after the selection.
    if (owner != nullptr)
        owner->CloseDropDown();
    else
        Dismiss();
    if (owner != nullptr)
        owner->SelectItem(index, false, true);
    return true;
}

void CComboWnd::Dismiss() {
    if (m_bClosing)
        return;
    m_bClosing = true;
    if (m_pOwner != nullptr && m_pOwner->m_pWindow == this)
        m_pOwner->m_pWindow = nullptr;
    m_pOwner = nullptr;
    if (m_hWnd != nullptr && IsWindow(m_hWnd))
        PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
}

void CComboWnd::MoveHighlight(int step) {
    if (m_pList == nullptr)
        return;
    for (int i = m_pList->GetCurSel() + step; i >= 0 && i < m_pList->GetCount(); i += step) {
        if (m_pList->SelectItem(i, false, false))
            return;
    }
}

void CComboWnd::Notify(TNotifyUI& msg) {
    if (msg.sType == kNotifyItemClick && msg.pSender != nullptr && m_pList != nullptr) {
        Pick(m_pList->GetItemIndex(msg.pSender));
        return;
    }
    WindowImplBase::Notify(msg);
}

LRESULT CComboWnd::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    if (uMsg == WM_KEYDOWN) {
        bHandled = true;
        switch (static_cast<int>(wParam)) {
            case VK_UP: MoveHighlight(-1); return 0;
            case VK_DOWN: MoveHighlight(1); return 0;
            case VK_RETURN:
                if (m_pList != nullptr)
                    Pick(m_pList->GetCurSel());
                return 0;
            case VK_ESCAPE: Dismiss(); return 0;
            default: break;
        }
        bHandled = false;
    }
    return WindowImplBase::MessageHandler(uMsg, wParam, lParam, bHandled);
}

LRESULT CComboWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    // Losing the activation (a click elsewhere) closes the drop-down without a choice.
    if (uMsg == WM_KILLFOCUS || (uMsg == WM_ACTIVATE && LOWORD(wParam) == WA_INACTIVE))
        Dismiss();
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

void CComboWnd::OnFinalMessage(HWND hWnd) {
    if (m_pOwner != nullptr && m_pOwner->m_pWindow == this)
        m_pOwner->m_pWindow = nullptr;
    WindowImplBase::OnFinalMessage(hWnd);
    delete this;
}

}  // namespace uikit
