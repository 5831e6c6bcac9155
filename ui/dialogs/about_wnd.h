// The about window: the program's version and links to the web site and the user agreement.
// Created and shown (not modal) by the main panel, which it tells when it closes. UI thread.
#pragma once

#include <string>

#include "skin_window.h"

// Posted to the main panel's window when the about window closes.
inline constexpr UINT WM_ABOUT_CLOSED = 1055;

class CAboutWnd : public oxla_dialogs::SkinWindow {
public:
    // `mainPanel` gets WM_ABOUT_CLOSED when this window closes; null: nobody is told.
    explicit CAboutWnd(HWND mainPanel) : m_mainPanel(mainPanel) {}

    LPCWSTR GetWindowClassName() const override { return L"关于奥啦直播课堂"; }
    std::wstring GetSkinFile() override { return L"AboutUS_Wnd.xml"; }
    void InitWindow() override;
    void Notify(uikit::TNotifyUI& msg) override;

protected:
    LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

private:
    HWND m_mainPanel = nullptr;
};
