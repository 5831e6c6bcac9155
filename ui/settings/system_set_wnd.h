// The settings window ("系统设置"): start with the desktop session, hide instead of quitting,
// the download folder and the alert sounds of the signed-in user; every change is stored at
// once (settings_logic.h), there is no OK or cancel. Created and shown (not modal) by the main
// panel, one at a time, which learns of its closing through the callback it gives (it posts
// itself WM_SYSSET_CLOSED, 1053). UI thread only; the object is owned by its creator, or by
// itself when DeleteOnFinalMessage was asked.
#pragma once

#include <functional>
#include <string>

#include "threadcheck/owner_thread.h"
#include "uikit/uikit.h"

class CSystemSetWnd : public uikit::WindowImplBase {
public:
    // `closed` is told (UI thread) when the window gets WM_CLOSE, before it closes; may be
    // empty.
    explicit CSystemSetWnd(std::function<void()> closed = {});

    LPCWSTR GetWindowClassName() const override { return L"CSystemSetWnd"; }
    std::wstring GetSkinFile() override { return L"SystemSet_Wnd.xml"; }
    std::wstring GetSkinFolder() override { return L""; }
    uikit::UILIB_RESOURCETYPE GetResourceType() const override;
    LPCWSTR GetResourceID() const override;

    // Shows the stored settings; the notifications the options raise meanwhile are the
    // window's own and store nothing.
    void InitWindow() override;
    void Notify(uikit::TNotifyUI& msg) override;

    // The window deletes itself once destroyed.
    void DeleteOnFinalMessage() { m_deleteOnFinal = true; }

protected:
    LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    void OnFinalMessage(HWND hWnd) override;

private:
    void ShowSettings();
    void BrowseForFolder();
    // Handles the user's change of an option; false when the notification is not one.
    bool OnSelectChanged(const std::wstring& name, bool selected);

    std::function<void()> m_closed;
    threadcheck::OwnerThread m_owner;
    uikit::COptionUI* m_optStartup = nullptr;  // the controls are owned by the skin
    uikit::COptionUI* m_optHide = nullptr;
    uikit::CControlUI* m_txtDownPath = nullptr;
    uikit::COptionUI* m_optSoundOn = nullptr;
    uikit::COptionUI* m_optSoundOff = nullptr;
    // Set while InitWindow puts the stored values into the options.
    bool m_showingSettings = false;
    bool m_deleteOnFinal = false;
};

// Creates, centres and shows a settings window that deletes itself once closed (no parent,
// title "系统设置"); null when it could not be made. UI thread.
CSystemSetWnd* ShowSystemSetWindow(std::function<void()> closed);
