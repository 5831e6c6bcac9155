// SetTimer/KillTimer: timers live in their thread's queue (its TimerTable), which turns them into
// WM_TIMER.
#include "win32/timer.h"

#include <algorithm>

#include "window_registry.h"

using namespace win32::internal;

namespace {

// True when hwnd names a window of the calling thread. Only the owner may touch a window's
// timers: they are served by its loop alone.
bool IsOwnWindow(HWND hwnd) {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    Window* window = FindWindowLocked(registry, hwnd);
    return window != nullptr && window->thread_id == GetCurrentThreadId();
}

}  // namespace

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC timerFunc) {
    if (hwnd != nullptr && !IsOwnWindow(hwnd))
        return 0;
    const UINT period = std::clamp(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    std::shared_ptr<ThreadQueue> queue = CurrentThreadQueue();
    std::lock_guard<std::mutex> lock(queue->mutex);
    const std::optional<UINT_PTR> set = queue->timers.Set(hwnd, id, period, timerFunc,
                                                          GetTickCount64());
    if (!set)
        return 0;
    queue->wake.notify_all();
    return *set != 0 ? *set : 1;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    if (hwnd != nullptr && !IsOwnWindow(hwnd))
        return FALSE;
    std::shared_ptr<ThreadQueue> queue = CurrentThreadQueue();
    std::lock_guard<std::mutex> lock(queue->mutex);
    return queue->timers.Kill(hwnd, id) ? TRUE : FALSE;
}
