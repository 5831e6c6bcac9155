// The client's icon in the notification area: adds and changes it with its tooltip, shows the
// connection balloons, puts it back when the shell restarts, removes it at the end, and turns
// its mouse events into delegate calls. One per process (GetInstance). Init and the hidden
// window's procedure run on the UI thread; ModifyTrayIcon, ShowBalloon and DeleteTrayIcon may be
// called from any thread (the IM SDK's callbacks show balloons and remove the icon): the icon
// data sits under a lock. Borrows its delegate (which outlives the tray).
#pragma once

#include <mutex>
#include <string>

#include "threadcheck/owner_thread.h"
#include "win32/tray.h"
#include "win32/types.h"

// The icon's callback message.
inline constexpr UINT WM_TRAY_NOTIFY = 1034;
// The client's icons: 104 normal, 105 offline.
inline constexpr WORD kTrayIconNormal = 104;
inline constexpr WORD kTrayIconOffline = 105;

// The main panel implements it; called on the UI thread.
class TrayIconDelegate {
public:
    virtual ~TrayIconDelegate() = default;
    virtual void OnTrayLButtonUp() = 0;
    virtual void OnTrayLButtonDblClk() = 0;
    virtual void OnTrayRButtonUp() = 0;
    virtual void OnTrayRButtonDblClk() = 0;
};

class CTrayIconWnd {
public:
    static CTrayIconWnd* GetInstance();

    // Stores the delegate, creates the hidden window "CTrayIconWindow" of class "CTrayIconWnd"
    // and registers "TaskbarCreated". False when the window could not be made (the client goes
    // on without a tray icon). A second call only replaces the delegate. UI thread.
    bool Init(TrayIconDelegate* delegate);

    // Adds the icon the first time (retrying once, then a message box with the error), changes
    // it afterwards. The icon and tooltip are kept for re-adding. Any thread.
    void ModifyTrayIcon(HICON icon, const std::wstring& tooltip);
    // Removes the icon when it was ever filled. Any thread.
    void DeleteTrayIcon();
    // The shell restarted: adds the kept icon and tooltip again. UI thread.
    void OnTaskbarCreated();
    // A balloon titled "奥啦直播课堂" with `text`; the tray shows icon 105 when offline, else
    // 104, until the next change. Returns the last NIM_MODIFY's result. Any thread.
    BOOL ShowBalloon(const std::wstring& text, bool offline);

    HWND GetHWND() const;
    UINT TaskbarCreatedMessage() const { return m_taskbarCreated; }

    // Test-only: forgets the window, the icon and the delegate, as a new process would start.
    void ResetForTesting();

private:
    CTrayIconWnd() = default;
    LRESULT WndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    bool AddOrModify();  // with m_mutex held

    threadcheck::OwnerThread m_owner;        // the thread of Init: the tray window's thread
    TrayIconDelegate* m_delegate = nullptr;  // owner thread
    UINT m_taskbarCreated = 0;
    HWND m_hwnd = nullptr;

    mutable std::mutex m_mutex;  // guards the members below
    HICON m_icon = nullptr;
    std::wstring m_tooltip;
    NOTIFYICONDATAW m_data{};
    bool m_iconAdded = false;
};

// Where the tray menu opens for a right click at `cursor`: its bottom-left corner at the
// cursor, moved left and down as needed to stay inside the work area.
POINT TrayMenuPosition(POINT cursor, SIZE menu, RECT workArea);
