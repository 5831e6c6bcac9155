// The sign-in window as the SMS verification and mobile-binding pages see it: page switches,
// error labels, buttons and edits by their skin names, and the two hand-overs (to the bind page,
// to the ticket road). Implemented by the sign-in window; every call comes on its UI thread.
// The window outlives the page controllers that borrow it.
#pragma once

#include <string>

#include "sms_logic.h"

// tab_Login_ui's pages and tab_phone_auth's pages.
enum class LoginPage { kSignIn = 0, kPhone = 1, kBindSucceeded = 2, kAnimation = 3 };
enum class PhonePage { kBindMobile = 0, kSmsVerify = 1 };

class SmsPageHost {
public:
    virtual ~SmsPageHost() = default;

    virtual void ShowLoginPage(LoginPage page) = 0;
    virtual void ShowPhonePage(PhonePage page) = 0;
    // Sets the label's text and makes it visible.
    virtual void ShowLabel(const std::wstring& name, const std::wstring& text) = 0;
    // Empties the label's text and hides it.
    virtual void HideLabel(const std::wstring& name) = 0;
    virtual void EnableControl(const std::wstring& name, bool enabled) = 0;
    // Sets a button's or an edit's text (an empty text clears an edit).
    virtual void SetControlText(const std::wstring& name, const std::wstring& text) = 0;
    // Puts the keyboard focus in the control: what is typed next goes there.
    virtual void FocusControl(const std::wstring& name) = 0;
    // Selects an edit's whole text: what is typed next replaces it.
    virtual void SelectControlText(const std::wstring& name) = 0;

    // The account has no mobile number: show the bind page (the window's WM_SHOW_BIND_MOBILE,
    // which calls BindingController::ShowPage with its session id).
    virtual void ShowBindMobile() = 0;
    // A sign-on ticket is known: start the ticket road (the window's WM_GET_USER_CONFIG).
    virtual void SignedIn(const SignOnTicket& ticket) = 0;
};
