// Text fields edited in place: CEditUI and CRichEditUI.
#include "uikit/edit.h"

#include <algorithm>
#include <cstring>
#include <cwctype>

#include "clipboard_text.h"
#include "internal.h"
#include "uikit/keyboard.h"
#include "uikit/paint_manager.h"
#include "text.h"
#include "win32/messages.h"
#include "win32/window.h"
#include "win32/cursor.h"

namespace uikit {

namespace {

// Orders and clamps a selection to a text of `length` characters.
void NormaliseSel(long length, long* start, long* end) {
    if (*end < 0 || *end > length)
        *end = length;
    *start = std::clamp(*start, 0L, length);
    if (*start > *end)
        std::swap(*start, *end);
}

// Takes the fields `cf` names (its dwMask) into `into`, as EM_SETCHARFORMAT does.
void MergeCharFormat(CHARFORMATW& into, const CHARFORMATW& cf) {
    if (cf.dwMask & CFM_FACE)
        std::memcpy(into.szFaceName, cf.szFaceName, sizeof(into.szFaceName));
    if (cf.dwMask & CFM_SIZE)
        into.yHeight = cf.yHeight;
    if (cf.dwMask & CFM_COLOR) {
        into.crTextColor = cf.crTextColor;
        into.dwEffects = (into.dwEffects & ~CFE_AUTOCOLOR) | (cf.dwEffects & CFE_AUTOCOLOR);
    }
    const DWORD bits[] = {CFM_BOLD, CFM_ITALIC, CFM_UNDERLINE, CFM_LINK};
    for (DWORD bit : bits) {
        if (cf.dwMask & bit)
            into.dwEffects = (into.dwEffects & ~bit) | (cf.dwEffects & bit);
    }
    into.dwMask |= cf.dwMask;
}

}  // namespace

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
    UIKIT_OWNER_ONLY();
    std::wstring cut = text.substr(0, m_uMaxChar);
    m_nSelStart = m_nSelEnd = static_cast<long>(cut.size());
    CLabelUI::SetText(cut);
}

void CEditUI::SetEnabled(bool bEnable) {
    CControlUI::SetEnabled(bEnable);
    if (!IsEnabled())
        m_uButtonState = 0;
}

void CEditUI::SetMaxChar(UINT uMax) {
    UIKIT_OWNER_ONLY();
    m_uMaxChar = uMax;
    if (m_sText.size() > uMax)
        SetText(m_sText);
}

UINT CEditUI::GetMaxChar() const {
    UIKIT_OWNER_ONLY();
    return m_uMaxChar;
}

void CEditUI::SetReadOnly(bool bReadOnly) {
    UIKIT_OWNER_ONLY();
    m_bReadOnly = bReadOnly;
    Invalidate();
}

bool CEditUI::IsReadOnly() const {
    UIKIT_OWNER_ONLY();
    return m_bReadOnly;
}

void CEditUI::SetNumberOnly(bool bNumberOnly) {
    UIKIT_OWNER_ONLY();
    m_bNumberOnly = bNumberOnly;
}

bool CEditUI::IsNumberOnly() const {
    UIKIT_OWNER_ONLY();
    return m_bNumberOnly;
}

void CEditUI::SetPasswordMode(bool bPasswordMode) {
    UIKIT_OWNER_ONLY();
    m_bPasswordMode = bPasswordMode;
    Invalidate();
}

bool CEditUI::IsPasswordMode() const {
    UIKIT_OWNER_ONLY();
    return m_bPasswordMode;
}

void CEditUI::SetPasswordChar(wchar_t cPasswordChar) {
    UIKIT_OWNER_ONLY();
    m_cPasswordChar = cPasswordChar;
    Invalidate();
}

wchar_t CEditUI::GetPasswordChar() const {
    UIKIT_OWNER_ONLY();
    return m_cPasswordChar;
}

void CEditUI::SetTipValue(const std::wstring& text) {
    UIKIT_OWNER_ONLY();
    m_sTipValue = text;
    Invalidate();
}

std::wstring CEditUI::GetTipValue() const {
    UIKIT_OWNER_ONLY();
    return m_sTipValue;
}

void CEditUI::SetTipValueColor(DWORD color) {
    UIKIT_OWNER_ONLY();
    m_dwTipValueColor = color;
    Invalidate();
}

DWORD CEditUI::GetTipValueColor() const {
    UIKIT_OWNER_ONLY();
    return m_dwTipValueColor;
}

void CEditUI::SetSel(long nStartChar, long nEndChar) {
    UIKIT_OWNER_ONLY();
    if (nStartChar < 0) {
        m_nSelStart = m_nSelEnd;  // no selection; the caret stays
        return;
    }
    NormaliseSel(static_cast<long>(m_sText.size()), &nStartChar, &nEndChar);
    m_nSelStart = nStartChar;
    m_nSelEnd = nEndChar;
}

void CEditUI::SetSelAll() {
    SetSel(0, -1);
}

void CEditUI::GetSel(long& nStartChar, long& nEndChar) const {
    UIKIT_OWNER_ONLY();
    nStartChar = m_nSelStart;
    nEndChar = m_nSelEnd;
}

void CEditUI::SetReplaceSel(const std::wstring& text) {
    UIKIT_OWNER_ONLY();
    Insert(text, true);
}

std::wstring CEditUI::GetDisplayText() const {
    UIKIT_OWNER_ONLY();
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
    NormaliseSel(static_cast<long>(m_sText.size()), &start, &end);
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
            return;
        case UIEVENT_KILLFOCUS:
            m_uButtonState &= ~UISTATE_FOCUSED;
            m_bFocused = false;
            Invalidate();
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
            return;
        case VK_RIGHT:
            m_nSelStart = m_nSelEnd = std::min(
                length, std::max(m_nSelStart, m_nSelEnd) + (m_nSelStart == m_nSelEnd ? 1 : 0));
            return;
        case VK_HOME:
            m_nSelStart = m_nSelEnd = 0;
            return;
        case VK_END:
            m_nSelStart = m_nSelEnd = length;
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
    NormaliseSel(static_cast<long>(m_sText.size()), &start, &end);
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
    UIKIT_OWNER_ONLY();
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

void CEditUI::PaintText(HDC hDC) {
    RECT rc{m_rcItem.left + m_rcTextPadding.left, m_rcItem.top + m_rcTextPadding.top,
            m_rcItem.right - m_rcTextPadding.right, m_rcItem.bottom - m_rcTextPadding.bottom};
    if (m_sText.empty()) {
        if (!m_sTipValue.empty())
            CRenderEngine::DrawText(hDC, m_pManager, rc, m_sTipValue, m_dwTipValueColor, m_iFont,
                                    m_uTextStyle);
        return;
    }
    DWORD color = m_dwTextColor;
    if (color == 0 && m_pManager != nullptr)
        color = m_pManager->GetDefaultFontColor();
    if (!IsEnabled()) {
        color = m_dwDisabledTextColor;
        if (color == 0 && m_pManager != nullptr)
            color = m_pManager->GetDefaultDisabledColor();
    }
    CRenderEngine::DrawText(hDC, m_pManager, rc, GetDisplayText(), color, m_iFont, m_uTextStyle);
}

// ---- CRichEditUI

CRichEditUI::CRichEditUI() {
    m_uTextStyle = DT_WORDBREAK;
    m_cf.dwEffects = CFE_AUTOCOLOR;
    m_cf.yHeight = 200;
}

LPCWSTR CRichEditUI::GetClass() const {
    return L"RichEditUI";
}

void* CRichEditUI::GetInterface(LPCWSTR pstrName) {
    if (internal::IsInterfaceName(pstrName, L"RichEdit"))
        return this;
    return CLabelUI::GetInterface(pstrName);
}

UINT CRichEditUI::GetControlFlags() const {
    return IsEnabled() ? (UIFLAG_SETCURSOR | UIFLAG_TABSTOP | UIFLAG_WANTKEYS) : 0;
}

SIZE CRichEditUI::EstimateSize(SIZE szAvailable) {
    return CControlUI::EstimateSize(szAvailable);
}

void CRichEditUI::DoPaint(HDC hDC, const RECT& rcPaint) {
    const RECT corner = m_pManager != nullptr ? m_pManager->GetRichEditCorner() : RECT{};
    if (corner.left == 0 && corner.top == 0 && corner.right == 0 && corner.bottom == 0) {
        CLabelUI::DoPaint(hDC, rcPaint);
        return;
    }
    const RECT content = m_pManager->GetContentRect();
    const RECT allowed{content.left + corner.left, content.top + corner.top,
                       content.right - corner.right, content.bottom - corner.bottom};
    if (allowed.right <= allowed.left || allowed.bottom <= allowed.top)
        return;
    internal::PushClip(hDC, allowed);
    CLabelUI::DoPaint(hDC, rcPaint);
    internal::PopClip(hDC);
}

void CRichEditUI::SetText(const std::wstring& text) {
    UIKIT_OWNER_ONLY();
    m_runs.clear();
    m_nSelStart = m_nSelEnd = static_cast<long>(text.size());
    CLabelUI::SetText(text);
}

bool CRichEditUI::IsReadOnly() const {
    UIKIT_OWNER_ONLY();
    return m_bReadOnly;
}

void CRichEditUI::SetReadOnly(bool bReadOnly) {
    UIKIT_OWNER_ONLY();
    m_bReadOnly = bReadOnly;
}

bool CRichEditUI::IsMultiLine() const {
    UIKIT_OWNER_ONLY();
    return m_bMultiLine;
}

void CRichEditUI::SetMultiLine(bool bMultiLine) {
    UIKIT_OWNER_ONLY();
    m_bMultiLine = bMultiLine;
}

bool CRichEditUI::IsWantReturn() const {
    UIKIT_OWNER_ONLY();
    return m_bWantReturn;
}

void CRichEditUI::SetWantReturn(bool bWantReturn) {
    UIKIT_OWNER_ONLY();
    m_bWantReturn = bWantReturn;
}

long CRichEditUI::GetTextLength() const {
    UIKIT_OWNER_ONLY();
    return static_cast<long>(m_sText.size());
}

long CRichEditUI::SetSel(long nStartChar, long nEndChar) {
    UIKIT_OWNER_ONLY();
    if (nStartChar < 0) {
        m_nSelStart = m_nSelEnd;
        return m_nSelEnd;
    }
    NormaliseSel(static_cast<long>(m_sText.size()), &nStartChar, &nEndChar);
    m_nSelStart = nStartChar;
    m_nSelEnd = nEndChar;
    return m_nSelEnd;
}

long CRichEditUI::SetSel(CHARRANGE& cr) {
    return SetSel(cr.cpMin, cr.cpMax);
}

void CRichEditUI::GetSel(CHARRANGE& cr) const {
    UIKIT_OWNER_ONLY();
    cr.cpMin = m_nSelStart;
    cr.cpMax = m_nSelEnd;
}

std::wstring CRichEditUI::GetSelText() const {
    UIKIT_OWNER_ONLY();
    return m_sText.substr(m_nSelStart, m_nSelEnd - m_nSelStart);
}

void CRichEditUI::ReplaceSel(const std::wstring& text, bool /*bCanUndo*/) {
    UIKIT_OWNER_ONLY();
    std::wstring result = m_sText.substr(0, m_nSelStart) + text + m_sText.substr(m_nSelEnd);
    m_sText = result;
    MoveRuns(m_nSelStart, m_nSelEnd, static_cast<long>(text.size()));
    m_nSelStart = m_nSelEnd = m_nSelStart + static_cast<long>(text.size());
    Invalidate();
}

void CRichEditUI::AppendText(const std::wstring& text) {
    UIKIT_OWNER_ONLY();
    m_nSelStart = m_nSelEnd = static_cast<long>(m_sText.size());
    ReplaceSel(text);
}

bool CRichEditUI::GetDefaultCharFormat(CHARFORMATW& cf) const {
    UIKIT_OWNER_ONLY();
    const UINT size = cf.cbSize;
    cf = m_cf;
    cf.cbSize = size;
    return true;
}

bool CRichEditUI::SetDefaultCharFormat(const CHARFORMATW& cf) {
    UIKIT_OWNER_ONLY();
    MergeCharFormat(m_cf, cf);
    Invalidate();
    return true;
}

bool CRichEditUI::SetSelectionCharFormat(const CHARFORMATW& cf) {
    UIKIT_OWNER_ONLY();
    if (m_nSelStart == m_nSelEnd)
        return true;
    FormatRun run;
    run.range.cpMin = m_nSelStart;
    run.range.cpMax = m_nSelEnd;
    run.format.dwMask = 0;
    MergeCharFormat(run.format, cf);
    m_runs.push_back(run);
    Invalidate();
    return true;
}

CHARFORMATW CRichEditUI::GetCharFormatAt(long index) const {
    UIKIT_OWNER_ONLY();
    CHARFORMATW cf = m_cf;
    for (const FormatRun& run : m_runs) {
        if (index >= run.range.cpMin && index < run.range.cpMax)
            MergeCharFormat(cf, run.format);
    }
    return cf;
}

bool CRichEditUI::GetLinkRange(long index, CHARRANGE& cr) const {
    UIKIT_OWNER_ONLY();
    const long length = static_cast<long>(m_sText.size());
    const auto isLink = [this](long at) { return (GetCharFormatAt(at).dwEffects & CFE_LINK) != 0; };
    if (index < 0 || index >= length || !isLink(index))
        return false;
    long start = index;
    long end = index + 1;
    while (start > 0 && isLink(start - 1))
        --start;
    while (end < length && isLink(end))
        ++end;
    cr.cpMin = start;
    cr.cpMax = end;
    return true;
}

long CRichEditUI::CharIndexFromPoint(POINT pt) const {
    UIKIT_OWNER_ONLY();
    const RECT text{m_rcItem.left + m_rcTextPadding.left, m_rcItem.top + m_rcTextPadding.top,
                    m_rcItem.right - m_rcTextPadding.right,
                    m_rcItem.bottom - m_rcTextPadding.bottom};
    if (m_sText.empty() || pt.x < text.left || pt.x >= text.right || pt.y < text.top ||
        pt.y >= text.bottom)
        return -1;
    const TFontInfo font = m_pManager != nullptr ? m_pManager->GetFontInfo(m_iFont) : TFontInfo{};
    return internal::CharIndexAt(m_sText, font, m_uTextStyle, text.right - text.left,
                                 pt.x - text.left, pt.y - text.top);
}

void CRichEditUI::MoveRuns(long start, long end, long inserted) {
    const auto moved = [&](long at) {
        if (at <= start)
            return at;
        if (at >= end)
            return at - (end - start) + inserted;
        return start;
    };
    std::vector<FormatRun> kept;
    for (FormatRun run : m_runs) {
        run.range.cpMin = moved(run.range.cpMin);
        run.range.cpMax = moved(run.range.cpMax);
        if (run.range.cpMin < run.range.cpMax)
            kept.push_back(run);
    }
    m_runs.swap(kept);
}

bool CRichEditUI::NotifyLink(const TEventUI& event, UINT mouseMessage) {
    if (m_pManager == nullptr || m_pManager->GetPaintWindow() == nullptr)
        return false;
    ENLINK link;
    if (!GetLinkRange(CharIndexFromPoint(event.ptMouse), link.chrg))
        return false;
    HWND window = m_pManager->GetPaintWindow();
    link.nmhdr.hwndFrom = window;
    link.nmhdr.code = EN_LINK;
    link.msg = mouseMessage;
    link.wParam = event.wKeyState;
    link.lParam = MAKELPARAM(static_cast<WORD>(event.ptMouse.x), static_cast<WORD>(event.ptMouse.y));
    ::SendMessageW(window, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&link));
    return true;
}

long CRichEditUI::TxSendMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* plresult) {
    UIKIT_OWNER_ONLY();
    LRESULT result = 0;
    switch (msg) {
        case EM_GETCHARFORMAT: {
            auto* cf = reinterpret_cast<CHARFORMATW*>(lParam);
            if (cf == nullptr)
                return E_INVALIDARG;
            GetDefaultCharFormat(*cf);
            if (wParam & SCF_SELECTION) {
                const UINT size = cf->cbSize;
                *cf = GetCharFormatAt(m_nSelStart);
                cf->cbSize = size;
            }
            result = static_cast<LRESULT>(cf->dwMask);
            break;
        }
        case EM_SETCHARFORMAT: {
            auto* cf = reinterpret_cast<const CHARFORMATW*>(lParam);
            if (cf == nullptr)
                return E_INVALIDARG;
            const bool set = (wParam & SCF_SELECTION) ? SetSelectionCharFormat(*cf)
                                                      : SetDefaultCharFormat(*cf);
            result = set ? 1 : 0;
            break;
        }
        case EM_SETSEL:
            SetSel(static_cast<long>(static_cast<intptr_t>(wParam)), static_cast<long>(lParam));
            break;
        case EM_EXSETSEL: {
            auto* cr = reinterpret_cast<CHARRANGE*>(lParam);
            if (cr == nullptr)
                return E_INVALIDARG;
            result = SetSel(*cr);
            break;
        }
        case EM_EXGETSEL: {
            auto* cr = reinterpret_cast<CHARRANGE*>(lParam);
            if (cr == nullptr)
                return E_INVALIDARG;
            GetSel(*cr);
            break;
        }
        case EM_GETSELTEXT: {
            auto* buffer = reinterpret_cast<wchar_t*>(lParam);
            if (buffer == nullptr)
                return E_INVALIDARG;
            std::wstring selected = GetSelText();
            std::copy(selected.begin(), selected.end(), buffer);
            buffer[selected.size()] = 0;
            result = static_cast<LRESULT>(selected.size());
            break;
        }
        case WM_GETTEXTLENGTH:
            result = GetTextLength();
            break;
        default:
            return E_NOTIMPL;
    }
    if (plresult != nullptr)
        *plresult = result;
    return S_OK;
}

void CRichEditUI::DoEvent(TEventUI& event) {
    switch (event.Type) {
        case UIEVENT_BUTTONDOWN:
            NotifyLink(event, WM_LBUTTONDOWN);
            return;
        case UIEVENT_BUTTONUP:
            NotifyLink(event, WM_LBUTTONUP);
            return;
        case UIEVENT_DBLCLICK:
        case UIEVENT_MOUSEMOVE:
        case UIEVENT_KEYUP:
            return;
        case UIEVENT_SETCURSOR:
            SetCursor(LoadCursorW(nullptr, IDC_IBEAM));
            return;
        case UIEVENT_CHAR:
            if (IsEnabled() && !m_bReadOnly && event.chKey >= L' ') {
                ReplaceSel(std::wstring(1, event.chKey));
                if (m_pManager != nullptr)
                    m_pManager->SendNotify(this, kNotifyTextChanged);
            }
            return;
        case UIEVENT_KEYDOWN:
            if (!IsEnabled())
                return;
            if (event.chKey == VK_RETURN) {
                if (m_bWantReturn && m_bMultiLine && !m_bReadOnly) {
                    ReplaceSel(L"\n");
                    if (m_pManager != nullptr)
                        m_pManager->SendNotify(this, kNotifyTextChanged);
                } else if (m_pManager != nullptr) {
                    m_pManager->SendNotify(this, kNotifyReturn);
                }
            } else if (event.chKey == VK_BACK && !m_bReadOnly) {
                if (m_nSelStart == m_nSelEnd && m_nSelStart > 0)
                    --m_nSelStart;
                if (m_nSelStart != m_nSelEnd) {
                    ReplaceSel(std::wstring());
                    if (m_pManager != nullptr)
                        m_pManager->SendNotify(this, kNotifyTextChanged);
                }
            } else if ((GetKeyState(VK_CONTROL) & 0x8000) != 0) {
                ClipboardKey(event.chKey);
            }
            return;
        default:
            break;
    }
    CLabelUI::DoEvent(event);
}

// Ctrl+C, Ctrl+X and Ctrl+V copy, cut and paste the selection; a read-only field only copies.
// Pasted line breaks arrive as "\r\n" from other programs.
void CRichEditUI::ClipboardKey(wchar_t key) {
    const HWND owner = m_pManager != nullptr ? m_pManager->GetPaintWindow() : nullptr;
    const bool cut = key == L'X' && !m_bReadOnly;
    if ((key == L'C' || cut) && m_nSelStart != m_nSelEnd) {
        if (!internal::CopyTextToClipboard(owner, GetSelText()) || !cut)
            return;
        ReplaceSel(std::wstring());
    } else if (key == L'V' && !m_bReadOnly) {
        auto text = internal::ClipboardText(owner);
        if (!text)
            return;
        // Lines break at "\n" here; a one-line field keeps the first line only.
        std::wstring lines;
        for (wchar_t c : *text) {
            if (c != L'\r')
                lines.push_back(c);
        }
        if (!m_bMultiLine)
            lines = lines.substr(0, lines.find(L'\n'));
        ReplaceSel(lines);
    } else {
        return;
    }
    if (m_pManager != nullptr)
        m_pManager->SendNotify(this, kNotifyTextChanged);
}

void CRichEditUI::SetAttribute(LPCWSTR pstrName, LPCWSTR pstrValue) {
    UIKIT_OWNER_ONLY();
    if (pstrName == nullptr)
        return;
    if (pstrValue == nullptr)
        pstrValue = L"";
    const std::wstring name = pstrName;
    if (name == L"readonly")
        SetReadOnly(ParseBool(pstrValue));
    else if (name == L"multiline")
        SetMultiLine(ParseBool(pstrValue));
    else if (name == L"wantreturn")
        SetWantReturn(ParseBool(pstrValue));
    else
        CLabelUI::SetAttribute(pstrName, pstrValue);
}

void CRichEditUI::PaintText(HDC hDC) {
    CLabelUI::PaintText(hDC);
}

}  // namespace uikit
