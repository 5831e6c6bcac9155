// Internal to compat/win32/core's tests: small helpers over the public API. Test threads only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "win32/clock.h"
#include "win32/messages.h"
#include "win32/window.h"

namespace win32_test {

inline constexpr UINT kPing = WM_USER + 1;
inline constexpr UINT kEnterModal = WM_USER + 2;
inline constexpr UINT kEndModal = WM_USER + 3;
inline constexpr UINT kA = WM_USER + 10;
inline constexpr UINT kB = WM_USER + 11;
inline constexpr UINT kC = WM_USER + 12;

// A top-level window of the calling thread whose procedure is `handler`; messages the handler
// leaves (returns false) go to DefWindowProcW.
using Handler = std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT*)>;

inline HWND MakeWindow(Handler handler, LPCWSTR title = L"test") {
    return win32::CreateWindowWithProcedure(
        0, L"TestWindow", title, WS_OVERLAPPED, 0, 0, 100, 100, nullptr,
        [handler](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
            LRESULT result = 0;
            if (handler && handler(hwnd, message, wParam, lParam, &result))
                return result;
            return DefWindowProcW(hwnd, message, wParam, lParam);
        });
}

// Blocks until a message sent from another thread waits in the calling thread's queue (and so
// its sender is blocked in SendMessageW), without serving it.
inline void WaitForSentMessage() {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_SENDMESSAGE);
}

// The modal loop the UI kit runs: dispatches until *done, or until WM_QUIT, which it posts again
// for the loop outside. Returns false when it ended on WM_QUIT.
inline bool RunNestedLoop(const bool& done, std::vector<std::string>* log = nullptr) {
    MSG msg;
    while (!done) {
        if (GetMessageW(&msg, nullptr, 0, 0) <= 0) {
            if (log)
                log->push_back("nested quit " + std::to_string(msg.wParam));
            PostQuitMessage(static_cast<int>(msg.wParam));
            return false;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return true;
}

// The program's main loop; returns WM_QUIT's exit code.
inline int RunLoop(std::vector<std::string>* log = nullptr) {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (log)
        log->push_back("outer quit " + std::to_string(msg.wParam));
    return static_cast<int>(msg.wParam);
}

// Dispatches every message ready now without waiting.
inline void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
}

// Every test of these programs runs on the main thread and may leave posted messages, a WM_QUIT
// or thread timers behind when it fails half-way (or on purpose, to show what a queue keeps): each
// test ends with the main thread's queue emptied and the real clock back, so the next test, in any
// order, starts from what a fresh thread has.
class ThreadQueueReset : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override {
        win32::ClearThreadQueueForTesting();
        win32::UseRealClockForTesting();
    }
};

inline const bool kThreadQueueResetInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ThreadQueueReset);
    return true;
}();

}  // namespace win32_test
