// Maximising and restoring kit windows, and the limits they answer WM_GETMINMAXINFO with.
#include "window_zoom.h"

#include <map>
#include <mutex>

#include "uikit/screen.h"
#include "win32/messages.h"
#include "win32/window_placement.h"

namespace uikit::internal {

namespace {

std::mutex g_mutex;
std::map<HWND, RECT> g_normalRects;  // the rectangle a maximised window restores to

}  // namespace

void FillMinMaxInfo(const CPaintManagerUI& manager, MINMAXINFO* info) {
    if (info == nullptr)
        return;
    const RECT area = GetWorkArea();
    info->ptMaxPosition = POINT{area.left, area.top};
    info->ptMaxSize = POINT{area.right - area.left, area.bottom - area.top};
    const SIZE minimum = manager.GetMinInfo();
    if (minimum.cx > 0 || minimum.cy > 0)
        info->ptMinTrackSize = POINT{minimum.cx, minimum.cy};
    const SIZE maximum = manager.GetMaxInfo();
    if (maximum.cx > 0)
        info->ptMaxTrackSize.x = maximum.cx;
    if (maximum.cy > 0)
        info->ptMaxTrackSize.y = maximum.cy;
}

void Maximize(HWND hwnd) {
    if (IsZoomed(hwnd))
        return;
    RECT normal;
    if (!IsIconic(hwnd) && GetWindowRect(hwnd, &normal)) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_normalRects[hwnd] = normal;
    }
    MINMAXINFO info;
    const RECT area = GetWorkArea();
    info.ptMaxPosition = POINT{area.left, area.top};
    info.ptMaxSize = POINT{area.right - area.left, area.bottom - area.top};
    SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    ShowWindow(hwnd, SW_MAXIMIZE);
    SetWindowPos(hwnd, nullptr, info.ptMaxPosition.x, info.ptMaxPosition.y, info.ptMaxSize.x,
                 info.ptMaxSize.y, SWP_NOZORDER | SWP_NOACTIVATE);
}

void Restore(HWND hwnd) {
    // WM_SIZE (OnSizeKind) puts back the rectangle the window had before it was maximised.
    ShowWindow(hwnd, SW_RESTORE);
}

void OnSizeKind(CPaintManagerUI& manager, HWND hwnd, WPARAM kind) {
    if (kind == SIZE_MINIMIZED)
        return;
    const bool zoomed = kind == SIZE_MAXIMIZED;
    CControlUI* maxButton = manager.FindControl(L"maxbtn");
    CControlUI* restoreButton = manager.FindControl(L"restorebtn");
    if (maxButton != nullptr && restoreButton != nullptr) {
        maxButton->SetVisible(!zoomed);
        restoreButton->SetVisible(zoomed);
    }
    if (zoomed)
        return;
    RECT normal;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto found = g_normalRects.find(hwnd);
        if (found == g_normalRects.end())
            return;
        normal = found->second;
        g_normalRects.erase(found);
    }
    SetWindowPos(hwnd, nullptr, normal.left, normal.top, normal.right - normal.left,
                 normal.bottom - normal.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

void ForgetZoom(HWND hwnd) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_normalRects.erase(hwnd);
}

}  // namespace uikit::internal
