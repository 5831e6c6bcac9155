// The share window.
#include "shared_qrcode.h"

#include <mutex>

#include "app/base_util.h"
#include "app/client_log.h"
#include "dialog_logic.h"
#include "imsdk/nim_cpp.h"
#include "app/service_domains.h"
#include "win32/utf16.h"

namespace {

// Posted by the load's completion to the window: its result waits in LoadResult.
constexpr UINT kQrLoaded = WM_APP + 0x130;

void DeleteFileUtf8(const std::string& path) {
    if (!path.empty()) {
        DeleteFileByPath(win32::Utf8ToUtf16Lenient(path));
    }
}

}  // namespace

struct CSharedQrCodeWnd::LoadResult {
    std::mutex mutex;
    bool ready = false;  // guarded by mutex, with the two below
    int code = 0;
    std::string path;
};

UINT CSharedQrCodeWnd::Show(const std::string& classId, const std::string& classStudentId,
                            const std::string& userId, HWND parent) {
    LOG_VERBOSE << "szClassId:[" << classId << "] szClassStudentId:[" << classStudentId
                << "] szUserId:[" << userId << "]";
    CSharedQrCodeWnd window;
    window.m_classId = classId;
    window.m_classStudentId = classStudentId;
    window.m_userId = userId;
    return window.RunModal(parent, L"CSharedQrCodeWnd");
}

CSharedQrCodeWnd::~CSharedQrCodeWnd() {
    DetachWindow();
}

void CSharedQrCodeWnd::InitWindow() {
    ApplyDefaultFont();
    StartLoad();
}

void CSharedQrCodeWnd::StartLoad() {
    DeleteFileUtf8(m_qrPath);
    m_qrPath.clear();
    if (auto* reload = Find(L"shared_btn_qrcode_reload")) {
        reload->SetEnabled(false);
    }
    m_load = std::make_shared<LoadResult>();
    const std::string url = ShareQrCodeUrl(ucApiDomain, m_classId, m_classStudentId, m_userId);
    HWND window = GetHWND();
    const bool taken =
        nim::NOS::DownloadResource(url, [load = m_load, window](int code, const std::string& path) {
            {
                std::lock_guard<std::mutex> lock(load->mutex);
                load->ready = true;
                load->code = code;
                load->path = path;
            }
            PostMessageW(window, kQrLoaded, 0, 0);
        });
    if (!taken) {
        std::lock_guard<std::mutex> lock(m_load->mutex);
        m_load->ready = true;
        m_load->code = -1;
        PostMessageW(window, kQrLoaded, 0, 0);
    }
}

void CSharedQrCodeWnd::ApplyLoad() {
    int code = 0;
    {
        std::lock_guard<std::mutex> lock(m_load->mutex);
        if (!m_load->ready) {
            return;
        }
        code = m_load->code;
        m_qrPath = m_load->path;
    }
    auto* image = Find(L"shared_lab_qrcode");
    auto* mask = Find(L"shared_lab_qrcode_mask");
    auto* tips = Find(L"shared_lab_qrcode_tips");
    auto* reload = Find(L"shared_btn_qrcode_reload");
    const bool exists =
        !m_qrPath.empty() && FilePathIsExist(win32::Utf8ToUtf16Lenient(m_qrPath), false);
    if (exists && code == 200) {
        LOG_VERBOSE << "加载二维码";
        if (image != nullptr) {
            image->SetBkImage(win32::Utf8ToUtf16Lenient(m_qrPath));
        }
        for (auto* hidden : {mask, tips, reload}) {
            if (hidden != nullptr) {
                hidden->SetVisible(false);
            }
        }
        return;
    }
    if (exists) {
        DeleteFileUtf8(m_qrPath);
    }
    m_qrPath.clear();
    LOG_VERBOSE << "加载二维码失败";
    if (mask != nullptr) {
        mask->SetVisible(true);
    }
    if (tips != nullptr) {
        tips->SetText(L"加载二维码失败");
        tips->SetVisible(true);
    }
    if (reload != nullptr) {
        reload->SetVisible(true);
        reload->SetEnabled(true);
    }
}

LRESULT CSharedQrCodeWnd::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam,
                                              bool& bHandled) {
    if (uMsg == kQrLoaded) {
        bHandled = true;
        ApplyLoad();
        return 0;
    }
    return SkinWindow::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}

void CSharedQrCodeWnd::Notify(uikit::TNotifyUI& msg) {
    if (msg.sType == L"click" && msg.pSender != nullptr) {
        const std::wstring name = msg.pSender->GetName();
        if (name == L"shared_btn_close") {
            Close(1);
            return;
        }
        if (name == L"shared_btn_qrcode_reload") {
            StartLoad();
            return;
        }
    }
    SkinWindow::Notify(msg);
}
