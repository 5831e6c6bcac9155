// CMainLoopWindow: one loop for the UI thread. The player's UI thread runs the window message
// loop of compat/win32 (GetMessage, DispatchMessage); the platform's main thread is that same
// thread, and its reactor (messages posted to the main thread, platform timers) is served through
// a hidden window "Win32SocketCallbackEvent": the reactor posts it message 1066 when loop messages
// arrive, and a 30 ms window timer runs the due platform timers. The window procedure answers both
// with one non-blocking reactor turn. Attach and Detach on the UI thread, which owns the window;
// the reactor is borrowed and outlives the attachment.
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
    // reactor, opened on this thread). 0; 10003 attached before; 10008 no main reactor;
    // 10016 another thread; 10006 the window or its timer could not be made.
    QvResult Attach(CThreadWrapper* mainThread);
    // Stops the reactor's wake-ups and destroys the window. Idempotent; on the UI thread.
    void Detach();

    HWND GetWindow() const { return m_hwnd; }

private:
    static LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    // The reactor's wake hook: any thread; `context` is the window handle.
    static void Wake(void* context);

    threadcheck::OwnerThread m_owner;  // the UI thread
    CACEReactorWin32Message* m_reactor = nullptr;
    HWND m_hwnd = nullptr;
};
