// Internal to compat/win32/core: how waiters block on the tick clock. Any thread. The clock keeps
// the wakers it is given until they are removed; it owns nothing of the waiters.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "win32/types.h"

namespace win32::internal {

// Registers a function that the manual clock calls after every advance, so a waiter that keeps
// its own mutex and condition variable wakes up; returns an id for RemoveClockWaker. The function
// runs with the clock's mutex held: it may take the waiter's mutex (clock before waiter), and
// nobody may call into the clock while holding a waiter's mutex.
uint64_t AddClockWaker(std::function<void()> wake);
void RemoveClockWaker(uint64_t id);

// Blocks on `cv` (its `lock` held) until notified or, when given, the clock reaches `deadline`
// (tick milliseconds). With the manual clock the time-out comes from the waker's notify, so the
// caller must have registered one that notifies `cv` under `lock`'s mutex. May return early.
void WaitUntilTick(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                   std::optional<ULONGLONG> deadline);

}  // namespace win32::internal
