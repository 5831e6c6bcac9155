// The main panel's pictures: the user's picture and the member-level badge, taken from the
// account's picture folder when a loadable copy is there, else fetched by the IM SDK's
// resource download (whose completion only forwards the file to the UI thread).
#include "ui/controls/avatar_cache.h"
#include "app/base_util.h"
#include "app/client_log.h"
#include "main_chat_win.h"
#include "app/service_domains.h"
#include "app/manager/session_manager.h"
#include "win32/utf16.h"

namespace oxla_main {

namespace {

bool IsUsableDownload(int code, const std::string& path) {
    if (code != 200 || path.empty()) {
        return false;
    }
    const std::wstring wide = win32::Utf8ToUtf16Lenient(path);
    return FilePathIsExist(wide, false) && IsValidImageFile(wide);
}

}  // namespace

void CMainChatWin::ShowUserHeaderImage(const std::string& url, const std::string& userId) {
    CUserManager* users = CUserManager::GetInstance();
    const std::string local = oxla_ui::AvatarCachePath(users->GetAppDataAccount(), url);
    if (IsValidImageFile(win32::Utf8ToUtf16Lenient(local))) {
        if (m_btnHeader != nullptr) {
            m_btnHeader->SetBkImage(win32::Utf8ToUtf16Lenient(local));
        }
        users->SetHeaderImagePath(userId, local);
        return;
    }
    if (m_btnHeader != nullptr) {
        m_btnHeader->SetBkImage(users->GetDefaultUserHeaderImage());
    }
    const HWND window = m_hWnd;
    oxla_ui::FetchAvatar(url, [window](int code, const std::string& path) {
        auto record = std::make_unique<HttpResultMsg>("HeaderImage", path);
        record->intValue = code;
        SendHttpResult(window, std::move(record), WM_MAIN_CHAT_NOTIFY);
    });
}

void CMainChatWin::OnHeaderImageResult(HttpResultMsg& result) {
    CUserManager* users = CUserManager::GetInstance();
    if (IsUsableDownload(result.intValue, result.data)) {
        if (m_btnHeader != nullptr) {
            m_btnHeader->SetBkImage(win32::Utf8ToUtf16Lenient(result.data));
        }
        users->SetHeaderImagePath(m_user.userId, result.data);
        return;
    }
    if (!result.data.empty()) {
        DeleteFileByPath(win32::Utf8ToUtf16Lenient(result.data));
    }
    if (m_btnHeader != nullptr) {
        m_btnHeader->SetBkImage(users->GetDefaultUserHeaderImage());
    }
    users->SetHeaderImagePath(m_user.userId,
                              win32::Utf16ToUtf8Lenient(users->GetDefaultHeaderImage(false)));
}

void CMainChatWin::LoadOxlaMemberShipLevel() {
    const std::string url = MemberLevelUrl(ucApiDomain);
    LOG_DEBUG << "url:[" << url << "]";
    HttpRequest request(url, std::string_view(),
                        MakeHttpResultCompletion(m_hWnd, "LoadOxlaMemberShipLevel", {},
                                                 WM_MAIN_CHAT_NOTIFY));
    request.AddHeader("Content-Type", "application/json");
    request.AddHeader("charset", "utf-8");
    request.AddCookies("d_t", CUserManager::GetInstance()->GetUserInfo().ticket);
    request.SetMethodAsPost();
    request.SetTimeout(kJsonRequestTimeoutMs);
    if (request.Post() == 0) {
        LOG_WARNING << "the member-level request was not started";
    }
}

void CMainChatWin::ShowMemberLevelIcon(HttpResultMsg& result) {
    const std::string url = ParseMemberLevelReply(result.data, tupianDomain);
    if (url.empty()) {
        return;  // the badge stays hidden
    }
    const std::string local =
        oxla_ui::AvatarCachePath(CUserManager::GetInstance()->GetAppDataAccount(), url);
    if (IsValidImageFile(win32::Utf8ToUtf16Lenient(local))) {
        ShowLevelIconFile(local);
        return;
    }
    const HWND window = m_hWnd;
    oxla_ui::FetchAvatar(url, [window](int code, const std::string& path) {
        auto record = std::make_unique<HttpResultMsg>("LevelIcon", path);
        record->intValue = code;
        SendHttpResult(window, std::move(record), WM_MAIN_CHAT_NOTIFY);
    });
}

void CMainChatWin::OnLevelIconResult(HttpResultMsg& result) {
    if (IsUsableDownload(result.intValue, result.data)) {
        ShowLevelIconFile(result.data);
    }
}

void CMainChatWin::ShowLevelIconFile(const std::string& path) {
    if (m_labLevelIcon != nullptr) {
        m_labLevelIcon->SetBkImage(win32::Utf8ToUtf16Lenient(path));
        m_labLevelIcon->SetVisible(true);
    }
}

}  // namespace oxla_main
