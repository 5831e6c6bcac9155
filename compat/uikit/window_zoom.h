// Internal to the kit: maximise to the work area (or the position and size the window's
// WM_GETMINMAXINFO answer gives) and restore to the rectangle the window had before. Owner
// thread of the window.
#pragma once

#include "uikit/paint_manager.h"
#include "win32/window.h"

struct MINMAXINFO;

namespace uikit::internal {

// The skin's mininfo and maxinfo as track limits, the work area as the maximised place.
void FillMinMaxInfo(const CPaintManagerUI& manager, MINMAXINFO* info);
void Maximize(HWND hwnd);
void Restore(HWND hwnd);
// WM_SIZE of a kit window: the skin shows "restorebtn" in place of "maxbtn" while the window is
// maximised, and a window that leaves the maximised state by any road (restored, shown normal
// again after it was closed maximised) gets back the rectangle it had before.
void OnSizeKind(CPaintManagerUI& manager, HWND hwnd, WPARAM kind);
void ForgetZoom(HWND hwnd);

}  // namespace uikit::internal
