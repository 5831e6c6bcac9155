// The sign-in window's narrow interface to the pages and controls that live beside it: the
// SMS verification and mobile binding pages, the QR-code controls and the sign-in animation.
// Their controllers implement it; the window calls it on its UI thread only, and never owns
// it (it outlives the window's use of it). They hand a sign-on ticket back through
// CLoginWnd_UI::PostTicket (any thread).
#pragma once

#include <string>

#include "uikit/control.h"
#include "uikit/paint_manager.h"

namespace oxla_signin {

class SignInPages {
public:
    virtual ~SignInPages() = default;

    // The control for one of the skin's custom tags ("LoginQRCodeUI", "LoginPlayGif"); null
    // lets the window put a plain placeholder there, so the skin's page numbers hold.
    virtual uikit::CControlUI* CreateControl(const std::wstring& tag, HWND window,
                                             uikit::CPaintManagerUI* manager) = 0;
    // Status 201 of the sign-on: the SMS verification page is shown (tab_Login_ui page 1,
    // tab_phone_auth page 1) with the reply's session id.
    virtual void ShowSmsVerify(const std::string& sessionId) = 0;
    // Status 202: the bind-mobile page (tab_phone_auth page 0) with the session id.
    virtual void ShowBindMobile(const std::string& sessionId) = 0;
    // Status 203: the QR verification page shows (tab_login_mode page 2); a fresh code is
    // wanted from ui_qrcode_auth.
    virtual void ShowQrVerify() = 0;
    // Option opt_qrcode selected: a fresh code for ui_qrcode_login.
    virtual void StartQrSignIn() = 0;
    // Both QR polls stop (account mode, the hand-over).
    virtual void StopQrPolls() = 0;
    // The animation page shows: the animation starts.
    virtual void PlaySignInAnimation() = 0;
    // The ticket road ended (the hand-over or a failure back to the form): the animation stops.
    virtual void StopSignInAnimation() {}
    // btn_users clicked while accounts are remembered: the drop-down opens under `anchor`.
    // Picking an entry fills the form through the window's controls (GetSignInWindow()).
    virtual void ShowRememberedUsers(uikit::CControlUI* anchor) = 0;
};

// Pages that do nothing: the window without SMS, binding, QR or animation controllers.
class NoSignInPages : public SignInPages {
public:
    uikit::CControlUI* CreateControl(const std::wstring&, HWND, uikit::CPaintManagerUI*) override {
        return nullptr;
    }
    void ShowSmsVerify(const std::string&) override {}
    void ShowBindMobile(const std::string&) override {}
    void ShowQrVerify() override {}
    void StartQrSignIn() override {}
    void StopQrPolls() override {}
    void PlaySignInAnimation() override {}
    void ShowRememberedUsers(uikit::CControlUI*) override {}
};

}  // namespace oxla_signin
