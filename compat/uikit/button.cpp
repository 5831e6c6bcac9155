// Buttons: press and release with the pointer or the keyboard, the click notification, and the
// state images and colours.
#include "internal.h"
#include "uikit/controls.h"
#include "uikit/keyboard.h"
#include "uikit/paint_manager.h"
#include "win32/cursor.h"

namespace uikit {

// ---- CButtonUI

CButtonUI::CButtonUI() {
    m_uTextStyle = DT_SINGLELINE | DT_VCENTER | DT_CENTER;
}

LPCWSTR CButtonUI::GetClass() const {
    return L"ButtonUI";
}

void* CButtonUI::GetInterface(LPCWSTR pstrName) {
    if (internal::IsInterfaceName(pstrName, L"Button"))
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
            SetCursor(LoadCursorW(nullptr, IDC_HAND));
            return;
        default:
            break;
    }
    CLabelUI::DoEvent(event);
}

std::wstring CButtonUI::GetNormalImage() const {
    m_ownerThread.Check();
    return m_sNormalImage;
}

void CButtonUI::SetNormalImage(const std::wstring& image) {
    m_ownerThread.Check();
    m_sNormalImage = image;
    Invalidate();
}

std::wstring CButtonUI::GetHotImage() const {
    m_ownerThread.Check();
    return m_sHotImage;
}

void CButtonUI::SetHotImage(const std::wstring& image) {
    m_ownerThread.Check();
    m_sHotImage = image;
    Invalidate();
}

std::wstring CButtonUI::GetPushedImage() const {
    m_ownerThread.Check();
    return m_sPushedImage;
}

void CButtonUI::SetPushedImage(const std::wstring& image) {
    m_ownerThread.Check();
    m_sPushedImage = image;
    Invalidate();
}

std::wstring CButtonUI::GetFocusedImage() const {
    m_ownerThread.Check();
    return m_sFocusedImage;
}

void CButtonUI::SetFocusedImage(const std::wstring& image) {
    m_ownerThread.Check();
    m_sFocusedImage = image;
    Invalidate();
}

std::wstring CButtonUI::GetDisabledImage() const {
    m_ownerThread.Check();
    return m_sDisabledImage;
}

void CButtonUI::SetDisabledImage(const std::wstring& image) {
    m_ownerThread.Check();
    m_sDisabledImage = image;
    Invalidate();
}

std::wstring CButtonUI::GetHotForeImage() const {
    m_ownerThread.Check();
    return m_sHotForeImage;
}

void CButtonUI::SetHotForeImage(const std::wstring& image) {
    m_ownerThread.Check();
    m_sHotForeImage = image;
    Invalidate();
}

void CButtonUI::SetHotTextColor(DWORD color) {
    m_ownerThread.Check();
    m_dwHotTextColor = color;
}

DWORD CButtonUI::GetHotTextColor() const {
    return m_dwHotTextColor;
}

void CButtonUI::SetPushedTextColor(DWORD color) {
    m_ownerThread.Check();
    m_dwPushedTextColor = color;
}

DWORD CButtonUI::GetPushedTextColor() const {
    return m_dwPushedTextColor;
}

void CButtonUI::SetFocusedTextColor(DWORD color) {
    m_ownerThread.Check();
    m_dwFocusedTextColor = color;
}

DWORD CButtonUI::GetFocusedTextColor() const {
    return m_dwFocusedTextColor;
}

void CButtonUI::SetHotBkColor(DWORD color) {
    m_ownerThread.Check();
    m_dwHotBkColor = color;
}

DWORD CButtonUI::GetHotBkColor() const {
    return m_dwHotBkColor;
}

UINT CButtonUI::GetButtonState() const {
    m_ownerThread.Check();
    return m_uButtonState;
}

SIZE CButtonUI::EstimateSize(SIZE szAvailable) {
    return CLabelUI::EstimateSize(szAvailable);
}

void CButtonUI::SetAttribute(LPCWSTR pstrName, LPCWSTR pstrValue) {
    m_ownerThread.Check();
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

}  // namespace uikit
