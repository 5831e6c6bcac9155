// Timers of the win32 layer: SetTimer/KillTimer. A timer belongs to the thread that set it (for a
// window timer, the window's thread); its loop generates WM_TIMER from the tick clock (clock.h)
// when the timer is due and no sent or posted message is waiting.
#pragma once

#include "win32/messages.h"
#include "win32/types.h"

using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

// Periods are clamped into this range (milliseconds), as on Windows.
inline constexpr UINT USER_TIMER_MINIMUM = 0x0000000A;
inline constexpr UINT USER_TIMER_MAXIMUM = 0x7FFFFFFF;

// Starts or replaces a timer that falls due every `elapse` milliseconds from now. With a window:
// the timer is (hwnd, id); setting the same pair again replaces period and procedure; returns id
// (1 for id 0), or 0 when the window does not exist or belongs to another thread. Without a window:
// a thread timer of the calling thread; an id of an existing thread timer replaces it, any other
// id is ignored and a new one returned. WM_TIMER carries the id in wParam and the procedure in
// lParam; with a procedure, DispatchMessageW calls it instead of the window procedure. The next
// due time counts from the moment WM_TIMER is retrieved (no catch-up). Calling thread only.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC timerFunc);

// Stops the timer. FALSE when there is no such timer of the calling thread. Calling thread only.
BOOL KillTimer(HWND hwnd, UINT_PTR id);
