// One loop on the UI thread: the window message loop of compat/win32 serves a window's own
// message, a platform message posted to the main thread and a platform timer.
#include "tp/core/mainloopwindow.h"

#include <gtest/gtest.h>

#include <thread>

#include "tp/core/acereactorthread.h"
#include "tp/core/acereactorwin32message.h"
#include "PLATFORM/tp/core/testing/tp_test_support.h"
#include "win32/clock.h"
#include "win32/window.h"

namespace {

using tptest::FnMsg;
using tptest::ManualClock;
using tptest::TpTest;

constexpr UINT kAppMessage = 0x0400 + 5;  // WM_USER + 5

int g_appMessages = 0;

LRESULT AppWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kAppMessage) {
        ++g_appMessages;
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

class CountingTimerSink : public CTimerWrapperSink {
public:
    void OnTimer(CTimerWrapper*) override { ++fired; }
    int fired = 0;
};

class TpMainLoopWindow : public TpTest {
protected:
    void SetUp() override {
        win32::UseManualClockForTesting(1000);
        TpTest::SetUp();
        manager = CThreadManager::Instance();
        ASSERT_NE(manager, nullptr);
        mainThread = manager->GetMainThread();
        WNDCLASSEXW wc;
        wc.lpfnWndProc = &AppWindowProc;
        wc.lpszClassName = L"TpAppWindow";
        RegisterClassExW(&wc);
        appWindow = CreateWindowExW(0, L"TpAppWindow", L"", 0, 0, 0, 0, 0, nullptr, nullptr,
                                    nullptr, nullptr);
        ASSERT_NE(appWindow, nullptr);
        g_appMessages = 0;
    }
    void TearDown() override {
        DestroyWindow(appWindow);
        TpTest::TearDown();
    }
    // The UI loop as the player runs it, until nothing more is ready.
    static int PumpReady() {
        int dispatched = 0;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&msg);
            ++dispatched;
        }
        return dispatched;
    }

    CThreadManager* manager = nullptr;
    CThreadWrapper* mainThread = nullptr;
    HWND appWindow = nullptr;
};

TEST_F(TpMainLoopWindow, WindowMessagesPlatformMessagesAndTimersShareTheUiLoop) {
    CMainLoopWindow loop;
    ASSERT_EQ(loop.Attach(mainThread), QV_OK);
    EXPECT_EQ(loop.Attach(mainThread), QV_ERROR_ALREADY_INITIALIZED);

    // A platform message from another thread, a window message and a platform timer.
    int platformMessages = 0;
    uint32_t ranOn = 0;
    std::thread([&] {
        EXPECT_EQ(mainThread->GetMsgQueue()->Post(new FnMsg([&] {
                      ++platformMessages;
                      ranOn = tp::GetCurrentThreadId();
                      return QV_OK;
                  })),
                  QV_OK);
    }).join();
    ASSERT_TRUE(PostMessageW(appWindow, kAppMessage, 0, 0));
    CTimerWrapper timer;
    CountingTimerSink sink;
    ASSERT_EQ(timer.Schedule(&sink, CTimeValueWrapper(1, 0), 1), QV_OK);

    PumpReady();
    EXPECT_EQ(g_appMessages, 1);
    EXPECT_EQ(platformMessages, 1);
    EXPECT_EQ(ranOn, tp::GetCurrentThreadId());
    EXPECT_EQ(sink.fired, 0);  // not due yet

    // The timer is due; the window's tick brings the turn that fires it.
    ManualClock::Advance(1000);
    PumpReady();
    EXPECT_EQ(sink.fired, 0);  // no tick has come yet: nothing ran the platform's timers
    win32::AdvanceClockForTesting(CMainLoopWindow::kTickMs);
    PumpReady();
    EXPECT_EQ(sink.fired, 1);
}

TEST_F(TpMainLoopWindow, ManyMessagesAreServedAFewPerTurnAndDetachStopsTheWakeUps) {
    CMainLoopWindow loop;
    ASSERT_EQ(loop.Attach(mainThread), QV_OK);
    int ran = 0;
    std::thread([&] {
        for (int i = 0; i < 12; ++i) {
            mainThread->GetMsgQueue()->Post(new FnMsg([&] {
                ++ran;
                return QV_OK;
            }));
        }
    }).join();
    // Five per turn (CACEReactor::kMaxMsgsPerTurn): the reactor wakes the window again for
    // the rest.
    EXPECT_GE(PumpReady(), 3);
    EXPECT_EQ(ran, 12);

    loop.Detach();
    loop.Detach();  // idempotent
    mainThread->GetMsgQueue()->Post(new FnMsg([&] {
        ++ran;
        return QV_OK;
    }));
    EXPECT_EQ(PumpReady(), 0);  // no window any more: nothing reaches the UI loop
    EXPECT_EQ(ran, 12);
}

TEST_F(TpMainLoopWindow, OnlyTheMainThreadsReactorCanBeAttached) {
    CMainLoopWindow loop;
    EXPECT_EQ(loop.Attach(nullptr), QV_ERROR_INVALID_ARG);
    CThreadWrapper* task = nullptr;
    ASSERT_EQ(manager->CreateTaskThread(task, false, CThreadWrapper::kFlagOwnerDestroys), QV_OK);
    EXPECT_EQ(loop.Attach(task), QV_ERROR_INVALID_ARG);  // no reactor
    EXPECT_EQ(loop.Attach(manager->GetDefaultNetworkThread()), QV_ERROR_INVALID_ARG);
    QvResult elsewhere = -1;
    std::thread([&] { elsewhere = CMainLoopWindow().Attach(mainThread); }).join();
    EXPECT_EQ(elsewhere, QV_ERROR_THREAD_NOT_MATCH);
    EXPECT_EQ(loop.GetWindow(), nullptr);
}

// Scenario: the player shuts the platform down while its UI loop is still attached. The window
// then outlives the reactor: its timer must not reach the destroyed reactor (ASan reports it),
// and the shut-down reports the class it cannot unregister yet.
TEST_F(TpMainLoopWindow, ShutDownBeforeDetachLeavesAHarmlessWindow) {
    CMainLoopWindow attached;
    ASSERT_EQ(attached.Attach(mainThread), QV_OK);
    CThreadManager::Destroy();
    EXPECT_TRUE(log.Contains("1 begin shut down 3 failed!  error=1412"));
    win32::AdvanceClockForTesting(CMainLoopWindow::kTickMs);
    EXPECT_GE(PumpReady(), 1);  // the tick came and did nothing
    attached.Detach();
    EXPECT_EQ(CMainLoopWindow::UnregisterWindowClass(), 1);
    EXPECT_EQ(CMainLoopWindow::UnregisterWindowClass(), 0);
}

TEST_F(TpMainLoopWindow, ShutDownUnregistersTheClassOfADetachedLoop) {
    {
        CMainLoopWindow loop;
        ASSERT_EQ(loop.Attach(mainThread), QV_OK);
    }
    CThreadManager::Destroy();
    EXPECT_TRUE(log.Contains("2 begin shut down 3 ok"));
}

}  // namespace
