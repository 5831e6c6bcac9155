// Carries the sign-in pages' completions to the UI thread and keeps their timers there. Each
// page controller owns one forwarder, built on the UI thread: a message-only window whose
// procedure runs the forwarded work and the timers. Completions on HTTP or SDK threads hold only
// a UiThreadPost (the window's handle, copied), never the controller: once the controller and
// its forwarder are gone, a late completion finds no window and its work is dropped.
#pragma once

#include <functional>
#include <map>

#include "threadcheck/owner_thread.h"
#include "win32/types.h"

// A copyable handle to a forwarder's window. Any thread.
class UiThreadPost {
public:
    UiThreadPost() = default;
    explicit UiThreadPost(HWND window) : m_window(window) {}

    // Runs `work` on the UI thread and returns once it has run (the calling thread waits, as a
    // sent window message does); on the UI thread itself it runs in place. False, with `work`
    // not run, when the forwarder is gone or its thread has ended its loop.
    bool Run(const std::function<void()>& work) const;

private:
    HWND m_window = nullptr;
};

class PageUiForwarder {
public:
    // The calling thread is the UI thread.
    PageUiForwarder();
    // Owner thread: destroys the window and stops its timers; later Run calls return false.
    ~PageUiForwarder();
    PageUiForwarder(const PageUiForwarder&) = delete;
    PageUiForwarder& operator=(const PageUiForwarder&) = delete;

    UiThreadPost Post() const { return UiThreadPost(m_window); }

    // Owner thread: starts or restarts timer `id` (same id: one timer) calling `tick` every
    // `periodMs` of the win32 clock. False off the owner thread (refused) or when no timer
    // could be set.
    bool SetTimer(UINT_PTR id, UINT periodMs, std::function<void()> tick);
    // Owner thread: stops the timer; a timer that is not running is ignored.
    void KillTimer(UINT_PTR id);
    bool HasTimer(UINT_PTR id) const;

    // True on the UI thread; otherwise an owner-thread violation naming `call`.
    bool OnOwnerThread(threadcheck::SourceSite where = threadcheck::SourceSite::current()) const;

private:
    LRESULT Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    threadcheck::OwnerThread m_owner;
    HWND m_window = nullptr;
    std::map<UINT_PTR, std::function<void()>> m_timers;  // owner thread only
};
