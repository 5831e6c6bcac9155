// Labels, texts, buttons, options, check boxes and progress bars.
#include <algorithm>

#include "internal.h"
#include "uikit/controls.h"
#include "uikit/keyboard.h"
#include "uikit/paint_manager.h"

namespace uikit {

namespace {

bool Is(LPCWSTR name, const wchar_t* expected) {
    return name != nullptr && std::wstring(name) == expected;
}

// "left", "center", "right", "top", "vcenter", "bottom" into DT_ bits of `style`.
void ApplyAlign(const std::wstring& value, UINT* style) {
    if (value.find(L"left") != std::wstring::npos) {
        *style &= ~(DT_CENTER | DT_RIGHT);
        *style |= DT_LEFT;
    }
    if (value.find(L"center") != std::wstring::npos &&
        value.find(L"vcenter") == std::wstring::npos) {
        *style &= ~(DT_LEFT | DT_RIGHT);
        *style |= DT_CENTER;
    }
    if (value.find(L"right") != std::wstring::npos) {
        *style &= ~(DT_LEFT | DT_CENTER);
        *style |= DT_RIGHT;
    }
}

void ApplyVAlign(const std::wstring& value, UINT* style) {
    if (value.find(L"top") != std::wstring::npos) {
        *style &= ~(DT_BOTTOM | DT_VCENTER);
        *style |= DT_TOP;
    }
    if (value.find(L"vcenter") != std::wstring::npos || value == L"center") {
        *style &= ~(DT_TOP | DT_BOTTOM);
        *style |= DT_VCENTER;
    }
    if (value.find(L"bottom") != std::wstring::npos) {
        *style &= ~(DT_TOP | DT_VCENTER);
        *style |= DT_BOTTOM;
    }
}

}  // namespace

// ---- CLabelUI

CLabelUI::CLabelUI() : m_uTextStyle(DT_VCENTER | DT_SINGLELINE) {}

LPCWSTR CLabelUI::GetClass() const {
    return L"LabelUI";
}

void* CLabelUI::GetInterface(LPCWSTR pstrName) {
    if (Is(pstrName, L"Label"))
        return this;
    return CControlUI::GetInterface(pstrName);
}

void CLabelUI::SetTextStyle(UINT uStyle) {
    UIKIT_OWNER_ONLY();
    m_uTextStyle = uStyle;
    Invalidate();
}

UINT CLabelUI::GetTextStyle() const {
    UIKIT_OWNER_ONLY();
    return m_uTextStyle;
}

void CLabelUI::SetTextColor(DWORD dwTextColor) {
    UIKIT_OWNER_ONLY();
    m_dwTextColor = dwTextColor;
    Invalidate();
}

DWORD CLabelUI::GetTextColor() const {
    UIKIT_OWNER_ONLY();
    return m_dwTextColor;
}

void CLabelUI::SetDisabledTextColor(DWORD dwTextColor) {
    UIKIT_OWNER_ONLY();
    m_dwDisabledTextColor = dwTextColor;
    Invalidate();
}

DWORD CLabelUI::GetDisabledTextColor() const {
    UIKIT_OWNER_ONLY();
    return m_dwDisabledTextColor;
}

void CLabelUI::SetFont(int index) {
    UIKIT_OWNER_ONLY();
    m_iFont = index;
    Invalidate();
}

int CLabelUI::GetFont() const {
    UIKIT_OWNER_ONLY();
    return m_iFont;
}

RECT CLabelUI::GetTextPadding() const {
    UIKIT_OWNER_ONLY();
    return m_rcTextPadding;
}

void CLabelUI::SetTextPadding(RECT rc) {
    UIKIT_OWNER_ONLY();
    m_rcTextPadding = rc;
    Invalidate();
}

bool CLabelUI::IsShowHtml() const {
    UIKIT_OWNER_ONLY();
    return m_bShowHtml;
}

void CLabelUI::SetShowHtml(bool bShowHtml) {
    UIKIT_OWNER_ONLY();
    m_bShowHtml = bShowHtml;
    Invalidate();
}

bool CLabelUI::GetAutoCalcWidth() const {
    UIKIT_OWNER_ONLY();
    return m_bAutoCalcWidth;
}

void CLabelUI::SetAutoCalcWidth(bool bAutoCalcWidth) {
    UIKIT_OWNER_ONLY();
    m_bAutoCalcWidth = bAutoCalcWidth;
    NeedParentUpdate();
}

void CLabelUI::SetText(const std::wstring& text) {
    CControlUI::SetText(text);
    if (m_bAutoCalcWidth)
        NeedParentUpdate();
}

SIZE CLabelUI::EstimateSize(SIZE szAvailable) {
    SIZE size = m_cxyFixed;
    if (m_bAutoCalcWidth) {
        SIZE text = CRenderEngine::GetTextSize(nullptr, m_pManager, m_sText, m_iFont, m_uTextStyle);
        size.cx = text.cx + m_rcTextPadding.left + m_rcTextPadding.right;
        if (szAvailable.cx > 0)
            size.cx = std::min<LONG>(size.cx, szAvailable.cx);
    }
    if (size.cy == 0 && m_pManager != nullptr)
        size.cy = m_pManager->GetFontInfo(m_iFont).iSize + 8;
    return size;
}

void CLabelUI::SetAttribute(LPCWSTR pstrName, LPCWSTR pstrValue) {
    UIKIT_OWNER_ONLY();
    if (pstrName == nullptr)
        return;
    if (pstrValue == nullptr)
        pstrValue = L"";
    const std::wstring name = pstrName;
    const std::wstring value = pstrValue;
    if (name == L"align") {
        ApplyAlign(value, &m_uTextStyle);
        ApplyVAlign(value, &m_uTextStyle);
    } else if (name == L"valign") {
        ApplyVAlign(value, &m_uTextStyle);
    } else if (name == L"endellipsis") {
        if (ParseBool(pstrValue))
            m_uTextStyle |= DT_END_ELLIPSIS;
        else
            m_uTextStyle &= ~DT_END_ELLIPSIS;
    } else if (name == L"wordbreak" || name == L"multiline") {
        if (ParseBool(pstrValue)) {
            m_uTextStyle &= ~DT_SINGLELINE;
            m_uTextStyle |= DT_WORDBREAK;
        } else {
            m_uTextStyle &= ~DT_WORDBREAK;
            m_uTextStyle |= DT_SINGLELINE;
        }
    } else if (name == L"font") {
        SetFont(internal::ParseInt(pstrValue));
    } else if (name == L"textcolor") {
        SetTextColor(ParseColor(pstrValue));
    } else if (name == L"disabledtextcolor") {
        SetDisabledTextColor(ParseColor(pstrValue));
    } else if (name == L"textpadding") {
        SetTextPadding(ParseRect(pstrValue));
    } else if (name == L"showhtml") {
        SetShowHtml(ParseBool(pstrValue));
    } else if (name == L"autocalcwidth") {
        SetAutoCalcWidth(ParseBool(pstrValue));
    } else {
        CControlUI::SetAttribute(pstrName, pstrValue);
    }
}

void CLabelUI::PaintText(HDC hDC) {
    if (m_sText.empty())
        return;
    DWORD color = m_dwTextColor;
    if (color == 0 && m_pManager != nullptr)
        color = m_pManager->GetDefaultFontColor();
    if (!IsEnabled()) {
        color = m_dwDisabledTextColor;
        if (color == 0 && m_pManager != nullptr)
            color = m_pManager->GetDefaultDisabledColor();
    }
    RECT rc{m_rcItem.left + m_rcTextPadding.left, m_rcItem.top + m_rcTextPadding.top,
            m_rcItem.right - m_rcTextPadding.right, m_rcItem.bottom - m_rcTextPadding.bottom};
    if (m_bShowHtml)
        CRenderEngine::DrawHtmlText(hDC, m_pManager, rc, m_sText, color, m_iFont, m_uTextStyle);
    else
        CRenderEngine::DrawText(hDC, m_pManager, rc, m_sText, color, m_iFont, m_uTextStyle);
}

// ---- CTextUI

CTextUI::CTextUI() {
    m_uTextStyle = DT_WORDBREAK;
}

LPCWSTR CTextUI::GetClass() const {
    return L"TextUI";
}

void* CTextUI::GetInterface(LPCWSTR pstrName) {
    if (Is(pstrName, L"Text"))
        return this;
    return CLabelUI::GetInterface(pstrName);
}

// ---- CButtonUI

CButtonUI::CButtonUI() {
    m_uTextStyle = DT_SINGLELINE | DT_VCENTER | DT_CENTER;
}

LPCWSTR CButtonUI::GetClass() const {
    return L"ButtonUI";
}

void* CButtonUI::GetInterface(LPCWSTR pstrName) {
    if (Is(pstrName, L"Button"))
        return this;
    return CLabelUI::GetInterface(pstrName);
}

UINT CButtonUI::GetControlFlags() const {
    return (IsKeyboardEnabled() ? UIFLAG_TABSTOP : 0) | (IsEnabled() ? UIFLAG_SETCURSOR : 0);
}

bool CButtonUI::Activate() {
    if (!CControlUI::Activate())
        return false;
    if (m_pManager != nullptr)
        m_pManager->SendNotify(this, kNotifyClick);
    return true;
}

void CButtonUI::SetEnabled(bool bEnable) {
    CControlUI::SetEnabled(bEnable);
    if (!IsEnabled())
        m_uButtonState = 0;
}

void CButtonUI::DoEvent(TEventUI& event) {
    switch (event.Type) {
        case UIEVENT_KEYDOWN:
            if (IsKeyboardEnabled() && (event.chKey == VK_SPACE || event.chKey == VK_RETURN)) {
                Activate();
                return;
            }
            break;
        case UIEVENT_BUTTONDOWN:
        case UIEVENT_DBLCLICK:
            if (PtInRectUI(m_rcItem, event.ptMouse) && IsEnabled()) {
                m_uButtonState |= UISTATE_PUSHED | UISTATE_CAPTURED;
                Invalidate();
            }
            return;
        case UIEVENT_MOUSEMOVE:
            if (m_uButtonState & UISTATE_CAPTURED) {
                if (PtInRectUI(m_rcItem, event.ptMouse))
                    m_uButtonState |= UISTATE_PUSHED;
                else
                    m_uButtonState &= ~UISTATE_PUSHED;
                Invalidate();
            }
            return;
        case UIEVENT_BUTTONUP:
            if (m_uButtonState & UISTATE_CAPTURED) {
                m_uButtonState &= ~(UISTATE_PUSHED | UISTATE_CAPTURED);
                Invalidate();
                // Last: the click may change anything, this control's window included.
                if (PtInRectUI(m_rcItem, event.ptMouse) && IsEnabled())
                    Activate();
            }
            return;
        case UIEVENT_MOUSEENTER:
        case UIEVENT_MOUSELEAVE:
            internal::TrackHot(this, m_uButtonState, event.Type == UIEVENT_MOUSEENTER);
            break;  // the parent (a list row) also learns of it
        case UIEVENT_SETCURSOR:
            return;
        default:
            break;
    }
    CLabelUI::DoEvent(event);
}

std::wstring CButtonUI::GetNormalImage() const {
    UIKIT_OWNER_ONLY();
    return m_sNormalImage;
}

void CButtonUI::SetNormalImage(const std::wstring& image) {
    UIKIT_OWNER_ONLY();
    m_sNormalImage = image;
    Invalidate();
}

std::wstring CButtonUI::GetHotImage() const {
    UIKIT_OWNER_ONLY();
    return m_sHotImage;
}

void CButtonUI::SetHotImage(const std::wstring& image) {
    UIKIT_OWNER_ONLY();
    m_sHotImage = image;
    Invalidate();
}

std::wstring CButtonUI::GetPushedImage() const {
    UIKIT_OWNER_ONLY();
    return m_sPushedImage;
}

void CButtonUI::SetPushedImage(const std::wstring& image) {
    UIKIT_OWNER_ONLY();
    m_sPushedImage = image;
    Invalidate();
}

std::wstring CButtonUI::GetFocusedImage() const {
    UIKIT_OWNER_ONLY();
    return m_sFocusedImage;
}

void CButtonUI::SetFocusedImage(const std::wstring& image) {
    UIKIT_OWNER_ONLY();
    m_sFocusedImage = image;
    Invalidate();
}

std::wstring CButtonUI::GetDisabledImage() const {
    UIKIT_OWNER_ONLY();
    return m_sDisabledImage;
}

void CButtonUI::SetDisabledImage(const std::wstring& image) {
    UIKIT_OWNER_ONLY();
    m_sDisabledImage = image;
    Invalidate();
}

std::wstring CButtonUI::GetHotForeImage() const {
    UIKIT_OWNER_ONLY();
    return m_sHotForeImage;
}

void CButtonUI::SetHotForeImage(const std::wstring& image) {
    UIKIT_OWNER_ONLY();
    m_sHotForeImage = image;
    Invalidate();
}

void CButtonUI::SetHotTextColor(DWORD color) {
    UIKIT_OWNER_ONLY();
    m_dwHotTextColor = color;
}

DWORD CButtonUI::GetHotTextColor() const {
    return m_dwHotTextColor;
}

void CButtonUI::SetPushedTextColor(DWORD color) {
    UIKIT_OWNER_ONLY();
    m_dwPushedTextColor = color;
}

DWORD CButtonUI::GetPushedTextColor() const {
    return m_dwPushedTextColor;
}

void CButtonUI::SetFocusedTextColor(DWORD color) {
    UIKIT_OWNER_ONLY();
    m_dwFocusedTextColor = color;
}

DWORD CButtonUI::GetFocusedTextColor() const {
    return m_dwFocusedTextColor;
}

void CButtonUI::SetHotBkColor(DWORD color) {
    UIKIT_OWNER_ONLY();
    m_dwHotBkColor = color;
}

DWORD CButtonUI::GetHotBkColor() const {
    return m_dwHotBkColor;
}

UINT CButtonUI::GetButtonState() const {
    UIKIT_OWNER_ONLY();
    return m_uButtonState;
}

SIZE CButtonUI::EstimateSize(SIZE szAvailable) {
    return CLabelUI::EstimateSize(szAvailable);
}

void CButtonUI::SetAttribute(LPCWSTR pstrName, LPCWSTR pstrValue) {
    UIKIT_OWNER_ONLY();
    if (pstrName == nullptr)
        return;
    if (pstrValue == nullptr)
        pstrValue = L"";
    const std::wstring name = pstrName;
    if (name == L"normalimage")
        SetNormalImage(pstrValue);
    else if (name == L"hotimage")
        SetHotImage(pstrValue);
    else if (name == L"pushedimage")
        SetPushedImage(pstrValue);
    else if (name == L"focusedimage")
        SetFocusedImage(pstrValue);
    else if (name == L"disabledimage")
        SetDisabledImage(pstrValue);
    else if (name == L"hotforeimage")
        SetHotForeImage(pstrValue);
    else if (name == L"pushedforeimage")
        m_sPushedForeImage = pstrValue;
    else if (name == L"hotbkcolor")
        SetHotBkColor(ParseColor(pstrValue));
    else if (name == L"hottextcolor")
        SetHotTextColor(ParseColor(pstrValue));
    else if (name == L"pushedtextcolor")
        SetPushedTextColor(ParseColor(pstrValue));
    else if (name == L"focusedtextcolor")
        SetFocusedTextColor(ParseColor(pstrValue));
    else
        CLabelUI::SetAttribute(pstrName, pstrValue);
}

void CButtonUI::PaintText(HDC hDC) {
    if (m_sText.empty())
        return;
    DWORD saved = m_dwTextColor;
    if ((m_uButtonState & UISTATE_PUSHED) && m_dwPushedTextColor != 0)
        m_dwTextColor = m_dwPushedTextColor;
    else if ((m_uButtonState & UISTATE_HOT) && m_dwHotTextColor != 0)
        m_dwTextColor = m_dwHotTextColor;
    else if (IsFocused() && m_dwFocusedTextColor != 0)
        m_dwTextColor = m_dwFocusedTextColor;
    CLabelUI::PaintText(hDC);
    m_dwTextColor = saved;
}

void CButtonUI::PaintStatusImage(HDC hDC) {
    if (IsFocused())
        m_uButtonState |= UISTATE_FOCUSED;
    else
        m_uButtonState &= ~UISTATE_FOCUSED;
    if (!IsEnabled())
        m_uButtonState |= UISTATE_DISABLED;
    else
        m_uButtonState &= ~UISTATE_DISABLED;

    const std::wstring* image = &m_sNormalImage;
    if ((m_uButtonState & UISTATE_DISABLED) && !m_sDisabledImage.empty())
        image = &m_sDisabledImage;
    else if ((m_uButtonState & UISTATE_PUSHED) && !m_sPushedImage.empty())
        image = &m_sPushedImage;
    else if ((m_uButtonState & UISTATE_HOT) && !m_sHotImage.empty())
        image = &m_sHotImage;
    else if ((m_uButtonState & UISTATE_FOCUSED) && !m_sFocusedImage.empty())
        image = &m_sFocusedImage;
    if ((m_uButtonState & UISTATE_HOT) && m_dwHotBkColor != 0)
        CRenderEngine::DrawColor(hDC, m_rcItem, m_dwHotBkColor);
    if (!image->empty() && !DrawImage(hDC, *image) && image != &m_sNormalImage)
        DrawImage(hDC, m_sNormalImage);
    const std::wstring& fore = ((m_uButtonState & UISTATE_HOT) && !m_sHotForeImage.empty())
                                   ? m_sHotForeImage
                                   : m_sForeImage;
    if (!fore.empty())
        DrawImage(hDC, fore);
}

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
    if (Is(pstrName, L"Option"))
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
    UIKIT_OWNER_ONLY();
    return m_sGroupName;
}

void COptionUI::SetGroup(const std::wstring& group) {
    UIKIT_OWNER_ONLY();
    if (group == m_sGroupName)
        return;
    if (!m_sGroupName.empty() && m_pManager != nullptr)
        m_pManager->RemoveOptionGroup(m_sGroupName, this);
    m_sGroupName = group;
    if (!m_sGroupName.empty() && m_pManager != nullptr)
        m_pManager->AddOptionGroup(m_sGroupName, this);
}

bool COptionUI::IsSelected() const {
    UIKIT_OWNER_ONLY();
    return m_bSelected;
}

void COptionUI::Selected(bool bSelected, bool bTriggerEvent) {
    UIKIT_OWNER_ONLY();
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
    UIKIT_OWNER_ONLY();
    return m_sSelectedImage;
}

void COptionUI::SetSelectedImage(const std::wstring& image) {
    UIKIT_OWNER_ONLY();
    m_sSelectedImage = image;
    Invalidate();
}

std::wstring COptionUI::GetSelectedHotImage() const {
    UIKIT_OWNER_ONLY();
    return m_sSelectedHotImage;
}

void COptionUI::SetSelectedHotImage(const std::wstring& image) {
    UIKIT_OWNER_ONLY();
    m_sSelectedHotImage = image;
    Invalidate();
}

void COptionUI::SetSelectedTextColor(DWORD color) {
    UIKIT_OWNER_ONLY();
    m_dwSelectedTextColor = color;
}

DWORD COptionUI::GetSelectedTextColor() const {
    return m_dwSelectedTextColor;
}

void COptionUI::SetSelectedBkColor(DWORD color) {
    UIKIT_OWNER_ONLY();
    m_dwSelectedBkColor = color;
}

DWORD COptionUI::GetSelectedBkColor() const {
    return m_dwSelectedBkColor;
}

SIZE COptionUI::EstimateSize(SIZE szAvailable) {
    return CButtonUI::EstimateSize(szAvailable);
}

void COptionUI::SetAttribute(LPCWSTR pstrName, LPCWSTR pstrValue) {
    UIKIT_OWNER_ONLY();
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
    if (Is(pstrName, L"CheckBox"))
        return this;
    return COptionUI::GetInterface(pstrName);
}

void CCheckBoxUI::SetCheck(bool bCheck, bool bTriggerEvent) {
    Selected(bCheck, bTriggerEvent);
}

bool CCheckBoxUI::GetCheck() const {
    return IsSelected();
}

// ---- CProgressUI

CProgressUI::CProgressUI() {
    m_uTextStyle = DT_SINGLELINE | DT_CENTER;
}

LPCWSTR CProgressUI::GetClass() const {
    return L"ProgressUI";
}

void* CProgressUI::GetInterface(LPCWSTR pstrName) {
    if (Is(pstrName, L"Progress"))
        return this;
    return CLabelUI::GetInterface(pstrName);
}

bool CProgressUI::IsHorizontal() const {
    return m_bHorizontal;
}

void CProgressUI::SetHorizontal(bool bHorizontal) {
    UIKIT_OWNER_ONLY();
    m_bHorizontal = bHorizontal;
    Invalidate();
}

int CProgressUI::GetMinValue() const {
    return m_nMin;
}

void CProgressUI::SetMinValue(int nMin) {
    UIKIT_OWNER_ONLY();
    m_nMin = nMin;
    SetValue(m_nValue);
}

int CProgressUI::GetMaxValue() const {
    return m_nMax;
}

void CProgressUI::SetMaxValue(int nMax) {
    UIKIT_OWNER_ONLY();
    m_nMax = nMax;
    SetValue(m_nValue);
}

int CProgressUI::GetValue() const {
    UIKIT_OWNER_ONLY();
    return m_nValue;
}

void CProgressUI::SetValue(int nValue) {
    UIKIT_OWNER_ONLY();
    m_nValue = m_nMax >= m_nMin ? std::clamp(nValue, m_nMin, m_nMax) : m_nMin;
    Invalidate();
}

void CProgressUI::SetAttribute(LPCWSTR pstrName, LPCWSTR pstrValue) {
    UIKIT_OWNER_ONLY();
    if (pstrName == nullptr)
        return;
    if (pstrValue == nullptr)
        pstrValue = L"";
    const std::wstring name = pstrName;
    if (name == L"hor")
        SetHorizontal(ParseBool(pstrValue));
    else if (name == L"min")
        SetMinValue(internal::ParseInt(pstrValue));
    else if (name == L"max")
        SetMaxValue(internal::ParseInt(pstrValue));
    else if (name == L"value")
        SetValue(internal::ParseInt(pstrValue));
    else
        CLabelUI::SetAttribute(pstrName, pstrValue);
}

void CProgressUI::PaintStatusImage(HDC hDC) {
    if (m_sForeImage.empty() || m_nMax <= m_nMin)
        return;
    const int width = GetWidth(), height = GetHeight();
    const long span = m_nMax - m_nMin, done = m_nValue - m_nMin;
    RECT fill{0, 0, width, height};
    if (m_bHorizontal)
        fill.right = static_cast<LONG>(width * done / span);
    else
        fill.top = static_cast<LONG>(height - height * done / span);
    if (IsRectEmptyUI(fill))
        return;
    std::wstring modify = L"dest='" + std::to_wstring(fill.left) + L"," +
                          std::to_wstring(fill.top) + L"," + std::to_wstring(fill.right) + L"," +
                          std::to_wstring(fill.bottom) + L"'";
    DrawImage(hDC, m_sForeImage, modify);
}

}  // namespace uikit
