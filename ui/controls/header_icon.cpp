// The round avatar control.
#include "header_icon.h"

#include <sys/stat.h>

#include <memory>

#include "uikit/paint_manager.h"
#include "uikit/render.h"
#include "user_manager.h"
#include "win32/utf16.h"

namespace oxla_ui {

namespace {

bool FileExists(const std::wstring& path) {
    struct stat info {};
    return !path.empty() && stat(win32::Utf16ToUtf8Lenient(path).c_str(), &info) == 0 &&
           S_ISREG(info.st_mode);
}

// The even / odd rule: an odd width draws the picture one pixel inside the ring.
void DrawInside(Gdiplus::Graphics& graphics, const Gdiplus::Image* image, int x, int y, int w,
                int h) {
    if (w % 2 == 0) {
        graphics.DrawImage(image, x, y, w, h);
    } else {
        graphics.DrawImage(image, x + 1, y + 1, w - 1, h - 1);
    }
}

}  // namespace

DWORD ParseRingColor(const std::wstring& value) {
    size_t i = 0;
    while (i < value.size() && value[i] >= 1 && value[i] <= 32) {
        ++i;
    }
    if (i < value.size() && value[i] == L'#') {
        ++i;
    }
    return static_cast<DWORD>(std::wcstoul(value.c_str() + i, nullptr, 16));
}

CHeaderIconUI::CHeaderIconUI() {
    std::wstring folder = uikit::CPaintManagerUI::GetCurrentPath();
    if (!folder.empty() && folder.back() != L'/') {
        folder += L'/';
    }
    m_resourceFolder = folder + uikit::CPaintManagerUI::GetResourcePath();
    m_imagePath = m_resourceFolder + CUserManager::GetInstance()->GetDefaultHeaderImage(false);
}

CHeaderIconUI::~CHeaderIconUI() {
    ReleaseDefaultPicture();
}

void CHeaderIconUI::ReleaseDefaultPicture() {
    if (m_defaultPicture != nullptr) {
        uikit::CRenderEngine::FreeImage(m_defaultPicture, true);
        m_defaultPicture = nullptr;
    }
}

void CHeaderIconUI::SetAttribute(LPCWSTR pstrName, LPCWSTR pstrValue) {
    const std::wstring name = pstrName != nullptr ? pstrName : L"";
    const std::wstring value = pstrValue != nullptr ? pstrValue : L"";
    if (name == L"height") {
        m_avatarHeight = static_cast<int>(std::wcstol(value.c_str(), nullptr, 10));
    } else if (name == L"width") {
        m_avatarWidth = static_cast<int>(std::wcstol(value.c_str(), nullptr, 10));
    } else if (name == L"bordercolor") {
        m_ringColor = ParseRingColor(value);
    } else if (name == L"bkimage") {
        m_imagePath = value;
    }
    CControlUI::SetAttribute(pstrName, pstrValue);
}

void CHeaderIconUI::DoPaint(HDC hDC, const RECT& /*rcPaint*/) {
    if (!CheckThread("DoPaint")) {
        return;
    }
    Gdiplus::Graphics graphics(hDC);
    graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    const std::wstring path = m_imagePath;
    DrawRoundImage(graphics, m_ringColor, m_rcItem.left, m_rcItem.top, m_avatarWidth,
                   m_avatarHeight, path);
}

void CHeaderIconUI::DrawRoundImage(Gdiplus::Graphics& graphics, DWORD color, int x, int y, int w,
                                   int h, const std::wstring& path) {
    graphics.SetSmoothingMode(Gdiplus::SmoothingModeHighQuality);
    Gdiplus::GraphicsPath clip;
    clip.AddEllipse(x, y, w, h);
    graphics.SetClip(&clip, Gdiplus::CombineModeReplace);
    if (FileExists(path)) {
        std::unique_ptr<Gdiplus::Image> image(Gdiplus::Image::FromFile(path.c_str()));
        if (!image || image->GetLastStatus() != Gdiplus::Ok) {
            return;  // an unreadable picture draws nothing, not even the ring
        }
        DrawInside(graphics, image.get(), x, y, w, h);
    } else {
        CUserManager* users = CUserManager::GetInstance();
        const std::wstring team = users->GetDefaultHeaderImage(true);
        const std::wstring name =
            path == team ? team : users->GetDefaultHeaderImage(false);
        if (!name.empty()) {
            ReleaseDefaultPicture();
            m_defaultPicture = uikit::CPaintManagerUI::LoadImage(name);
            if (m_defaultPicture != nullptr && m_defaultPicture->hBitmap != nullptr) {
                std::unique_ptr<Gdiplus::Bitmap> bitmap(
                    Gdiplus::Bitmap::FromHBITMAP(m_defaultPicture->hBitmap, nullptr));
                if (bitmap) {
                    DrawInside(graphics, bitmap.get(), x, y, w, h);
                }
            }
        }
    }
    Gdiplus::Pen pen(Gdiplus::Color(color), 1.0f);
    graphics.DrawEllipse(&pen, x, y, w, h);
}

void CHeaderIconUI::SetBkImage(const std::wstring& path) {
    if (!CheckThread("SetBkImage")) {
        return;
    }
    m_imagePath = path;
    // No drawing here: the last paint's device context may be gone, and a caller on another
    // thread must never draw into it. The next paint picks the path up.
    Invalidate();
    CControlUI::SetBkImage(path);
}

}  // namespace oxla_ui
