// The settings window (see system_set_wnd.h).
#include "system_set_wnd.h"

#include "app/base_util.h"
#include "app/client_log.h"
#include "ui/controls/edit_helpers.h"
#include "settings_logic.h"
#include "win32/folder_picker.h"
#include "win32/resource.h"

namespace {

constexpr wchar_t kPickerTitle[] = L"选择文件夹:";

}  // namespace

CSystemSetWnd::CSystemSetWnd(std::function<void()> closed) : m_closed(std::move(closed)) {}

uikit::UILIB_RESOURCETYPE CSystemSetWnd::GetResourceType() const {
    return uikit::UILIB_ZIPRESOURCE;
}

LPCWSTR CSystemSetWnd::GetResourceID() const {
    return MAKEINTRESOURCEW(114);
}

void CSystemSetWnd::InitWindow() {
    if (!m_owner.Check()) {
        return;
    }
    SetIcon(104);
    const oxla_ui::FontStyle style;
    m_PaintManager.SetDefaultFont(style.faceName, style.windowFontSize, style.bold != 0,
                                  style.underline != 0, style.italic != 0);
    auto option = [this](const wchar_t* name) {
        return dynamic_cast<uikit::COptionUI*>(m_PaintManager.FindControl(name));
    };
    m_optStartup = option(L"opt_open_startup");
    m_optHide = option(L"opt_out_");
    m_txtDownPath = m_PaintManager.FindControl(L"txt_down_path");
    m_optSoundOn = option(L"opt_open_music");
    m_optSoundOff = option(L"opt_close_music");
    ShowSettings();
}

// The options are set with their notifications, as a user's change would; every one raised
// here is dropped. Dropping only "the next notification" instead would swallow the user's first
// real change whenever the stored values already match the skin's (no option changes here).
void CSystemSetWnd::ShowSettings() {
    const oxla_settings::SystemSettings settings = oxla_settings::LoadSystemSettings();
    if (m_txtDownPath != nullptr) {
        m_txtDownPath->SetText(UTF8ToUTF16(settings.downloadFolder));
    }
    m_showingSettings = true;
    if (m_optStartup != nullptr) {
        m_optStartup->Selected(settings.winStart);
    }
    if (m_optHide != nullptr) {
        m_optHide->Selected(settings.winHide);
    }
    if (uikit::COptionUI* sound = settings.soundStart ? m_optSoundOn : m_optSoundOff) {
        sound->Selected(true);  // the group clears the other
    }
    m_showingSettings = false;
}

void CSystemSetWnd::Notify(uikit::TNotifyUI& msg) {
    if (!m_owner.Check()) {
        return;
    }
    if (m_showingSettings) {
        return;  // the window's own, not even the kit's default handling
    }
    const std::wstring name = msg.pSender != nullptr ? msg.pSender->GetName() : L"";
    if (msg.sType == L"click") {
        if (name == L"close_btn") {
            Close(1);
        } else if (name == L"btn_browse") {
            BrowseForFolder();
            return;
        }
    } else if (msg.sType == L"selectchanged") {
        if (OnSelectChanged(name, msg.wParam != 0)) {
            return;
        }
    }
    WindowImplBase::Notify(msg);
}

bool CSystemSetWnd::OnSelectChanged(const std::wstring& name, bool selected) {
    if (name == L"opt_open_startup") {
        oxla_settings::StoreWinStart(selected);
    } else if (name == L"opt_out_") {
        oxla_settings::StoreWinHide(selected);
    } else if (name == L"opt_open_music" || name == L"opt_close_music") {
        // Only the option that became selected speaks for the group.
        if (selected) {
            oxla_settings::StoreSoundStart(name == L"opt_open_music");
        }
    } else {
        return false;
    }
    return true;
}

void CSystemSetWnd::BrowseForFolder() {
    wchar_t displayName[MAX_PATH] = {};
    BROWSEINFOW info;
    info.hwndOwner = m_hWnd;
    info.pszDisplayName = displayName;
    info.lpszTitle = kPickerTitle;
    info.ulFlags = BIF_RETURNFSANCESTORS;
    // The picker opens in the folder downloads go to now.
    const std::wstring current = m_txtDownPath != nullptr ? m_txtDownPath->GetText() : L"";
    info.pszStartFolder = current.c_str();
    PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
    if (list == nullptr) {
        return;  // cancelled: nothing changes
    }
    wchar_t path[MAX_PATH] = {};
    const BOOL got = SHGetPathFromIDListW(list, path);
    CoTaskMemFree(list);
    if (!got || path[0] == L'\0') {
        LOG_WARNING << "the chosen folder has no usable path";
        return;
    }
    const std::string stored = oxla_settings::StoreDownloadFolder(UTF16ToUTF8(path));
    if (m_txtDownPath != nullptr) {
        m_txtDownPath->SetText(UTF8ToUTF16(stored));
    }
}

LRESULT CSystemSetWnd::OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    if (m_closed) {
        m_closed();
    }
    return WindowImplBase::OnClose(uMsg, wParam, lParam, bHandled);
}

void CSystemSetWnd::OnFinalMessage(HWND hWnd) {
    WindowImplBase::OnFinalMessage(hWnd);
    if (m_deleteOnFinal) {
        delete this;
    }
}

CSystemSetWnd* ShowSystemSetWindow(std::function<void()> closed) {
    auto* window = new CSystemSetWnd(std::move(closed));
    window->DeleteOnFinalMessage();
    // A refused window has already deleted itself in OnFinalMessage.
    if (window->Create(nullptr, L"系统设置", WS_POPUP | WS_CLIPCHILDREN, 0) == nullptr) {
        LOG_ERROR << "the settings window could not be made";
        return nullptr;
    }
    window->CenterWindow();
    window->ShowWindow(true);
    return window;
}
