// Internal to compat/imsdk: the SDK's monotonic clock in milliseconds (the system's, or a manual
// one for tests) and the wakers that let a manual advance end a wait. Any thread; the clock keeps
// the wakers it is given until they are removed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace imsdk::internal {

int64_t NowMs();

// How long a wait for `deadline` (clock milliseconds) may block before looking again: 0 when it
// has passed, -1 (no limit) with no deadline or with the manual clock, whose advances wake the
// waiters instead.
int WaitMsUntil(std::optional<int64_t> deadline);

// A function the manual clock calls after every advance (with the clock's lock held: it must not
// call back into the clock). Returns an id for RemoveClockWaker.
uint64_t AddClockWaker(std::function<void()> wake);
void RemoveClockWaker(uint64_t id);

}  // namespace imsdk::internal
