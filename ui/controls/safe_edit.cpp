// The password field: its hooks, its native edit window and its control.
#include "safe_edit.h"

#include <algorithm>

#include "uikit/builder.h"
#include "uikit/native_edit.h"
#include "uikit/paint_manager.h"
#include "uikit/render.h"
#include "win32/hex_digit.h"
#include "win32/imm.h"
#include "win32/last_error.h"
#include "win32/utf16.h"

namespace oxla_ui {

namespace {

constexpr DWORD kEsNumber = 0x2000;

// The control being edited: the one that installed its hooks last. Only the UI thread that
// installed them reads it (the hooks are called there).
COxlaSafeEditUI* g_editing = nullptr;
DWORD g_editingThread = 0;

DWORD ParseHexColor(const std::wstring& text) {
    size_t i = 0;
    while (i < text.size() && text[i] > 0 && text[i] <= 32) {
        ++i;
    }
    if (i < text.size() && text[i] == L'#') {
        ++i;
    }
    DWORD value = 0;
    for (; i < text.size(); ++i) {
        const int digit = win32::HexDigitValue(text[i]);
        if (digit < 0) {
            break;
        }
        value = (value << 4) | static_cast<DWORD>(digit);
    }
    return value;
}

bool KeyDown(int vk) {
    return (GetKeyState(vk) & 0x8000) != 0;
}

bool KeyToggled(int vk) {
    return (GetKeyState(vk) & 0x0001) != 0;
}

}  // namespace

// The low-level keyboard hook: every key press of the desktop while a field is edited.
LRESULT SafeEditKeyboardProc(int code, WPARAM wParam, LPARAM lParam) {
    COxlaSafeEditUI* editing = g_editing;
    HHOOK next = editing != nullptr ? editing->m_keyboardHook : nullptr;
    if (code != HC_ACTION || wParam != WM_KEYDOWN || editing == nullptr ||
        GetCurrentThreadId() != g_editingThread) {
        return CallNextHookEx(next, code, wParam, lParam);
    }
    const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);
    if (editing->OnHookedKey(static_cast<int>(key->vkCode))) {
        return 1;
    }
    return CallNextHookEx(next, code, wParam, lParam);
}

// The thread debug hook: while a password is typed, no keyboard hook of the thread is called.
LRESULT SafeEditDebugProc(int code, WPARAM wParam, LPARAM lParam) {
    if (wParam == static_cast<WPARAM>(WH_KEYBOARD)) {
        return 1;
    }
    HHOOK next = g_editing != nullptr ? g_editing->m_debugHook : nullptr;
    return CallNextHookEx(next, code, wParam, lParam);
}

// ---- COxlaSafeEditWnd

COxlaSafeEditWnd::COxlaSafeEditWnd(COxlaSafeEditUI* owner) : m_owner(owner) {}

LPCWSTR COxlaSafeEditWnd::GetWindowClassName() const {
    return L"EditWnd";
}

LPCWSTR COxlaSafeEditWnd::GetSuperClassName() const {
    return uikit::kSystemEditClass;
}

void COxlaSafeEditWnd::Init() {
    RECT rc = m_owner->GetPos();
    const RECT padding = m_owner->GetTextPadding();
    rc.left += padding.left;
    rc.top += padding.top;
    rc.right -= padding.right;
    rc.bottom -= padding.bottom;
    DWORD style = WS_CHILD | ES_AUTOHSCROLL;
    if (m_owner->IsPasswordMode()) {
        style |= ES_PASSWORD;
    }
    style |= m_owner->GetWindowStyls();
    Create(m_owner->GetManager()->GetPaintWindow(), L"", style, 0, rc);
    if (m_hWnd == nullptr) {
        return;
    }
    SendMessage(EM_LIMITTEXT, m_owner->GetMaxChar());
    if (m_owner->IsPasswordMode()) {
        SendMessage(EM_SETPASSWORDCHAR, m_owner->GetPasswordChar());
    }
    SetWindowTextW(m_hWnd, m_owner->GetText().c_str());
    // The next key goes after what the field holds, as when it was left.
    const auto length = static_cast<WPARAM>(GetWindowTextLengthW(m_hWnd));
    SendMessage(EM_SETSEL, length, static_cast<LPARAM>(length));
    SendMessage(EM_SETMODIFY, FALSE);
    SendMessage(EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, 0);
    EnableWindow(m_hWnd, m_owner->IsEnabled() ? TRUE : FALSE);
    SendMessage(EM_SETREADONLY, m_owner->IsReadOnly() ? TRUE : FALSE);
    if (m_owner->IsPasswordMode()) {
        m_imeOff.Take(m_owner->GetManager()->GetPaintWindow());
    }
    ::ShowWindow(m_hWnd, SW_SHOWNOACTIVATE);
    ::SetFocus(m_hWnd);
}


LRESULT COxlaSafeEditWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    uikit::CPaintManagerUI* manager = m_owner != nullptr ? m_owner->GetManager() : nullptr;
    if (uMsg == WM_KILLFOCUS) {
        const LRESULT result = CWindowWnd::HandleMessage(uMsg, wParam, lParam);
        m_imeOff.Release();
        PostMessage(WM_CLOSE);
        if (m_owner != nullptr) {
            m_owner->UnstallDfHook();
        }
        return result;
    }
    // While the hook types for the field, the only printable character the edit takes is the
    // owner's own "*": the character a display's input method sends for the same key (in
    // clear) would put a second, plain character beside it.
    if (uMsg == WM_CHAR && m_owner != nullptr && m_owner->m_keyboardHook != nullptr &&
        !m_owner->m_sendingStar && wParam >= 0x20) {
        return 0;
    }
    if (uMsg == WM_KEYDOWN && manager != nullptr && (wParam == VK_RETURN || wParam == VK_TAB)) {
        manager->SendNotify(m_owner, wParam == VK_RETURN ? L"return" : L"key_tab");
        return 0;
    }
    if (uMsg == OCM_COMMAND && m_owner != nullptr) {
        const WORD code = HIWORD(wParam);
        if (code == EN_CHANGE) {
            const int length = GetWindowTextLengthW(m_hWnd);
            std::wstring text(static_cast<size_t>(length) + 1, L'\0');
            GetWindowTextW(m_hWnd, text.data(), length + 1);
            text.resize(static_cast<size_t>(length));
            // The control shows what the edit shows ("*" characters); the buffer keeps the
            // password.
            m_owner->uikit::CLabelUI::SetText(text);
            if (manager != nullptr) {
                manager->SendNotify(m_owner, L"textchanged");
            }
        } else if (code == EN_UPDATE) {
            m_owner->Invalidate();
        }
        return 0;
    }
    const LRESULT result = CWindowWnd::HandleMessage(uMsg, wParam, lParam);
    if ((uMsg == WM_KEYDOWN || uMsg == EM_SETSEL) && m_owner != nullptr) {
        m_owner->Invalidate();  // the caret or the selection may have moved
    }
    return result;
}

void COxlaSafeEditWnd::OnFinalMessage(HWND /*hWnd*/) {
    if (m_owner != nullptr) {
        m_owner->Invalidate();
        m_owner->m_window = nullptr;
    }
    delete this;
}

// ---- COxlaSafeEditUI

COxlaSafeEditUI::COxlaSafeEditUI() {
    m_rcTextPadding = RECT{4, 3, 4, 3};
    m_buffer.capacity = SafeEditCapacity(m_maxChars);
}

COxlaSafeEditUI::~COxlaSafeEditUI() {
    UnstallDfHook();
    if (m_window != nullptr) {
        m_window->m_owner = nullptr;
        HWND hwnd = m_window->GetHWND();
        m_window = nullptr;
        if (IsWindow(hwnd)) {
            DestroyWindow(hwnd);
        }
    }
    ClearBuffer(m_buffer);
}

LPCWSTR COxlaSafeEditUI::GetClass() const {
    return L"OxlaSafeEditUI";
}

void* COxlaSafeEditUI::GetInterface(LPCWSTR pstrName) {
    if (pstrName != nullptr && std::wstring(pstrName) == L"OxlaSafeEdit") {
        return this;
    }
    return CLabelUI::GetInterface(pstrName);
}

UINT COxlaSafeEditUI::GetControlFlags() const {
    return IsEnabled() ? uikit::UIFLAG_SETCURSOR | uikit::UIFLAG_TABSTOP : 0;
}

void COxlaSafeEditUI::SetText(const std::wstring& text) {
    if (!OnOwnerThread()) {
        return;
    }
    CLabelUI::SetText(text);
    if (m_window != nullptr) {
        SetWindowTextW(m_window->GetHWND(), text.c_str());
    }
    // A remembered password longer than the capacity keeps only what the field could hold.
    SetBufferText(m_buffer, win32::Utf16ToUtf8Lenient(text));
    m_typed = false;
    Invalidate();
}

void COxlaSafeEditUI::SetEnabled(bool bEnable) {
    CLabelUI::SetEnabled(bEnable);
    if (!IsEnabled()) {
        m_buttonState = 0;
    }
}

std::string COxlaSafeEditUI::GetInputTextA() const {
    return BufferText(m_buffer);
}

std::wstring COxlaSafeEditUI::GetInputTextW() const {
    return win32::Utf8ToUtf16Lenient(BufferText(m_buffer));
}

void COxlaSafeEditUI::ClearInput() {
    if (!OnOwnerThread()) {
        return;
    }
    ClearBuffer(m_buffer);
    if (m_window != nullptr) {
        m_window->SendMessage(EM_SETSEL, 0, -1);
    }
    SetText(L"");
}

void COxlaSafeEditUI::SetSelAll() {
    if (!OnOwnerThread()) {
        return;
    }
    if (m_window != nullptr) {
        m_window->SendMessage(EM_SETSEL, 0, -1);
    }
}

void COxlaSafeEditUI::PutCaretAtEnd() {
    if (!OnOwnerThread()) {
        return;
    }
    if (m_window != nullptr) {
        const int length = GetWindowTextLengthW(m_window->GetHWND());
        m_window->SendMessage(EM_SETSEL, static_cast<WPARAM>(length), length);
    }
}

void COxlaSafeEditUI::SetMaxChar(UINT uMax) {
    m_maxChars = uMax;
    m_buffer.capacity = SafeEditCapacity(uMax);
    if (m_buffer.length > m_buffer.capacity) {
        DeleteChar(m_buffer, m_buffer.capacity, m_buffer.length - m_buffer.capacity);
    }
    if (m_window != nullptr) {
        m_window->SendMessage(EM_LIMITTEXT, uMax);
    }
}

void COxlaSafeEditUI::SetReadOnly(bool readOnly) {
    m_readOnly = readOnly;
    if (m_window != nullptr) {
        m_window->SendMessage(EM_SETREADONLY, readOnly ? TRUE : FALSE);
    }
    Invalidate();
}

void COxlaSafeEditUI::SetNumberOnly(bool numberOnly) {
    m_windowStyles = numberOnly ? (m_windowStyles | kEsNumber) : (m_windowStyles & ~kEsNumber);
}

void COxlaSafeEditUI::SetPasswordMode(bool passwordMode) {
    m_passwordMode = passwordMode;
    Invalidate();
}

void COxlaSafeEditUI::SetPasswordChar(wchar_t c) {
    m_passwordChar = c;
    if (m_window != nullptr) {
        m_window->SendMessage(EM_SETPASSWORDCHAR, c);
    }
    Invalidate();
}

void COxlaSafeEditUI::SetNativeEditTextColor(const std::wstring& hex) {
    m_nativeTextColor = ParseHexColor(hex);
}

void COxlaSafeEditUI::SetTipValue(const std::wstring& text) {
    m_tipValue = text;
    Invalidate();
}

void COxlaSafeEditUI::SetTipValueColor(const std::wstring& hex) {
    m_tipValueColor = ParseHexColor(hex);
    Invalidate();
}

HWND COxlaSafeEditUI::GetNativeWindowForTesting() const {
    return m_window != nullptr ? m_window->GetHWND() : nullptr;
}

DWORD COxlaSafeEditUI::InstallDfHook() {
    if (!OnOwnerThread()) {
        return 1;
    }
    UnstallDfHook();
    m_buffer.capacity = SafeEditCapacity(m_maxChars);
    g_editing = this;
    g_editingThread = GetCurrentThreadId();
    HINSTANCE instance = uikit::CPaintManagerUI::GetInstance();
    m_debugHook = SetWindowsHookExW(WH_DEBUG, SafeEditDebugProc, nullptr, GetCurrentThreadId());
    if (m_debugHook == nullptr) {
        return GetLastError();
    }
    m_keyboardHook = SetWindowsHookExW(WH_KEYBOARD_LL, SafeEditKeyboardProc, instance, 0);
    return m_keyboardHook == nullptr ? GetLastError() : 0;
}

DWORD COxlaSafeEditUI::UnstallDfHook() {
    if (m_keyboardHook != nullptr) {
        UnhookWindowsHookEx(m_keyboardHook);
        m_keyboardHook = nullptr;
    }
    if (m_debugHook != nullptr) {
        UnhookWindowsHookEx(m_debugHook);
        m_debugHook = nullptr;
    }
    if (g_editing == this) {
        g_editing = nullptr;
        g_editingThread = 0;
    }
    return 0;
}

std::pair<unsigned, unsigned> COxlaSafeEditUI::NativeSelection() const {
    if (m_window == nullptr) {
        return {m_buffer.length, m_buffer.length};
    }
    const DWORD sel = static_cast<DWORD>(m_window->SendMessage(EM_GETSEL));
    return {LOWORD(sel), HIWORD(sel)};
}

bool COxlaSafeEditUI::OnHookedKey(int vk) {
    if (KeyDown(VK_CONTROL)) {
        return true;  // (1) no shortcut reaches the edit
    }
    if (vk >= VK_LEFT && vk <= VK_DOWN) {
        return true;  // (2)
    }
    const auto [start, end] = NativeSelection();
    if (vk == VK_BACK || vk == VK_DELETE) {
        m_typed = true;
        if (start != end) {
            DeleteChar(m_buffer, start, end - start);
        } else if (vk == VK_DELETE) {
            DeleteChar(m_buffer, start, 1);
        } else if (start > 0) {
            // (3) Backspace at the start of the field deletes nothing.
            DeleteChar(m_buffer, start - 1, 1);
        }
        return false;  // the edit removes its own character
    }
    const KeyModifiers modifiers{KeyDown(VK_SHIFT), KeyToggled(VK_CAPITAL),
                                 KeyToggled(VK_NUMLOCK)};
    const char character = PasswordKeyChar(vk, modifiers);
    if (character == 0) {
        return false;
    }
    if (m_readOnly) {
        return true;
    }
    if (start != end) {
        DeleteChar(m_buffer, start, end - start);
    }
    const unsigned before = m_buffer.length;
    InsertChar(m_buffer, start, character);
    m_typed = true;
    // A full buffer swallows the key without showing a "*"; the edit replaces its own
    // selection with the "*".
    if (m_buffer.length != before && m_window != nullptr) {
        m_sendingStar = true;
        m_window->SendMessage(WM_CHAR, L'*');
        m_sendingStar = false;
    }
    return true;
}

void COxlaSafeEditUI::OpenNativeWindow() {
    if (m_window != nullptr || m_pManager == nullptr) {
        return;
    }
    m_window = new COxlaSafeEditWnd(this);
    m_window->Init();
    if (m_window != nullptr && m_window->GetHWND() == nullptr) {
        delete m_window;
        m_window = nullptr;
    }
    Invalidate();
    InstallDfHook();
}

void COxlaSafeEditUI::CloseNativeWindow() {
    if (m_window != nullptr && m_window->GetHWND() != nullptr) {
        m_window->PostMessage(WM_CLOSE);
    }
}

void COxlaSafeEditUI::DoEvent(uikit::TEventUI& event) {
    using namespace uikit;
    switch (event.Type) {
        case UIEVENT_SETFOCUS:
            if (IsEnabled()) {
                m_bFocused = true;
                OpenNativeWindow();
            }
            return;
        case UIEVENT_KILLFOCUS:
            m_bFocused = false;
            Invalidate();
            UnstallDfHook();
            CloseNativeWindow();
            return;
        case UIEVENT_BUTTONDOWN:
        case UIEVENT_RBUTTONDOWN:
        case UIEVENT_DBLCLICK:
            if (!IsEnabled()) {
                return;
            }
            if (m_pManager != nullptr) {
                m_pManager->ReleaseCapture();
            }
            if (m_window == nullptr && IsFocused()) {
                OpenNativeWindow();
            }
            if (m_window != nullptr) {
                const int length = GetWindowTextLengthW(m_window->GetHWND());
                m_window->SendMessage(EM_SETSEL, 0, length > 0 ? length : 1);
            }
            return;
        case UIEVENT_MOUSEENTER:
        case UIEVENT_MOUSELEAVE:
            if (IsEnabled()) {
                m_buttonState = event.Type == UIEVENT_MOUSEENTER ? (m_buttonState | UISTATE_HOT)
                                                                 : (m_buttonState & ~UISTATE_HOT);
                Invalidate();
            }
            return;
        case UIEVENT_SCROLLWHEEL:
            if (m_window != nullptr) {
                return;
            }
            break;
        case UIEVENT_MOUSEMOVE:
        case UIEVENT_BUTTONUP:
        case UIEVENT_CONTEXTMENU:
        case UIEVENT_SETCURSOR:
            return;
        default:
            break;
    }
    CLabelUI::DoEvent(event);
}

void COxlaSafeEditUI::SetAttribute(LPCWSTR pstrName, LPCWSTR pstrValue) {
    const std::wstring name = pstrName != nullptr ? pstrName : L"";
    const std::wstring value = pstrValue != nullptr ? pstrValue : L"";
    if (name == L"readonly") {
        SetReadOnly(value == L"true");
    } else if (name == L"numberonly") {
        SetNumberOnly(value == L"true");
    } else if (name == L"password") {
        SetPasswordMode(value == L"true");
    } else if (name == L"passwordchar") {
        SetPasswordChar(value.empty() ? L'*' : value[0]);
    } else if (name == L"maxchar") {
        SetMaxChar(static_cast<UINT>(std::wcstoul(value.c_str(), nullptr, 10)));
    } else if (name == L"tipvalue") {
        SetTipValue(value);
    } else if (name == L"tipvaluecolor") {
        SetTipValueColor(value);
    } else if (name == L"nativetextcolor") {
        SetNativeEditTextColor(value);
    } else if (name == L"nativebkcolor") {
        SetNativeEditBkColor(ParseHexColor(value));
    } else if (name == L"normalimage") {
        m_normalImage = value;
    } else if (name == L"hotimage") {
        m_hotImage = value;
    } else if (name == L"focusedimage") {
        m_focusedImage = value;
    } else if (name == L"disabledimage") {
        m_disabledImage = value;
    } else {
        CLabelUI::SetAttribute(pstrName, pstrValue);
    }
}

void COxlaSafeEditUI::PaintStatusImage(HDC hDC) {
    using namespace uikit;
    m_buttonState = IsFocused() ? (m_buttonState | UISTATE_FOCUSED)
                                : (m_buttonState & ~UISTATE_FOCUSED);
    m_buttonState = !IsEnabled() ? (m_buttonState | UISTATE_DISABLED)
                                 : (m_buttonState & ~UISTATE_DISABLED);
    const std::wstring* image = &m_normalImage;
    if ((m_buttonState & UISTATE_DISABLED) != 0 && !m_disabledImage.empty()) {
        image = &m_disabledImage;
    } else if ((m_buttonState & UISTATE_FOCUSED) != 0 && !m_focusedImage.empty()) {
        image = &m_focusedImage;
    } else if ((m_buttonState & UISTATE_HOT) != 0 && !m_hotImage.empty()) {
        image = &m_hotImage;
    }
    if (!image->empty() && !DrawImage(hDC, *image) && image != &m_normalImage) {
        DrawImage(hDC, m_normalImage);
    }
}

void COxlaSafeEditUI::PaintText(HDC hDC) {
    using namespace uikit;
    if (m_dwTextColor == 0 && m_pManager != nullptr) {
        m_dwTextColor = m_pManager->GetDefaultFontColor();
    }
    if (m_dwDisabledTextColor == 0 && m_pManager != nullptr) {
        m_dwDisabledTextColor = m_pManager->GetDefaultDisabledColor();
    }
    RECT rc{m_rcItem.left + m_rcTextPadding.left, m_rcItem.top + m_rcTextPadding.top,
            m_rcItem.right - m_rcTextPadding.right, m_rcItem.bottom - m_rcTextPadding.bottom};
    const UINT style = m_uTextStyle | DT_SINGLELINE;
    // While the native edit has the field, its selection and caret are drawn over the text.
    const auto [start, end] = NativeSelection();
    const EditMarks marks{static_cast<long>(start), static_cast<long>(end), !m_readOnly};
    const EditMarks* shownMarks = m_window != nullptr && IsEnabled() ? &marks : nullptr;
    if (m_sText.empty() || m_sText == m_tipValue) {
        CRenderEngine::DrawText(hDC, m_pManager, rc, m_tipValue, m_tipValueColor, m_iFont, style);
        DrawEditText(hDC, m_pManager, rc, std::wstring(), m_dwTextColor, m_iFont, style,
                     shownMarks);
        return;
    }
    const std::wstring shown =
        m_passwordMode ? std::wstring(m_sText.size(), m_passwordChar) : m_sText;
    DrawEditText(hDC, m_pManager, rc, shown, IsEnabled() ? m_dwTextColor : m_dwDisabledTextColor,
                 m_iFont, style, shownMarks);
}

void RegisterSafeEditControl() {
    uikit::CDialogBuilder::RegisterControl(L"OxlaSafeEdit",
                                           [] { return new COxlaSafeEditUI(); });
}

}  // namespace oxla_ui
