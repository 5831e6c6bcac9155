// The kit's headless screen: one monitor whose size and work area windows are placed in
// (CenterWindow, menus). 1920 x 1080 with a 40-pixel task bar at the bottom unless a test sets
// another. Any thread.
#pragma once

#include "win32/types.h"
#include "win32/window.h"

namespace uikit {

RECT GetScreenRect();
RECT GetWorkArea();
// Test-only: the screen and its work area.
void SetScreenForTesting(const RECT& screen, const RECT& workArea);

// Client and screen coordinates: windows have no frame, so a window's client origin is its
// window rectangle's top-left corner (children add their parents' offsets). False for a dead
// window.
bool ClientToScreen(HWND hwnd, POINT* pt);
bool ScreenToClient(HWND hwnd, POINT* pt);

}  // namespace uikit
