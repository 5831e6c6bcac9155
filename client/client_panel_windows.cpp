#include "client_panel_windows.h"

#include "classwnd/class_wnd.h"
#include "app/client_log.h"
#include "classwnd/client_pages.h"
#include "app/manager/user/download_folder.h"
#include "ui/main/main_chat_win.h"
#include "ui/main/main_panel_logic.h"  // WM_SYSSET_CLOSED
#include "ui/settings/system_set_wnd.h"
#include "win32/cursor.h"
#include "win32/window.h"

namespace {

constexpr DWORD kWindowEdge = 0x00000100;  // WS_EX_WINDOWEDGE

}  // namespace

ClientPanelWindows::ClientPanelWindows() = default;

ClientPanelWindows::~ClientPanelWindows() {
    if (m_classWnd != nullptr && m_classWnd->GetHWND() != nullptr) {
        DestroyWindow(m_classWnd->GetHWND());
    }
}

void ClientPanelWindows::OpenClassWindow(int tab) {
    // The pointer says the program is at work while the window is made and first laid out.
    const HCURSOR before = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    OpenClassWindowBusy(tab);
    SetCursor(before != nullptr ? before : LoadCursorW(nullptr, IDC_ARROW));
}

void ClientPanelWindows::OpenClassWindowBusy(int tab) {
    if (m_classWnd == nullptr) {
        CMyClassWnd::Deps deps;
        deps.setCurrentSkuId = [](int32_t sku) { oxla_main::CMainChatWin::SetCurrentSku(sku); };
        deps.downloadFolder = InstalledDownloadFolderSource().current;  // the start's
        auto window = std::make_unique<CMyClassWnd>(WithClientPages(std::move(deps)));
        if (window->Create(nullptr, L"奥啦学习中心",
                           WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN,
                           kWindowEdge) == nullptr) {
            LOG_ERROR << "the class window could not be made";
            return;
        }
        window->CenterWindow();
        m_classWnd = std::move(window);
    }
    m_classWnd->SelectTab(tab);
    m_classWnd->ShowWindow(true, true);
    SetForegroundWindow(m_classWnd->GetHWND());
}

void ClientPanelWindows::PostCloseClassWindow() {
    if (m_classWnd != nullptr && m_classWnd->GetHWND() != nullptr) {
        m_classWnd->PostMessage(WM_CLOSE);
    }
}

void ClientPanelWindows::OpenSettings() {
    if (m_settings == nullptr) {
        m_settings = ShowSystemSetWindow([] {
            if (oxla_main::CMainChatWin* panel = oxla_main::CMainChatWin::GetInstance()) {
                panel->PostMessage(oxla_main::WM_SYSSET_CLOSED);
            }
        });
        if (m_settings == nullptr) {
            LOG_ERROR << "the settings window could not be made";
            return;
        }
    }
    m_settings->ShowWindow(true, true);
    SetForegroundWindow(m_settings->GetHWND());
}

void ClientPanelWindows::ForgetSettings() {
    m_settings = nullptr;
}
