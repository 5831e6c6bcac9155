// The main panel as the IM connection's listener, and its exits: the user's quit with both
// sign-outs, the forced end and the restart. The SDK's and the HTTP library's threads only
// forward a result record; everything here runs on the UI thread.
#include <map>

#include "app/client_log.h"
#include "imsdk/nim_cpp.h"
#include "main_chat_win.h"
#include "app/request_signing.h"
#include "app/service_domains.h"
#include "app/manager/session_manager.h"
#include "win32/timer.h"
#include "win32/window.h"

namespace oxla_main {

namespace {

// The players the forced end and the quit stop.
constexpr wchar_t kPlayerExe[] = L"TrelixPlayer.exe";
constexpr wchar_t kCcrPlayerExe[] = L"ccrplayer.exe";

// Forwards a record named `name` to the panel's window, if it still has one. SDK thread.
void Forward(const std::shared_ptr<std::atomic<HWND>>& target, std::string name,
             std::string data, int value) {
    const HWND window = target->load();
    if (window == nullptr) {
        return;
    }
    auto record = std::make_unique<HttpResultMsg>(std::move(name), std::move(data));
    record->intValue = value;
    SendHttpResult(window, std::move(record), WM_MAIN_CHAT_NOTIFY);
}

}  // namespace

void CMainChatWin::RegisterImCallbacks() {
    const auto target = m_target;
    nim::Client::RegReloginCb([target](const nim::LoginRes& res) {
        LOG_VERBOSE << "Nim 恢复通讯.";
        Forward(target, "IMRelogin", res.relogin ? "1" : "0", res.res_code);
    });
    nim::Client::RegKickoutCb([target](const nim::KickoutRes& res) {
        LOG_VERBOSE << "Nim 被踢.";
        Forward(target, "IMKickout", std::string(), res.kick_reason);
    });
    nim::Client::RegDisconnectCb([target] {
        LOG_VERBOSE << "Nim 您已断线.";
        Forward(target, "IMDisconnect", std::string(), 0);
    });
    nim::Talk::RegReceiveCb([target](const nim::IMMessage& message) {
        Forward(target, "IMReceiveMessage", message.content, 0);
    });
    nim::Talk::RegReceiveMessagesCb([target](const std::vector<nim::IMMessage>& messages) {
        LOG_VERBOSE << "IM receive Messages: size:[" << messages.size() << "]";
        for (const nim::IMMessage& message : messages) {
            Forward(target, "IMReceiveMessage", message.content, 0);
        }
    });
}

// The result router: one handler per record name; other names do nothing.
void CMainChatWin::RouteResult(HttpResultMsg& result) {
    static const std::map<std::string, ResultHandler> kHandlers = {
        {"LoadOxlaMemberShipLevel", &CMainChatWin::ShowMemberLevelIcon},
        {"HeaderImage", &CMainChatWin::OnHeaderImageResult},
        {"LevelIcon", &CMainChatWin::OnLevelIconResult},
        {"LogOut", &CMainChatWin::OnSignedOut},
        {"killPlayerAndDoNimLogout", &CMainChatWin::KillPlayerAndDoNimLogout},
        {"nimLogoutSucceed", &CMainChatWin::NimLogoutSucceed},
        {"IMReceiveMessage", &CMainChatWin::OnReceivedMessage},
        {"IMKickout", &CMainChatWin::OnKickedOut},
        {"IMRelogin", &CMainChatWin::OnRelogin},
        {"IMDisconnect", &CMainChatWin::OnDisconnected},
    };
    const auto found = kHandlers.find(result.name);
    if (found != kHandlers.end()) {
        (this->*found->second)(result);
    }
}

void CMainChatWin::OnReceivedMessage(HttpResultMsg& result) {
    // The content is not logged: a sign-out message carries the user's ticket.
    const ReceivedMessageDecision decision = DecideReceivedMessage(result.data, m_user.ticket);
    if (!decision.forcedOut) {
        return;
    }
    LOG_INFO << "IM receive Message: the service signed this user out";
    PlayAlert(kWaveConnectionLost);
    m_context.actions.showMessageBox(decision.message, m_hWnd);
    ForceExit();
}

void CMainChatWin::OnKickedOut(HttpResultMsg& result) {
    if (!KickOutEndsClient(result.intValue)) {
        return;
    }
    PlayAlert(kWaveConnectionLost);
    m_context.actions.showMessageBox(L"您得账号在异地登录,被迫下线!", m_hWnd);
    ForceExit();
}

void CMainChatWin::OnRelogin(HttpResultMsg& result) {
    if (!ReloginRestoresChannel(result.intValue, result.data == "1")) {
        return;
    }
    PlayAlert(kWaveConnectionBack);
    CTrayIconWnd::GetInstance()->ShowBalloon(L"恢复通讯", false);
}

void CMainChatWin::OnDisconnected(HttpResultMsg&) {
    PlayAlert(kWaveConnectionLost);
    CTrayIconWnd::GetInstance()->ShowBalloon(L"您已断线", true);
}

void CMainChatWin::ForceExit() {
    if (!m_owner.Check()) {
        return;
    }
    ShowWindow(false);
    CTrayIconWnd::GetInstance()->DeleteTrayIcon();
    m_context.actions.killProcessesByName({kPlayerExe, kCcrPlayerExe});
    m_context.actions.exitProcess(0);
}

void CMainChatWin::RestartApp() {
    if (!m_owner.Check()) {
        return;
    }
    CTrayIconWnd::GetInstance()->DeleteTrayIcon();
    PostQuitOnce("a restart");
    if (!m_context.actions.startNewInstance()) {
        LOG_ERROR << "the new instance could not be started";
    }
}

void CMainChatWin::QuitSystem() {
    if (!m_owner.Check()) {
        return;
    }
    if (m_quitting) {
        return;  // one quit at a time: its sign-outs are already under way
    }
    m_quitting = true;
    ShowWindow(false);
    m_windows->PostCloseClassWindow();
    const UserInfo user = CUserManager::GetInstance()->GetUserInfo();
    if (user.autoLogin != 0) {
        HttpResultMsg next("killPlayerAndDoNimLogout", std::string());
        KillPlayerAndDoNimLogout(next);
        return;
    }
    LOG_VERBOSE << "No AutoLogin";
    const std::string url = SignOutUrl(ssoDomain);
    const HttpRequestID id = PostSignOnForm(
        url, SignRequestParams(SignOutParams(user.ticket)),
        MakeHttpResultCompletion(m_hWnd, "LogOut", {}, WM_MAIN_CHAT_NOTIFY), 10000);
    if (id == 0) {
        // No completion will come: the quit goes on now.
        HttpResultMsg next("killPlayerAndDoNimLogout", std::string());
        KillPlayerAndDoNimLogout(next);
    }
}

// The sign-on service's answer, whatever it is, lets the quit go on.
void CMainChatWin::OnSignedOut(HttpResultMsg& result) {
    LOG_DEBUG << "sign-out answered response_code:[" << result.intValue << "]";
    HttpResultMsg next("killPlayerAndDoNimLogout", std::string());
    KillPlayerAndDoNimLogout(next);
}

void CMainChatWin::KillPlayerAndDoNimLogout(HttpResultMsg&) {
    CTrayIconWnd::GetInstance()->DeleteTrayIcon();
    m_context.actions.killProcessesByName({kPlayerExe, kCcrPlayerExe});
    const auto target = m_target;
    const bool taken = m_context.actions.imLogout([target](int code) {
        LOG_INFO << "nim logout code:[" << code << "]";
        Forward(target, "nimLogoutSucceed", std::string(), code);
    });
    if (!taken) {
        PostQuitOnce("the IM SDK took no sign-out");
        return;
    }
    // An IM service that never answers must not keep the client alive.
    SetTimer(m_hWnd, kLogoutGuardTimer, kLogoutGuardMs, nullptr);
}

void CMainChatWin::NimLogoutSucceed(HttpResultMsg&) {
    LOG_INFO << "Logout";
    PostQuitOnce("the IM sign-out");
}

void CMainChatWin::PostQuitOnce(const char* why) {
    if (m_quitPosted) {
        return;
    }
    m_quitPosted = true;
    KillTimer(m_hWnd, kLogoutGuardTimer);
    LOG_INFO << "quitting after " << why;
    m_context.actions.postQuit();
}

}  // namespace oxla_main
