// The sign-in window's pages for real: the SMS verification and mobile-binding controllers, the
// two QR-code controls, the sign-in animation and the remembered-users drop-down, joined to the
// window through its controls (by their skin names) and its posted messages. The window only
// calls SignInPages; the controllers only see their host interfaces, implemented here.
// UI thread only: built there before the window, and it outlives the window. It owns the SMS
// and binding controllers; the QR and animation controls belong to the window's control tree.
#pragma once

#include <memory>
#include <string>

#include "binding_controller.h"
#include "qr_controller.h"
#include "signin_pages.h"
#include "sms_controller.h"
#include "sms_page_host.h"
#include "threadcheck/owner_thread.h"
#include "uikit/paint_manager.h"
#include "userlist_window.h"

class CLoginPlayGif;
class CLoginQRCodeUI;
class CSessionManager;

namespace oxla_signin {

struct SignInPageSetDeps {
    SignOnSender sender = DefaultSignOnSender();
    QrControllerDeps qr;               // for both QR controls
    CSessionManager* sessions = nullptr;  // borrowed; null: CSessionManager::GetInstance()
};

class SignInPageSet final : public SignInPages,
                            public SmsPageHost,
                            public QrPageHost,
                            public UserListHost,
                            public uikit::INotifyUI {
public:
    explicit SignInPageSet(SignInPageSetDeps deps = {});
    ~SignInPageSet() override;
    SignInPageSet(const SignInPageSet&) = delete;
    SignInPageSet& operator=(const SignInPageSet&) = delete;

    // SignInPages (the window's calls)
    uikit::CControlUI* CreateControl(const std::wstring& tag, HWND window,
                                     uikit::CPaintManagerUI* manager) override;
    void ShowSmsVerify(const std::string& sessionId) override;
    void ShowBindMobile(const std::string& sessionId) override;
    void ShowQrVerify() override;
    void StartQrSignIn() override;
    void StopQrPolls() override;
    void PlaySignInAnimation() override;
    void StopSignInAnimation() override;
    void ShowRememberedUsers(uikit::CControlUI* anchor) override;

    // SmsPageHost (the SMS and binding controllers)
    void ShowLoginPage(LoginPage page) override;
    void ShowPhonePage(PhonePage page) override;
    void ShowLabel(const std::wstring& name, const std::wstring& text) override;
    void HideLabel(const std::wstring& name) override;
    void EnableControl(const std::wstring& name, bool enabled) override;
    void SetControlText(const std::wstring& name, const std::wstring& text) override;
    void FocusControl(const std::wstring& name) override;
    void SelectControlText(const std::wstring& name) override;
    void ShowBindMobile() override;
    void SignedIn(const SignOnTicket& ticket) override;

    // QrPageHost (the QR-code controls)
    void QrSignedIn(const SignOnTicket& ticket) override;
    void QrScanned(const ::QRCodeScanInfo& info) override;
    void QrCancelled() override;

    // UserListHost (the drop-down)
    void ApplyRememberedUser(const RememberedUser& user) override;

    // The phone pages' buttons and Return (the window's paint manager notifies this too).
    void Notify(uikit::TNotifyUI& msg) override;

    SmsSignInController& Sms() { return *m_sms; }
    BindingController& Binding() { return *m_binding; }
    CLoginQRCodeUI* QrControlForTesting(const wchar_t* name) { return QrControl(name); }
    CLoginPlayGif* AnimationForTesting() const { return m_animation; }

private:
    uikit::CControlUI* Find(const std::wstring& name) const;
    CLoginQRCodeUI* QrControl(const wchar_t* name) const;
    std::wstring TextOf(const wchar_t* name) const;
    void OnPhoneReturn();
    bool OnOwnerThread(threadcheck::SourceSite where = threadcheck::SourceSite::current()) const;

    SignInPageSetDeps m_deps;
    threadcheck::OwnerThread m_owner;
    HWND m_window = nullptr;                       // the sign-in window
    uikit::CPaintManagerUI* m_manager = nullptr;   // its paint manager; lives with the window
    CLoginPlayGif* m_animation = nullptr;          // owned by the window's control tree
    std::string m_sessionId;                       // of the last 201/202 reply
    std::unique_ptr<SmsSignInController> m_sms;
    std::unique_ptr<BindingController> m_binding;
};

}  // namespace oxla_signin
