// Track-size limits and pointer-leave tracking.
#include "win32/window_placement.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "win32/input.h"
#include "win32/messages.h"
#include "win32/window.h"

namespace {

constexpr LONG kNoLimit = 0x7FFF;  // sizes travel in 16-bit WM_SIZE words

std::mutex g_trackMutex;
std::vector<HWND> g_tracked;

bool Inside(HWND hwnd, POINT point) {
    RECT rect;
    if (!GetWindowRect(hwnd, &rect))
        return false;
    return point.x >= rect.left && point.x < rect.right && point.y >= rect.top &&
           point.y < rect.bottom;
}

void Untrack(HWND hwnd) {
    std::lock_guard<std::mutex> lock(g_trackMutex);
    g_tracked.erase(std::remove(g_tracked.begin(), g_tracked.end(), hwnd), g_tracked.end());
}

}  // namespace

BOOL TrackMouseEvent(TRACKMOUSEEVENT* track) {
    if (track == nullptr || track->cbSize != sizeof(TRACKMOUSEEVENT) ||
        !IsWindow(track->hwndTrack))
        return FALSE;
    const HWND hwnd = track->hwndTrack;
    if (!(track->dwFlags & TME_LEAVE))
        return TRUE;
    if (track->dwFlags & TME_CANCEL) {
        Untrack(hwnd);
        return TRUE;
    }
    POINT pointer{};
    GetCursorPos(&pointer);
    if (!Inside(hwnd, pointer)) {
        Untrack(hwnd);
        PostMessageW(hwnd, WM_MOUSELEAVE, 0, 0);
        return TRUE;
    }
    std::lock_guard<std::mutex> lock(g_trackMutex);
    if (std::find(g_tracked.begin(), g_tracked.end(), hwnd) == g_tracked.end())
        g_tracked.push_back(hwnd);
    return TRUE;
}

namespace win32::internal {

void ApplyTrackSizeLimits(HWND hwnd, int* cx, int* cy) {
    RECT current;
    if (!GetWindowRect(hwnd, &current) ||
        (*cx == current.right - current.left && *cy == current.bottom - current.top))
        return;  // a move keeps the size it has: nothing to ask
    MINMAXINFO info;
    info.ptMaxTrackSize = POINT{kNoLimit, kNoLimit};
    SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    const LONG maxX = info.ptMaxTrackSize.x > 0 ? info.ptMaxTrackSize.x : kNoLimit;
    const LONG maxY = info.ptMaxTrackSize.y > 0 ? info.ptMaxTrackSize.y : kNoLimit;
    *cx = static_cast<int>(std::clamp<LONG>(*cx, std::max<LONG>(info.ptMinTrackSize.x, 0),
                                            std::max<LONG>(maxX, info.ptMinTrackSize.x)));
    *cy = static_cast<int>(std::clamp<LONG>(*cy, std::max<LONG>(info.ptMinTrackSize.y, 0),
                                            std::max<LONG>(maxY, info.ptMinTrackSize.y)));
}

void PointerMoved(POINT point) {
    std::vector<HWND> tracked;
    {
        std::lock_guard<std::mutex> lock(g_trackMutex);
        tracked = g_tracked;
    }
    for (HWND hwnd : tracked) {
        if (Inside(hwnd, point))
            continue;
        Untrack(hwnd);
        if (IsWindow(hwnd))
            PostMessageW(hwnd, WM_MOUSELEAVE, 0, 0);
    }
}

}  // namespace win32::internal
