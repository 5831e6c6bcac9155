// The SMS verification page (see sms_controller.h).
#include "sms_controller.h"

#include "app/base_util.h"
#include "app/client_log.h"

namespace {

constexpr wchar_t kErrorLabel[] = L"lab_err_msg_auth";
constexpr wchar_t kSignInButton[] = L"btn_auth_login";
constexpr wchar_t kCodeButton[] = L"btn_auth_get_code";
constexpr wchar_t kCodeEdit[] = L"edit_auth_sms_code";

}  // namespace

SmsSignInController::SmsSignInController(SmsPageHost* host, SignOnSender sender)
    : m_host(host), m_sender(std::move(sender)), m_forwarder(std::make_unique<PageUiForwarder>()) {}

bool SmsSignInController::Send(const SignOnRequest& request, const char* name,
                               void (SmsSignInController::*handler)(const SignOnReply&)) {
    return SendSignOnToPage(m_sender, *m_forwarder, request, name,
                            [this, handler](const SignOnReply& reply) { (this->*handler)(reply); });
}

void SmsSignInController::ShowPage(const std::string& sessionId) {
    if (!m_forwarder->OnOwnerThread()) {
        return;
    }
    m_sessionId = sessionId;
    CountdownStep(true);
    m_host->EnableControl(kSignInButton, true);
    m_host->SetControlText(kCodeEdit, L"");
    m_host->ShowLoginPage(LoginPage::kPhone);
    m_host->ShowPhonePage(PhonePage::kSmsVerify);
    m_host->FocusControl(kCodeEdit);  // the page's one field: the code is typed there
}

void SmsSignInController::SendAuthSmsCode() {
    if (!m_forwarder->OnOwnerThread()) {
        return;
    }
    // The code is typed next, and Return there sends it (a code typed before is replaced).
    // Focused before the request, whose answer may come at once.
    m_host->FocusControl(kCodeEdit);
    m_host->SelectControlText(kCodeEdit);
    if (!Send(BuildSendAuthSmsCodeRequest(m_sessionId), "SmsSignInController::OnAuthGetSmsCode",
              &SmsSignInController::OnAuthGetSmsCode)) {
        m_host->ShowLabel(kErrorLabel, kConnectionFailureText);
    }
}

void SmsSignInController::OnAuthGetSmsCode(const SignOnReply& reply) {
    if (reply.kind != SignOnReply::Kind::kParsed) {
        m_host->ShowLabel(kErrorLabel, kConnectionFailureText);
    } else if (reply.status == 200) {
        // A second success restarts the same timer: still one countdown.
        m_forwarder->SetTimer(TIMER_AUTH_SMS_COUNTDOWN, 1000, [this] { CountdownStep(false); });
    } else if (reply.status == 201) {
        m_host->ShowBindMobile();
    } else {
        m_host->ShowLabel(kErrorLabel, reply.message);
    }
}

void SmsSignInController::AuthLoginBySmsCode(const std::wstring& codeText) {
    if (!m_forwarder->OnOwnerThread()) {
        return;
    }
    m_host->HideLabel(kErrorLabel);
    m_host->EnableControl(kSignInButton, false);
    const std::string code = TrimSpaceCharacters(UTF16ToUTF8(codeText));
    const InputCheck check = CheckAuthCode(code);
    if (!check.ok()) {
        m_host->ShowLabel(check.label, check.text);
        m_host->EnableControl(kSignInButton, true);
        return;
    }
    if (!Send(BuildSmsLoginRequest(m_sessionId, code), "SmsSignInController::OnAuthLoginBySmsCode",
              &SmsSignInController::OnAuthLoginBySmsCode)) {
        m_host->ShowLabel(kErrorLabel, kConnectionFailureText);
        m_host->EnableControl(kSignInButton, true);
    }
}

void SmsSignInController::OnAuthLoginBySmsCode(const SignOnReply& reply) {
    if (reply.kind != SignOnReply::Kind::kParsed) {
        m_host->ShowLabel(kErrorLabel, kConnectionFailureText);
        m_host->EnableControl(kSignInButton, true);
        return;
    }
    if (reply.status == 200) {
        // The button stays disabled: the ticket road's user-detail reply enables it again.
        LOG_DEBUG << "sms sign-in confirmed; starting the ticket road";
        m_host->SignedIn(reply.ticket);
        return;
    }
    if (reply.status == 202) {
        m_host->ShowBindMobile();
    } else {
        m_host->ShowLabel(kErrorLabel, reply.message);
    }
    m_host->EnableControl(kSignInButton, true);
}

void SmsSignInController::EnableSignIn() {
    if (m_forwarder->OnOwnerThread()) {
        m_host->EnableControl(kSignInButton, true);
    }
}

void SmsSignInController::CountdownStep(bool reset) {
    if (!m_forwarder->OnOwnerThread()) {
        return;
    }
    StepCodeCountdown(*m_host, *m_forwarder, m_countdown, TIMER_AUTH_SMS_COUNTDOWN, kCodeButton,
                      reset);
}

bool SmsSignInController::CountdownRunning() const {
    return m_forwarder->HasTimer(TIMER_AUTH_SMS_COUNTDOWN);
}
