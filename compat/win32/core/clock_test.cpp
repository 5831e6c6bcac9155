// The tick clock: the manual clock for tests, and Sleep following it.
#include "win32/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(Clock, ManualClockMovesOnlyWhenAdvancedAndTheShortTickWraps) {
    const ULONGLONG start = 0xFFFFFFFFull - 9;
    win32::ScopedManualClockForTesting manual_clock(start);
    EXPECT_EQ(GetTickCount64(), start);
    EXPECT_EQ(GetTickCount64(), start);
    win32::AdvanceClockForTesting(20);
    EXPECT_EQ(GetTickCount64(), 0x100000000ull + 10);
    EXPECT_EQ(GetTickCount(), 10u);  // 32-bit tick wrapped, the 64-bit one did not
}

TEST(Clock, RealClockNeverGoesBack) {
    const ULONGLONG first = GetTickCount64();
    Sleep(0);
    EXPECT_GE(GetTickCount64(), first);
    win32::AdvanceClockForTesting(1000000);  // no effect on the real clock
    EXPECT_LT(GetTickCount64(), first + 1000000);
}

TEST(Clock, SleepReturnsOnceTheManualClockPassesItsEnd) {
    win32::ScopedManualClockForTesting manual_clock(5000);
    std::atomic<bool> woke{false};
    ULONGLONG woke_at = 0;
    std::thread sleeper([&] {
        Sleep(500);
        woke_at = GetTickCount64();
        woke = true;
    });
    win32::WaitForSleepersForTesting(1);
    win32::AdvanceClockForTesting(499);
    EXPECT_FALSE(woke);
    win32::AdvanceClockForTesting(1);
    sleeper.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(woke_at, 5500u);
}

TEST(Clock, SleepZeroOnlyYields) {
    win32::ScopedManualClockForTesting manual_clock(0);
    Sleep(0);
    EXPECT_EQ(GetTickCount64(), 0u);
}

TEST(Clock, OneAdvanceWakesEverySleeperThatIsDue) {
    win32::ScopedManualClockForTesting manual_clock(0);
    std::atomic<int> awake{0};
    std::thread short_sleep([&] {
        Sleep(100);
        ++awake;
    });
    std::thread long_sleep([&] {
        Sleep(300);
        ++awake;
    });
    win32::WaitForSleepersForTesting(2);
    win32::AdvanceClockForTesting(1000);
    short_sleep.join();
    long_sleep.join();
    EXPECT_EQ(awake, 2);
}

}  // namespace
