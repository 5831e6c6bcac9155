// SetTimer/KillTimer: timers live in their thread's queue, which turns them into WM_TIMER.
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

    auto same = [&](const Timer& timer) { return timer.hwnd == hwnd && timer.id == id; };
    auto existing = std::find_if(queue->timers.begin(), queue->timers.end(), same);
    if (hwnd == nullptr && existing == queue->timers.end()) {
        // A thread timer's id is chosen here unless the caller names one it already has.
        do {
            id = queue->next_thread_timer_id++;
        } while (std::find_if(queue->timers.begin(), queue->timers.end(), same) !=
                 queue->timers.end());
    }
    Timer timer;
    timer.hwnd = hwnd;
    timer.id = id;
    timer.elapse_ms = period;
    timer.proc = timerFunc;
    timer.due = GetTickCount64() + period;
    timer.seq = queue->next_timer_seq++;
    if (existing != queue->timers.end()) {
        *existing = timer;
    } else {
        queue->timers.push_back(timer);
    }
    if (timerFunc != nullptr && std::find(queue->timer_procs.begin(), queue->timer_procs.end(),
                                          timerFunc) == queue->timer_procs.end()) {
        queue->timer_procs.push_back(timerFunc);
    }
    queue->wake.notify_all();
    return id != 0 ? id : 1;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    if (hwnd != nullptr && !IsOwnWindow(hwnd))
        return FALSE;
    std::shared_ptr<ThreadQueue> queue = CurrentThreadQueue();
    std::lock_guard<std::mutex> lock(queue->mutex);
    const size_t removed = std::erase_if(
        queue->timers, [&](const Timer& timer) { return timer.hwnd == hwnd && timer.id == id; });
    return removed != 0 ? TRUE : FALSE;
}
