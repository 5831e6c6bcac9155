// Test-only waits that never hang a test run: every wait has a bound in real time and names
// what it waited for, so a regression fails with a message instead of a ctest time-out.
// BoundedEvent may be signalled from any thread; the waits run on the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace oxla_testing {

// A hang guard, never a measure of speed: only a wait that would never end reaches it. An honest
// step (a display server, the web engine, a child program under a sanitizer) takes seconds even
// on 2 cores beside six busy loops; 30 s was missed now and then with several X servers and web
// engines running at once. A test that needs a figure measures processor time instead.
inline constexpr std::chrono::milliseconds kDefaultWaitBound{120000};

// For an event between threads of the test's own process or over 127.0.0.1 (a server the test
// runs, a socket pair): also a hang guard only. A busy machine under a sanitizer delivers such an
// event in well under a second; a test whose expectation fails still ends within a minute
// instead of at ctest's time-out.
inline constexpr std::chrono::milliseconds kLocalWaitBound{60000};

// One bound for a whole case of several waits: each wait takes what is left, so a case fails
// within the bound instead of after the sum of its waits.
class WaitBudget {
public:
    explicit WaitBudget(std::chrono::milliseconds bound = kLocalWaitBound)
        : m_deadline(std::chrono::steady_clock::now() + bound) {}

    // What is left of the bound (never negative).
    std::chrono::milliseconds Left() const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            m_deadline - std::chrono::steady_clock::now());
        return left.count() > 0 ? left : std::chrono::milliseconds{0};
    }

private:
    std::chrono::steady_clock::time_point m_deadline;
};

// A counted event: Signal() adds one; WaitFor(n) returns once n signals arrived in all.
// `bound` is how long a WaitFor that names no bound of its own waits.
class BoundedEvent {
public:
    BoundedEvent() = default;
    explicit BoundedEvent(std::chrono::milliseconds bound) : m_bound(bound) {}

    // Notifies under the lock: a waiter that returns may destroy the event at once, so the
    // signalling thread must be done with it before the waiter can see the new count.
    void Signal() {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_count;
        m_changed.notify_all();
    }

    int Count() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }

    // True when `count` signals arrived within `bound`; otherwise records a test failure
    // naming `what` and returns false.
    bool WaitFor(int count, const std::string& what) { return WaitFor(count, what, m_bound); }
    bool WaitFor(int count, const std::string& what, std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_changed.wait_for(lock, bound, [&] { return m_count >= count; })) {
            return true;
        }
        ADD_FAILURE() << "timed out after " << bound.count() << " ms waiting for " << what
                      << " (" << m_count << " of " << count << " signals)";
        return false;
    }

private:
    const std::chrono::milliseconds m_bound = kDefaultWaitBound;
    mutable std::mutex m_mutex;  // guards m_count
    std::condition_variable m_changed;
    int m_count = 0;
};

// Waits on `changed`, with `lock` held on the mutex that guards what `done` reads, until `done`
// holds or `bound` passes; on time-out records a test failure naming `what` and returns false.
// For helpers whose state already sits under a mutex of their own.
template <class Predicate>
bool WaitOn(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, Predicate done,
            const std::string& what, std::chrono::milliseconds bound = kDefaultWaitBound) {
    if (changed.wait_for(lock, bound, done)) {
        return true;
    }
    ADD_FAILURE() << "timed out after " << bound.count() << " ms waiting for " << what;
    return false;
}

// Polls `done` (yielding between polls, never sleeping a fixed time) until it holds or `bound`
// passes; on time-out records a test failure naming `what` and returns false. For state owned
// by worker threads that offer no notification of their own.
inline bool WaitUntil(const std::function<bool()>& done, const std::string& what,
                      std::chrono::milliseconds bound = kDefaultWaitBound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "timed out after " << bound.count() << " ms waiting for " << what;
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

}  // namespace oxla_testing
