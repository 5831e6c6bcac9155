// The round avatar control.
#include "header_icon.h"

#include <sys/stat.h>

#include <cstdint>
#include <memory>

#include "uikit/paint_manager.h"
#include "uikit/render.h"
#include "app/manager/user/user_manager.h"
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

// White words stay readable on each (the client's green, blue, orange, purple and teal).
constexpr DWORD kInitialDiscs[] = {0xFF2EB87A, 0xFF0080E0, 0xFFE07B00, 0xFF8A56CC, 0xFF1E9BA8};

std::wstring Trimmed(const std::wstring& text) {
    const size_t first = text.find_first_not_of(L" \t\r\n\u3000");
    if (first == std::wstring::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(L" \t\r\n\u3000");
    return text.substr(first, last - first + 1);
}

}  // namespace

DWORD InitialDiscColor(const std::wstring& name) {
    // FNV-1a over the characters: stable across runs and builds, unlike std::hash.
    uint32_t hash = 2166136261u;
    for (wchar_t c : name) {
        hash = (hash ^ static_cast<uint32_t>(c)) * 16777619u;
    }
    return kInitialDiscs[hash % (sizeof(kInitialDiscs) / sizeof(kInitialDiscs[0]))];
}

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
    } else if (name == L"initialfont") {
        m_initialFont = static_cast<int>(std::wcstol(value.c_str(), nullptr, 10));
    }
    CControlUI::SetAttribute(pstrName, pstrValue);
}

void CHeaderIconUI::DoPaint(HDC hDC, const RECT& /*rcPaint*/) {
    if (!OnOwnerThread()) {
        return;
    }
    Gdiplus::Graphics graphics(hDC);
    graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    const std::wstring path = m_imagePath;
    DrawRoundImage(hDC, graphics, m_ringColor, m_rcItem.left, m_rcItem.top, m_avatarWidth,
                   m_avatarHeight, path);
}

void CHeaderIconUI::DrawRoundImage(HDC hDC, Gdiplus::Graphics& graphics, DWORD color, int x,
                                   int y, int w, int h, const std::wstring& path) {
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
    } else if (!m_initial.empty()) {
        Gdiplus::SolidBrush disc{Gdiplus::Color(m_initialColor)};
        graphics.FillEllipse(&disc, x, y, w, h);
        RECT box{x, y, x + w, y + h};
        uikit::CRenderEngine::DrawText(hDC, m_pManager, box, m_initial, 0xFFFFFFFF,
                                       m_initialFont, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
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

void CHeaderIconUI::SetInitialOf(const std::wstring& name) {
    if (!OnOwnerThread()) {
        return;
    }
    const std::wstring trimmed = Trimmed(name);
    m_initial = trimmed.substr(0, trimmed.empty() ? 0 : 1);
    m_initialColor = m_initial.empty() ? 0 : InitialDiscColor(trimmed);
    Invalidate();
}

void CHeaderIconUI::SetBkImage(const std::wstring& path) {
    if (!OnOwnerThread()) {
        return;
    }
    m_imagePath = path;
    // No drawing here: the last paint's device context may be gone, and a caller on another
    // thread must never draw into it. The next paint picks the path up.
    Invalidate();
    CControlUI::SetBkImage(path);
}

}  // namespace oxla_ui
