// Test-only: which clock the win32 layer reads (win32/clock.h switches it). Test helpers that
// wait in real time ask it, because a timed wait on the manual clock lasts until a test moves
// the clock. Any thread.
#pragma once

namespace win32 {

// True while the process reads the manual clock (UseManualClockForTesting).
bool IsManualClockForTesting();

}  // namespace win32
