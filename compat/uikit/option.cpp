// Options and check boxes: a selected state, kept exclusive within an option group of the
// window, with its own images and colours.
#include <algorithm>

#include "internal.h"
#include "uikit/controls.h"
#include "uikit/paint_manager.h"

namespace uikit {

// ---- COptionUI

COptionUI::COptionUI() = default;

COptionUI::~COptionUI() {
    if (!m_sGroupName.empty() && m_pManager != nullptr)
        m_pManager->RemoveOptionGroup(m_sGroupName, this);
}

LPCWSTR COptionUI::GetClass() const {
    return L"OptionUI";
}

void* COptionUI::GetInterface(LPCWSTR pstrName) {
    if (internal::IsInterfaceName(pstrName, L"Option"))
        return this;
    return CButtonUI::GetInterface(pstrName);
}

void COptionUI::SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit) {
    CControlUI::SetManager(pManager, pParent, bInit);
    if (bInit && pManager != nullptr && !m_sGroupName.empty())
        pManager->AddOptionGroup(m_sGroupName, this);
}

bool COptionUI::Activate() {
    if (!CButtonUI::Activate())
        return false;
    if (!m_sGroupName.empty())
        Selected(true);
    else
        Selected(!m_bSelected);
    return true;
}

void COptionUI::SetEnabled(bool bEnable) {
    CControlUI::SetEnabled(bEnable);
    if (!IsEnabled())
        m_uButtonState = m_bSelected ? UISTATE_SELECTED : 0;
}

std::wstring COptionUI::GetGroup() const {
    m_ownerThread.Check();
    return m_sGroupName;
}

void COptionUI::SetGroup(const std::wstring& group) {
    m_ownerThread.Check();
    if (group == m_sGroupName)
        return;
    if (!m_sGroupName.empty() && m_pManager != nullptr)
        m_pManager->RemoveOptionGroup(m_sGroupName, this);
    m_sGroupName = group;
    if (!m_sGroupName.empty() && m_pManager != nullptr)
        m_pManager->AddOptionGroup(m_sGroupName, this);
}

bool COptionUI::IsSelected() const {
    m_ownerThread.Check();
    return m_bSelected;
}

void COptionUI::Selected(bool bSelected, bool bTriggerEvent) {
    m_ownerThread.Check();
    if (m_bSelected == bSelected)
        return;
    m_bSelected = bSelected;
    if (m_bSelected)
        m_uButtonState |= UISTATE_SELECTED;
    else
        m_uButtonState &= ~UISTATE_SELECTED;
    if (m_pManager != nullptr) {
        if (m_bSelected && !m_sGroupName.empty()) {
            const std::vector<CControlUI*>* group = m_pManager->GetOptionGroup(m_sGroupName);
            if (group != nullptr) {
                // A notifier may change the group while the others are cleared: walk a copy and
                // skip members that left it meanwhile.
                const std::vector<CControlUI*> members = *group;
                for (CControlUI* member : members) {
                    const std::vector<CControlUI*>* now = m_pManager->GetOptionGroup(m_sGroupName);
                    if (member == this || now == nullptr ||
                        std::find(now->begin(), now->end(), member) == now->end())
                        continue;
                    static_cast<COptionUI*>(member)->Selected(false, bTriggerEvent);
                }
            }
        }
        if (bTriggerEvent)
            m_pManager->SendNotify(this, kNotifySelectChanged, bSelected ? 1 : 0);
    }
    Invalidate();
}

std::wstring COptionUI::GetSelectedImage() const {
    m_ownerThread.Check();
    return m_sSelectedImage;
}

void COptionUI::SetSelectedImage(const std::wstring& image) {
    m_ownerThread.Check();
    m_sSelectedImage = image;
    Invalidate();
}

std::wstring COptionUI::GetSelectedHotImage() const {
    m_ownerThread.Check();
    return m_sSelectedHotImage;
}

void COptionUI::SetSelectedHotImage(const std::wstring& image) {
    m_ownerThread.Check();
    m_sSelectedHotImage = image;
    Invalidate();
}

void COptionUI::SetSelectedTextColor(DWORD color) {
    m_ownerThread.Check();
    m_dwSelectedTextColor = color;
}

DWORD COptionUI::GetSelectedTextColor() const {
    return m_dwSelectedTextColor;
}

void COptionUI::SetSelectedBkColor(DWORD color) {
    m_ownerThread.Check();
    m_dwSelectedBkColor = color;
}

DWORD COptionUI::GetSelectedBkColor() const {
    return m_dwSelectedBkColor;
}

SIZE COptionUI::EstimateSize(SIZE szAvailable) {
    return CButtonUI::EstimateSize(szAvailable);
}

void COptionUI::SetAttribute(LPCWSTR pstrName, LPCWSTR pstrValue) {
    m_ownerThread.Check();
    if (pstrName == nullptr)
        return;
    if (pstrValue == nullptr)
        pstrValue = L"";
    const std::wstring name = pstrName;
    if (name == L"group")
        SetGroup(pstrValue);
    else if (name == L"selected")
        // The skin's initial state: set quietly (the window is not listening yet).
        Selected(ParseBool(pstrValue), false);
    else if (name == L"selectedimage")
        SetSelectedImage(pstrValue);
    else if (name == L"selectedhotimage")
        SetSelectedHotImage(pstrValue);
    else if (name == L"selectedtextcolor")
        SetSelectedTextColor(ParseColor(pstrValue));
    else if (name == L"selectedbkcolor")
        SetSelectedBkColor(ParseColor(pstrValue));
    else
        CButtonUI::SetAttribute(pstrName, pstrValue);
}

void COptionUI::PaintStatusImage(HDC hDC) {
    if (!m_bSelected) {
        CButtonUI::PaintStatusImage(hDC);
        return;
    }
    if (m_dwSelectedBkColor != 0)
        CRenderEngine::DrawColor(hDC, m_rcItem, m_dwSelectedBkColor);
    if ((m_uButtonState & UISTATE_HOT) && !m_sSelectedHotImage.empty() &&
        DrawImage(hDC, m_sSelectedHotImage))
        return;
    if (!m_sSelectedImage.empty() && DrawImage(hDC, m_sSelectedImage))
        return;
    CButtonUI::PaintStatusImage(hDC);
}

void COptionUI::PaintText(HDC hDC) {
    if (!m_bSelected || m_dwSelectedTextColor == 0) {
        CButtonUI::PaintText(hDC);
        return;
    }
    DWORD saved = m_dwTextColor;
    m_dwTextColor = m_dwSelectedTextColor;
    CLabelUI::PaintText(hDC);
    m_dwTextColor = saved;
}

// ---- CCheckBoxUI

LPCWSTR CCheckBoxUI::GetClass() const {
    return L"CheckBoxUI";
}

void* CCheckBoxUI::GetInterface(LPCWSTR pstrName) {
    if (internal::IsInterfaceName(pstrName, L"CheckBox"))
        return this;
    return COptionUI::GetInterface(pstrName);
}

void CCheckBoxUI::SetCheck(bool bCheck, bool bTriggerEvent) {
    Selected(bCheck, bTriggerEvent);
}

bool CCheckBoxUI::GetCheck() const {
    return IsSelected();
}

}  // namespace uikit
