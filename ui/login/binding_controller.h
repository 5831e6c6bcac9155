// The bind-mobile page of the sign-in window and the bind-succeeded page after it: checks a
// number, has the sign-on service validate it and send a code, binds it to the session, then
// shows the success page for three one-second ticks and returns to the sign-in page. UI thread
// only (built there; completions of the HTTP threads only forward to it). Borrows the host,
// which outlives it; owns its forwarder and its two timers.
#pragma once

#include <memory>
#include <string>

#include "sms_page_plumbing.h"

// The bind page's code countdown and the bind-succeeded countdown (one tick a second each).
inline constexpr UINT_PTR TIMER_BIND_SMS_COUNTDOWN = 1128;
inline constexpr UINT_PTR TIMER_BIND_SUCCEED_COUNTDOWN = 1130;

class BindingController {
public:
    explicit BindingController(SmsPageHost* host, SignOnSender sender = DefaultSignOnSender());
    BindingController(const BindingController&) = delete;
    BindingController& operator=(const BindingController&) = delete;

    // The page is shown for the session the sign-on reply named: countdown reset, bind button
    // enabled, both edits cleared, then the phone page's bind tab.
    void ShowPage(const std::string& sessionId);
    // btn_get_code_bind: checks the typed number, validates it, then has a code sent. The focus
    // goes to the code field when the code is asked for, and stays in (or goes back to) the
    // number field when the number is refused, here or by the service.
    void ValidateMobile(const std::wstring& numberText);
    // btn_bind_phone or Return: checks the typed code and binds.
    void BindMobile(const std::wstring& codeText);

    // Timer ticks (reset stops the code countdown at once).
    void CodeCountdownStep(bool reset);
    void SucceededCountdownStep();
    bool CodeCountdownRunning() const;
    bool SucceededCountdownRunning() const;

private:
    void OnValidateMobile(const SignOnReply& reply);
    void OnBindGetSmsCode(const SignOnReply& reply);
    void OnBindMobile(const SignOnReply& reply);
    void SendBindSmsCode(const std::string& ticket);
    void ShowSucceeded();
    bool Send(const SignOnRequest& request, const char* name,
              void (BindingController::*handler)(const SignOnReply&));

    SmsPageHost* m_host;  // outlives this
    SignOnSender m_sender;
    std::string m_sessionId;
    std::string m_mobile;        // the number being bound, trimmed
    std::string m_mobileTicket;  // the validation ticket of m_mobile; empty until validated
    Countdown m_codeCountdown{60};
    Countdown m_succeededCountdown{3};
    // Declared last: destroyed first, so no forwarded completion reaches a half-gone object.
    std::unique_ptr<PageUiForwarder> m_forwarder;
};
