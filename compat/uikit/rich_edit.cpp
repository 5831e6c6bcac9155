// The rich text field: CRichEditUI, its runs of character formats, links and selection.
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
    m_ownerThread.Check();
    m_runs.clear();
    m_nSelStart = m_nSelEnd = static_cast<long>(text.size());
    CLabelUI::SetText(text);
}

bool CRichEditUI::IsReadOnly() const {
    m_ownerThread.Check();
    return m_bReadOnly;
}

void CRichEditUI::SetReadOnly(bool bReadOnly) {
    m_ownerThread.Check();
    m_bReadOnly = bReadOnly;
}

bool CRichEditUI::IsMultiLine() const {
    m_ownerThread.Check();
    return m_bMultiLine;
}

void CRichEditUI::SetMultiLine(bool bMultiLine) {
    m_ownerThread.Check();
    m_bMultiLine = bMultiLine;
}

bool CRichEditUI::IsWantReturn() const {
    m_ownerThread.Check();
    return m_bWantReturn;
}

void CRichEditUI::SetWantReturn(bool bWantReturn) {
    m_ownerThread.Check();
    m_bWantReturn = bWantReturn;
}

long CRichEditUI::GetTextLength() const {
    m_ownerThread.Check();
    return static_cast<long>(m_sText.size());
}

long CRichEditUI::SetSel(long nStartChar, long nEndChar) {
    m_ownerThread.Check();
    if (nStartChar < 0) {
        m_nSelStart = m_nSelEnd;
        return m_nSelEnd;
    }
    internal::NormaliseSel(static_cast<long>(m_sText.size()), &nStartChar, &nEndChar);
    m_nSelStart = nStartChar;
    m_nSelEnd = nEndChar;
    return m_nSelEnd;
}

long CRichEditUI::SetSel(CHARRANGE& cr) {
    return SetSel(cr.cpMin, cr.cpMax);
}

void CRichEditUI::GetSel(CHARRANGE& cr) const {
    m_ownerThread.Check();
    cr.cpMin = m_nSelStart;
    cr.cpMax = m_nSelEnd;
}

std::wstring CRichEditUI::GetSelText() const {
    m_ownerThread.Check();
    return m_sText.substr(m_nSelStart, m_nSelEnd - m_nSelStart);
}

void CRichEditUI::ReplaceSel(const std::wstring& text, bool /*bCanUndo*/) {
    m_ownerThread.Check();
    std::wstring result = m_sText.substr(0, m_nSelStart) + text + m_sText.substr(m_nSelEnd);
    m_sText = result;
    MoveRuns(m_nSelStart, m_nSelEnd, static_cast<long>(text.size()));
    m_nSelStart = m_nSelEnd = m_nSelStart + static_cast<long>(text.size());
    Invalidate();
}

void CRichEditUI::AppendText(const std::wstring& text) {
    m_ownerThread.Check();
    m_nSelStart = m_nSelEnd = static_cast<long>(m_sText.size());
    ReplaceSel(text);
}

bool CRichEditUI::GetDefaultCharFormat(CHARFORMATW& cf) const {
    m_ownerThread.Check();
    const UINT size = cf.cbSize;
    cf = m_cf;
    cf.cbSize = size;
    return true;
}

bool CRichEditUI::SetDefaultCharFormat(const CHARFORMATW& cf) {
    m_ownerThread.Check();
    MergeCharFormat(m_cf, cf);
    Invalidate();
    return true;
}

bool CRichEditUI::SetSelectionCharFormat(const CHARFORMATW& cf) {
    m_ownerThread.Check();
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
    m_ownerThread.Check();
    CHARFORMATW cf = m_cf;
    for (const FormatRun& run : m_runs) {
        if (index >= run.range.cpMin && index < run.range.cpMax)
            MergeCharFormat(cf, run.format);
    }
    return cf;
}

bool CRichEditUI::GetLinkRange(long index, CHARRANGE& cr) const {
    m_ownerThread.Check();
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
    m_ownerThread.Check();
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
    m_ownerThread.Check();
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
    m_ownerThread.Check();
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
