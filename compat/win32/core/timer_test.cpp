// Timers on the manual clock: order, replacement, kill, priority and thread ownership.
#include "win32/timer.h"

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "compat/win32/core/testing/win32_core_test_support.h"
#include "win32/clock.h"
#include "win32/window.h"

namespace {

using namespace win32_test;

std::vector<std::string> g_fired;  // timer procedures run on the test's thread

void RecordingTimerProc(HWND, UINT message, UINT_PTR id, DWORD time) {
    g_fired.push_back("proc " + std::to_string(id) + " at " + std::to_string(time) +
                      (message == WM_TIMER ? "" : " ?"));
}

void UnsetTimerProc(HWND, UINT, UINT_PTR, DWORD) {
    g_fired.push_back("unset proc");
}

class TimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        win32::UseManualClockForTesting(1000);
        g_fired.clear();
        window_ = MakeWindow([](HWND, UINT message, WPARAM wParam, LPARAM, LRESULT*) {
            if (message != WM_TIMER)
                return false;
            g_fired.push_back("window " + std::to_string(wParam) + " at " +
                              std::to_string(GetTickCount()));
            return true;
        });
        ASSERT_NE(window_, nullptr);
    }
    void TearDown() override {
        DestroyWindow(window_);
        win32::UseRealClockForTesting();
    }

    std::vector<std::string> Fired() {
        Pump();
        std::vector<std::string> fired;
        fired.swap(g_fired);
        return fired;
    }

    HWND window_ = nullptr;
};

TEST_F(TimerTest, WindowTimersAndTimerProceduresFireInDueOrder) {
    EXPECT_EQ(SetTimer(window_, 1, 100, nullptr), 1u);
    EXPECT_EQ(SetTimer(window_, 2, 150, RecordingTimerProc), 2u);
    win32::AdvanceClockForTesting(99);
    EXPECT_TRUE(Fired().empty());
    win32::AdvanceClockForTesting(1);
    EXPECT_EQ(Fired(), (std::vector<std::string>{"window 1 at 1100"}));
    win32::AdvanceClockForTesting(50);
    EXPECT_EQ(Fired(), (std::vector<std::string>{"proc 2 at 1150"}));
    // Both due after a long gap: the one due earlier first, and each fires once (no catch-up).
    win32::AdvanceClockForTesting(400);
    EXPECT_EQ(Fired(), (std::vector<std::string>{"window 1 at 1550", "proc 2 at 1550"}));
    win32::AdvanceClockForTesting(100);
    EXPECT_EQ(Fired(), (std::vector<std::string>{"window 1 at 1650"}));
}

TEST_F(TimerTest, TimerMessageCarriesIdAndProcedure) {
    SetTimer(window_, 9, 10, RecordingTimerProc);
    win32::AdvanceClockForTesting(10);
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, window_);
    EXPECT_EQ(msg.message, WM_TIMER);
    EXPECT_EQ(msg.wParam, 9u);
    EXPECT_EQ(msg.lParam, reinterpret_cast<LPARAM>(&RecordingTimerProc));
    EXPECT_EQ(msg.time, 1010u);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));  // taken: next one in 10 ms
}

TEST_F(TimerTest, SameIdReplacesAndKillTimerStops) {
    SetTimer(window_, 1, 100, RecordingTimerProc);
    EXPECT_EQ(SetTimer(window_, 1, 300, nullptr), 1u);
    win32::AdvanceClockForTesting(100);
    EXPECT_TRUE(Fired().empty());
    win32::AdvanceClockForTesting(200);
    EXPECT_EQ(Fired(), (std::vector<std::string>{"window 1 at 1300"}));
    EXPECT_TRUE(KillTimer(window_, 1));
    win32::AdvanceClockForTesting(1000);
    EXPECT_TRUE(Fired().empty());
    EXPECT_FALSE(KillTimer(window_, 1));
}

TEST_F(TimerTest, PeriodsAreClampedToTheMinimum) {
    SetTimer(window_, 1, 0, nullptr);
    win32::AdvanceClockForTesting(USER_TIMER_MINIMUM - 1);
    EXPECT_TRUE(Fired().empty());
    win32::AdvanceClockForTesting(1);
    EXPECT_EQ(Fired().size(), 1u);
}

TEST_F(TimerTest, TimerComesAfterPostedMessagesAndAfterQuit) {
    SetTimer(window_, 1, 100, nullptr);
    win32::AdvanceClockForTesting(500);
    PostMessageW(window_, kA, 0, 0);
    PostQuitMessage(0);
    MSG msg;
    ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), 1);
    EXPECT_EQ(msg.message, kA);
    EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), 0);
    ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), 1);
    EXPECT_EQ(msg.message, WM_TIMER);
}

TEST_F(TimerTest, TimerOfAnotherThreadsWindowCannotBeSetOrKilled) {
    SetTimer(window_, 1, 100, nullptr);
    UINT_PTR set_result = 99;
    BOOL kill_result = TRUE;
    std::thread foreign([&] {
        set_result = SetTimer(window_, 2, 100, RecordingTimerProc);
        kill_result = KillTimer(window_, 1);
    });
    foreign.join();
    EXPECT_EQ(set_result, 0u);
    EXPECT_FALSE(kill_result);
    win32::AdvanceClockForTesting(100);
    EXPECT_EQ(Fired(), (std::vector<std::string>{"window 1 at 1100"}));  // only the owner's
    EXPECT_EQ(SetTimer(reinterpret_cast<HWND>(0x1234), 1, 100, nullptr), 0u);
}

TEST_F(TimerTest, DestroyWindowStopsItsTimers) {
    HWND other = MakeWindow(nullptr);
    SetTimer(other, 1, 100, RecordingTimerProc);
    DestroyWindow(other);
    EXPECT_FALSE(KillTimer(other, 1));
    win32::AdvanceClockForTesting(100);
    EXPECT_TRUE(Fired().empty());
}

TEST_F(TimerTest, ThreadTimersGetTheirOwnIds) {
    const UINT_PTR id = SetTimer(nullptr, 77, 100, RecordingTimerProc);
    ASSERT_NE(id, 0u);
    const UINT_PTR other = SetTimer(nullptr, 0, 200, RecordingTimerProc);
    EXPECT_NE(other, id);
    EXPECT_EQ(SetTimer(nullptr, id, 300, RecordingTimerProc), id);  // its own id replaces
    win32::AdvanceClockForTesting(200);
    EXPECT_EQ(Fired(), (std::vector<std::string>{"proc " + std::to_string(other) + " at 1200"}));
    EXPECT_TRUE(KillTimer(nullptr, other));
    win32::AdvanceClockForTesting(100);
    EXPECT_EQ(Fired(), (std::vector<std::string>{"proc " + std::to_string(id) + " at 1300"}));
}

TEST_F(TimerTest, DispatchCallsOnlyProceduresThatWereSet) {
    MSG forged;
    forged.hwnd = window_;
    forged.message = WM_TIMER;
    forged.wParam = 1;
    forged.lParam = reinterpret_cast<LPARAM>(&UnsetTimerProc);
    EXPECT_EQ(DispatchMessageW(&forged), 0);
    EXPECT_TRUE(g_fired.empty());
}

TEST_F(TimerTest, AdvancingTheClockWakesALoopWaitingForItsTimer) {
    std::vector<UINT_PTR> fired;
    std::latch armed(1);
    std::thread worker([&] {
        HWND window = MakeWindow([&](HWND, UINT message, WPARAM wParam, LPARAM, LRESULT*) {
            if (message != WM_TIMER)
                return false;
            fired.push_back(wParam);
            PostQuitMessage(0);
            return true;
        });
        SetTimer(window, 4, 250, nullptr);
        armed.count_down();
        RunLoop();
        DestroyWindow(window);
    });
    armed.wait();
    win32::AdvanceClockForTesting(250);
    worker.join();
    EXPECT_EQ(fired, (std::vector<UINT_PTR>{4}));
}

TEST_F(TimerTest, MsgWaitReportsADueTimer) {
    SetTimer(window_, 1, 100, nullptr);
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_TIMER), WAIT_TIMEOUT);
    win32::AdvanceClockForTesting(100);
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_TIMER), WAIT_OBJECT_0);
    EXPECT_EQ(GetQueueStatus(QS_ALLINPUT) & 0xFFFF, QS_TIMER);
}

}  // namespace
