// CMainChatWin: the main panel ("奥啦直播课堂", skin "Main_Chart_Wnd.xml"), the signed-in
// student's always-on-top home window: picture, name, member badge, signature and the six
// buttons; its menus; docking at the screen's top edge with the slide out of view and back;
// the tray icon's delegate; the listener of the IM connection; and the two exits (the user's
// quit with both sign-outs, the forced end). One per process; it deletes itself when its
// window is destroyed.
//
// Threads: everything runs on the UI thread that created it. The IM SDK's callbacks and the
// HTTP completions only forward their result to the panel's window as a result record
// (WM_MAIN_CHAT_NOTIFY); controls, timers and members change only there. Borrows its
// PanelWindows (outlives it); owns the about window it opens.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/http_request.h"
#include "main_panel_logic.h"
#include "panel_windows.h"
#include "threadcheck/owner_thread.h"
#include "ui/tray/tray_icon.h"
#include "uikit/window.h"
#include "app/manager/user/user_manager.h"

class CAboutWnd;

namespace uikit {
class CMenuWnd;
}

namespace oxla_main {

// The panel's reach into the outside world, replaceable in tests. Empty members take the real
// action (see main_chat_win.cpp).
struct PanelActions {
    // A modal information box with "确定" over `parent`.
    std::function<void(const std::wstring& text, HWND parent)> showMessageBox;
    // An alert sound (WAVE 117 or 118) on a short thread of its own.
    std::function<void(WORD wave)> playSound;
    // Ends the processes of this session of the user of those program file names; see
    // KillProcessesByName.
    std::function<bool(const std::vector<std::wstring>& exeNames)> killProcessesByName;
    // Ends the process at once; the real one does not return.
    std::function<void(UINT exitCode)> exitProcess;
    // Starts a new instance of the program; false when it could not be started.
    std::function<bool()> startNewInstance;
    // Signs out of the IM service; the callback runs on the SDK's thread. False when the SDK
    // took no call (no callback will come).
    std::function<bool(std::function<void(int code)> done)> imLogout;
    // Asks the UI thread's loop to end (PostQuitMessage(0)).
    std::function<void()> postQuit;
    // Opens a web page (with the sign-on wrapper when withSignOn).
    std::function<void(const std::wstring& url, bool withSignOn)> openUrl;
};

struct MainPanelContext {
    PanelWindows* windows = nullptr;  // borrowed; null: NoPanelWindows
    PanelActions actions;
};

class CMainChatWin : public uikit::WindowImplBase, public TrayIconDelegate {
public:
    explicit CMainChatWin(MainPanelContext context = {});
    ~CMainChatWin() override;

    // The process's panel, or null. UI thread.
    static CMainChatWin* GetInstance();
    // The current sku id the answer community opens; the sign-in and the class window set it.
    static void SetCurrentSku(int32_t sku);
    static int32_t CurrentSku();

    LPCWSTR GetWindowClassName() const override { return L"奥啦直播课堂"; }
    void InitWindow() override;
    void Notify(uikit::TNotifyUI& msg) override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    uikit::CControlUI* CreateControl(LPCWSTR pstrClass) override;

    // The user's own quit: hides the panel, closes the class window, signs out at the sign-on
    // service (without automatic sign-in) and at the IM service, then posts the quit.
    void QuitSystem();
    // The forced end: hides the panel, removes the tray icon, ends the players and the process.
    void ForceExit();
    // Removes the tray icon, posts the quit and starts a new instance.
    void RestartApp();
    // Shows the panel without activating it and slides it down when it is above the screen.
    void ShowMainPanel();
    void HideTaskbarButton();
    // – and × (when the settings say hide): hidden to the tray, or minimised where the desktop
    // shows no tray.
    void HideToTray();
    void LoadOxlaMemberShipLevel();
    void OpenClassWindow(int tab);

    // TrayIconDelegate.
    void OnTrayLButtonUp() override {}
    void OnTrayLButtonDblClk() override { ShowMainPanel(); }
    void OnTrayRButtonUp() override { ShowTrayMenu(); }
    void OnTrayRButtonDblClk() override {}

    const DockState& DockStateForTesting() const { return m_dock; }
    CAboutWnd* AboutWindowForTesting() const { return m_about; }

protected:
    std::wstring GetSkinFolder() override { return L""; }
    std::wstring GetSkinFile() override { return L"Main_Chart_Wnd.xml"; }
    uikit::UILIB_RESOURCETYPE GetResourceType() const override;
    LPCWSTR GetResourceID() const override;
    void OnFinalMessage(HWND hWnd) override;

private:
    using ResultHandler = void (CMainChatWin::*)(HttpResultMsg&);

    // --- start, buttons and menus (main_chat_win.cpp)
    void InitUserControls(const UserInfo& user);
    void InitTrayAndSound();
    void OnClick(const std::wstring& name);
    void OpenSettingsMenu();
    void ShowTrayMenu();
    void OnMenuCommand(const std::wstring& name);
    void OpenAbout();
    void PlayAlert(WORD wave);
    void OpenUrl(const std::wstring& url, bool withSignOn);

    // --- pictures and the member badge (main_chat_media.cpp)
    void ShowUserHeaderImage(const std::string& url, const std::string& userId);
    void OnHeaderImageResult(HttpResultMsg& result);
    void ShowMemberLevelIcon(HttpResultMsg& result);
    void OnLevelIconResult(HttpResultMsg& result);
    void ShowLevelIconFile(const std::string& path);

    // --- docking and sliding (main_chat_dock.cpp)
    bool HandleDockMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT* result);
    void OnCaptionReleased();
    void StartSlideUp();
    void StartSlideDown();
    void OnSlideTimer(UINT_PTR id);
    void MoveTop(int top);
    RECT WindowRect() const;
    void InstallMouseHook();
    void RemoveMouseHook();
    static LRESULT MouseHookProc(int code, WPARAM wParam, LPARAM lParam);

    // --- the IM connection and the exits (main_chat_exit.cpp)
    void RegisterImCallbacks();
    void RouteResult(HttpResultMsg& result);
    void OnReceivedMessage(HttpResultMsg& result);
    void OnKickedOut(HttpResultMsg& result);
    void OnRelogin(HttpResultMsg& result);
    void OnDisconnected(HttpResultMsg& result);
    void OnSignedOut(HttpResultMsg& result);
    void KillPlayerAndDoNimLogout(HttpResultMsg& result);
    void NimLogoutSucceed(HttpResultMsg& result);
    void PostQuitOnce(const char* why);

    MainPanelContext m_context;
    NoPanelWindows m_noWindows;
    PanelWindows* m_windows;  // m_context.windows or m_noWindows
    HttpResultReceiver m_receiver;
    threadcheck::OwnerThread m_owner;

    uikit::CControlUI* m_labName = nullptr;
    uikit::CControlUI* m_labLevelIcon = nullptr;
    uikit::CControlUI* m_labDesc = nullptr;
    uikit::CControlUI* m_btnHeader = nullptr;
    uikit::CControlUI* m_btnSignation = nullptr;

    DockState m_dock;
    CAboutWnd* m_about = nullptr;  // deletes itself when its window goes
    UserInfo m_user;               // the signed-in user at InitWindow
    bool m_trayInitialised = false;
    bool m_toldCannotHide = false;  // told that nothing could bring the panel back
    bool m_quitting = false;
    bool m_quitPosted = false;
    // Where the IM callbacks forward to; shared with them, since the SDK keeps them past the
    // panel. Cleared when the window goes.
    std::shared_ptr<std::atomic<HWND>> m_target;
};

// The hand-over's panel: created with no parent, title "奥啦直播课堂", style 0x100 and extended
// style 0x60000, centred, shown, then placed topmost at x = screen width - panel width - 50,
// y = 50. Null when the window could not be made. The panel lives until the process ends.
// UI thread.
CMainChatWin* ShowMainChatWin(MainPanelContext context);

// How long the players asked to end (SIGTERM) have, all together, before they are killed.
inline constexpr unsigned kPlayerEndGraceMs = 2000;

// Whether a process started with `environment` ("NAME=value" entries) belongs to this session of
// the user: its HOME and XDG_RUNTIME_DIR are ours (`home`, `runtime`: null for unset), a variable
// unset on both sides counting as the same. A player keeps its single-instance socket and its
// unpacked recordings in the runtime folder those two decide, so the players that share them
// are the ones this client's session hands recordings to, and a person's players all do (they
// start from the client or the same desktop). A player of another home or runtime folder (a
// test's private one beside a developer's own, a second session of the same uid) is not.
bool IsOfThisSession(const std::vector<std::string>& environment, const char* home,
                     const char* runtime);

// KillProcessByName: ends every process of the calling user of this session (IsOfThisSession
// over its start environment; one whose environment cannot be read is left alone) whose
// program file name is exactly `exeName`, as a desktop ends programs: SIGTERM to all at once,
// one wait of at most kPlayerEndGraceMs, then SIGKILL for those still running (so it returns
// within about that bound). False when one could not be signalled, else true when one matched.
// The calling thread blocks meanwhile.
bool KillProcessByName(const std::wstring& exeName);
// The same for several program names at once: one grace for all of their processes.
bool KillProcessesByName(const std::vector<std::wstring>& exeNames);

}  // namespace oxla_main
