// The condition variable: time-outs, signals, broadcasts and signal handlers.
#include "qvbase/conditionvar.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>
#include <vector>

#include "qvbase/timevalue.h"

namespace {

// A mutex, the condition variable under test, and a second one on the same
// mutex through which the waiter threads tell the test thread that the counters
// (all guarded by the mutex) changed. Only the test thread waits on `progress`.
class ConditionVar : public ::testing::Test {
protected:
    // Holding the mutex, waits until `done` is true.
    template <class Predicate>
    void AwaitLocked(Predicate done) {
        while (!done()) {
            ASSERT_EQ(progress.Wait(nullptr), QV_OK);
        }
    }

    // One thread per result: each counts itself in `entered`, waits on `cv` without a time-out
    // into its result, then counts itself in `left`, telling `progress` each time.
    std::vector<std::thread> StartWaiters(std::vector<QvResult>& results) {
        std::vector<std::thread> waiters;
        for (QvResult& result : results) {
            waiters.emplace_back([this, &result] {
                mutex.Lock();
                ++entered;
                progress.Signal();
                result = cv.Wait(nullptr);
                ++left;
                progress.Signal();
                mutex.Unlock();
            });
        }
        return waiters;
    }

    // Whether a thread other than the caller finds the mutex free.
    bool MutexFreeForOtherThreads() {
        bool isFree = false;
        std::thread([&] {
            isFree = pthread_mutex_trylock(mutex.GetCriticalSection()) == 0;
            if (isFree) {
                pthread_mutex_unlock(mutex.GetCriticalSection());
            }
        }).join();
        return isFree;
    }

    CMutexWrapper mutex;
    CConditionVarWrapper cv{mutex};
    CConditionVarWrapper progress{mutex};
    int entered = 0;  // guarded by mutex
    int left = 0;     // guarded by mutex
};

TEST_F(ConditionVar, TimeOutsReturnTimeoutAndKeepTheMutex) {
    const CTimeValueWrapper timeouts[] = {CTimeValueWrapper(-1, 0), CTimeValueWrapper::s_zero,
                                          CTimeValueWrapper(0, 1500), CTimeValueWrapper(0, 999)};
    mutex.Lock();
    for (const CTimeValueWrapper& timeout : timeouts) {
        EXPECT_EQ(cv.Wait(&timeout), QV_ERROR_TIMEOUT)
            << timeout.GetSec() << " s " << timeout.GetUsec() << " us";
        EXPECT_FALSE(MutexFreeForOtherThreads());
    }
    mutex.Unlock();
    EXPECT_TRUE(MutexFreeForOtherThreads());
}

TEST_F(ConditionVar, SignalAndBroadcastWithoutWaiterAreNotKept) {
    EXPECT_EQ(cv.Signal(), QV_OK);
    mutex.Lock();
    EXPECT_EQ(cv.Broadcast(), QV_OK);  // returns at once: nobody to wait for
    EXPECT_EQ(cv.Wait(&CTimeValueWrapper::s_zero), QV_ERROR_TIMEOUT);
    mutex.Unlock();
}

TEST_F(ConditionVar, EachSignalWakesOneWaiter) {
    std::vector<QvResult> results(2, -1);
    std::vector<std::thread> waiters = StartWaiters(results);
    mutex.Lock();
    AwaitLocked([&] { return entered == 2; });
    mutex.Unlock();

    EXPECT_EQ(cv.Signal(), QV_OK);  // without the mutex
    mutex.Lock();
    AwaitLocked([&] { return left >= 1; });
    mutex.Unlock();

    EXPECT_EQ(cv.Signal(), QV_OK);
    mutex.Lock();
    AwaitLocked([&] { return left == 2; });
    // Two signals, two wake-ups: nothing is left over for a later waiter.
    EXPECT_EQ(cv.Wait(&CTimeValueWrapper::s_zero), QV_ERROR_TIMEOUT);
    mutex.Unlock();

    for (std::thread& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(results, std::vector<QvResult>(2, QV_OK));
}

TEST_F(ConditionVar, BroadcastReturnsAfterAllWaitersLeftTheWait) {
    constexpr int kWaiters = 3;
    std::vector<QvResult> results(kWaiters, -1);
    std::vector<std::thread> waiters = StartWaiters(results);
    mutex.Lock();
    // Each waiter counted itself and entered Wait before giving up the mutex.
    AwaitLocked([&] { return entered == kWaiters; });
    EXPECT_EQ(cv.Broadcast(), QV_OK);
    // All three took their wake-up already: none is left for a newcomer. A
    // broadcast that returned early would leave wake-ups in the semaphore.
    const QvResult stolen = cv.Wait(&CTimeValueWrapper::s_zero);
    EXPECT_EQ(stolen, QV_ERROR_TIMEOUT);
    if (stolen == QV_OK) {
        cv.Signal();  // hand the stolen wake-up back, so the test fails instead of hanging
    }
    AwaitLocked([&] { return left == kWaiters; });
    mutex.Unlock();

    for (std::thread& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(results, std::vector<QvResult>(kWaiters, QV_OK));
}

// The way a message queue uses it: consumers wait for work with a time-out and
// the producer signals once per item; a broadcast stops them.
TEST_F(ConditionVar, ProducerAndConsumersPassEveryItem) {
    constexpr int kItems = 2000;
    constexpr int kConsumers = 3;
    std::deque<int> queue;  // guarded by mutex
    bool stop = false;      // guarded by mutex
    std::atomic<long> sum{0};
    std::atomic<int> failures{0};

    std::vector<std::thread> consumers;
    for (int c = 0; c < kConsumers; ++c) {
        consumers.emplace_back([&] {
            const CTimeValueWrapper timeout(0, 2000);
            mutex.Lock();
            for (;;) {
                if (!queue.empty()) {
                    sum += queue.front();
                    queue.pop_front();
                    continue;
                }
                if (stop) {
                    break;
                }
                const QvResult rv = cv.Wait(&timeout);
                if (rv != QV_OK && rv != QV_ERROR_TIMEOUT) {
                    ++failures;
                }
            }
            mutex.Unlock();
        });
    }
    for (int i = 1; i <= kItems; ++i) {
        mutex.Lock();
        queue.push_back(i);
        mutex.Unlock();
        ASSERT_EQ(cv.Signal(), QV_OK);
    }
    mutex.Lock();
    stop = true;
    EXPECT_EQ(cv.Broadcast(), QV_OK);
    mutex.Unlock();
    for (std::thread& consumer : consumers) {
        consumer.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(sum.load(), static_cast<long>(kItems) * (kItems + 1) / 2);
}

std::atomic<int> g_interruptions{0};
void CountInterruption(int) {
    ++g_interruptions;
}

// Scenario: a signal handler runs on the waiting thread. The semaphore wait
// returns EINTR; the wait must go on rather than fail.
TEST_F(ConditionVar, WaitRidesOutSignalHandlers) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer defers a signal's handler until the thread leaves the blocking wait, so
    // the wait is never interrupted and there is nothing to ride out here.
    GTEST_SKIP() << "signal handlers are deferred past blocking waits under ThreadSanitizer";
#endif
    struct sigaction action {};
    action.sa_handler = &CountInterruption;  // no SA_RESTART
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);

    const CTimeValueWrapper hour(3600, 0);
    const CTimeValueWrapper* const timeouts[] = {nullptr, &hour};
    for (const CTimeValueWrapper* timeout : timeouts) {
        SCOPED_TRACE(timeout == nullptr ? "without limit" : "with a time-out");
        mutex.Lock();
        entered = 0;
        mutex.Unlock();
        g_interruptions = 0;
        bool woken = false;  // guarded by mutex
        QvResult result = -1;
        std::thread waiter([&] {
            mutex.Lock();
            ++entered;
            progress.Signal();
            while (!woken) {
                result = cv.Wait(timeout);
                if (result != QV_OK) {
                    break;
                }
            }
            mutex.Unlock();
        });
        mutex.Lock();
        AwaitLocked([&] { return entered == 1; });
        mutex.Unlock();

        // The signal is sent again until its handler has run: a sanitizer runtime may hold a
        // signal back while the thread blocks. Bounded, so a lost signal fails with a message.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        auto resend = std::chrono::steady_clock::now();
        while (g_interruptions.load() == 0 && std::chrono::steady_clock::now() < deadline) {
            if (std::chrono::steady_clock::now() >= resend) {
                ASSERT_EQ(pthread_kill(waiter.native_handle(), SIGUSR1), 0);
                resend += std::chrono::milliseconds(100);
            }
            sched_yield();
        }
        EXPECT_GT(g_interruptions.load(), 0) << "the waiting thread's signal handler never ran";
        mutex.Lock();
        woken = true;
        EXPECT_EQ(cv.Signal(), QV_OK);
        mutex.Unlock();
        waiter.join();
        EXPECT_EQ(result, QV_OK);
    }
    signal(SIGUSR1, SIG_DFL);
}

}  // namespace
