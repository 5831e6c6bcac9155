// The ticket road every sign-in ends in: user details, the current user, the sign-in
// statistic, the IM sign-in with its time-out and re-sign-in back-off, and the hand-over.
#include <memory>
#include <thread>

#include "ui/controls/avatar_cache.h"
#include "app/base_util.h"
#include "app/client_log.h"
#include "app/db_manager.h"
#include "imsdk/nim_cpp.h"
#include "ui/controls/safe_edit.h"
#include "app/service_domains.h"
#include "app/manager/session_manager.h"
#include "signin_logic.h"
#include "signin_window.h"
#include "signin_window_internal.h"
#include "app/stats_requests.h"
#include "app/manager/user/user_manager.h"
#include "win32/messages.h"
#include "win32/timer.h"
#include "win32/utf16.h"

namespace oxla_signin {

namespace {

const char* SetOrEmpty(const std::string& secret) {
    return secret.empty() ? "empty" : "set";
}

}  // namespace

void CLoginWnd_UI::OnGetUserConfig(LPARAM lParam) {
    if (lParam != 0) {
        std::unique_ptr<LoginTicketInfo> info(reinterpret_cast<LoginTicketInfo*>(lParam));
        m_loginTicket = info->ticket;
        m_appKey = info->appKey;
        m_token = info->token;
        m_account = info->account;
        WipeSecret(info->ticket);
        WipeSecret(info->token);
    }
    // Secrets are named, never written.
    LOG_VERBOSE << "WM_GET_USER_CONFIG m_login_ticket:[" << SetOrEmpty(m_loginTicket)
                << "] appKey:[" << SetOrEmpty(m_appKey) << "] token:[" << SetOrEmpty(m_token)
                << "] account:[" << m_account << "]";
    internal::SelectPage(m_tabLoginUi, 3);
    m_pages->PlaySignInAnimation();
    PostGetUserInfoByTicketFromUcapi();
}

void CLoginWnd_UI::PostGetUserInfoByTicketFromUcapi() {
    const std::string url = UserDetailUrl();
    HttpRequest request(url, std::string_view(),
                        internal::MakeResultCompletion(m_hWnd, "UserDetail", WM_SIGNIN_RESULT));
    request.AddHeader("Content-Type", "application/json");
    request.AddHeader("charset", "utf-8");
    // The window's own ticket: the current user is not set yet.
    request.AddCookies("d_t", m_loginTicket);
    request.SetMethodAsPost();
    request.SetTimeout(10000);
    LOG_DEBUG << "url:[" << url << "]";
    if (request.Post() == 0) {
        // No completion will come: the failure is handled as a failed transfer now.
        HttpResultMsg failed("UserDetail", std::string());
        failed.SetPayload(internal::HttpStatus{false, 0});
        RouteResult(failed);
    }
}

void CLoginWnd_UI::BackToAccountForm(const std::string& text) {
    m_pages->StopSignInAnimation();
    internal::SelectPage(m_tabLoginUi, 0);
    internal::SetSelected(m_optAccount, true, true);
    internal::SelectPage(m_tabLoginMode, 1);
    m_loginMode = 1;
    ShowErrorLabel(m_labErrMsg, text);
}

void CLoginWnd_UI::OnUserDetailResult(HttpResultMsg& result) {
    if (m_btnAuthLogin != nullptr) {
        m_btnAuthLogin->SetEnabled(true);
    }
    if (m_btnLogin != nullptr) {
        m_btnLogin->SetEnabled(true);
    }
    const auto* status = result.GetPayload<internal::HttpStatus>();
    UserDetailInputs inputs;
    inputs.userName = m_userName;
    inputs.ticket = m_loginTicket;
    inputs.autoLogin = internal::IsSelected(m_chkAutoLogin);
    inputs.pictureBase = tupianDomain;
    const UserDetailOutcome outcome = ParseUserDetailReply(
        status != nullptr && status->ok, status != nullptr ? status->code : 0, result.data,
        inputs);
    if (outcome.action != UserDetailAction::kSignedIn) {
        if (outcome.logReply) {
            LOG_ERROR << "user/detail reply:[" << RedactForLog(result.data) << "]";
        }
        BackToAccountForm(outcome.message);
        return;
    }
    m_user = outcome.user;
    if (!m_user.picUrl.empty()) {
        LOG_INFO << "PicUrl:[" << m_user.picUrl << "]";
    }
    LOG_VERBOSE << "TongjiDomainPath:[" << tongjiDomain << "] WebsiteDomain:[" << websiteDomain
                << "] BangDomainPath:[" << bangDomain << "] TupianDomainPath:[" << tupianDomain
                << "] ssoDomainPath:[" << ssoDomain << "] AIRoutingDomain:[" << aiRoutingDomain
                << "] GrVideoDomainPath:[" << grVideoDomain << "] tkDomainPath:[" << tkDomain
                << "] AIApiDomain:[" << aiApiDomain << "]";
    TjPostSigned(TrackLoginParams(m_user.userId), TrackLoginUrl());
    CUserManager::GetInstance()->SetUserInfo(m_user);
    if (!m_account.empty() && !m_token.empty()) {
        // Armed before the login leaves: the 30 s count from the request, and whoever sees the
        // login arrive (the SDK's thread, a peer) knows the time-out is already running.
        SetTimer(m_hWnd, TIMER_NIM_LOGIN, kNimLoginTimeoutMs, nullptr);
        NimLogin(false);
    } else {
        ShowWindow(false);
        EnterMainPanel();
    }
}

void CLoginWnd_UI::NimLogin(bool isRelogin) {
    LOG_VERBOSE << "appKey:[" << SetOrEmpty(m_appKey) << "] _account:[" << m_account
                << "] _token:[" << SetOrEmpty(m_token) << "]";
    const HWND window = m_hWnd;
    // The SDK answers on its own thread: the answer is only posted to this window.
    const bool taken = nim::Client::Login(
        m_appKey, m_account, m_token, [window, isRelogin](const nim::LoginRes& res) {
            const LPARAM packed = static_cast<LPARAM>(res.login_step & 0xFFFF) |
                                  (static_cast<LPARAM>(isRelogin ? 1 : 0) << 16);
            PostMessageW(window, WM_NIM_LOGIN_RESULT, static_cast<WPARAM>(res.res_code), packed);
        });
    if (!taken) {
        LOG_ERROR << "the IM SDK did not take the login";
    }
    CUserManager::GetInstance()->SetAppDataAccount(m_account);
}

void CLoginWnd_UI::OnNimLoginResult(HttpResultMsg& result) {
    const auto* im = result.GetPayload<internal::ImLoginResult>();
    if (im == nullptr) {
        return;
    }
    switch (DecideImLogin(im->code, im->step)) {
        case ImLoginAction::kSignedIn:
            LOG_INFO << "Nim Login Succeed.";
            m_reloginAttempt = 0;
            m_sessions->SetSoundOn(CDbManager::GetInstance()->GetSoundStart());
            if (!im->relogin) {
                ShowWindow(false);
                EnterMainPanel();
            } else {
                // The channel is back: the tone on a short thread of its own (it returns when
                // the sound has ended), then the tray's balloon.
                std::thread([] {
                    PlayWaveResource(
                        reinterpret_cast<LPVOID>(static_cast<uintptr_t>(kWaveConnectionBack)));
                }).detach();
                if (m_context.imRestored) {
                    m_context.imRestored();
                }
            }
            return;
        case ImLoginAction::kRetryLater:
            LOG_INFO << "Nim Login Failed. Relogin code:[" << im->code << "]";
            ShowWindow(false);
            if (!im->relogin) {
                EnterMainPanel();
            }
            ScheduleRelogin();
            return;
        case ImLoginAction::kNothing:
            return;
    }
}

// A refused IM sign-in is tried again after a wait that doubles from 5 s up to 5 min, so a
// service that keeps refusing is not asked in a tight loop.
void CLoginWnd_UI::ScheduleRelogin() {
    const uint32_t delay = ReloginDelayMs(m_reloginAttempt.load());
    LOG_INFO << "IM re-sign-in in " << delay << " ms";
    SetTimer(m_hWnd, TIMER_NIM_RELOGIN, delay, nullptr);
    ++m_reloginAttempt;  // after the timer is armed: the count says a wait has begun
}

void CLoginWnd_UI::EnterMainPanel() {
    KillTimer(m_hWnd, TIMER_NIM_LOGIN);
    // The IM answer and its time-out may both come: the window hands over once.
    if (m_handedOver) {
        return;
    }
    m_handedOver = true;
    m_pages->StopQrPolls();
    m_pages->StopSignInAnimation();
    CUserManager::GetInstance()->SetDefaultImages(L"TecherHeaderIcon.png",
                                                  L"Default_header_72x72.png",
                                                  L"Default_team_header.png",
                                                  L"Default_msg_img.png");
    HandOverInfo info;
    info.user = m_user;
    info.imSignedIn = !m_account.empty() && !m_token.empty();
    if (m_context.enterMainPanel && !m_context.enterMainPanel(info)) {
        PostQuitMessage(0);
        return;
    }
    SaveAccount();
    ShowWindow(false);
    FetchUserAvatar();
    // The password is not needed past this point: the field and the window's copy are wiped.
    if (m_editPwd != nullptr) {
        m_editPwd->ClearInput();
    }
    WipeSecret(m_userPwd);
}

// An account sign-in is remembered (a QR sign-in is not), enciphered in "oxla.ini".
void CLoginWnd_UI::SaveAccount() {
    if (m_loginMode != 1 || m_chkRember == nullptr || m_chkAutoLogin == nullptr) {
        return;
    }
    using win32::Utf8ToUtf16Lenient;
    std::wstring password = Utf8ToUtf16Lenient(m_userPwd);
    m_sessions->SaveCurrentUser(Utf8ToUtf16Lenient(m_userName), password,
                                Utf8ToUtf16Lenient(m_loginTicket), Utf8ToUtf16Lenient(m_appKey),
                                Utf8ToUtf16Lenient(m_account), Utf8ToUtf16Lenient(m_token),
                                internal::IsSelected(m_chkRember),
                                internal::IsSelected(m_chkAutoLogin));
    std::fill(password.begin(), password.end(), L'\0');
}

// The user's picture is fetched into the picture folder now, so the main panel finds it there.
void CLoginWnd_UI::FetchUserAvatar() {
    if (m_user.picUrl.empty()) {
        return;
    }
    const HWND window = m_hWnd;
    const bool started = oxla_ui::FetchAvatar(m_user.picUrl, [window](int code,
                                                                      const std::string& path) {
        auto result = std::make_unique<HttpResultMsg>("UserAvatar", path);
        result->intValue = code;
        SendHttpResult(window, std::move(result), WM_SIGNIN_RESULT);
    });
    if (!started) {
        LOG_ERROR << "avatar not fetched: PicUrl:[" << m_user.picUrl << "]";
    }
}

void CLoginWnd_UI::OnAvatarResult(HttpResultMsg& result) {
    if (result.intValue == 200 && !result.data.empty()) {
        CUserManager::GetInstance()->SetHeaderImagePath(m_user.userId, result.data);
    } else {
        LOG_ERROR << "avatar download failed res_code:[" << result.intValue << "] file_path:["
                  << result.data << "]";
    }
}

// ---- the scan-succeeded page

void CLoginWnd_UI::OnQrScanned(LPARAM lParam) {
    const std::unique_ptr<QRCodeScanInfo> info(reinterpret_cast<QRCodeScanInfo*>(lParam));
    if (!info || internal::CurrentPage(m_tabLoginMode) == 3 || info->ticket == m_scannedTicket) {
        return;
    }
    m_scannedTicket = info->ticket;
    LOG_INFO << "WM_QRCODE_SACN_FINISHED szHeadIcon:[" << info->headIcon << "]";
    internal::SelectPage(m_tabLoginMode, 3);
    const HWND window = m_hWnd;
    oxla_ui::FetchAvatar(info->headIcon, [window](int code, const std::string& path) {
        auto result = std::make_unique<HttpResultMsg>("ScanHeadIcon", path);
        result->intValue = code;
        SendHttpResult(window, std::move(result), WM_SIGNIN_RESULT);
    });
}

void CLoginWnd_UI::OnScanHeadIconResult(HttpResultMsg& result) {
    const std::wstring path = win32::Utf8ToUtf16Lenient(result.data);
    if (result.data.empty() || !FilePathIsExist(path, false)) {
        return;
    }
    if (result.intValue == 200) {
        if (uikit::CControlUI* header = m_PaintManager.FindControl(L"btn_login_header")) {
            header->SetBkImage(path);
        }
    } else {
        DeleteFileByPath(path);
    }
}

}  // namespace oxla_signin
