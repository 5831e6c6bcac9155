// The main panel: start, buttons, menus, the tray menu and the real outside-world actions.
#include "main_chat_win.h"

#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>

#include "ui/dialogs/about_wnd.h"
#include "app/client_log.h"
#include "app/db_manager.h"
#include "app/manager/user/download_folder.h"
#include "ui/controls/header_icon.h"
#include "imsdk/nim_cpp.h"
#include "ui/dialogs/message_box.h"
#include "app/service_domains.h"
#include "app/manager/session_manager.h"
#include "uikit/menu.h"
#include "uikit/screen.h"
#include "win32/com.h"
#include "win32/desktop.h"
#include "win32/input.h"
#include "win32/module_path.h"
#include "win32/process.h"
#include "win32/resource.h"
#include "win32/shell.h"
#include "win32/timer.h"
#include "win32/tray.h"
#include "win32/utf16.h"
#include "win32/window.h"

namespace oxla_main {

namespace {

CMainChatWin* g_panel = nullptr;
std::atomic<int32_t> g_currentSku{0};

void RealPlaySound(WORD wave) {
    std::thread([wave] {
        PlayWaveResource(reinterpret_cast<LPVOID>(static_cast<uintptr_t>(wave)));
    }).detach();
}

bool RealStartNewInstance() {
    wchar_t path[4096] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, 4096);
    if (length == 0 || length >= 4096) {
        return false;
    }
    win32::LaunchCommand command;
    command.program = win32::Utf16ToUtf8Lenient(path);
    command.argv = {command.program};
    return win32::CurrentLauncher().Launch(command, nullptr) == 0;
}

PanelActions WithRealActions(PanelActions actions) {
    if (!actions.showMessageBox) {
        actions.showMessageBox = [](const std::wstring& text, HWND parent) {
            CMessageBoxWnd::Show(false, text, L"确定", parent, 4);
        };
    }
    if (!actions.playSound) {
        actions.playSound = &RealPlaySound;
    }
    if (!actions.killProcessesByName) {
        actions.killProcessesByName = &KillProcessesByName;
    }
    if (!actions.exitProcess) {
        actions.exitProcess = [](UINT code) { ExitProcess(code); };
    }
    if (!actions.startNewInstance) {
        actions.startNewInstance = &RealStartNewInstance;
    }
    if (!actions.imLogout) {
        actions.imLogout = [](std::function<void(int)> done) {
            return nim::Client::Logout(IMSDK_LOGOUT_APP_EXIT, std::move(done));
        };
    }
    if (!actions.postQuit) {
        actions.postQuit = [] { PostQuitMessage(0); };
    }
    if (!actions.openUrl) {
        actions.openUrl = [](const std::wstring& url, bool withSignOn) {
            // SafeOpenUrl opens http and https addresses only.
            CSessionManager::SafeOpenUrl(url, 1, !withSignOn);
        };
    }
    return actions;
}

}  // namespace

void NoPanelWindows::OpenClassWindow(int tab) {
    LOG_INFO << "no class window in this build (tab " << tab << ")";
}

void NoPanelWindows::OpenSettings() {
    LOG_INFO << "no settings window in this build";
}

CMainChatWin::CMainChatWin(MainPanelContext context)
    : m_context(std::move(context)),
      m_windows(m_context.windows != nullptr ? m_context.windows : &m_noWindows),
      m_target(std::make_shared<std::atomic<HWND>>(nullptr)) {
    m_context.actions = WithRealActions(std::move(m_context.actions));
    g_panel = this;
    RegisterImCallbacks();
}

CMainChatWin::~CMainChatWin() {
    m_target->store(nullptr);
    if (g_panel == this) {
        g_panel = nullptr;
    }
}

CMainChatWin* CMainChatWin::GetInstance() {
    return g_panel;
}

void CMainChatWin::SetCurrentSku(int32_t sku) {
    g_currentSku.store(sku);
}

int32_t CMainChatWin::CurrentSku() {
    return g_currentSku.load();
}

uikit::UILIB_RESOURCETYPE CMainChatWin::GetResourceType() const {
    return uikit::UILIB_ZIPRESOURCE;
}

LPCWSTR CMainChatWin::GetResourceID() const {
    return MAKEINTRESOURCEW(114);
}

uikit::CControlUI* CMainChatWin::CreateControl(LPCWSTR pstrClass) {
    if (pstrClass != nullptr && std::wstring(pstrClass) == L"OxlaHeaderUI") {
        return new oxla_ui::CHeaderIconUI();
    }
    return nullptr;
}

void CMainChatWin::InitWindow() {
    m_target->store(m_hWnd);
    m_labName = m_PaintManager.FindControl(L"lab_login_name");
    m_labLevelIcon = m_PaintManager.FindControl(L"lab_level_icon");
    m_labDesc = m_PaintManager.FindControl(L"lab_login_desc");
    m_btnHeader = m_PaintManager.FindControl(L"btn_login_header");
    m_btnSignation = m_PaintManager.FindControl(L"btn_signation");
    // (1) the hook that sees the button release a caption drag's move loop swallows
    InstallMouseHook();
    // (2) the default pictures
    CUserManager* users = CUserManager::GetInstance();
    for (const std::wstring& image : {users->GetDefaultHeaderImage(false),
                                      users->GetDefaultHeaderImage(true),
                                      users->GetDefaultUserHeaderImage()}) {
        if (!image.empty()) {
            m_PaintManager.AddImage(image);
        }
    }
    // (3) to (5) name, picture, signature
    m_user = users->GetUserInfo();
    InitUserControls(m_user);
    // (6) no taskbar button
    HideTaskbarButton();
    // (7) and (8) tray icon and start-up sound
    InitTrayAndSound();
    // (9) the download folder exists
    InstalledDownloadFolderSource().current();
    // (10) the member badge
    LoadOxlaMemberShipLevel();
    // (11)
    SetIcon(104);
}

void CMainChatWin::InitUserControls(const UserInfo& user) {
    if (m_labName != nullptr) {
        m_labName->SetText(PanelUserName(user.userName));
    }
    // Until a picture is there the avatar shows the name's first character.
    if (auto* header = dynamic_cast<oxla_ui::CHeaderIconUI*>(m_btnHeader)) {
        header->SetInitialOf(PanelUserName(user.userName));
    }
    if (!user.picUrl.empty()) {
        ShowUserHeaderImage(user.picUrl, user.userId);
    } else if (m_btnHeader != nullptr) {
        m_btnHeader->SetBkImage(CUserManager::GetInstance()->GetDefaultUserHeaderImage());
    }
    const std::wstring sign = PanelSignature(user.sign);
    if (m_labDesc != nullptr) {
        m_labDesc->SetText(sign);
    }
    if (m_btnSignation != nullptr) {
        m_btnSignation->SetText(sign);
        m_btnSignation->SetToolTip(sign);
    }
}

void CMainChatWin::InitTrayAndSound() {
    CTrayIconWnd* tray = CTrayIconWnd::GetInstance();
    if (tray->Init(this)) {
        m_trayInitialised = true;
        tray->ModifyTrayIcon(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(104)),
                             L"奥啦直播课堂");
    } else {
        LOG_ERROR << "the tray icon could not be made: going on without it";
    }
    PlayAlert(kWaveConnectionBack);
}

// The sound setting is copied into the session's flag before each alert, as the settings
// window reads it there; the alert itself plays whatever the setting says.
void CMainChatWin::PlayAlert(WORD wave) {
    CSessionManager::GetInstance()->SetSoundOn(CDbManager::GetInstance()->GetSoundStart());
    m_context.actions.playSound(wave);
}

void CMainChatWin::OpenUrl(const std::wstring& url, bool withSignOn) {
    m_context.actions.openUrl(url, withSignOn);
}

void CMainChatWin::HideTaskbarButton() {
    if (m_hWnd == nullptr) {
        return;
    }
    SetWindowLongW(m_hWnd, GWL_EXSTYLE, static_cast<LONG>(WS_EX_TOOLWINDOW));
    ITaskbarList* taskbar = nullptr;
    if (CreateTaskbarList(&taskbar) != S_OK || taskbar == nullptr) {
        return;  // the button stays as it is
    }
    taskbar->HrInit();
    taskbar->DeleteTab(m_hWnd);
    taskbar->Release();
}

void CMainChatWin::HideToTray() {
    if (win32::DesktopTrayAvailable()) {
        ShowWindow(false);
        return;
    }
    if (!win32::DesktopWindowManagerPresent()) {
        // Neither a tray nor a window manager's window list could bring the panel back: it
        // stays shown, and the person learns why once.
        if (!m_toldCannotHide) {
            m_toldCannotHide = true;
            m_context.actions.showMessageBox(
                L"桌面没有托盘，也没有窗口管理器：面板无法隐藏或最小化，将保持显示。", m_hWnd);
        }
        return;
    }
    // No tray on this desktop to bring the panel back from: it is minimised instead, with an
    // entry in the desktop's window list (a tool window has none).
    const auto ex = static_cast<DWORD>(GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE));
    SetWindowLongW(m_hWnd, GWL_EXSTYLE, static_cast<LONG>(ex & ~WS_EX_TOOLWINDOW));
    ::ShowWindow(m_hWnd, SW_MINIMIZE);
}

void CMainChatWin::ShowMainPanel() {
    if (!m_owner.Check()) {
        return;
    }
    ::ShowWindow(m_hWnd, SW_SHOWNOACTIVATE);
    if (WindowRect().top < 0) {
        StartSlideDown();
    }
}

void CMainChatWin::OpenClassWindow(int tab) {
    if (!m_owner.Check()) {
        return;
    }
    m_windows->OpenClassWindow(tab);
}

void CMainChatWin::Notify(uikit::TNotifyUI& msg) {
    if (msg.sType == L"click" && msg.pSender != nullptr) {
        HideTaskbarButton();
        OnClick(msg.pSender->GetName());
    } else if (msg.sType == L"windowinit") {
        const RECT rect = WindowRect();
        SetForegroundWindow(m_hWnd);
        SetWindowPos(m_hWnd, HWND_TOPMOST, rect.left, rect.top, rect.right - rect.left,
                     rect.bottom - rect.top, SWP_SHOWWINDOW);
    }
    WindowImplBase::Notify(msg);
}

void CMainChatWin::OnClick(const std::wstring& name) {
    if (name == L"btn_set") {
        OpenSettingsMenu();
    } else if (name == L"btn_min") {
        HideToTray();
    } else if (name == L"btn_close") {
        if (CDbManager::GetInstance()->GetWinHide()) {
            HideToTray();
        } else {
            LOG_VERBOSE << "btn_close clicked";
            QuitSystem();
        }
    } else if (name == L"btn_signation") {
        m_btnSignation->SetVisible(false);
        if (m_labDesc != nullptr) {
            m_labDesc->SetVisible(true);
            m_labDesc->SetFocus();
        }
    } else if (const int tab = ClassTabOfButton(name); tab >= 0) {
        OpenClassWindow(tab);
    } else if (name == L"main_btn_questions") {
        OpenUrl(win32::Utf8ToUtf16Lenient(tkDomain), true);
    } else if (name == L"main_btn_answer") {
        OpenUrl(win32::Utf8ToUtf16Lenient(AnswerCommunityUrl(bangDomain, CurrentSku())), true);
    }
}

void CMainChatWin::OpenSettingsMenu() {
    m_dock.dockAllowed = false;
    POINT at{190, 30};
    uikit::ClientToScreen(m_hWnd, &at);
    uikit::CMenuWnd* menu = uikit::CMenuWnd::CreateMenu(
        nullptr, L"Main_Chart_Menu.xml", at, &m_PaintManager,
        uikit::eMenuAlignment_Left | uikit::eMenuAlignment_Top);
    if (menu != nullptr) {
        menu->ResizeMenu();
    }
}

void CMainChatWin::ShowTrayMenu() {
    POINT cursor{};
    GetCursorPos(&cursor);
    uikit::CMenuWnd* menu =
        uikit::CMenuWnd::CreateMenu(nullptr, L"TrayIcon_Menu.xml", cursor, &m_PaintManager);
    if (menu == nullptr) {
        return;
    }
    if (uikit::CControlUI* sound = menu->GetPaintManager().FindControl(L"menu_try_unmusic")) {
        sound->SetText(SoundMenuText(CDbManager::GetInstance()->GetSoundStart()));
    }
    menu->ResizeMenu();
    RECT rect{};
    GetWindowRect(menu->GetHWND(), &rect);
    const SIZE size{rect.right - rect.left, rect.bottom - rect.top};
    const POINT at = TrayMenuPosition(cursor, size, win32::WorkArea());
    SetWindowPos(menu->GetHWND(), HWND_TOPMOST, at.x, at.y, size.cx, size.cy, SWP_SHOWWINDOW);
}

void CMainChatWin::OnMenuCommand(const std::wstring& name) {
    switch (CommandOfMenuItem(name)) {
        case PanelCommand::kChangeUser:
            CSessionManager::GetInstance()->SetRelogin(L"1");
            RestartApp();
            return;
        case PanelCommand::kSettings:
            m_windows->OpenSettings();
            return;
        case PanelCommand::kHelp:
            OpenUrl(win32::Utf8ToUtf16Lenient(HelpPageUrl()), false);
            return;
        case PanelCommand::kFeedback:
            OpenUrl(win32::Utf8ToUtf16Lenient(ComplaintPageUrl(websiteDomain)), false);
            return;
        case PanelCommand::kAbout:
            OpenAbout();
            return;
        case PanelCommand::kCertificates:
            OpenUrl(win32::Utf8ToUtf16Lenient(CertificatesPageUrl(websiteDomain)), false);
            return;
        case PanelCommand::kQuit:
            LOG_VERBOSE << "menu_quit clicked";
            QuitSystem();
            return;
        case PanelCommand::kShowPanel:
            ShowMainPanel();
            return;
        case PanelCommand::kToggleSound: {
            CDbManager* db = CDbManager::GetInstance();
            db->SetSoundStart(!db->GetSoundStart());
            return;
        }
        case PanelCommand::kNone:
            return;
    }
}

void CMainChatWin::OpenAbout() {
    if (m_about == nullptr) {
        auto* about = new CAboutWnd(m_hWnd);
        if (about->Create(nullptr, L"关于奥啦直播课堂", WS_CLIPCHILDREN | 0x100, 0x100) == nullptr) {
            return;  // a refused window has deleted itself
        }
        m_about = about;
        m_about->CenterWindow();
    }
    m_about->ShowWindow(true);
    SetForegroundWindow(m_about->GetHWND());
}

LRESULT CMainChatWin::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    if (uMsg == WM_CREATE) {
        HideTaskbarButton();
    }
    return WindowImplBase::MessageHandler(uMsg, wParam, lParam, bHandled);
}

LRESULT CMainChatWin::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (HandleDockMessage(uMsg, wParam, lParam, &result)) {
        return result;
    }
    switch (uMsg) {
        case WM_MENUCLICK:
            if (auto* item = reinterpret_cast<uikit::CControlUI*>(wParam)) {
                OnMenuCommand(item->GetName());
            }
            return 0;
        case WM_MAIN_CHAT_NOTIFY:
            if (std::unique_ptr<HttpResultMsg> record = m_receiver.Take(lParam)) {
                RouteResult(*record);
            }
            return 0;
        case WM_QUITSYSTEM:
            LOG_INFO << "Receive WM_QUITSYSTEM Message";
            return 0;
        case WM_SYSSET_CLOSED:
            m_windows->ForgetSettings();
            return 0;
        case WM_ABOUT_CLOSED:
            m_about = nullptr;
            return 0;
        case WM_CLOSE:
            LOG_VERBOSE << "Receive WM_CLOSE Message";
            return 0;  // the panel never closes itself
        case WM_TIMER:
            if (wParam == kLogoutGuardTimer) {
                KillTimer(m_hWnd, kLogoutGuardTimer);
                LOG_WARNING << "no IM sign-out answer within " << kLogoutGuardMs
                            << " ms: quitting without it";
                PostQuitOnce("the IM sign-out's time-out");
                return 0;
            }
            break;
        default:
            break;
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

void CMainChatWin::OnFinalMessage(HWND hWnd) {
    m_target->store(nullptr);
    RemoveMouseHook();
    WindowImplBase::OnFinalMessage(hWnd);
    delete this;
}

CMainChatWin* ShowMainChatWin(MainPanelContext context) {
    auto* panel = new CMainChatWin(std::move(context));
    if (panel->Create(nullptr, L"奥啦直播课堂", 0x100, 0x60000) == nullptr) {
        return nullptr;  // a refused window has deleted itself
    }
    panel->CenterWindow();
    panel->ShowWindow(true);
    RECT rect{};
    GetWindowRect(panel->GetHWND(), &rect);
    RECT client{};
    GetClientRect(panel->GetHWND(), &client);
    const POINT at = PanelStartPosition(GetSystemMetrics(SM_CXSCREEN), client.right - client.left);
    SetWindowPos(panel->GetHWND(), HWND_TOPMOST, at.x, at.y, rect.right - rect.left,
                 rect.bottom - rect.top, SWP_SHOWWINDOW);
    return panel;
}

bool KillProcessByName(const std::wstring& exeName) {
    return KillProcessesByName({exeName});
}

bool IsOfThisSession(const std::vector<std::string>& environment, const char* home,
                     const char* runtime) {
    const auto valueOf = [&](std::string_view name) -> std::optional<std::string_view> {
        for (const std::string& entry : environment) {
            if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
                entry[name.size()] == '=') {
                return std::string_view(entry).substr(name.size() + 1);
            }
        }
        return std::nullopt;
    };
    const auto same = [](std::optional<std::string_view> theirs, const char* ours) {
        return ours == nullptr ? !theirs.has_value() : theirs.has_value() && *theirs == ours;
    };
    return same(valueOf("HOME"), home) && same(valueOf("XDG_RUNTIME_DIR"), runtime);
}

bool KillProcessesByName(const std::vector<std::wstring>& exeNames) {
    // The layer lists only the calling user's processes, so nobody else's can be ended here;
    // of those, only this session's (IsOfThisSession). Each is asked first (SIGTERM), so that a
    // player removes its unpacked recording and its socket; those that have not gone after one
    // shared grace are killed.
    const char* home = std::getenv("HOME");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string ourHome = home != nullptr ? home : "";
    const std::string ourRuntime = runtime != nullptr ? runtime : "";
    const auto ofThisSession = [&](DWORD pid) {
        std::vector<std::string> environment;
        return win32::ReadProcessStartEnvironment(pid, &environment) &&
               IsOfThisSession(environment, home != nullptr ? ourHome.c_str() : nullptr,
                               runtime != nullptr ? ourRuntime.c_str() : nullptr);
    };
    const win32::EndedProcesses ended =
        win32::EndProcessesByName(exeNames, kPlayerEndGraceMs, ofThisSession);
    if (ended.failed != 0) {
        LOG_WARNING << "could not end " << ended.failed << " process(es) of that name";
    }
    if (ended.killed != 0) {
        LOG_WARNING << ended.killed << " process(es) had to be killed after "
                    << kPlayerEndGraceMs << " ms";
    }
    return ended.failed == 0 && ended.matched != 0;
}

}  // namespace oxla_main
