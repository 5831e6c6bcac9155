// The bind-mobile and bind-succeeded pages (see binding_controller.h).
#include "binding_controller.h"

#include "app/base_util.h"

namespace {

constexpr wchar_t kPhoneError[] = L"lab_err_phone";
constexpr wchar_t kBindError[] = L"lab_err_bind";
constexpr wchar_t kBindButton[] = L"btn_bind_phone";
constexpr wchar_t kCodeButton[] = L"btn_get_code_bind";
constexpr wchar_t kPhoneEdit[] = L"edit_phone_num";
constexpr wchar_t kCodeEdit[] = L"edit_sms_code_bind";
constexpr wchar_t kSucceededTip[] = L"lab_tip_bind_succeed";

}  // namespace

BindingController::BindingController(SmsPageHost* host, SignOnSender sender)
    : m_host(host), m_sender(std::move(sender)), m_forwarder(std::make_unique<PageUiForwarder>()) {}

bool BindingController::Send(const SignOnRequest& request, const char* name,
                             void (BindingController::*handler)(const SignOnReply&)) {
    return SendSignOnToPage(m_sender, *m_forwarder, request, name,
                            [this, handler](const SignOnReply& reply) { (this->*handler)(reply); });
}

void BindingController::ShowPage(const std::string& sessionId) {
    if (!m_forwarder->OnOwnerThread()) {
        return;
    }
    m_sessionId = sessionId;
    CodeCountdownStep(true);
    m_host->EnableControl(kBindButton, true);
    m_host->SetControlText(kPhoneEdit, L"");
    m_host->SetControlText(kCodeEdit, L"");
    m_host->ShowLoginPage(LoginPage::kPhone);
    m_host->ShowPhonePage(PhonePage::kBindMobile);
    m_host->FocusControl(kPhoneEdit);  // the number is typed first
}

void BindingController::ValidateMobile(const std::wstring& numberText) {
    if (!m_forwarder->OnOwnerThread()) {
        return;
    }
    m_host->HideLabel(kPhoneError);
    m_host->HideLabel(kBindError);
    m_mobile = TrimSpaceCharacters(UTF16ToUTF8(numberText));
    const InputCheck check = CheckMobile(m_mobile);
    if (!check.ok()) {
        // The person goes on typing the number (the click on the button took the focus).
        m_host->ShowLabel(check.label, check.text);
        m_host->FocusControl(kPhoneEdit);
        return;
    }
    // The code is typed next, and Return there sends it (a code typed before is replaced).
    // Focused before the request, whose answer may come at once.
    m_host->FocusControl(kCodeEdit);
    m_host->SelectControlText(kCodeEdit);
    m_mobileTicket.clear();
    if (!Send(BuildValidateMobileRequest(m_mobile), "BindingController::OnValidateMobile",
              &BindingController::OnValidateMobile)) {
        m_host->ShowLabel(kBindError, kConnectionFailureText);
    }
}

void BindingController::OnValidateMobile(const SignOnReply& reply) {
    if (reply.kind != SignOnReply::Kind::kParsed) {
        m_host->ShowLabel(kBindError, kConnectionFailureText);
    } else if (reply.status == 200) {
        m_mobileTicket = reply.ticket.ticket;
        SendBindSmsCode(m_mobileTicket);
    } else if (reply.status == 306 || reply.status == 700) {
        // The number itself is refused: no code comes, the number is what is typed next.
        m_host->ShowLabel(kPhoneError, reply.message);
        m_host->FocusControl(kPhoneEdit);
    } else {
        m_host->ShowLabel(kBindError, reply.message);
    }
}

void BindingController::SendBindSmsCode(const std::string& ticket) {
    if (!Send(BuildSendBindSmsCodeRequest(ticket), "BindingController::OnBindGetSmsCode",
              &BindingController::OnBindGetSmsCode)) {
        m_host->ShowLabel(kBindError, kConnectionFailureText);
    }
}

void BindingController::OnBindGetSmsCode(const SignOnReply& reply) {
    if (reply.kind != SignOnReply::Kind::kParsed) {
        m_host->ShowLabel(kBindError, kConnectionFailureText);
    } else if (reply.status == 200) {
        m_forwarder->SetTimer(TIMER_BIND_SMS_COUNTDOWN, 1000, [this] { CodeCountdownStep(false); });
    } else {
        m_host->ShowLabel(kBindError, reply.message);
    }
}

void BindingController::BindMobile(const std::wstring& codeText) {
    if (!m_forwarder->OnOwnerThread()) {
        return;
    }
    m_host->EnableControl(kBindButton, false);
    m_host->HideLabel(kPhoneError);
    m_host->HideLabel(kBindError);
    const std::string code = TrimSpaceCharacters(UTF16ToUTF8(codeText));
    const InputCheck check = CheckBindCode(code, m_mobileTicket);
    if (!check.ok()) {
        m_host->ShowLabel(check.label, check.text);
        m_host->EnableControl(kBindButton, true);
        return;
    }
    if (!Send(BuildBindMobileRequest(m_mobileTicket, m_sessionId, code),
              "BindingController::OnBindMobile", &BindingController::OnBindMobile)) {
        m_host->ShowLabel(kBindError, kConnectionFailureText);
        m_host->EnableControl(kBindButton, true);
    }
}

void BindingController::OnBindMobile(const SignOnReply& reply) {
    m_host->EnableControl(kBindButton, true);
    if (reply.kind != SignOnReply::Kind::kParsed) {
        m_host->ShowLabel(kBindError, kConnectionFailureText);
    } else if (reply.status == 200) {
        m_host->HideLabel(kPhoneError);
        m_host->HideLabel(kBindError);
        m_host->SetControlText(kPhoneEdit, L"");
        m_host->SetControlText(kCodeEdit, L"");
        ShowSucceeded();
        m_mobileTicket.clear();
    } else {
        m_host->ShowLabel(kBindError, reply.message);
    }
}

void BindingController::ShowSucceeded() {
    m_host->ShowLoginPage(LoginPage::kBindSucceeded);
    m_forwarder->SetTimer(TIMER_BIND_SUCCEED_COUNTDOWN, 1000, [this] { SucceededCountdownStep(); });
}

void BindingController::CodeCountdownStep(bool reset) {
    if (!m_forwarder->OnOwnerThread()) {
        return;
    }
    StepCodeCountdown(*m_host, *m_forwarder, m_codeCountdown, TIMER_BIND_SMS_COUNTDOWN, kCodeButton,
                      reset);
}

void BindingController::SucceededCountdownStep() {
    if (!m_forwarder->OnOwnerThread()) {
        return;
    }
    const Countdown::Step step = m_succeededCountdown.Tick(false);
    if (step.finished) {
        m_forwarder->KillTimer(TIMER_BIND_SUCCEED_COUNTDOWN);
        // The sign-in page with whichever inner page it had; nothing signs in by itself.
        m_host->ShowLoginPage(LoginPage::kSignIn);
    } else {
        m_host->ShowLabel(kSucceededTip, BindSucceededTipText(step.shown));
    }
}

bool BindingController::CodeCountdownRunning() const {
    return m_forwarder->HasTimer(TIMER_BIND_SMS_COUNTDOWN);
}

bool BindingController::SucceededCountdownRunning() const {
    return m_forwarder->HasTimer(TIMER_BIND_SUCCEED_COUNTDOWN);
}
