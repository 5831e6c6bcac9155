// The kit's text fields: CEditUI (one line, password mode, max length, number-only) and
// CRichEditUI (multi-line, character format, selections). Both edit in place, without a native
// window: while focused they receive the window's keys (UIFLAG_WANTKEYS) and notify "textchanged",
// "return" and "key_tab". Owner thread only (see control.h).
#pragma once

#include <string>
#include <vector>

#include "uikit/controls.h"
#include "win32/com.h"
#include "win32/imm.h"

// Rich-edit records and messages the client's helpers use, with the values Windows gives them.
struct CHARRANGE {
    LONG cpMin = 0;
    LONG cpMax = 0;
};

inline constexpr int LF_FACESIZE = 32;

struct CHARFORMATW {
    UINT cbSize = sizeof(CHARFORMATW);
    DWORD dwMask = 0;
    DWORD dwEffects = 0;
    LONG yHeight = 0;  // twips
    LONG yOffset = 0;
    COLORREF crTextColor = 0;
    BYTE bCharSet = 0;
    BYTE bPitchAndFamily = 0;
    WCHAR szFaceName[LF_FACESIZE] = {};
};

inline constexpr UINT EM_SETSEL = 0x00B1;
inline constexpr UINT EM_LIMITTEXT = 0x00C5;
inline constexpr UINT EM_EXGETSEL = WM_USER + 52;
inline constexpr UINT EM_EXSETSEL = WM_USER + 55;
inline constexpr UINT EM_GETCHARFORMAT = WM_USER + 58;
inline constexpr UINT EM_GETSELTEXT = WM_USER + 62;
inline constexpr UINT EM_SETCHARFORMAT = WM_USER + 68;

// EM_SETCHARFORMAT / EM_GETCHARFORMAT's wParam: the default format, or the selection's.
inline constexpr WPARAM SCF_DEFAULT = 0x0000;
inline constexpr WPARAM SCF_SELECTION = 0x0001;

// A rich edit's link notification: WM_NOTIFY to the edit's window with an ENLINK as lParam,
// sent for the mouse messages over a character whose format has CFE_LINK.
inline constexpr UINT EN_LINK = 0x070B;

struct NMHDR {
    HWND hwndFrom = nullptr;
    UINT_PTR idFrom = 0;
    UINT code = 0;
};

struct ENLINK {
    NMHDR nmhdr;
    UINT msg = 0;       // the mouse message (WM_LBUTTONDOWN, WM_LBUTTONUP, ...)
    WPARAM wParam = 0;  // its key state
    LPARAM lParam = 0;  // its point, client coordinates of the window (MAKELPARAM(x, y))
    CHARRANGE chrg;     // the whole link under the point
};

inline constexpr DWORD CFM_BOLD = 0x00000001;
inline constexpr DWORD CFM_ITALIC = 0x00000002;
inline constexpr DWORD CFM_UNDERLINE = 0x00000004;
inline constexpr DWORD CFM_LINK = 0x00000020;
inline constexpr DWORD CFM_FACE = 0x20000000;
inline constexpr DWORD CFM_COLOR = 0x40000000;
inline constexpr DWORD CFM_SIZE = 0x80000000;
inline constexpr DWORD CFE_BOLD = 0x00000001;
inline constexpr DWORD CFE_ITALIC = 0x00000002;
inline constexpr DWORD CFE_UNDERLINE = 0x00000004;
inline constexpr DWORD CFE_LINK = 0x00000020;
inline constexpr DWORD CFE_AUTOCOLOR = 0x40000000;

namespace uikit {

// Where a focused one-line field marks its selection and caret, in characters of what it shows.
struct EditMarks {
    long selStart = 0;
    long selEnd = 0;    // the caret's side of the selection
    bool caret = true;  // false: a read-only field shows its selection only
};

// Draws a one-line field's text `shown` in `rc` (left-aligned, as the field's `style` centres
// it vertically) in `color`; with `marks`, the selection as a band behind the text and the caret
// as a line before the character at marks->selEnd (at the left edge for an empty field), so a
// person sees where the next key goes. Positions come from the text's measured widths and stay
// inside `rc`.
void DrawEditText(HDC hDC, CPaintManagerUI* manager, const RECT& rc, const std::wstring& shown,
                  DWORD color, int font, UINT style, const EditMarks* marks);

class CEditUI : public CLabelUI {
public:
    CEditUI();
    LPCWSTR GetClass() const override;
    void* GetInterface(LPCWSTR pstrName) override;
    UINT GetControlFlags() const override;
    void SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit = true) override;

    // Replaces the text (cut to the max length) and puts the caret at its end; no notification.
    void SetText(const std::wstring& text) override;
    void SetEnabled(bool bEnable = true) override;

    // Characters the field accepts (default 255); a lower limit cuts the text.
    void SetMaxChar(UINT uMax);
    UINT GetMaxChar() const;
    void SetReadOnly(bool bReadOnly);
    bool IsReadOnly() const;
    void SetNumberOnly(bool bNumberOnly);
    bool IsNumberOnly() const;
    // A password field turns its window's input method off while it has the focus (the keys
    // typed reach it as they are, never an input method's composition).
    void SetPasswordMode(bool bPasswordMode);
    bool IsPasswordMode() const;
    void SetPasswordChar(wchar_t cPasswordChar);
    wchar_t GetPasswordChar() const;
    // The grey text shown while the field is empty.
    void SetTipValue(const std::wstring& text);
    std::wstring GetTipValue() const;
    void SetTipValueColor(DWORD color);
    DWORD GetTipValueColor() const;

    // Selection in characters; nEndChar -1 (or past the end) means the end, nStartChar -1 removes
    // the selection and keeps the caret. Equal ends place the caret.
    void SetSel(long nStartChar, long nEndChar);
    void SetSelAll();
    void GetSel(long& nStartChar, long& nEndChar) const;
    // Replaces the selection as typing would, and notifies "textchanged".
    void SetReplaceSel(const std::wstring& text);
    // What the field shows: the text, or one password character per character.
    std::wstring GetDisplayText() const;

    void DoEvent(TEventUI& event) override;
    void SetAttribute(LPCWSTR pstrName, LPCWSTR pstrValue) override;
    SIZE EstimateSize(SIZE szAvailable) override;
    void PaintStatusImage(HDC hDC) override;
    void PaintText(HDC hDC) override;

protected:
    void Insert(const std::wstring& text, bool notify);
    void ChangeText(const std::wstring& text, long caret, bool notify);
    void KeyDown(wchar_t key);
    void ClipboardKey(wchar_t key);  // with Ctrl held
    // Tells the input method where the caret of the focused field is (text drawn in `rc`).
    void TellCompositionPlace(const RECT& rc);
    // Turns the window's input method off while the field is a focused, enabled password field
    // (no context associated), and gives the window its context back otherwise (and at its end).
    void FollowInputMethod();

    UINT m_uMaxChar = 255;
    bool m_bReadOnly = false;
    bool m_bNumberOnly = false;
    bool m_bPasswordMode = false;
    wchar_t m_cPasswordChar = L'*';
    UINT m_uButtonState = 0;
    long m_nSelStart = 0;
    long m_nSelEnd = 0;
    std::wstring m_sTipValue;
    DWORD m_dwTipValueColor = 0xFFBAC0C5;
    std::wstring m_sNormalImage;
    std::wstring m_sHotImage;
    std::wstring m_sFocusedImage;
    std::wstring m_sDisabledImage;
    win32::InputMethodOff m_imeOff;  // held while the field keeps its window's off
};

class CRichEditUI : public CLabelUI {
public:
    CRichEditUI();
    LPCWSTR GetClass() const override;
    void* GetInterface(LPCWSTR pstrName) override;
    UINT GetControlFlags() const override;
    // Paints inside the content rectangle less the manager's rich-edit corner.
    void DoPaint(HDC hDC, const RECT& rcPaint) override;
    // The fixed size only (not a label's one line): without a height a rich edit takes the
    // room its layout has left.
    SIZE EstimateSize(SIZE szAvailable) override;

    void SetText(const std::wstring& text) override;
    bool IsReadOnly() const;
    void SetReadOnly(bool bReadOnly = true);
    bool IsMultiLine() const;
    void SetMultiLine(bool bMultiLine = true);
    bool IsWantReturn() const;
    void SetWantReturn(bool bWantReturn = true);
    long GetTextLength() const;

    // Selection in characters (nEndChar -1: the end; nStartChar -1: none); returns the end set.
    long SetSel(long nStartChar, long nEndChar);
    long SetSel(CHARRANGE& cr);
    void GetSel(CHARRANGE& cr) const;
    std::wstring GetSelText() const;
    void ReplaceSel(const std::wstring& text, bool bCanUndo = false);
    void AppendText(const std::wstring& text);

    // The default character format, as EM_GETCHARFORMAT / EM_SETCHARFORMAT give and take it.
    bool GetDefaultCharFormat(CHARFORMATW& cf) const;
    bool SetDefaultCharFormat(const CHARFORMATW& cf);
    // The format of the selected characters (masked fields only, as EM_SETCHARFORMAT with
    // SCF_SELECTION); nothing for an empty selection. Later formats win where ranges overlap;
    // edits move and cut the ranges with the text, and SetText drops them.
    bool SetSelectionCharFormat(const CHARFORMATW& cf);
    // The format character `index` is drawn with: the default one with the ranges over it.
    CHARFORMATW GetCharFormatAt(long index) const;
    // The whole run of link characters (CFE_LINK) around character `index`; false when that
    // character is not a link.
    bool GetLinkRange(long index, CHARRANGE& cr) const;
    // The character under a point of the window (client coordinates), or -1 when the point
    // is not over the text.
    long CharIndexFromPoint(POINT pt) const;

    // The rich edit's message function: EM_GETCHARFORMAT, EM_SETCHARFORMAT (lParam a
    // CHARFORMATW*; wParam SCF_SELECTION for the selection's), EM_SETSEL, EM_EXSETSEL, EM_EXGETSEL (lParam a CHARRANGE*), EM_GETSELTEXT
    // (lParam a buffer large enough), WM_GETTEXTLENGTH; E_NOTIMPL for others, E_INVALIDARG for
    // null records.
    long TxSendMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* plresult);

    void DoEvent(TEventUI& event) override;
    void SetAttribute(LPCWSTR pstrName, LPCWSTR pstrValue) override;
    void PaintText(HDC hDC) override;

protected:
    void ClipboardKey(wchar_t key);  // with Ctrl held

    bool m_bReadOnly = false;
    bool m_bMultiLine = true;
    bool m_bWantReturn = false;
    long m_nSelStart = 0;
    long m_nSelEnd = 0;
    CHARFORMATW m_cf;

private:
    struct FormatRun {
        CHARRANGE range;
        CHARFORMATW format;  // its dwMask names the fields it sets
    };
    // The text [start, end) was replaced by `inserted` characters: the runs follow.
    void MoveRuns(long start, long end, long inserted);
    // Sends EN_LINK for a mouse event over a link character; true when one was sent.
    bool NotifyLink(const TEventUI& event, UINT mouseMessage);

    std::vector<FormatRun> m_runs;
};

}  // namespace uikit
