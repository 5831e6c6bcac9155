// CMainLoopWindow: one loop for the UI thread. The player's UI thread runs the window message
// loop of compat/win32 (GetMessage, DispatchMessage); the platform's main thread is that same
// thread, and its reactor (messages posted to the main thread, platform timers) is served through
// a hidden window "Win32SocketCallbackEvent": the reactor posts it message 1066 when loop messages
// arrive, and a 30 ms window timer runs the due platform timers. The window procedure answers both
// with one non-blocking reactor turn, on whatever main thread the thread manager has then (none
// after shut-down: the window then does nothing). Attach and Detach on the UI thread, which owns
// the window.
#pragma once

#include <cstdint>

#include "qvbase/qvresult.h"
#include "threadcheck/owner_thread.h"
#include "win32/types.h"

class CACEReactorWin32Message;
class CThreadWrapper;

class CMainLoopWindow {
public:
    // The window's messages: loop messages wait (posted by the reactor), and the timer id.
    static constexpr UINT kMsgNotify = 1066;  // WM_USER + 42
    static constexpr UINT_PTR kTickTimerId = 1;
    static constexpr UINT kTickMs = 30;

    CMainLoopWindow();
    // Detaches.
    ~CMainLoopWindow();
    CMainLoopWindow(const CMainLoopWindow&) = delete;
    CMainLoopWindow& operator=(const CMainLoopWindow&) = delete;

    // On the UI thread, the platform's main thread (`mainThread`'s loop must be the main
    // reactor, opened on this thread). 0; QV_ERROR_ALREADY_INITIALIZED attached before;
    // QV_ERROR_INVALID_ARG no main reactor; QV_ERROR_THREAD_NOT_MATCH another thread;
    // QV_ERROR_UNEXPECTED the window or its timer could not be made.
    QvResult Attach(CThreadWrapper* mainThread);
    // Stops the reactor's wake-ups and destroys the window. Idempotent; on the UI thread.
    void Detach();

    HWND GetWindow() const { return m_hwnd; }

    // At shut-down (the thread manager, on the main thread): unregisters the window class once no
    // window uses it. 0 it was not registered; 1 unregistered; -1 a window still uses it.
    static int UnregisterWindowClass();

private:
    static LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    // The reactor's wake hook: any thread; `context` is the window handle.
    static void Wake(void* context);

    // The main thread's reactor now; null when the platform has none (before start or after
    // shut-down).
    static CACEReactorWin32Message* CurrentMainReactor();

    threadcheck::OwnerThread m_owner;  // the UI thread
    HWND m_hwnd = nullptr;
};
