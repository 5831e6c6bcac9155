// CLognComboxWnd, the drop-down of remembered accounts under the sign-in window's account field:
// picking an entry fills the sign-in form through its host, an entry's cross forgets that
// account. UI thread only. The window deletes itself when it closes (losing activation, a pick,
// a click); its entries' account copies go with it. Borrows the host and the session manager,
// which outlive it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/manager/session_manager.h"
#include "uikit/list.h"
#include "uikit/window.h"
#include "userlist_logic.h"

// The sign-in window as the drop-down sees it.
class UserListHost {
public:
    virtual ~UserListHost() = default;
    // Fills the sign-in form from the account (FormForRememberedUser says how).
    virtual void ApplyRememberedUser(const RememberedUser& user) = 0;
};

class CLognComboxWnd : public uikit::WindowImplBase {
public:
    // Creates, places and shows the drop-down under `ownerControl` (btn_users), listing the
    // accounts `sessions` remembers; the sign-in window only opens it when there are some.
    // Returns the window, which deletes itself when it closes; null when it could not be made.
    static CLognComboxWnd* ShowDropDown(uikit::CControlUI* ownerControl, CSessionManager* sessions,
                                        UserListHost* host);

    LPCWSTR GetWindowClassName() const override { return L"CLognComboxWnd"; }
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    void InitWindow() override;
    void Notify(uikit::TNotifyUI& msg) override;

    // The entries as listed (the current account first).
    std::vector<std::wstring> EntryNamesForTesting() const;

protected:
    std::wstring GetSkinFile() override { return L"Login_Users_Wnd.xml"; }
    uikit::UILIB_RESOURCETYPE GetResourceType() const override;
    LPCWSTR GetResourceID() const override;
    void OnFinalMessage(HWND hWnd) override;

private:
    CLognComboxWnd(CSessionManager* sessions, UserListHost* host);
    ~CLognComboxWnd() override;

    void SetRowTextColor(uikit::CControlUI* row, DWORD color);

    CSessionManager* m_sessions;  // outlives this
    UserListHost* m_host;         // outlives this
    uikit::CDialogBuilder m_itemBuilder;  // keeps the item markup for the next rows
    uikit::CListUI* m_list = nullptr;     // owned by the window's tree
    // The entries' copies; tags of the rows and their crosses point here.
    std::vector<std::unique_ptr<RememberedUser>> m_entries;
};
