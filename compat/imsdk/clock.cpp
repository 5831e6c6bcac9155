// The SDK's clock: steady_clock, or a manual clock whose advances wake the registered waiters.
#include "clock.h"

#include <atomic>
#include <chrono>
#include <limits>
#include <map>
#include <mutex>

#include "imsdk/testing.h"

namespace imsdk {
namespace {

// The flag and the manual time are atomics, so NowMs reads them without the lock; the mutex guards
// only the wakers and their ids.
struct ClockState {
    std::atomic<bool> manual{false};
    std::atomic<int64_t> manual_now{0};

    std::mutex mutex;
    // Guarded by mutex:
    std::map<uint64_t, std::function<void()>> wakers;
    uint64_t next_waker_id = 1;
};

// Never destroyed: a thread still running at exit may read it.
ClockState& State() {
    static ClockState* state = new ClockState;
    return *state;
}

}  // namespace

namespace internal {

int64_t NowMs() {
    ClockState& state = State();
    // UseManualClockForTesting stores the time before it sets the flag, so a reader that sees the
    // flag set also sees the start time.
    if (state.manual.load()) {
        return state.manual_now.load();
    }
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    return duration_cast<milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int WaitMsUntil(std::optional<int64_t> deadline) {
    if (!deadline) {
        return -1;
    }
    const int64_t left = *deadline - NowMs();
    if (left <= 0) {
        return 0;
    }
    // A deadline that has already passed still gives 0 under the manual clock, because that check
    // comes first.
    if (State().manual.load()) {
        return -1;
    }
    // Clamped to int: 3,000,000,000 ms left gives 2147483647, and the waiter looks again once that
    // runs out.
    return static_cast<int>(std::min<int64_t>(left, std::numeric_limits<int>::max()));
}

uint64_t AddClockWaker(std::function<void()> wake) {
    ClockState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Ids start at 1 and only grow, so a removed id is never handed out again.
    const uint64_t id = state.next_waker_id++;
    state.wakers.emplace(id, std::move(wake));
    return id;
}

void RemoveClockWaker(uint64_t id) {
    ClockState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.wakers.erase(id);
}

}  // namespace internal

void UseManualClockForTesting(int64_t start_ms) {
    ClockState& state = State();
    state.manual_now.store(start_ms);
    state.manual.store(true);
}

void AdvanceClockForTesting(int64_t milliseconds) {
    ClockState& state = State();
    if (!state.manual.load() || milliseconds <= 0) {
        return;
    }
    // Waking runs under the same lock as RemoveClockWaker, so once Remove returns, the removed
    // waker is not called again. Advances are ignored unless the manual clock is on and the step
    // is positive.
    std::lock_guard<std::mutex> lock(state.mutex);
    state.manual_now.fetch_add(milliseconds);
    for (auto& [id, wake] : state.wakers) {
        wake();
    }
}

}  // namespace imsdk
