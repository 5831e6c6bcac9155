// COxlaSafeEditUI: the sign-in window's password field (skin tag "OxlaSafeEdit"). While it is
// edited, a low-level keyboard hook turns each key press into an ASCII character, keeps it in
// the control's private buffer and sends only "*" to the native edit window; a thread debug
// hook keeps the thread's ordinary keyboard hooks from seeing the keys. The window reads the
// password with GetInputTextW. Owner thread only (the window's UI thread); the hooks run on it.
// Owns its native edit window while editing (the window deletes itself when it closes) and the
// buffer, which it wipes when cleared and when destroyed.
#pragma once

#include <string>

#include "safe_edit_buffer.h"
#include "uikit/controls.h"
#include "uikit/window.h"
#include "win32/imm.h"
#include "win32/input.h"

namespace oxla_ui {

class COxlaSafeEditUI;

// The native edit shown while the field is edited ("EditWnd" over the system "Edit").
class COxlaSafeEditWnd : public uikit::CWindowWnd {
public:
    explicit COxlaSafeEditWnd(COxlaSafeEditUI* owner);  // the owner outlives this window
    void Init();
    LPCWSTR GetWindowClassName() const override;
    LPCWSTR GetSuperClassName() const override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

protected:
    void OnFinalMessage(HWND hWnd) override;

private:
    friend class COxlaSafeEditUI;
    COxlaSafeEditUI* m_owner;  // null once the owner is gone
    // A password is typed with the host window's input method off (the keys reach the field as
    // typed, not composed) as long as this window has the keyboard, and at the latest until
    // this window goes.
    win32::InputMethodOff m_imeOff;
};

class COxlaSafeEditUI : public uikit::CLabelUI {
public:
    COxlaSafeEditUI();
    ~COxlaSafeEditUI() override;

    LPCWSTR GetClass() const override;
    void* GetInterface(LPCWSTR pstrName) override;
    UINT GetControlFlags() const override;

    // Sets the text shown and, clamped to the capacity, the password buffer.
    void SetText(const std::wstring& text) override;
    void SetEnabled(bool bEnable = true) override;
    void DoEvent(uikit::TEventUI& event) override;
    void SetAttribute(LPCWSTR pstrName, LPCWSTR pstrValue) override;
    void PaintStatusImage(HDC hDC) override;
    void PaintText(HDC hDC) override;

    // Hooks of this control: 0, or the system error of the hook that could not be installed
    // (the field then works as a plain edit for the keys the hook would have taken).
    DWORD InstallDfHook();
    DWORD UnstallDfHook();
    bool IsHookedForTesting() const { return m_keyboardHook != nullptr; }

    // The typed password (at most the capacity, kSafeEditMaxCapacity characters).
    std::string GetInputTextA() const;
    std::wstring GetInputTextW() const;
    // Wipes the buffer and empties the field.
    void ClearInput();
    // Selects the whole text while the field is edited (what is typed next replaces it).
    void SetSelAll();
    // Puts the caret after the last character while the field is edited (what is typed next is
    // added at the end).
    void PutCaretAtEnd();
    // Whether the person changed the password with a key since SetText or ClearInput (a
    // remembered password that nobody typed in is not).
    bool HoldsTypedText() const { return m_typed; }

    void SetMaxChar(UINT uMax);
    UINT GetMaxChar() const { return m_maxChars; }
    unsigned GetCapacity() const { return m_buffer.capacity; }
    void SetReadOnly(bool readOnly);
    bool IsReadOnly() const { return m_readOnly; }
    void SetNumberOnly(bool numberOnly);
    bool IsNumberOnly() const { return (m_windowStyles & 0x2000) != 0; }
    DWORD GetWindowStyls() const { return m_windowStyles; }
    void SetPasswordMode(bool passwordMode);
    bool IsPasswordMode() const { return m_passwordMode; }
    void SetPasswordChar(wchar_t c);
    wchar_t GetPasswordChar() const { return m_passwordChar; }
    void SetNativeEditBkColor(DWORD color) { m_nativeBkColor = color; }
    DWORD GetNativeEditBkColor() const { return m_nativeBkColor; }
    void SetNativeEditTextColor(const std::wstring& hex);
    DWORD GetNativeEditTextColor() const { return m_nativeTextColor; }
    void SetTipValue(const std::wstring& text);
    std::wstring GetTipValue() const { return m_tipValue; }
    void SetTipValueColor(const std::wstring& hex);
    DWORD GetTipValueColor() const { return m_tipValueColor; }
    HWND GetNativeWindowForTesting() const;

private:
    friend class COxlaSafeEditWnd;
    friend LRESULT SafeEditKeyboardProc(int code, WPARAM wParam, LPARAM lParam);
    friend LRESULT SafeEditDebugProc(int code, WPARAM wParam, LPARAM lParam);

    void OpenNativeWindow();
    void CloseNativeWindow();
    // One key press while editing; true when the key is swallowed.
    bool OnHookedKey(int vk);
    // The native edit's selection as (start, end).
    std::pair<unsigned, unsigned> NativeSelection() const;

    COxlaSafeEditWnd* m_window = nullptr;  // owned while it lives; cleared by the window
    DWORD m_windowStyles = 0;
    UINT m_maxChars = 255;
    bool m_readOnly = false;
    bool m_passwordMode = false;
    wchar_t m_passwordChar = L'*';
    UINT m_buttonState = 0;
    std::wstring m_tipValue;
    DWORD m_tipValueColor = 0xFFBAC0C5;
    DWORD m_nativeBkColor = 0xFFFFFFFF;  // all bits: none
    DWORD m_nativeTextColor = 0;         // 0: the label's text colour
    std::wstring m_normalImage, m_hotImage, m_focusedImage, m_disabledImage;

    SafeEditBuffer m_buffer;
    HHOOK m_keyboardHook = nullptr;
    HHOOK m_debugHook = nullptr;
    bool m_sendingStar = false;  // the hook is handing the edit its "*"
    bool m_typed = false;        // see HoldsTypedText
};

// Makes the kit's builder create COxlaSafeEditUI for the tag "OxlaSafeEdit". Idempotent; any
// thread.
void RegisterSafeEditControl();

}  // namespace oxla_ui
