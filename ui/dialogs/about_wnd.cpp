// The about window.
#include "about_wnd.h"

#include "app/client_config.h"
#include "dialog_logic.h"
#include "app/service_domains.h"
#include "app/manager/session_manager.h"
#include "win32/utf16.h"

void CAboutWnd::InitWindow() {
    SetIcon(104);
    if (auto* version = Find(L"lab_version")) {
        version->SetText(AboutVersionText(GetExeVersion()));
    }
}

void CAboutWnd::Notify(uikit::TNotifyUI& msg) {
    if (msg.sType == L"click" && msg.pSender != nullptr) {
        const std::wstring name = msg.pSender->GetName();
        const std::wstring site = win32::Utf8ToUtf16Lenient(websiteDomain);
        if (name == L"close_btn" || name == L"btn_sure") {
            Close(1);
            return;
        }
        if (name == L"btn_logo" || name == L"btn_oxla_url") {
            CSessionManager::SafeOpenUrl(site, 1, true);
            return;
        }
        if (name == L"btn_user_protocol") {
            CSessionManager::SafeOpenUrl(win32::Utf8ToUtf16Lenient(UserAgreementUrl(websiteDomain)),
                                         1, true);
            return;
        }
    }
    SkinWindow::Notify(msg);
}

LRESULT CAboutWnd::OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    if (m_mainPanel != nullptr) {
        PostMessageW(m_mainPanel, WM_ABOUT_CLOSED, 0, 0);
    }
    return SkinWindow::OnClose(uMsg, wParam, lParam, bHandled);
}
