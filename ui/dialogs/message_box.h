// The client's modal message box (CMessageBoxWnd) and the instalment notice
// (CMessageClassStatusShow). Both are created per call by their Show and end when it returns.
// UI thread only.
#pragma once

#include <string>

#include "skin_window.h"

class CMessageBoxWnd : public oxla_dialogs::SkinWindow {
public:
    // Shows `text` with the confirm button captioned `confirmCaption` and the icon of `kind`
    // (dialog_logic.h); the "delete the file too" check box when showCheckBox. Returns 0 for
    // cancel or close, 1 for confirm, 2 for confirm with the check box shown and ticked (0
    // when the box could not be made).
    static UINT Show(bool showCheckBox, const std::wstring& text,
                     const std::wstring& confirmCaption, HWND parent, int kind);
    // The box being shown now, or null.
    static CMessageBoxWnd* Current();

    LPCWSTR GetWindowClassName() const override { return L"CMessageBoxWnd"; }
    std::wstring GetSkinFile() override { return L"MessageBox_Wnd.xml"; }
    void InitWindow() override;
    void Notify(uikit::TNotifyUI& msg) override;
    // Return confirms (as the confirm button does); Escape cancels (the kit's close).
    LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

private:
    bool m_showCheckBox = false;
    std::wstring m_text;
    std::wstring m_caption;
    int m_kind = 1;
};

class CMessageClassStatusShow : public oxla_dialogs::SkinWindow {
public:
    // Shows `content` with the pay button captioned `payCaption`; the pay button leaves the
    // screen (`parent` active again), then opens `payUrl` through the sign-on page. Returns 1 for
    // both buttons (0 when it could not be made).
    static UINT Show(HWND parent, const std::wstring& content, const std::wstring& payUrl,
                     const std::wstring& payCaption);

    LPCWSTR GetWindowClassName() const override { return L"CMessageClassExpired"; }
    std::wstring GetSkinFile() override { return L"Msg_Class_Fenqi.xml"; }
    void InitWindow() override;
    void Notify(uikit::TNotifyUI& msg) override;

private:
    std::wstring m_content;
    std::wstring m_payUrl;
    std::wstring m_payCaption;
};
