// The sign-in window's pages joined to its controls and messages.
#include "signin_page_set.h"

#include "animation_play.h"
#include "app/client_log.h"
#include "qr_panel.h"
#include "ui/controls/safe_edit.h"
#include "app/manager/session_manager.h"
#include "signin_window.h"
#include "signin_window_internal.h"
#include "uikit/edit.h"
#include "userlist_logic.h"
#include "win32/messages.h"
#include "win32/utf16.h"
#include "win32/window.h"

namespace oxla_signin {

namespace {

LoginTicketInfo ToTicketInfo(const SignOnTicket& ticket) {
    LoginTicketInfo info;
    info.ticket = ticket.ticket;
    info.account = ticket.account;
    info.appKey = ticket.appKey;
    info.token = ticket.token;
    return info;
}

}  // namespace

SignInPageSet::SignInPageSet(SignInPageSetDeps deps)
    : m_deps(std::move(deps)),
      m_sms(std::make_unique<SmsSignInController>(this, m_deps.sender)),
      m_binding(std::make_unique<BindingController>(this, m_deps.sender)) {
    if (m_deps.sessions == nullptr) {
        m_deps.sessions = CSessionManager::GetInstance();
    }
}

SignInPageSet::~SignInPageSet() {
    // A window still standing must not reach the pages any more: its QR controls stop polling
    // and its manager forgets this notifier.
    if (m_manager != nullptr && m_window != nullptr && IsWindow(m_window)) {
        StopQrPolls();
        m_manager->RemoveNotifier(this);
    }
}

bool SignInPageSet::OnOwnerThread(threadcheck::SourceSite where) const {
    return m_owner.Check(where);
}

uikit::CControlUI* SignInPageSet::CreateControl(const std::wstring& tag, HWND window,
                                                uikit::CPaintManagerUI* manager) {
    if (!OnOwnerThread() || manager == nullptr) {
        return nullptr;
    }
    if (m_manager != manager) {
        // A new window (or the first): its buttons reach the phone pages through this.
        m_manager = manager;
        m_window = window;
        m_animation = nullptr;
        manager->AddNotifier(this);
    }
    const std::wstring lower = internal::AsciiLower(tag);
    if (lower == L"loginqrcodeui") {
        return new CLoginQRCodeUI(manager, this, m_deps.qr);
    }
    if (lower == L"loginplaygif") {
        m_animation = new CLoginPlayGif(window, manager);
        return m_animation;
    }
    return nullptr;
}

// ---- the window's calls

void SignInPageSet::ShowSmsVerify(const std::string& sessionId) {
    if (OnOwnerThread()) {
        m_sessionId = sessionId;
        m_sms->ShowPage(sessionId);
    }
}

void SignInPageSet::ShowBindMobile(const std::string& sessionId) {
    if (OnOwnerThread()) {
        m_sessionId = sessionId;
        m_binding->ShowPage(sessionId);
    }
}

void SignInPageSet::ShowQrVerify() {
    if (!OnOwnerThread()) {
        return;
    }
    if (CLoginQRCodeUI* login = QrControl(L"ui_qrcode_login")) {
        login->StopCheckQRCode();
    }
    if (CLoginQRCodeUI* auth = QrControl(L"ui_qrcode_auth")) {
        auth->RefreshQRCode();
    }
}

void SignInPageSet::StartQrSignIn() {
    if (!OnOwnerThread()) {
        return;
    }
    if (CLoginQRCodeUI* auth = QrControl(L"ui_qrcode_auth")) {
        auth->StopCheckQRCode();
    }
    if (CLoginQRCodeUI* login = QrControl(L"ui_qrcode_login")) {
        login->RefreshQRCode();
    }
}

void SignInPageSet::StopQrPolls() {
    if (!OnOwnerThread()) {
        return;
    }
    for (const wchar_t* name : {L"ui_qrcode_login", L"ui_qrcode_auth"}) {
        if (CLoginQRCodeUI* control = QrControl(name)) {
            control->StopCheckQRCode();
        }
    }
}

void SignInPageSet::PlaySignInAnimation() {
    if (OnOwnerThread() && m_animation != nullptr && !m_animation->Play()) {
        LOG_ERROR << "the sign-in animation could not start";
    }
}

void SignInPageSet::StopSignInAnimation() {
    if (OnOwnerThread() && m_animation != nullptr) {
        m_animation->Stop();
    }
}

void SignInPageSet::ShowRememberedUsers(uikit::CControlUI* anchor) {
    if (OnOwnerThread() &&
        CLognComboxWnd::ShowDropDown(anchor, m_deps.sessions, this) == nullptr) {
        LOG_ERROR << "the remembered-users drop-down could not be made";
    }
}

// ---- the controllers' host

void SignInPageSet::ShowLoginPage(LoginPage page) {
    internal::SelectPage(Find(L"tab_Login_ui"), static_cast<int>(page));
}

void SignInPageSet::ShowPhonePage(PhonePage page) {
    internal::SelectPage(Find(L"tab_phone_auth"), static_cast<int>(page));
    if (page == PhonePage::kSmsVerify) {
        // The code is what the page asks for: typed digits and Tab work before any click (the
        // focus was on the hidden form's field).
        if (uikit::CControlUI* code = Find(L"edit_auth_sms_code")) {
            code->SetFocus();
        }
    }
}

void SignInPageSet::ShowLabel(const std::wstring& name, const std::wstring& text) {
    if (uikit::CControlUI* label = Find(name)) {
        label->SetText(text);
        label->SetVisible(true);
    }
}

void SignInPageSet::HideLabel(const std::wstring& name) {
    if (uikit::CControlUI* label = Find(name)) {
        label->SetText(L"");
        label->SetVisible(false);
    }
}

void SignInPageSet::EnableControl(const std::wstring& name, bool enabled) {
    if (uikit::CControlUI* control = Find(name)) {
        control->SetEnabled(enabled);
    }
}

void SignInPageSet::SetControlText(const std::wstring& name, const std::wstring& text) {
    if (uikit::CControlUI* control = Find(name)) {
        control->SetText(text);
    }
}

void SignInPageSet::FocusControl(const std::wstring& name) {
    if (uikit::CControlUI* control = Find(name)) {
        control->SetFocus();
    }
}

void SignInPageSet::SelectControlText(const std::wstring& name) {
    if (auto* edit = dynamic_cast<uikit::CEditUI*>(Find(name))) {
        edit->SetSelAll();
    }
}

void SignInPageSet::ShowBindMobile() {
    if (m_window != nullptr &&
        !CLoginWnd_UI::PostShowPhonePage(m_window, WM_SHOW_BIND_MOBILE, m_sessionId)) {
        LOG_ERROR << "the bind page could not be asked for";
    }
}

void SignInPageSet::SignedIn(const SignOnTicket& ticket) {
    if (m_window != nullptr && !CLoginWnd_UI::PostTicket(m_window, ToTicketInfo(ticket))) {
        LOG_ERROR << "the sign-on ticket could not reach the sign-in window";
    }
}

void SignInPageSet::QrSignedIn(const SignOnTicket& ticket) {
    SignedIn(ticket);
}

void SignInPageSet::QrScanned(const ::QRCodeScanInfo& info) {
    oxla_signin::QRCodeScanInfo scanned;
    scanned.ticket = info.ticket;
    scanned.headIcon = info.headIconUrl;
    if (m_window != nullptr && !CLoginWnd_UI::PostScanned(m_window, scanned)) {
        LOG_ERROR << "the scan notice could not reach the sign-in window";
    }
}

void SignInPageSet::QrCancelled() {
    if (m_window != nullptr) {
        PostMessageW(m_window, WM_QRCODE_LOGIN_CANCEL, 0, 0);
    }
}

void SignInPageSet::ApplyRememberedUser(const RememberedUser& user) {
    const RememberedUserForm form = FormForRememberedUser(user);
    if (!form.fill) {
        if (uikit::CControlUI* button = Find(L"btn_login")) {
            button->SetFocus();
        }
        return;
    }
    SetControlText(L"edit_user", form.userName);
    if (auto* password = dynamic_cast<oxla_ui::COxlaSafeEditUI*>(Find(L"edit_pwd"))) {
        if (form.password.empty()) {
            password->ClearInput();
        } else {
            password->SetText(form.password);
        }
    }
    if (form.selectRemember) {
        internal::SetSelected(Find(L"chk_rember"), true, true);
    }
    if (form.selectAutoLogin) {
        internal::SetSelected(Find(L"chk_autologin"), true, true);
    }
}

// ---- the phone pages' buttons

void SignInPageSet::Notify(uikit::TNotifyUI& msg) {
    if (msg.pSender == nullptr || msg.pSender->GetManager() != m_manager) {
        return;  // the drop-down's or another window's controls
    }
    const std::wstring name = msg.pSender->GetName();
    if (msg.sType == uikit::kNotifyClick) {
        if (name == L"btn_get_code_bind") {
            m_binding->ValidateMobile(TextOf(L"edit_phone_num"));
        } else if (name == L"btn_bind_phone") {
            m_binding->BindMobile(TextOf(L"edit_sms_code_bind"));
        } else if (name == L"btn_auth_get_code") {
            m_sms->SendAuthSmsCode();
        } else if (name == L"btn_auth_login") {
            m_sms->AuthLoginBySmsCode(TextOf(L"edit_auth_sms_code"));
        }
    } else if (msg.sType == uikit::kNotifyReturn) {
        OnPhoneReturn();
    }
}

void SignInPageSet::OnPhoneReturn() {
    if (internal::CurrentPage(Find(L"tab_Login_ui")) != static_cast<int>(LoginPage::kPhone)) {
        return;  // the account form's Return belongs to the window
    }
    const bool sms =
        internal::CurrentPage(Find(L"tab_phone_auth")) == static_cast<int>(PhonePage::kSmsVerify);
    // Return does what the page's button does, and nothing while that button is disabled (its
    // request is under way): one press, one request.
    uikit::CControlUI* button = Find(sms ? L"btn_auth_login" : L"btn_bind_phone");
    if (button != nullptr && !button->IsEnabled()) {
        return;
    }
    if (sms) {
        m_sms->AuthLoginBySmsCode(TextOf(L"edit_auth_sms_code"));
    } else {
        m_binding->BindMobile(TextOf(L"edit_sms_code_bind"));
    }
}

// ---- controls by name

uikit::CControlUI* SignInPageSet::Find(const std::wstring& name) const {
    return m_manager != nullptr ? m_manager->FindControl(name.c_str()) : nullptr;
}

CLoginQRCodeUI* SignInPageSet::QrControl(const wchar_t* name) const {
    return dynamic_cast<CLoginQRCodeUI*>(Find(name));
}

std::wstring SignInPageSet::TextOf(const wchar_t* name) const {
    uikit::CControlUI* control = Find(name);
    return control != nullptr ? control->GetText() : std::wstring();
}

}  // namespace oxla_signin
