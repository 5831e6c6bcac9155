// The SMS verification page of the sign-in window: asks the sign-on service to send a code to
// the account's mobile, counts the code button down and signs in with the session and the code.
// UI thread only (built there; completions of the HTTP threads only forward to it). Borrows the
// host, which outlives it; owns its forwarder and its countdown timer.
#pragma once

#include <memory>
#include <string>

#include "sms_page_plumbing.h"

// The verification page's code countdown timer (one tick a second).
inline constexpr UINT_PTR TIMER_AUTH_SMS_COUNTDOWN = 1129;

class SmsSignInController {
public:
    explicit SmsSignInController(SmsPageHost* host, SignOnSender sender = DefaultSignOnSender());
    SmsSignInController(const SmsSignInController&) = delete;
    SmsSignInController& operator=(const SmsSignInController&) = delete;

    // The page is shown for the session the sign-on reply named: the countdown is reset, the
    // sign-in button enabled, the code edit cleared, then the phone page's verification tab.
    void ShowPage(const std::string& sessionId);
    // btn_auth_get_code: asks for a code (the button stays enabled while it runs); the focus goes
    // to the code field.
    void SendAuthSmsCode();
    // btn_auth_login or Return: checks and sends the typed code.
    void AuthLoginBySmsCode(const std::wstring& codeText);
    // The user-detail reply of the ticket road ended (either way): the sign-in button is usable
    // again.
    void EnableSignIn();

    // A countdown step (the timer's tick; reset stops it at once).
    void CountdownStep(bool reset);
    bool CountdownRunning() const;

private:
    void OnAuthGetSmsCode(const SignOnReply& reply);
    void OnAuthLoginBySmsCode(const SignOnReply& reply);
    bool Send(const SignOnRequest& request, const char* name,
              void (SmsSignInController::*handler)(const SignOnReply&));

    SmsPageHost* m_host;  // outlives this
    SignOnSender m_sender;
    std::string m_sessionId;
    Countdown m_countdown{60};
    // Declared last: destroyed first, so no forwarded completion reaches a half-gone object.
    std::unique_ptr<PageUiForwarder> m_forwarder;
};
