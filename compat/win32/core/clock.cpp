// The tick clock: the monotonic system clock, or a manual clock for tests whose advances wake
// every registered waiter (message queues and Sleep).
#include "win32/clock.h"

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "clock_internal.h"

namespace {

struct ClockState {
    std::atomic<bool> manual{false};
    std::atomic<ULONGLONG> manual_now{0};

    std::mutex mutex;
    // Guarded by mutex:
    std::map<uint64_t, std::function<void()>> wakers;
    uint64_t next_waker_id = 1;
    size_t sleepers = 0;
    std::condition_variable sleepers_changed;
};

// Never destroyed: threads still running at exit (and their thread_local clean-up) may use it.
ClockState& State() {
    static ClockState* state = new ClockState;
    return *state;
}

ULONGLONG RealNow() {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    return static_cast<ULONGLONG>(
        duration_cast<milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

}  // namespace

ULONGLONG GetTickCount64() {
    ClockState& state = State();
    return state.manual.load() ? state.manual_now.load() : RealNow();
}

DWORD GetTickCount() {
    return static_cast<DWORD>(GetTickCount64());
}

void Sleep(DWORD milliseconds) {
    ClockState& state = State();
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    std::optional<ULONGLONG> end;
    if (milliseconds != INFINITE)
        end = GetTickCount64() + milliseconds;

    std::mutex mutex;
    std::condition_variable cv;
    const uint64_t waker = win32::internal::AddClockWaker([&] {
        std::lock_guard<std::mutex> lock(mutex);
        cv.notify_all();
    });
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        ++state.sleepers;
    }
    state.sleepers_changed.notify_all();
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!end || GetTickCount64() < *end)
            win32::internal::WaitUntilTick(cv, lock, end);
    }
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        --state.sleepers;
    }
    win32::internal::RemoveClockWaker(waker);
}

namespace win32 {

void UseManualClockForTesting(ULONGLONG start_ms) {
    ClockState& state = State();
    state.manual_now.store(start_ms);
    state.manual.store(true);
}

void UseRealClockForTesting() {
    ClockState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.manual.store(false);
    // Sleepers and loops waiting on the manual clock look at the real one again.
    for (auto& [id, wake] : state.wakers)
        wake();
}

void AdvanceClockForTesting(ULONGLONG milliseconds) {
    ClockState& state = State();
    if (!state.manual.load())
        return;
    std::lock_guard<std::mutex> lock(state.mutex);
    state.manual_now.fetch_add(milliseconds);
    // The time is stored before each waker takes its waiter's mutex, so a waiter either sees the
    // new time when it checks or is already waiting and gets the notify.
    for (auto& [id, wake] : state.wakers)
        wake();
}

void WaitForSleepersForTesting(size_t count) {
    ClockState& state = State();
    std::unique_lock<std::mutex> lock(state.mutex);
    state.sleepers_changed.wait(lock, [&] { return state.sleepers >= count; });
}

namespace internal {

uint64_t AddClockWaker(std::function<void()> wake) {
    ClockState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    const uint64_t id = state.next_waker_id++;
    state.wakers.emplace(id, std::move(wake));
    return id;
}

void RemoveClockWaker(uint64_t id) {
    ClockState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.wakers.erase(id);
}

void WaitUntilTick(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                   std::optional<ULONGLONG> deadline) {
    ClockState& state = State();
    if (deadline && GetTickCount64() >= *deadline)
        return;
    if (state.manual.load() || !deadline) {
        cv.wait(lock);
        return;
    }
    // The real tick is steady_clock in milliseconds, so the deadline maps back onto it.
    const std::chrono::steady_clock::time_point until{std::chrono::milliseconds(*deadline)};
    cv.wait_until(lock, until);
}

}  // namespace internal
}  // namespace win32
