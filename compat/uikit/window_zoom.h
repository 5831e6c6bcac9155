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
void ForgetZoom(HWND hwnd);

}  // namespace uikit::internal
