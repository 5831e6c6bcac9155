// Internal to compat/display: the input clock, which turns the X server's time of an input event
// into the program's ticks (GetTickCount ms), so that input read late still carries the time it
// was given. Display thread only (a member of DisplayState, made there); owns only its offset.
#pragma once

#include <cstdint>

#include "threadcheck/owner_thread.h"
#include "win32/types.h"

namespace display::internal {

// How long before it is read an input may have been given. Input waits in the X connection
// while the display thread waits for a window's thread (a hit test answered late): seconds,
// never days; a window that keeps the display waiting longer is one a desktop has called not
// responding twice over. A reading further off than this, either way, is the server's clock
// restarting, jumping or drifting (or a time that lies), never input waiting.
inline constexpr int32_t kInputReadLateMostMs = 10'000;

class InputClock {
public:
    // The tick at which the input the X server stamped `serverTime` was given: now, less how
    // late it is read, by the difference of the two clocks when input was read at once. Time 0
    // (CurrentTime: what another client sent, which the server never stamped; the caller
    // gives 0 for every sent event) is now, and teaches the clock nothing. Never after now,
    // never more than kInputReadLateMostMs before it.
    DWORD TickOf(unsigned long serverTime);

private:
    threadcheck::OwnerThread m_owner;  // the display thread, which makes the display's state
    bool m_known = false;
    // The program's tick less the server's time of the input read soonest (mod 2^32): for an
    // input read at once, exactly the clocks' difference; one read later shows a greater one.
    uint32_t m_offset = 0;
};

}  // namespace display::internal
