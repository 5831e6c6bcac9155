// Labels, texts and progress bars: text with its style, colours, font and padding, drawn plain
// or as the kit's HTML, and a bar filled by its value.
#include <algorithm>

#include "internal.h"
#include "uikit/controls.h"
#include "uikit/paint_manager.h"

namespace uikit {

namespace {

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
    if (internal::IsInterfaceName(pstrName, L"Label"))
        return this;
    return CControlUI::GetInterface(pstrName);
}

void CLabelUI::SetTextStyle(UINT uStyle) {
    m_ownerThread.Check();
    m_uTextStyle = uStyle;
    Invalidate();
}

UINT CLabelUI::GetTextStyle() const {
    m_ownerThread.Check();
    return m_uTextStyle;
}

void CLabelUI::SetTextColor(DWORD dwTextColor) {
    m_ownerThread.Check();
    m_dwTextColor = dwTextColor;
    Invalidate();
}

DWORD CLabelUI::GetTextColor() const {
    m_ownerThread.Check();
    return m_dwTextColor;
}

void CLabelUI::SetDisabledTextColor(DWORD dwTextColor) {
    m_ownerThread.Check();
    m_dwDisabledTextColor = dwTextColor;
    Invalidate();
}

DWORD CLabelUI::GetDisabledTextColor() const {
    m_ownerThread.Check();
    return m_dwDisabledTextColor;
}

void CLabelUI::SetFont(int index) {
    m_ownerThread.Check();
    m_iFont = index;
    Invalidate();
}

int CLabelUI::GetFont() const {
    m_ownerThread.Check();
    return m_iFont;
}

RECT CLabelUI::GetTextPadding() const {
    m_ownerThread.Check();
    return m_rcTextPadding;
}

void CLabelUI::SetTextPadding(RECT rc) {
    m_ownerThread.Check();
    m_rcTextPadding = rc;
    Invalidate();
}

bool CLabelUI::IsShowHtml() const {
    m_ownerThread.Check();
    return m_bShowHtml;
}

void CLabelUI::SetShowHtml(bool bShowHtml) {
    m_ownerThread.Check();
    m_bShowHtml = bShowHtml;
    Invalidate();
}

bool CLabelUI::GetAutoCalcWidth() const {
    m_ownerThread.Check();
    return m_bAutoCalcWidth;
}

void CLabelUI::SetAutoCalcWidth(bool bAutoCalcWidth) {
    m_ownerThread.Check();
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
    m_ownerThread.Check();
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
    if (internal::IsInterfaceName(pstrName, L"Text"))
        return this;
    return CLabelUI::GetInterface(pstrName);
}

// ---- CProgressUI

CProgressUI::CProgressUI() {
    m_uTextStyle = DT_SINGLELINE | DT_CENTER;
}

LPCWSTR CProgressUI::GetClass() const {
    return L"ProgressUI";
}

void* CProgressUI::GetInterface(LPCWSTR pstrName) {
    if (internal::IsInterfaceName(pstrName, L"Progress"))
        return this;
    return CLabelUI::GetInterface(pstrName);
}

bool CProgressUI::IsHorizontal() const {
    return m_bHorizontal;
}

void CProgressUI::SetHorizontal(bool bHorizontal) {
    m_ownerThread.Check();
    m_bHorizontal = bHorizontal;
    Invalidate();
}

int CProgressUI::GetMinValue() const {
    return m_nMin;
}

void CProgressUI::SetMinValue(int nMin) {
    m_ownerThread.Check();
    m_nMin = nMin;
    SetValue(m_nValue);
}

int CProgressUI::GetMaxValue() const {
    return m_nMax;
}

void CProgressUI::SetMaxValue(int nMax) {
    m_ownerThread.Check();
    m_nMax = nMax;
    SetValue(m_nValue);
}

int CProgressUI::GetValue() const {
    m_ownerThread.Check();
    return m_nValue;
}

void CProgressUI::SetValue(int nValue) {
    m_ownerThread.Check();
    m_nValue = m_nMax >= m_nMin ? std::clamp(nValue, m_nMin, m_nMax) : m_nMin;
    Invalidate();
}

void CProgressUI::SetAttribute(LPCWSTR pstrName, LPCWSTR pstrValue) {
    m_ownerThread.Check();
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
