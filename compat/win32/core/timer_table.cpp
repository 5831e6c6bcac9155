// One thread's timers (see timer_table.h).
#include "timer_table.h"

#include <algorithm>

namespace win32::internal {

std::optional<UINT_PTR> TimerTable::Set(HWND hwnd, UINT_PTR id, UINT period_ms, TIMERPROC proc,
                                        ULONGLONG now) {
    if (!OnOwnerThread())
        return std::nullopt;
    auto same = [&](const Timer& timer) { return timer.hwnd == hwnd && timer.id == id; };
    auto existing = std::find_if(m_timers.begin(), m_timers.end(), same);
    if (hwnd == nullptr && existing == m_timers.end()) {
        // A thread timer's id is chosen here unless the caller names one it already has.
        do {
            id = m_next_thread_timer_id++;
        } while (std::find_if(m_timers.begin(), m_timers.end(), same) != m_timers.end());
    }
    Timer timer;
    timer.hwnd = hwnd;
    timer.id = id;
    timer.elapse_ms = period_ms;
    timer.proc = proc;
    timer.due = now + period_ms;
    timer.seq = m_next_seq++;
    if (existing != m_timers.end()) {
        *existing = timer;
    } else {
        m_timers.push_back(timer);
    }
    if (proc != nullptr && std::find(m_procs.begin(), m_procs.end(), proc) == m_procs.end())
        m_procs.push_back(proc);
    return id;
}

bool TimerTable::Kill(HWND hwnd, UINT_PTR id) {
    if (!OnOwnerThread())
        return false;
    return std::erase_if(m_timers, [&](const Timer& timer) {
               return timer.hwnd == hwnd && timer.id == id;
           }) != 0;
}

void TimerTable::KillWindowTimers(HWND hwnd) {
    if (!OnOwnerThread())
        return;
    std::erase_if(m_timers, [&](const Timer& timer) { return timer.hwnd == hwnd; });
}

void TimerTable::KillThreadTimers() {
    KillWindowTimers(nullptr);
}

void TimerTable::Clear() {
    if (!OnOwnerThread())
        return;
    m_timers.clear();
}

std::optional<ULONGLONG> TimerTable::NextDue(const WindowFilter& matches, ULONGLONG now) const {
    if (!OnOwnerThread())
        return std::nullopt;
    std::optional<ULONGLONG> next;
    for (const Timer& timer : m_timers) {
        if (!matches(timer.hwnd) || timer.due <= now)
            continue;
        if (!next || timer.due < *next)
            next = timer.due;
    }
    return next;
}

bool TimerTable::AnyDue(ULONGLONG now) const {
    if (!OnOwnerThread())
        return false;
    return std::any_of(m_timers.begin(), m_timers.end(),
                       [&](const Timer& timer) { return timer.due <= now; });
}

bool TimerTable::TakeDue(const WindowFilter& matches, ULONGLONG now, bool remove, MSG* out) {
    if (!OnOwnerThread())
        return false;
    Timer* best = nullptr;
    for (Timer& timer : m_timers) {
        if (!matches(timer.hwnd) || timer.due > now)
            continue;
        if (!best || timer.due < best->due || (timer.due == best->due && timer.seq < best->seq)) {
            best = &timer;
        }
    }
    if (best == nullptr)
        return false;
    *out = MSG{};
    out->hwnd = best->hwnd;
    out->message = WM_TIMER;
    out->wParam = best->id;
    out->lParam = reinterpret_cast<LPARAM>(best->proc);
    out->time = static_cast<DWORD>(now);
    if (remove)
        best->due = now + best->elapse_ms;
    return true;
}

bool TimerTable::KnowsProcedure(TIMERPROC proc) const {
    if (!OnOwnerThread())
        return false;
    return std::find(m_procs.begin(), m_procs.end(), proc) != m_procs.end();
}

}  // namespace win32::internal
