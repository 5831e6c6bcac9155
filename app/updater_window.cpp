// The updater window (see updater_window.h).
#include "updater_window.h"

#include "base_util.h"
#include "client_log.h"
#include "service_domains.h"
#include "app/manager/session_manager.h"
#include "uikit/uikit.h"
#include "win32/messages.h"
#include "win32/resource.h"
#include "win32/shell.h"
#include "win32/window.h"

CUpdateOxlaChat::CUpdateOxlaChat(const UpdateOffer& offer, UpdaterSettings settings,
                                 UpdaterHooks hooks)
    : m_offer(offer), m_settings(std::move(settings)), m_hooks(std::move(hooks)) {}

CUpdateOxlaChat::~CUpdateOxlaChat() {
    if (m_download != nullptr) {
        m_download->Stop();
    }
}

uikit::UILIB_RESOURCETYPE CUpdateOxlaChat::GetResourceType() const {
    return uikit::UILIB_ZIPRESOURCE;
}

LPCWSTR CUpdateOxlaChat::GetResourceID() const {
    return MAKEINTRESOURCEW(114);
}

void CUpdateOxlaChat::InitWindow() {
    if (!m_owner.Check()) {
        return;
    }
    SetWindowLongW(m_hWnd, GWL_EXSTYLE, WS_EX_TOOLWINDOW);
    SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    m_progress = dynamic_cast<uikit::CProgressUI*>(m_PaintManager.FindControl(L"pro_gress"));
    m_value = m_PaintManager.FindControl(L"lab_value");
    if (!UpdateAddressAllowed(m_offer.address, m_settings.packageHosts)) {
        // Only https from the service's own hosts: nothing is asked of any other address.
        LOG_ERROR << "the update address is not an https address of the service: refused";
        m_refused = true;
        PostMessageW(m_hWnd, kUpdateEndedMessage, 0, 0);
        return;
    }
    UpdateDownloadRequest request;
    request.address = m_offer.address;
    request.target = m_offer.target;
    request.settings = m_settings;
    m_download = std::make_unique<UpdateDownload>(std::move(request));
    if (!m_download->Start(m_hWnd)) {
        // Without a thread no end message comes: the transfer counts as failed.
        PostMessageW(m_hWnd, kUpdateFailedMessage, 0, 0);
    }
}

LRESULT CUpdateOxlaChat::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    switch (uMsg) {
        case kUpdateProgressMessage:
            OnProgress(static_cast<int>(wParam));
            break;
        case kUpdateFailedMessage:
            OnTransferFailed();
            break;
        case kUpdateEndedMessage:
            OnTransferEnded();
            break;
        default:
            break;
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

void CUpdateOxlaChat::OnProgress(int percent) {
    if (!m_owner.Check() || m_ended) {
        return;
    }
    if (m_progress != nullptr) {
        m_progress->SetValue(percent);
    }
    if (m_value != nullptr) {
        m_value->SetText(std::to_wstring(percent) + L"%");
    }
}

void CUpdateOxlaChat::OnTransferFailed() {
    if (!m_owner.Check() || m_ended) {
        return;
    }
    m_ended = true;
    if (m_download != nullptr) {
        m_download->Stop();
    }
    LOG_WARNING << "the update download failed: going on with this version";
    FallBackToSignIn();
    Close(1);
}

void CUpdateOxlaChat::FallBackToSignIn() {
    if (!m_hooks.showSignIn || !m_hooks.showSignIn()) {
        LOG_ERROR << "the sign-in window could not be made: ending";
        PostQuitMessage(0);
    }
}

LRESULT CUpdateOxlaChat::OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    if (m_owner.IsCurrent() && !m_ended) {
        // Without this the client would go on with no window at all.
        m_ended = true;
        if (m_download != nullptr) {
            m_download->Stop();
        }
        LOG_WARNING << "the updater window was closed during the download: going on with "
                       "this version";
        FallBackToSignIn();
    }
    return WindowImplBase::OnClose(uMsg, wParam, lParam, bHandled);
}

void CUpdateOxlaChat::OnTransferEnded() {
    if (!m_owner.Check() || m_ended) {
        return;
    }
    m_ended = true;
    if (m_refused) {
        FailAndGoOn();
        return;
    }
    UpdateTransferResult result;
    if (m_download != nullptr) {
        m_download->Stop();  // the thread posted this as its last act: the join is short
        result = m_download->Result();
    }
    std::wstring program;
    std::wstring parameters;
    const bool haveCommand = BuildInstallLaunch(m_settings.installCommand,
                                                UTF8ToUTF16(m_offer.target), &program, &parameters);
    std::string why;
    const UpdateEnd end = DecideUpdateEnd(result, haveCommand, &why);
    if (end != UpdateEnd::kInstall) {
        LOG_ERROR << "CUpdateOxlaChat::HandleMessage Down File Failed. nSize:[" << result.fileBytes
                  << "] szPath:[" << m_offer.target << "] status:[" << result.httpStatus
                  << "] reason:[" << why << "]";
        RemoveRefusedPackage(m_offer.target);
        FailAndGoOn();
        return;
    }
    LOG_INFO << "the update is verified: starting the install command";
    const HINSTANCE started = ShellExecuteW(nullptr, L"open", program.c_str(), parameters.c_str(),
                                            nullptr, SW_SHOWNORMAL);
    if (reinterpret_cast<intptr_t>(started) <= 32) {
        LOG_ERROR << "the install command could not be started, result:["
                  << reinterpret_cast<intptr_t>(started) << "]";
        RemoveRefusedPackage(m_offer.target);
        FailAndGoOn();
        return;
    }
    PostQuitMessage(0);
}

void CUpdateOxlaChat::FailAndGoOn() {
    if (m_hooks.showFailureBox) {
        m_hooks.showFailureBox(m_hWnd);
    }
    // The update could not be had: the version in hand stays usable. The updater leaves the
    // screen and the sign-in window comes up before the web site is asked, so that a box telling
    // the site's failure, now or when the opener answers later (over the active window it
    // noted), stands over the sign-in window. One made over the updater would go with it when
    // the close below is served, which a posted answer can precede.
    ::ShowWindow(m_hWnd, SW_HIDE);
    FallBackToSignIn();
    CSessionManager::SafeOpenUrl(UTF8ToUTF16(websiteDomain), 1, true);
    Close(1);
}

LRESULT CUpdateOxlaChat::OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    // No message reaches a destroyed window: a transfer still running is ended here.
    if (m_download != nullptr) {
        m_download->Stop();
    }
    return WindowImplBase::OnDestroy(uMsg, wParam, lParam, bHandled);
}

void CUpdateOxlaChat::OnFinalMessage(HWND hWnd) {
    WindowImplBase::OnFinalMessage(hWnd);
    if (m_deleteOnFinal) {
        delete this;
    }
}

bool ShowUpdateWindow(const UpdateOffer& offer, UpdaterSettings settings, UpdaterHooks hooks) {
    auto* window = new CUpdateOxlaChat(offer, std::move(settings), std::move(hooks));
    window->DeleteOnFinalMessage();
    // A refused window has already run OnFinalMessage and deleted itself.
    if (window->Create(nullptr, L"奥啦直播课堂", WS_POPUP | WS_CLIPCHILDREN, WS_EX_TOOLWINDOW) ==
        nullptr) {
        LOG_ERROR << "the updater window could not be made";
        return false;
    }
    window->CenterWindow();
    window->ShowWindow(true);
    return true;
}
