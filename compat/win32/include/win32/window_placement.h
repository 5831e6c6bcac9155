// Window sizing limits and pointer-leave tracking. SetWindowPos asks a window for its limits
// with WM_GETMINMAXINFO (lParam: MINMAXINFO*, pre-filled with no limits) before a size change and keeps
// the new size within ptMinTrackSize and ptMaxTrackSize. TrackMouseEvent(TME_LEAVE) posts one
// WM_MOUSELEAVE to the window when the pointer (SetCursorPos) leaves its rectangle, or at once
// when it is already outside. Any thread.
#pragma once

#include "win32/types.h"

struct MINMAXINFO {
    POINT ptReserved{};
    POINT ptMaxSize{};
    POINT ptMaxPosition{};
    POINT ptMinTrackSize{};
    POINT ptMaxTrackSize{};
};

inline constexpr DWORD TME_HOVER = 0x00000001;
inline constexpr DWORD TME_LEAVE = 0x00000002;
inline constexpr DWORD TME_CANCEL = 0x80000000;

struct TRACKMOUSEEVENT {
    DWORD cbSize = sizeof(TRACKMOUSEEVENT);
    DWORD dwFlags = 0;
    HWND hwndTrack = nullptr;
    DWORD dwHoverTime = 0;
};

// TME_LEAVE starts tracking (TME_LEAVE | TME_CANCEL stops it). FALSE for a bad size or window.
BOOL TrackMouseEvent(TRACKMOUSEEVENT* track);

namespace win32::internal {

// The size SetWindowPos gives the window, after the window's WM_GETMINMAXINFO answer.
void ApplyTrackSizeLimits(HWND hwnd, int* cx, int* cy);
// Called when the pointer moved: posts WM_MOUSELEAVE to tracked windows it left.
void PointerMoved(POINT point);

}  // namespace win32::internal
