// Internal to compat/win32/core: one thread's timers (SetTimer), which its message queue turns
// into WM_TIMER. It sits in the thread's ThreadQueue and is guarded by the queue's mutex, because
// GetMessageW ranks due timers after the posted messages and waits for the next one under that
// one lock. Only the queue's thread uses it (a violation aborts in test builds, else is refused).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "threadcheck/owner_thread.h"
#include "win32/messages.h"
#include "win32/timer.h"

namespace win32::internal {

class TimerTable {
public:
    // Which timers a message filter lets through, by their window (null: a thread timer).
    using WindowFilter = std::function<bool(HWND)>;

    // Sets a timer of `period_ms` due at `now` + period, replacing one of the same window and
    // id; a thread timer (null window) whose id the thread does not have gets a fresh id. The id;
    // none when refused (another thread).
    std::optional<UINT_PTR> Set(HWND hwnd, UINT_PTR id, UINT period_ms, TIMERPROC proc, ULONGLONG now);
    // Stops a timer; false when there is none.
    bool Kill(HWND hwnd, UINT_PTR id);
    // Stops every timer of the window.
    void KillWindowTimers(HWND hwnd);
    // Stops every thread timer.
    void KillThreadTimers();
    void Clear();

    // The earliest due time after `now` among the timers `matches` lets through; none when none.
    std::optional<ULONGLONG> NextDue(const WindowFilter& matches, ULONGLONG now) const;
    // A timer is due at `now`.
    bool AnyDue(ULONGLONG now) const;
    // The WM_TIMER of the due timer `matches` lets through, the earliest due first (between
    // equals the one set first). `remove` restarts its period at `now`, so a late loop gets one
    // WM_TIMER, not a burst. False when none is due.
    bool TakeDue(const WindowFilter& matches, ULONGLONG now, bool remove, MSG* out);
    // SetTimer saw `proc` on this thread (DispatchMessageW calls only those).
    bool KnowsProcedure(TIMERPROC proc) const;

private:
    struct Timer {
        HWND hwnd = nullptr;
        UINT_PTR id = 0;
        UINT elapse_ms = 0;
        TIMERPROC proc = nullptr;
        ULONGLONG due = 0;  // tick milliseconds
        uint64_t seq = 0;   // order of setting: breaks ties between timers due at the same tick
    };

    bool OnOwnerThread(threadcheck::SourceSite where = threadcheck::SourceSite::current()) const { return m_owner.Check(where); }

    threadcheck::OwnerThread m_owner;  // the queue's thread, which makes the queue
    std::vector<Timer> m_timers;
    uint64_t m_next_seq = 0;
    UINT_PTR m_next_thread_timer_id = 1;
    std::vector<TIMERPROC> m_procs;  // every procedure ever set here
};

}  // namespace win32::internal
