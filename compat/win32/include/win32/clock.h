// The tick clock of the win32 layer: GetTickCount, GetTickCount64 and Sleep, which message loops
// and timers also read. Any thread. The clock is the system's monotonic clock unless a test
// switches the process to the manual clock, whose time moves only when the test advances it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win32/types.h"

// Sleep(INFINITE) never returns; wait functions take it as "no time-out".
inline constexpr DWORD INFINITE = 0xFFFFFFFF;

// Milliseconds since an arbitrary start (system boot for the real clock). Any thread.
ULONGLONG GetTickCount64();

// GetTickCount64 truncated to 32 bits: wraps after about 49.7 days, as callers expect. Any thread.
DWORD GetTickCount();

// Blocks the calling thread for `milliseconds` of clock time; 0 only yields, INFINITE blocks for
// good. With the manual clock it returns once the clock has been advanced past the end. Any thread.
void Sleep(DWORD milliseconds);

namespace win32 {

// How far tick `to` lies after tick `from`, in ms (negative: before it), on a 32-bit clock of
// milliseconds that wraps every 49.7 days (GetTickCount, the X server's time). The number is
// right while the two lie less than 2^31 ms (24.8 days) apart and changes sign beyond: a caller
// accepts only distances bounded far below that, and takes any other for a wrap it cannot
// tell, a clock that jumped or a time that lies. Any thread.
constexpr int32_t TickDistance(uint32_t from, uint32_t to) {
    return static_cast<int32_t>(to - from);
}

// Switches the process to the manual clock reading `start_ms`. Call once, first thing in a test,
// before any thread waits on the clock.
void UseManualClockForTesting(ULONGLONG start_ms = 0);

// Switches the process back to the system's monotonic clock. Call at the end of a test that used
// the manual clock, once no thread waits on it, so the next test starts from the real clock.
void UseRealClockForTesting();

// The manual clock for the life of this object (a test fixture's member): the real clock again
// when it goes.
class ScopedManualClockForTesting {
public:
    explicit ScopedManualClockForTesting(ULONGLONG start_ms = 0) { UseManualClockForTesting(start_ms); }
    ~ScopedManualClockForTesting() { UseRealClockForTesting(); }
    ScopedManualClockForTesting(const ScopedManualClockForTesting&) = delete;
    ScopedManualClockForTesting& operator=(const ScopedManualClockForTesting&) = delete;
};

// Moves the manual clock forward and wakes every message loop and Sleep waiting on it. Does
// nothing with the real clock. Any thread.
void AdvanceClockForTesting(ULONGLONG milliseconds);

// Blocks until at least `count` threads are inside Sleep with their end time fixed, so that a
// test can advance the clock knowing which sleeps it ends. Any thread.
void WaitForSleepersForTesting(size_t count);

}  // namespace win32
