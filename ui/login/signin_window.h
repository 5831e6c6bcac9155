// CLoginWnd_UI: the sign-in window ("登录", skin "Login_Wnd_UI.xml"): account and password
// sign-in, automatic sign-in with a remembered ticket, the hand-off to the SMS, binding and QR
// pages (SignInPages), and the ticket road every sign-in ends in: user details, the sign-in
// statistic, the IM sign-in and the hand-over to the main panel. One per process; it lives,
// hidden after the hand-over, as the target of IM re-sign-ins, and deletes itself when its
// window is destroyed.
//
// Threads: everything runs on the UI thread that created it. HTTP and IM completions only
// forward their result to it (a result record sent, or a posted message); controls, timers
// and members change only there. PostTicket may be called from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/http_request.h"
#include "signin_pages.h"
#include "signin_records.h"
#include "uikit/window.h"

class CSessionManager;

namespace oxla_ui {
class COxlaSafeEditUI;
}

namespace oxla_signin {

// Messages of the sign-in window (WM_USER is 1024).
inline constexpr UINT WM_ENTER_MAIN_PANEL = 1028;
inline constexpr UINT WM_SHOW_BIND_MOBILE = 2025;  // lParam: a std::string* session id or 0
inline constexpr UINT WM_SHOW_SMS_VERIFY = 2026;   // lParam: a std::string* session id or 0
inline constexpr UINT WM_SHOW_QRCODE_VERIFY = 2027;
inline constexpr UINT WM_GET_USER_CONFIG = 2031;  // lParam: a LoginTicketInfo* or 0
inline constexpr UINT WM_QRCODE_SACN_FINISHED = 2037;  // lParam: a QRCodeScanInfo*
inline constexpr UINT WM_QRCODE_LOGIN_CANCEL = 2038;
inline constexpr UINT WM_NIM_RELOGIN = 2043;
inline constexpr UINT WM_NIM_LOGIN_TIMEOUT = 2046;
// The result router's message: lParam an HttpResultMsg (http_request.h).
inline constexpr UINT WM_SIGNIN_RESULT = 2050;
// An IM login result: wParam the result code, lParam the login step | isRelogin << 16.
inline constexpr UINT WM_NIM_LOGIN_RESULT = 2051;

inline constexpr UINT_PTR TIMER_NIM_LOGIN = 2045;     // 30000 ms: the IM sign-in is silent
inline constexpr UINT_PTR TIMER_NIM_RELOGIN = 2047;   // the back-off before a re-sign-in
inline constexpr UINT kNimLoginTimeoutMs = 30000;

// A QR code was scanned: its ticket and the scanning user's picture address.
struct QRCodeScanInfo {
    std::string ticket;
    std::string headIcon;
};

// What the main panel starts from.
struct HandOverInfo {
    UserInfo user;
    bool imSignedIn = false;  // false: the client goes on without the IM channel
};

struct SignInWindowContext {
    SignInPages* pages = nullptr;          // borrowed, outlives the window; null: none
    CSessionManager* sessions = nullptr;   // borrowed; null: CSessionManager::GetInstance()
    // The hand-over to the main panel, once, on the UI thread; false when the panel could not
    // be made (the client then quits).
    std::function<bool(const HandOverInfo&)> enterMainPanel;
    // The IM channel is back after a re-sign-in (the tray balloon "恢复通讯"); may be empty.
    std::function<void()> imRestored;
};

class CLoginWnd_UI : public uikit::WindowImplBase {
public:
    explicit CLoginWnd_UI(SignInWindowContext context);
    ~CLoginWnd_UI() override;

    LPCWSTR GetWindowClassName() const override;
    void InitWindow() override;
    void Notify(uikit::TNotifyUI& msg) override;
    LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    uikit::CControlUI* CreateControl(LPCWSTR pstrClass) override;

    // Hands a sign-on result of another road (SMS, QR) to the ticket road. Any thread.
    static bool PostTicket(HWND window, const LoginTicketInfo& info);
    // Another road's reply asks for the bind-mobile (WM_SHOW_BIND_MOBILE) or SMS verification
    // (WM_SHOW_SMS_VERIFY) page with its session id. Any thread.
    static bool PostShowPhonePage(HWND window, UINT message, const std::string& sessionId);
    // A QR-code control saw its code scanned: the scan-succeeded page shows the scanning
    // user's picture. Any thread.
    static bool PostScanned(HWND window, const QRCodeScanInfo& info);

    bool IsHandedOver() const { return m_handedOver; }
    int LoginMode() const { return m_loginMode; }
    // Counts a re-sign-in once its timer is armed; any thread.
    uint32_t ReloginAttemptsForTesting() const { return m_reloginAttempt.load(); }

protected:
    std::wstring GetSkinFile() override;
    uikit::UILIB_RESOURCETYPE GetResourceType() const override;
    LPCWSTR GetResourceID() const override;
    LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    void OnFinalMessage(HWND hWnd) override;

private:
    using ResultHandler = void (CLoginWnd_UI::*)(HttpResultMsg&);
    using NotifyHandler = void (CLoginWnd_UI::*)(uikit::TNotifyUI&);
    using SignOnHandler = void (CLoginWnd_UI::*)(const SignOnOutcome&);

    // --- the form (signin_window.cpp)
    void FindControls();
    void ApplyRememberedUser();
    void OnLoginClick();
    void DoLoginByAccount(const std::string& account, const std::string& password);
    void OnReturn();
    void ResetLoginMode();
    void ShowErrorLabel(uikit::CControlUI* label, const std::string& text);
    void SetFrameImages(uikit::CControlUI* button, const std::wstring& normal,
                        const std::wstring& hot);
    // The frame and clear button (btn_pwd, btn_phone_num) of a field, by focus and content.
    void RefreshClearFrame(uikit::CControlUI* button, uikit::CControlUI* edit, bool focused);
    void OnClickNotify(uikit::TNotifyUI& msg);
    void OnFocusNotify(uikit::TNotifyUI& msg);
    void OnTextChanged(uikit::TNotifyUI& msg);
    void OnSelectChanged(uikit::TNotifyUI& msg);
    void OnKeyTab(uikit::TNotifyUI& msg);
    // Moves the focus from `from` to the account form's next stop (the previous one with Shift
    // held); false when `from` is not one of its stops or the form is not shown.
    bool MoveTabFocus(uikit::CControlUI* from);
    // Puts the keyboard in the account field, or in the password field when the account is
    // filled in already; nothing when a control holds it. At the window's first show.
    void FocusFirstField();
    void OnReturnNotify(uikit::TNotifyUI& msg);

    // --- the result router and the sign-on replies (signin_window.cpp)
    void RouteResult(HttpResultMsg& result);
    void OnSignOnResult(HttpResultMsg& result);
    void OnSignOnTicket(const SignOnOutcome& outcome);
    void OnSignOnSms(const SignOnOutcome& outcome);
    void OnSignOnBind(const SignOnOutcome& outcome);
    void OnSignOnQr(const SignOnOutcome& outcome);
    void OnSignOnAccountError(const SignOnOutcome& outcome);
    void OnSignOnMessageError(const SignOnOutcome& outcome);
    void OnSignOnIgnored(const SignOnOutcome& outcome);

    // --- the ticket road (signin_ticket_road.cpp)
    void OnGetUserConfig(LPARAM lParam);
    void PostGetUserInfoByTicketFromUcapi();
    void OnUserDetailResult(HttpResultMsg& result);
    void BackToAccountForm(const std::string& text);
    void NimLogin(bool isRelogin);
    void OnNimLoginResult(HttpResultMsg& result);
    void OnAvatarResult(HttpResultMsg& result);
    void OnQrScanned(LPARAM lParam);
    void OnScanHeadIconResult(HttpResultMsg& result);
    void ScheduleRelogin();
    void EnterMainPanel();
    void SaveAccount();
    void FetchUserAvatar();

    SignInWindowContext m_context;
    NoSignInPages m_noPages;
    SignInPages* m_pages;  // m_context.pages or m_noPages
    CSessionManager* m_sessions;
    HttpResultReceiver m_receiver;

    // Controls of the skin, found in InitWindow; owned by the paint manager.
    uikit::CControlUI* m_tabLoginUi = nullptr;
    uikit::CControlUI* m_tabLoginMode = nullptr;
    uikit::CControlUI* m_tabPhoneAuth = nullptr;
    uikit::CControlUI* m_optQrcode = nullptr;
    uikit::CControlUI* m_optAccount = nullptr;
    uikit::CControlUI* m_btnUsers = nullptr;
    uikit::CControlUI* m_editUser = nullptr;
    uikit::CControlUI* m_btnPwd = nullptr;
    oxla_ui::COxlaSafeEditUI* m_editPwd = nullptr;
    uikit::CControlUI* m_labErrAccount = nullptr;
    uikit::CControlUI* m_labErrMsg = nullptr;
    uikit::CControlUI* m_chkRember = nullptr;
    uikit::CControlUI* m_chkAutoLogin = nullptr;
    uikit::CControlUI* m_btnLogin = nullptr;
    uikit::CControlUI* m_btnAuthLogin = nullptr;
    uikit::CControlUI* m_btnPhoneNum = nullptr;
    uikit::CControlUI* m_editPhoneNum = nullptr;
    uikit::CControlUI* m_editSmsCodeBind = nullptr;

    std::wstring m_usersHotImage;
    std::wstring m_usersNormalImage;
    std::string m_userName;
    std::string m_userPwd;  // secret: wiped after the hand-over
    std::string m_loginTicket;
    std::string m_sessionId;
    std::string m_scannedTicket;
    std::string m_appKey;
    std::string m_token;
    std::string m_account;
    int m_loginMode = 1;  // 1 account, 0 QR
    bool m_handedOver = false;
    std::atomic<uint32_t> m_reloginAttempt{0};  // re-sign-ins since the last success
    UserInfo m_user;                // the signed-in user, once the details came
};

// Creates the sign-in window, centred and shown, on the calling (UI) thread. False when the
// window or its skin could not be made. The lead's start-up calls it in place of the old one.
bool ShowSignInWindow(const SignInWindowContext& context);
// The process's sign-in window, or null. UI thread.
CLoginWnd_UI* GetSignInWindow();

}  // namespace oxla_signin
