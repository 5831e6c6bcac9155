// The sign-in window: the form, its notifications, the result router and the sign-on replies.
// The ticket road is in signin_ticket_road.cpp.
#include "signin_window.h"

#include <algorithm>
#include <iterator>

#include "app/base_util.h"
#include "app/client_log.h"
#include "ui/controls/edit_helpers.h"
#include "ui/controls/header_icon.h"
#include "ui/dialogs/message_box.h"
#include "ui/dialogs/opener_notice.h"
#include "ui/controls/safe_edit.h"
#include "app/service_domains.h"
#include "app/manager/session_manager.h"
#include "signin_logic.h"
#include "signin_window_internal.h"
#include "uikit/containers.h"
#include "uikit/controls.h"
#include "uikit/edit.h"
#include "app/manager/user/download_folder.h"
#include "app/manager/user/user_manager.h"
#include "win32/input.h"
#include "win32/messages.h"
#include "win32/resource.h"
#include "win32/timer.h"
#include "win32/utf16.h"

namespace oxla_signin {

namespace {

CLoginWnd_UI* g_signInWindow = nullptr;

const wchar_t kEditNormal[] = L"file='Login_edit_nor.png' corner='36,2,30,2'";
const wchar_t kEditHot[] = L"file='Login_edit_hot.png' corner='36,2,30,2'";
const wchar_t kClearNormal[] = L"file='Login_edit_x_nor.png' corner='36,2,30,2'";
const wchar_t kClearHot[] = L"file='Login_edit_x_hot.png' corner='36,2,30,2'";
const wchar_t kUsersNormal[] = L"file='Login_com_user_nor.png' corner='36,2,30,2'";
const wchar_t kUsersHot[] = L"file='Login_com_user_hot.png' corner='36,2,30,2'";

// The two lines under each QR code: where to scan for the sign-in, what to do for the
// verification. The skin's own first line is the verification's, so both are set here.
const wchar_t kQrLoginFirst[] = L"打开 <c #0035D48F>奥啦课堂APP</c>";
const wchar_t kQrLoginSecond[] = L"在\"首页\"页面扫码登录";
const wchar_t kQrAuthFirst[] = L"您的账号需要扫码验证";
const wchar_t kQrAuthSecond[] = L"请打开<c #0035D48F>奥啦课堂</c>在\"首页\"页面选择扫码";

// Sets the tip lines of the QR-code control `name`; nothing when the skin has no such control
// (no page controller wired: a placeholder stands there).
void SetQrTips(uikit::CPaintManagerUI& manager, const wchar_t* name, const wchar_t* first,
               const wchar_t* second) {
    uikit::CControlUI* qr = manager.FindControl(name);
    if (qr == nullptr) {
        return;
    }
    if (uikit::CControlUI* line = manager.FindSubControlByName(qr, L"Lab_qrcode_tips1")) {
        line->SetText(first);
    }
    if (uikit::CControlUI* line = manager.FindSubControlByName(qr, L"Lab_qrcode_tips2")) {
        line->SetText(second);
    }
}

}  // namespace

CLoginWnd_UI::CLoginWnd_UI(SignInWindowContext context)
    : m_context(std::move(context)),
      m_pages(m_context.pages != nullptr ? m_context.pages : &m_noPages),
      m_sessions(m_context.sessions != nullptr ? m_context.sessions
                                               : CSessionManager::GetInstance()) {
    g_signInWindow = this;
    oxla_ui::RegisterSafeEditControl();
}

CLoginWnd_UI::~CLoginWnd_UI() {
    WipeSecret(m_userPwd);
    if (g_signInWindow == this) {
        g_signInWindow = nullptr;
    }
}

LPCWSTR CLoginWnd_UI::GetWindowClassName() const {
    return L"登录";
}

std::wstring CLoginWnd_UI::GetSkinFile() {
    return L"Login_Wnd_UI.xml";
}

uikit::UILIB_RESOURCETYPE CLoginWnd_UI::GetResourceType() const {
    return uikit::UILIB_ZIPRESOURCE;
}

LPCWSTR CLoginWnd_UI::GetResourceID() const {
    return MAKEINTRESOURCEW(114);
}

void CLoginWnd_UI::OnFinalMessage(HWND hWnd) {
    WindowImplBase::OnFinalMessage(hWnd);
    delete this;
}

LRESULT CLoginWnd_UI::OnClose(UINT, WPARAM, LPARAM, bool& bHandled) {
    // Closing before the hand-over ends the client; the window itself stays.
    PostQuitMessage(0);
    bHandled = true;
    return 0;
}

uikit::CControlUI* CLoginWnd_UI::CreateControl(LPCWSTR pstrClass) {
    const std::wstring tag = pstrClass != nullptr ? pstrClass : L"";
    const std::wstring lower = internal::AsciiLower(tag);
    if (lower == L"oxlaeditui") {
        return new oxla_ui::COxlaEditUI();
    }
    if (lower == L"loginqrcodeui" || lower == L"loginplaygif") {
        uikit::CControlUI* control = m_pages->CreateControl(tag, m_hWnd, &m_PaintManager);
        // A placeholder keeps the skin's page numbers when no page controller is wired.
        return control != nullptr ? control : new uikit::CContainerUI();
    }
    if (tag == L"OxlaHeaderUI") {
        return new oxla_ui::CHeaderIconUI();
    }
    return nullptr;
}

void CLoginWnd_UI::FindControls() {
    auto find = [this](const wchar_t* name) { return m_PaintManager.FindControl(name); };
    m_tabLoginUi = find(L"tab_Login_ui");
    m_tabLoginMode = find(L"tab_login_mode");
    m_tabPhoneAuth = find(L"tab_phone_auth");
    m_optQrcode = find(L"opt_qrcode");
    m_optAccount = find(L"opt_account");
    m_btnUsers = find(L"btn_users");
    m_editUser = find(L"edit_user");
    m_btnPwd = find(L"btn_pwd");
    m_editPwd = dynamic_cast<oxla_ui::COxlaSafeEditUI*>(find(L"edit_pwd"));
    m_labErrAccount = find(L"lab_tip_err_account");
    m_labErrMsg = find(L"lab_tip_err_msg");
    m_chkRember = find(L"chk_rember");
    m_chkAutoLogin = find(L"chk_autologin");
    m_btnLogin = find(L"btn_login");
    m_btnAuthLogin = find(L"btn_auth_login");
    m_btnPhoneNum = find(L"btn_phone_num");
    m_editPhoneNum = find(L"edit_phone_num");
    m_editSmsCodeBind = find(L"edit_sms_code_bind");
}

void CLoginWnd_UI::InitWindow() {
    SetIcon(104);
    const oxla_ui::FontStyle style;
    m_PaintManager.SetDefaultFont(style.faceName, style.windowFontSize, style.bold != 0,
                                  style.underline != 0, style.italic != 0);
    FindControls();
    internal::SelectPage(m_tabLoginUi, 0);
    internal::SelectPage(m_tabLoginMode, 1);
    m_loginMode = 1;
    internal::SelectPage(m_tabPhoneAuth, 0);
    if (auto* header = m_PaintManager.FindControl(L"btn_login_header")) {
        header->SetBkImage(CUserManager::GetInstance()->GetDefaultUserHeaderImage());
    }
    SetFrameImages(m_btnPhoneNum, kEditNormal, kEditHot);
    SetQrTips(m_PaintManager, L"ui_qrcode_login", kQrLoginFirst, kQrLoginSecond);
    SetQrTips(m_PaintManager, L"ui_qrcode_auth", kQrAuthFirst, kQrAuthSecond);
    if (m_editUser != nullptr) {
        SetFocus(m_hWnd);
    }
    ApplyRememberedUser();
}

// Steps 7 to 10 of the start: the remembered account fills the form and, with both options,
// starts the automatic sign-in with its ticket (no password is sent on that road).
void CLoginWnd_UI::ApplyRememberedUser() {
    const std::vector<RememberedUser> users = m_sessions->GetRememberedUsers();
    m_usersHotImage = users.empty() ? kEditHot : kUsersHot;
    m_usersNormalImage = users.empty() ? kEditNormal : kUsersNormal;
    SetFrameImages(m_btnUsers, m_usersNormalImage, m_usersHotImage);
    SetFrameImages(m_btnPwd, kEditNormal, kEditHot);
    if (users.empty()) {
        return;
    }
    const RememberedUser& user = users.front();
    if (m_editUser != nullptr) {
        m_editUser->SetText(user.userName);
    }
    if (user.isRememberPwd) {
        if (m_editPwd != nullptr) {
            m_editPwd->SetText(user.userPwd);
        }
        SetFrameImages(m_btnPwd, kClearNormal, kClearHot);
        internal::SetSelected(m_chkRember, true, true);
    }
    if (!user.isRememberPwd || !user.isAutoLogin) {
        return;
    }
    internal::SetSelected(m_chkAutoLogin, true, true);
    if (m_sessions->IsRelogin()) {
        m_sessions->SetRelogin(L"0");
        return;
    }
    m_loginTicket = win32::Utf16ToUtf8Lenient(user.userTicket);
    m_appKey = win32::Utf16ToUtf8Lenient(user.appkey);
    m_token = win32::Utf16ToUtf8Lenient(user.token);
    m_account = win32::Utf16ToUtf8Lenient(user.account);
    if (m_btnLogin != nullptr) {
        m_btnLogin->SetEnabled(false);
    }
    PostMessage(WM_GET_USER_CONFIG, 0, 0);
}

void CLoginWnd_UI::SetFrameImages(uikit::CControlUI* control, const std::wstring& normal,
                                  const std::wstring& hot) {
    auto* button = dynamic_cast<uikit::CButtonUI*>(control);
    if (button == nullptr) {
        return;
    }
    button->SetNormalImage(normal);
    button->SetHotImage(hot);
    button->SetPushedImage(hot);
    button->SetFocusedImage(hot);
}

void CLoginWnd_UI::ShowErrorLabel(uikit::CControlUI* label, const std::string& text) {
    if (label == nullptr) {
        return;
    }
    label->SetVisible(true);
    label->SetText(win32::Utf8ToUtf16Lenient(text));
}

// ---- account sign-in

void CLoginWnd_UI::OnLoginClick() {
    // A sign-on (or the automatic sign-in) is under way while the button is disabled: a second
    // Return or a late click must not send another.
    if (m_btnLogin != nullptr && !m_btnLogin->IsEnabled()) {
        return;
    }
    if (m_labErrMsg != nullptr) {
        m_labErrMsg->SetVisible(false);
    }
    if (m_labErrAccount != nullptr) {
        m_labErrAccount->SetVisible(false);
    }
    const std::wstring account = m_editUser != nullptr ? m_editUser->GetText() : L"";
    std::wstring password = m_editPwd != nullptr ? m_editPwd->GetInputTextW() : L"";
    if (account.empty()) {
        ShowErrorLabel(m_labErrAccount, kTextEnterAccount);
        return;
    }
    if (password.empty()) {
        ShowErrorLabel(m_labErrMsg, kTextEnterPassword);
        return;
    }
    if (m_btnLogin != nullptr) {
        m_btnLogin->SetEnabled(false);
    }
    m_userName = win32::Utf16ToUtf8Lenient(account);
    WipeSecret(m_userPwd);
    m_userPwd = win32::Utf16ToUtf8Lenient(password);
    std::fill(password.begin(), password.end(), L'\0');
    DoLoginByAccount(m_userName, m_userPwd);
}

void CLoginWnd_UI::DoLoginByAccount(const std::string& account, const std::string& password) {
    if (m_btnLogin != nullptr) {
        m_btnLogin->SetEnabled(false);
    }
    std::string body = BuildSignOnBody(account, password);
    // The body carries the password and its signature: only the address is logged.
    LOG_INFO << "sign-on url:[" << SignOnUrl() << "]";
    const HttpRequestID id = PostSignOnForm(
        SignOnUrl(), body, internal::MakeResultCompletion(m_hWnd, "PostLogin", WM_SIGNIN_RESULT),
        20000);
    WipeSecret(body);
    if (id == 0) {
        // Nothing was started, so no completion will come: the form must not stay disabled.
        HttpResultMsg failed("PostLogin", std::string());
        failed.SetPayload(internal::HttpStatus{false, 0});
        RouteResult(failed);
    }
}

void CLoginWnd_UI::OnReturn() {
    const int outer = internal::CurrentPage(m_tabLoginUi);
    if (outer == 0 && internal::CurrentPage(m_tabLoginMode) == 1) {
        OnLoginClick();
    }
    // The phone pages' Return (bind, verification sign-in) belongs to their controllers.
}

void CLoginWnd_UI::ResetLoginMode() {
    m_pages->StopQrPolls();
    if (m_loginMode == 1) {
        internal::SelectPage(m_tabLoginMode, 1);
    } else {
        internal::SelectPage(m_tabLoginMode, 0);
        m_pages->StartQrSignIn();
    }
}

// ---- notifications: one table from the notification's type to its handler

void CLoginWnd_UI::Notify(uikit::TNotifyUI& msg) {
    static const std::map<std::wstring, NotifyHandler> kRoutes = {
        {uikit::kNotifyClick, &CLoginWnd_UI::OnClickNotify},
        {uikit::kNotifySetFocus, &CLoginWnd_UI::OnFocusNotify},
        {uikit::kNotifyKillFocus, &CLoginWnd_UI::OnFocusNotify},
        {uikit::kNotifyTextChanged, &CLoginWnd_UI::OnTextChanged},
        {uikit::kNotifySelectChanged, &CLoginWnd_UI::OnSelectChanged},
        {uikit::kNotifyKeyTab, &CLoginWnd_UI::OnKeyTab},
        {uikit::kNotifyReturn, &CLoginWnd_UI::OnReturnNotify},
    };
    if (msg.sType == uikit::kNotifyWindowInit) {
        FocusFirstField();  // typing before any click lands in the form
    }
    if (msg.pSender != nullptr) {
        if (auto it = kRoutes.find(msg.sType); it != kRoutes.end()) {
            (this->*(it->second))(msg);
            return;
        }
    }
    WindowImplBase::Notify(msg);
}

void CLoginWnd_UI::OnClickNotify(uikit::TNotifyUI& msg) {
    const std::wstring name = msg.pSender->GetName();
    if (name == L"btn_login") {
        OnLoginClick();
    } else if (name == L"btn_users") {
        if (!m_sessions->GetRememberedUsers().empty()) {
            m_pages->ShowRememberedUsers(m_btnUsers);
        }
    } else if (name == L"btn_pwd" && m_editPwd != nullptr) {
        m_editPwd->ClearInput();
        SetFrameImages(m_btnPwd, kEditHot, kEditHot);
        m_editPwd->SetFocus();
    } else if (name == L"btn_phone_num" && m_editPhoneNum != nullptr) {
        m_editPhoneNum->SetText(L"");
        SetFrameImages(m_btnPhoneNum, kEditHot, kEditHot);
        m_editPhoneNum->SetFocus();
    } else if (name == L"Lab_change_user") {
        ResetLoginMode();
    } else if (name == L"btnclose") {
        PostQuitMessage(0);
    } else if (name == L"btn_regedit") {
        CSessionManager::SafeOpenUrl(regsterURL, 1, true);
    } else if (name == L"btn_forget") {
        CSessionManager::SafeOpenUrl(forgetPwdURL, 1, true);
    } else if (name == L"btn_localfile") {
        const std::string folder = InstalledDownloadFolderSource().beforeDatabase();
        const std::wstring wide = win32::Utf8ToUtf16Lenient(folder);
        if (!folder.empty() && FilePathIsExist(wide, true)) {
            // A desktop that cannot show the folder is told in a box too.
            OpenLocalPathTellingFailure(m_hWnd, wide, OpenerTarget::kFolder);
        } else {
            // The person asked for the folder: the answer is a box, not only a log line.
            LOG_ERROR << "the download folder is not set or is gone";
            CMessageBoxWnd::Show(false, L"文件已删除或移动位置", L"确定", m_hWnd, 3);
        }
    } else {
        WindowImplBase::Notify(msg);
    }
}

void CLoginWnd_UI::RefreshClearFrame(uikit::CControlUI* control, uikit::CControlUI* edit,
                                     bool focused) {
    const bool hasText = edit != nullptr && !edit->GetText().empty();
    if (auto* button = dynamic_cast<uikit::CButtonUI*>(control)) {
        button->SetNormalImage(focused ? (hasText ? kClearHot : kEditHot)
                                       : (hasText ? kClearNormal : kEditNormal));
    }
}

void CLoginWnd_UI::OnFocusNotify(uikit::TNotifyUI& msg) {
    const bool focused = msg.sType == uikit::kNotifySetFocus;
    if (msg.pSender == m_editUser) {
        if (auto* button = dynamic_cast<uikit::CButtonUI*>(m_btnUsers)) {
            button->SetNormalImage(focused ? m_usersHotImage : m_usersNormalImage);
        }
    } else if (msg.pSender == m_editPwd) {
        RefreshClearFrame(m_btnPwd, m_editPwd, focused);
    } else if (msg.pSender == m_editPhoneNum) {
        RefreshClearFrame(m_btnPhoneNum, m_editPhoneNum, focused);
    }
}

void CLoginWnd_UI::OnTextChanged(uikit::TNotifyUI& msg) {
    if (msg.pSender == m_editUser) {
        const auto [cleaned, first] = RemoveAmpersands(m_editUser->GetText());
        if (first != std::wstring::npos) {
            auto* edit = dynamic_cast<uikit::CEditUI*>(m_editUser);
            m_editUser->SetText(cleaned);
            if (edit != nullptr) {
                edit->SetSel(static_cast<long>(first), static_cast<long>(first));
            }
        }
    } else if (msg.pSender == m_editPwd || msg.pSender == m_editPhoneNum) {
        const bool hasText = !msg.pSender->GetText().empty();
        SetFrameImages(msg.pSender == m_editPwd ? m_btnPwd : m_btnPhoneNum,
                       hasText ? kClearHot : kEditHot, hasText ? kClearHot : kEditHot);
    }
}

void CLoginWnd_UI::OnSelectChanged(uikit::TNotifyUI& msg) {
    const std::wstring name = msg.pSender->GetName();
    const bool selected = internal::IsSelected(msg.pSender);
    if (name == L"opt_qrcode" && selected) {
        m_loginMode = 0;
        internal::SelectPage(m_tabLoginMode, 0);
        m_pages->StartQrSignIn();
    } else if (name == L"opt_account" && selected) {
        m_loginMode = 1;
        internal::SelectPage(m_tabLoginMode, 1);
        m_pages->StopQrPolls();
    } else if (name == L"chk_autologin" && selected) {
        internal::SetSelected(m_chkRember, true, true);
    } else if (name == L"chk_rember" && !selected) {
        internal::SetSelected(m_chkAutoLogin, false, true);
    }
}

void CLoginWnd_UI::OnKeyTab(uikit::TNotifyUI& msg) {
    if (MoveTabFocus(msg.pSender)) {
        return;
    }
    // The bind page's two fields: Tab and Shift+Tab go from either to the other, whose text is
    // selected (what is typed next replaces it).
    uikit::CControlUI* other = msg.pSender == m_editPhoneNum     ? m_editSmsCodeBind
                               : msg.pSender == m_editSmsCodeBind ? m_editPhoneNum
                                                                  : nullptr;
    if (other != nullptr) {
        other->SetFocus();
        if (auto* edit = dynamic_cast<uikit::CEditUI*>(other)) {
            edit->SetSelAll();
        }
    }
}

bool CLoginWnd_UI::MoveTabFocus(uikit::CControlUI* from) {
    uikit::CControlUI* const stops[oxla_signin::kTabStops] = {m_editUser, m_editPwd, m_chkRember,
                                                             m_chkAutoLogin, m_btnLogin};
    const auto* const begin = std::begin(stops);
    const auto* const at = std::find(begin, std::end(stops), from);
    if (from == nullptr || at == std::end(stops) ||
        internal::CurrentPage(m_tabLoginUi) != 0 || internal::CurrentPage(m_tabLoginMode) != 1) {
        return false;  // not the account form's
    }
    bool usable[oxla_signin::kTabStops] = {};
    for (int i = 0; i < oxla_signin::kTabStops; ++i) {
        usable[i] = stops[i] != nullptr && stops[i]->IsVisible() && stops[i]->IsEnabled();
    }
    const bool backward = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
    const int next = oxla_signin::NextTabStop(static_cast<int>(at - begin), backward, usable);
    if (next < 0) {
        return true;
    }
    stops[next]->SetFocus();
    if (stops[next] == m_editPwd && m_editPwd != nullptr) {
        // A remembered password is replaced by what is typed next, not added to. One the person
        // typed takes the next key at its end, as the account field does: its stars show no
        // selection, and a key that replaced it all would lose it unseen.
        if (m_editPwd->HoldsTypedText()) {
            m_editPwd->PutCaretAtEnd();
        } else {
            m_editPwd->SetSelAll();
        }
    }
    return true;
}

void CLoginWnd_UI::FocusFirstField() {
    const bool filled = m_editUser != nullptr && !m_editUser->GetText().empty();
    uikit::CControlUI* field =
        oxla_signin::FirstFocusStop(filled) == 1 && m_editPwd != nullptr ? m_editPwd : m_editUser;
    if (field != nullptr && m_PaintManager.GetFocus() == nullptr) {
        field->SetFocus();
    }
}

void CLoginWnd_UI::OnReturnNotify(uikit::TNotifyUI& /*msg*/) {
    OnReturn();
}

LRESULT CLoginWnd_UI::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM /*lParam*/,
                                     bool& bHandled) {
    if (uMsg == WM_KEYDOWN && wParam == static_cast<WPARAM>(VK_ESCAPE)) {
        bHandled = true;  // the window does not close on Escape
        return 0;
    }
    // Tab on a check box or 登  录 moves on here; the fields tell their Tab themselves
    // ("key_tab", OnKeyTab).
    uikit::CControlUI* focus = m_PaintManager.GetFocus();
    const bool onButton = focus != nullptr && (focus == m_chkRember ||
                                               focus == m_chkAutoLogin || focus == m_btnLogin);
    if (uMsg == WM_KEYDOWN && wParam == static_cast<WPARAM>(VK_TAB) && onButton) {
        bHandled = MoveTabFocus(focus);
        return 0;
    }
    // 登  录 focused answers Return as a click (the button's own key handling).
    if (uMsg == WM_KEYDOWN && wParam == static_cast<WPARAM>(VK_RETURN) && focus == m_btnLogin &&
        focus != nullptr) {
        return 0;
    }
    // Return is only marked handled here: the focused edit's "return" notification is the one
    // road that acts on it (OnReturnNotify), so one key press signs on once.
    if (uMsg == WM_KEYDOWN && wParam == static_cast<WPARAM>(VK_RETURN)) {
        bHandled = true;
        return 0;
    }
    return 0;
}

// ---- results: one table from the result's name to its handler

bool CLoginWnd_UI::PostShowPhonePage(HWND window, UINT message, const std::string& sessionId) {
    if (message != WM_SHOW_BIND_MOBILE && message != WM_SHOW_SMS_VERIFY) {
        return false;
    }
    auto record = std::make_unique<std::string>(sessionId);
    if (!PostMessageW(window, message, 0, reinterpret_cast<LPARAM>(record.get()))) {
        return false;
    }
    record.release();  // the window owns it now
    return true;
}

bool CLoginWnd_UI::PostScanned(HWND window, const QRCodeScanInfo& info) {
    auto record = std::make_unique<QRCodeScanInfo>(info);
    if (!PostMessageW(window, WM_QRCODE_SACN_FINISHED, 0,
                      reinterpret_cast<LPARAM>(record.get()))) {
        return false;
    }
    record.release();  // the window owns it now
    return true;
}

bool CLoginWnd_UI::PostTicket(HWND window, const LoginTicketInfo& info) {
    auto record = std::make_unique<LoginTicketInfo>(info);
    if (!PostMessageW(window, WM_GET_USER_CONFIG, 0, reinterpret_cast<LPARAM>(record.get()))) {
        return false;
    }
    record.release();  // the window owns it now
    return true;
}

LRESULT CLoginWnd_UI::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam,
                                          bool& bHandled) {
    bHandled = true;
    switch (uMsg) {
        case WM_SIGNIN_RESULT:
            if (std::unique_ptr<HttpResultMsg> result = m_receiver.Take(lParam)) {
                RouteResult(*result);
            }
            return 0;
        case WM_NIM_LOGIN_RESULT: {
            HttpResultMsg result("NimLogin", std::string());
            result.intValue = static_cast<int32_t>(wParam);
            result.SetPayload(internal::ImLoginResult{static_cast<int>(wParam),
                                                      static_cast<int>(lParam & 0xFFFF),
                                                      ((lParam >> 16) & 1) != 0});
            RouteResult(result);
            return 0;
        }
        case WM_GET_USER_CONFIG:
            OnGetUserConfig(lParam);
            return 0;
        case WM_TIMER:
            if (wParam == TIMER_NIM_LOGIN) {
                KillTimer(m_hWnd, TIMER_NIM_LOGIN);
                PostMessage(WM_NIM_LOGIN_TIMEOUT);
                return 0;
            }
            if (wParam == TIMER_NIM_RELOGIN) {
                KillTimer(m_hWnd, TIMER_NIM_RELOGIN);
                PostMessage(WM_NIM_RELOGIN);
                return 0;
            }
            break;
        case WM_NIM_LOGIN_TIMEOUT:
            LOG_INFO << "Nim Login timed out";
            ShowWindow(false);
            EnterMainPanel();
            return 0;
        case WM_ENTER_MAIN_PANEL:
            EnterMainPanel();
            return 0;
        case WM_NIM_RELOGIN:
            NimLogin(true);
            return 0;
        case WM_SHOW_QRCODE_VERIFY:
            internal::SetSelected(m_optAccount, false, false);
            internal::SetSelected(m_optQrcode, true, false);
            internal::SelectPage(m_tabLoginMode, 2);
            m_pages->ShowQrVerify();
            return 0;
        case WM_SHOW_BIND_MOBILE:
        case WM_SHOW_SMS_VERIFY: {
            const std::unique_ptr<std::string> session(reinterpret_cast<std::string*>(lParam));
            SignOnOutcome outcome;
            outcome.sessionId = session ? *session : m_sessionId;
            if (uMsg == WM_SHOW_BIND_MOBILE) {
                OnSignOnBind(outcome);
            } else {
                OnSignOnSms(outcome);
            }
            return 0;
        }
        case WM_QRCODE_SACN_FINISHED:
            OnQrScanned(lParam);
            return 0;
        case WM_QRCODE_LOGIN_CANCEL:
            ResetLoginMode();
            return 0;
        default:
            break;
    }
    bHandled = false;
    return 0;
}

void CLoginWnd_UI::RouteResult(HttpResultMsg& result) {
    static const std::map<std::string, ResultHandler> kRoutes = {
        {"PostLogin", &CLoginWnd_UI::OnSignOnResult},
        {"UserDetail", &CLoginWnd_UI::OnUserDetailResult},
        {"NimLogin", &CLoginWnd_UI::OnNimLoginResult},
        {"UserAvatar", &CLoginWnd_UI::OnAvatarResult},
        {"ScanHeadIcon", &CLoginWnd_UI::OnScanHeadIconResult},
    };
    if (auto it = kRoutes.find(result.name); it != kRoutes.end()) {
        (this->*(it->second))(result);
    } else {
        LOG_ERROR << "no handler for result:[" << result.name << "]";
    }
}

void CLoginWnd_UI::OnSignOnResult(HttpResultMsg& result) {
    static const std::map<SignOnAction, SignOnHandler> kActions = {
        {SignOnAction::kTicket, &CLoginWnd_UI::OnSignOnTicket},
        {SignOnAction::kSmsVerify, &CLoginWnd_UI::OnSignOnSms},
        {SignOnAction::kBindMobile, &CLoginWnd_UI::OnSignOnBind},
        {SignOnAction::kQrVerify, &CLoginWnd_UI::OnSignOnQr},
        {SignOnAction::kAccountError, &CLoginWnd_UI::OnSignOnAccountError},
        {SignOnAction::kMessageError, &CLoginWnd_UI::OnSignOnMessageError},
        {SignOnAction::kConnectionError, &CLoginWnd_UI::OnSignOnMessageError},
        {SignOnAction::kIgnored, &CLoginWnd_UI::OnSignOnIgnored},
    };
    if (m_btnLogin != nullptr) {
        m_btnLogin->SetEnabled(true);
    }
    const auto* status = result.GetPayload<internal::HttpStatus>();
    const SignOnOutcome outcome = ParseSignOnReply(status != nullptr && status->ok,
                                                   status != nullptr ? status->code : 0,
                                                   result.data);
    (this->*(kActions.at(outcome.action)))(outcome);
}

void CLoginWnd_UI::OnSignOnTicket(const SignOnOutcome& outcome) {
    auto record = std::make_unique<LoginTicketInfo>(outcome.ticket);
    OnGetUserConfig(reinterpret_cast<LPARAM>(record.release()));
}

void CLoginWnd_UI::OnSignOnSms(const SignOnOutcome& outcome) {
    m_sessionId = outcome.sessionId;
    internal::SelectPage(m_tabLoginUi, 1);
    internal::SelectPage(m_tabPhoneAuth, 1);
    m_pages->ShowSmsVerify(m_sessionId);
}

void CLoginWnd_UI::OnSignOnBind(const SignOnOutcome& outcome) {
    m_sessionId = outcome.sessionId;
    internal::SelectPage(m_tabLoginUi, 1);
    internal::SelectPage(m_tabPhoneAuth, 0);
    m_pages->ShowBindMobile(m_sessionId);
}

void CLoginWnd_UI::OnSignOnQr(const SignOnOutcome& /*outcome*/) {
    bool handled = true;
    HandleCustomMessage(WM_SHOW_QRCODE_VERIFY, 0, 0, handled);
}

void CLoginWnd_UI::OnSignOnAccountError(const SignOnOutcome& outcome) {
    ShowErrorLabel(m_labErrAccount, outcome.message);
}

void CLoginWnd_UI::OnSignOnMessageError(const SignOnOutcome& outcome) {
    ShowErrorLabel(m_labErrMsg, outcome.message);
}

void CLoginWnd_UI::OnSignOnIgnored(const SignOnOutcome& /*outcome*/) {}

// ---- the entry

bool ShowSignInWindow(const SignInWindowContext& context) {
    auto* window = new CLoginWnd_UI(context);
    // A window that refuses (its skin did not build) has deleted itself in OnFinalMessage.
    if (window->Create(nullptr, L"登录", WS_POPUP, 0, 0, 0, 350, 410) == nullptr) {
        return false;
    }
    window->CenterWindow();
    window->ShowWindow(true);
    return true;
}

CLoginWnd_UI* GetSignInWindow() {
    return g_signInWindow;
}

}  // namespace oxla_signin
