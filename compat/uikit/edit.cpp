// The one-line text field edited in place: CEditUI (CRichEditUI is in rich_edit.cpp).
#include "uikit/edit.h"

#include <algorithm>
#include <cstring>
#include <cwctype>

#include "clipboard_text.h"
#include "internal.h"
#include "uikit/keyboard.h"
#include "uikit/paint_manager.h"
#include "text.h"
#include "win32/imm.h"
#include "win32/messages.h"
#include "win32/window.h"
#include "win32/cursor.h"

namespace uikit {

namespace {

constexpr DWORD kSelectionColor = 0xFFCCE4F7;

}  // namespace

void DrawEditText(HDC hDC, CPaintManagerUI* manager, const RECT& rc, const std::wstring& shown,
                  DWORD color, int font, UINT style, const EditMarks* marks) {
    const auto at = [&](long index) {
        const long clamped = std::clamp<long>(index, 0, static_cast<long>(shown.size()));
        const LONG width =
            clamped == 0 ? 0
                         : CRenderEngine::GetTextSize(hDC, manager,
                                                      shown.substr(0, static_cast<size_t>(clamped)),
                                                      font, style)
                               .cx;
        return std::clamp<LONG>(rc.left + width, rc.left, std::max(rc.left, rc.right - 1));
    };
    RECT line = rc;
    if (marks != nullptr) {
        const LONG height = CRenderEngine::GetTextSize(hDC, manager, L"国", font, style).cy;
        line.top = std::max<LONG>(rc.top, (rc.top + rc.bottom - height) / 2);
        line.bottom = std::min<LONG>(rc.bottom, line.top + height);
        const long from = std::min(marks->selStart, marks->selEnd);
        const long to = std::max(marks->selStart, marks->selEnd);
        if (from != to)
            CRenderEngine::DrawColor(hDC, RECT{at(from), line.top, at(to), line.bottom},
                                     kSelectionColor);
    }
    if (!shown.empty()) {
        RECT text = rc;
        CRenderEngine::DrawText(hDC, manager, text, shown, color, font, style);
    }
    if (marks != nullptr && marks->caret) {
        const LONG x = at(marks->selEnd);
        CRenderEngine::DrawColor(hDC, RECT{x, line.top, x + 1, line.bottom}, color);
    }
}

// ---- CEditUI

CEditUI::CEditUI() {
    m_uTextStyle = DT_SINGLELINE | DT_VCENTER;
    m_rcTextPadding = RECT{4, 3, 4, 3};
    m_dwBackColor = 0xFFFFFFFF;
}

LPCWSTR CEditUI::GetClass() const {
    return L"EditUI";
}

void* CEditUI::GetInterface(LPCWSTR pstrName) {
    if (internal::IsInterfaceName(pstrName, L"Edit"))
        return this;
    return CLabelUI::GetInterface(pstrName);
}

UINT CEditUI::GetControlFlags() const {
    return IsEnabled() ? (UIFLAG_SETCURSOR | UIFLAG_TABSTOP | UIFLAG_WANTKEYS) : 0;
}

void CEditUI::SetText(const std::wstring& text) {
    m_ownerThread.Check();
    std::wstring cut = text.substr(0, m_uMaxChar);
    m_nSelStart = m_nSelEnd = static_cast<long>(cut.size());
    CLabelUI::SetText(cut);
}

void CEditUI::SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit) {
    CLabelUI::SetManager(pManager, pParent, bInit);
    FollowInputMethod();  // a field taken out of its window has the focus no more
}

void CEditUI::SetEnabled(bool bEnable) {
    CControlUI::SetEnabled(bEnable);
    if (!IsEnabled())
        m_uButtonState = 0;
    FollowInputMethod();
}

void CEditUI::SetMaxChar(UINT uMax) {
    m_ownerThread.Check();
    m_uMaxChar = uMax;
    if (m_sText.size() > uMax)
        SetText(m_sText);
}

UINT CEditUI::GetMaxChar() const {
    m_ownerThread.Check();
    return m_uMaxChar;
}

void CEditUI::SetReadOnly(bool bReadOnly) {
    m_ownerThread.Check();
    m_bReadOnly = bReadOnly;
    Invalidate();
}

bool CEditUI::IsReadOnly() const {
    m_ownerThread.Check();
    return m_bReadOnly;
}

void CEditUI::SetNumberOnly(bool bNumberOnly) {
    m_ownerThread.Check();
    m_bNumberOnly = bNumberOnly;
}

bool CEditUI::IsNumberOnly() const {
    m_ownerThread.Check();
    return m_bNumberOnly;
}

void CEditUI::SetPasswordMode(bool bPasswordMode) {
    m_ownerThread.Check();
    m_bPasswordMode = bPasswordMode;
    Invalidate();
    FollowInputMethod();
}

bool CEditUI::IsPasswordMode() const {
    m_ownerThread.Check();
    return m_bPasswordMode;
}

void CEditUI::SetPasswordChar(wchar_t cPasswordChar) {
    m_ownerThread.Check();
    m_cPasswordChar = cPasswordChar;
    Invalidate();
}

wchar_t CEditUI::GetPasswordChar() const {
    m_ownerThread.Check();
    return m_cPasswordChar;
}

void CEditUI::SetTipValue(const std::wstring& text) {
    m_ownerThread.Check();
    m_sTipValue = text;
    Invalidate();
}

std::wstring CEditUI::GetTipValue() const {
    m_ownerThread.Check();
    return m_sTipValue;
}

void CEditUI::SetTipValueColor(DWORD color) {
    m_ownerThread.Check();
    m_dwTipValueColor = color;
    Invalidate();
}

DWORD CEditUI::GetTipValueColor() const {
    m_ownerThread.Check();
    return m_dwTipValueColor;
}

void CEditUI::SetSel(long nStartChar, long nEndChar) {
    m_ownerThread.Check();
    if (nStartChar < 0) {
        m_nSelStart = m_nSelEnd;  // no selection; the caret stays
    } else {
        internal::NormaliseSel(static_cast<long>(m_sText.size()), &nStartChar, &nEndChar);
        m_nSelStart = nStartChar;
        m_nSelEnd = nEndChar;
    }
    Invalidate();
}

void CEditUI::SetSelAll() {
    SetSel(0, -1);
}

void CEditUI::GetSel(long& nStartChar, long& nEndChar) const {
    m_ownerThread.Check();
    nStartChar = m_nSelStart;
    nEndChar = m_nSelEnd;
}

void CEditUI::SetReplaceSel(const std::wstring& text) {
    m_ownerThread.Check();
    Insert(text, true);
}

std::wstring CEditUI::GetDisplayText() const {
    m_ownerThread.Check();
    return m_bPasswordMode ? std::wstring(m_sText.size(), m_cPasswordChar) : m_sText;
}

void CEditUI::ChangeText(const std::wstring& text, long caret, bool notify) {
    m_sText = text;
    m_nSelStart = m_nSelEnd = caret;
    Invalidate();
    if (m_bAutoCalcWidth)
        NeedParentUpdate();
    if (notify && m_pManager != nullptr)
        m_pManager->SendNotify(this, kNotifyTextChanged);
}

void CEditUI::Insert(const std::wstring& text, bool notify) {
    std::wstring accepted;
    for (wchar_t c : text) {
        if (c < L' ' || (m_bNumberOnly && (c < L'0' || c > L'9')))
            continue;
        accepted.push_back(c);
    }
    long start = m_nSelStart, end = m_nSelEnd;
    internal::NormaliseSel(static_cast<long>(m_sText.size()), &start, &end);
    const size_t kept = m_sText.size() - static_cast<size_t>(end - start);
    const size_t room = m_uMaxChar > kept ? m_uMaxChar - kept : 0;
    accepted.resize(std::min(accepted.size(), room));
    if (accepted.empty() && start == end)
        return;
    std::wstring text2 = m_sText.substr(0, start) + accepted + m_sText.substr(end);
    ChangeText(text2, start + static_cast<long>(accepted.size()), notify);
}

void CEditUI::DoEvent(TEventUI& event) {
    switch (event.Type) {
        case UIEVENT_SETFOCUS:
            if (IsEnabled()) {
                m_uButtonState |= UISTATE_FOCUSED;
                m_bFocused = true;
                Invalidate();
            }
            FollowInputMethod();
            return;
        case UIEVENT_KILLFOCUS:
            m_uButtonState &= ~UISTATE_FOCUSED;
            m_bFocused = false;
            Invalidate();
            FollowInputMethod();
            return;
        case UIEVENT_MOUSEENTER:
        case UIEVENT_MOUSELEAVE:
            internal::TrackHot(this, m_uButtonState, event.Type == UIEVENT_MOUSEENTER);
            return;
        case UIEVENT_BUTTONDOWN:
        case UIEVENT_DBLCLICK:
        case UIEVENT_BUTTONUP:
        case UIEVENT_MOUSEMOVE:
            return;
        case UIEVENT_SETCURSOR:
            SetCursor(LoadCursorW(nullptr, IDC_IBEAM));
            return;
        case UIEVENT_CHAR:
            if (IsEnabled() && !m_bReadOnly && event.chKey >= L' ')
                Insert(std::wstring(1, event.chKey), true);
            return;
        case UIEVENT_KEYDOWN:
            if (IsEnabled())
                KeyDown(event.chKey);
            return;
        case UIEVENT_KEYUP:
            return;
        default:
            break;
    }
    CLabelUI::DoEvent(event);
}

// A key pressed in the enabled field: return and tab notify, backspace and delete edit, the
// arrows, home and end move the caret, Ctrl+A selects everything and Ctrl+C, Ctrl+X and Ctrl+V
// copy, cut and paste.
void CEditUI::KeyDown(wchar_t key) {
    const long length = static_cast<long>(m_sText.size());
    switch (key) {
        case VK_RETURN:
            if (m_pManager != nullptr)
                m_pManager->SendNotify(this, kNotifyReturn);
            return;
        case VK_TAB:
            if (m_pManager != nullptr)
                m_pManager->SendNotify(this, kNotifyKeyTab);
            return;
        case VK_BACK:
            if (m_bReadOnly)
                return;
            if (m_nSelStart == m_nSelEnd && m_nSelStart > 0)
                --m_nSelStart;
            Insert(std::wstring(), true);
            return;
        case VK_DELETE:
            if (m_bReadOnly)
                return;
            if (m_nSelStart == m_nSelEnd && m_nSelEnd < length)
                ++m_nSelEnd;
            Insert(std::wstring(), true);
            return;
        case VK_LEFT:
            m_nSelStart = m_nSelEnd =
                std::max(0L, std::min(m_nSelStart, m_nSelEnd) - (m_nSelStart == m_nSelEnd ? 1 : 0));
            Invalidate();  // the caret moved
            return;
        case VK_RIGHT:
            m_nSelStart = m_nSelEnd = std::min(
                length, std::max(m_nSelStart, m_nSelEnd) + (m_nSelStart == m_nSelEnd ? 1 : 0));
            Invalidate();  // the caret moved
            return;
        case VK_HOME:
            m_nSelStart = m_nSelEnd = 0;
            Invalidate();  // the caret moved
            return;
        case VK_END:
            m_nSelStart = m_nSelEnd = length;
            Invalidate();  // the caret moved
            return;
        default:
            if ((GetKeyState(VK_CONTROL) & 0x8000) != 0)
                ClipboardKey(key);
            return;
    }
}

// A password never leaves its field (no copy, no cut); a read-only field only copies. Pasted
// text goes in as typing would: control characters (line breaks) dropped, cut to the limit.
void CEditUI::ClipboardKey(wchar_t key) {
    long start = m_nSelStart, end = m_nSelEnd;
    internal::NormaliseSel(static_cast<long>(m_sText.size()), &start, &end);
    const HWND owner = m_pManager != nullptr ? m_pManager->GetPaintWindow() : nullptr;
    switch (key) {
        case L'A':
            SetSelAll();
            return;
        case L'C':
        case L'X':
            if (m_bPasswordMode || start == end)
                return;
            if (key == L'X' && m_bReadOnly)
                return;
            if (internal::CopyTextToClipboard(owner, m_sText.substr(start, end - start)) &&
                key == L'X')
                Insert(std::wstring(), true);
            return;
        case L'V':
            if (m_bReadOnly)
                return;
            if (auto text = internal::ClipboardText(owner))
                Insert(*text, true);
            return;
        default:
            return;
    }
}

void CEditUI::SetAttribute(LPCWSTR pstrName, LPCWSTR pstrValue) {
    m_ownerThread.Check();
    if (pstrName == nullptr)
        return;
    if (pstrValue == nullptr)
        pstrValue = L"";
    const std::wstring name = pstrName;
    if (name == L"readonly")
        SetReadOnly(ParseBool(pstrValue));
    else if (name == L"numberonly")
        SetNumberOnly(ParseBool(pstrValue));
    else if (name == L"password")
        SetPasswordMode(ParseBool(pstrValue));
    else if (name == L"passwordchar")
        SetPasswordChar(pstrValue[0] != 0 ? pstrValue[0] : L'*');
    else if (name == L"maxchar")
        SetMaxChar(static_cast<UINT>(std::max(internal::ParseInt(pstrValue), 0)));
    else if (name == L"tipvalue")
        SetTipValue(pstrValue);
    else if (name == L"tipvaluecolor")
        SetTipValueColor(ParseColor(pstrValue));
    else if (name == L"normalimage")
        m_sNormalImage = pstrValue;
    else if (name == L"hotimage")
        m_sHotImage = pstrValue;
    else if (name == L"focusedimage")
        m_sFocusedImage = pstrValue;
    else if (name == L"disabledimage")
        m_sDisabledImage = pstrValue;
    else
        CLabelUI::SetAttribute(pstrName, pstrValue);
}

SIZE CEditUI::EstimateSize(SIZE szAvailable) {
    SIZE size = CLabelUI::EstimateSize(szAvailable);
    if (m_cxyFixed.cy == 0 && m_pManager != nullptr)
        size.cy = m_pManager->GetFontInfo(m_iFont).iSize + 8;
    return size;
}

void CEditUI::PaintStatusImage(HDC hDC) {
    const std::wstring* image = &m_sNormalImage;
    if (!IsEnabled() && !m_sDisabledImage.empty())
        image = &m_sDisabledImage;
    else if (m_bFocused && !m_sFocusedImage.empty())
        image = &m_sFocusedImage;
    else if ((m_uButtonState & UISTATE_HOT) && !m_sHotImage.empty())
        image = &m_sHotImage;
    if (!image->empty() && !DrawImage(hDC, *image) && image != &m_sNormalImage)
        DrawImage(hDC, m_sNormalImage);
}

// The window's context is taken while the field is the manager's focus (a control taken out of
// its window, or hidden, is its focus no more) and given back as it was.
void CEditUI::FollowInputMethod() {
    const bool off = m_bPasswordMode && m_pManager != nullptr && IsEnabled() &&
                     m_pManager->GetFocus() == this;
    if (off)
        m_imeOff.Take(m_pManager->GetPaintWindow());
    else
        m_imeOff.Release();
}

// The composition starts at the caret's foot: after the characters before it, on the line's
// baseline (the text is centred in the field), inside the field.
void CEditUI::TellCompositionPlace(const RECT& rc) {
    const HWND hwnd = m_pManager != nullptr ? m_pManager->GetPaintWindow() : nullptr;
    if (hwnd == nullptr)
        return;
    const long caret = std::clamp<long>(m_nSelEnd, 0, static_cast<long>(m_sText.size()));
    const std::wstring before = GetDisplayText().substr(0, static_cast<size_t>(caret));
    const LONG width =
        CRenderEngine::GetTextSize(nullptr, m_pManager, before, m_iFont, m_uTextStyle).cx;
    const LONG line = CRenderEngine::GetTextSize(nullptr, m_pManager, L"国", m_iFont,
                                                 m_uTextStyle).cy;
    COMPOSITIONFORM form;
    form.dwStyle = CFS_POINT;
    form.ptCurrentPos.x = std::clamp<LONG>(rc.left + width, rc.left, std::max(rc.left, rc.right));
    form.ptCurrentPos.y = std::min<LONG>((rc.top + rc.bottom + line) / 2, rc.bottom);
    HIMC context = ImmGetContext(hwnd);
    ImmSetCompositionWindow(context, &form);
    ImmReleaseContext(hwnd, context);
}

void CEditUI::PaintText(HDC hDC) {
    RECT rc{m_rcItem.left + m_rcTextPadding.left, m_rcItem.top + m_rcTextPadding.top,
            m_rcItem.right - m_rcTextPadding.right, m_rcItem.bottom - m_rcTextPadding.bottom};
    if (m_bFocused && IsEnabled() && !m_bReadOnly)
        TellCompositionPlace(rc);
    DWORD color = m_dwTextColor;
    if (color == 0 && m_pManager != nullptr)
        color = m_pManager->GetDefaultFontColor();
    if (!IsEnabled()) {
        color = m_dwDisabledTextColor;
        if (color == 0 && m_pManager != nullptr)
            color = m_pManager->GetDefaultDisabledColor();
    }
    if (m_sText.empty() && !m_sTipValue.empty())
        CRenderEngine::DrawText(hDC, m_pManager, rc, m_sTipValue, m_dwTipValueColor, m_iFont,
                                m_uTextStyle);
    const EditMarks marks{m_nSelStart, m_nSelEnd, !m_bReadOnly};
    DrawEditText(hDC, m_pManager, rc, GetDisplayText(), color, m_iFont, m_uTextStyle,
                 m_bFocused && IsEnabled() ? &marks : nullptr);
}

}  // namespace uikit
