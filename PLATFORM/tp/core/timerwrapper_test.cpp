// The timer wrapper and the deferred delete: scheduling, cancelling, and use off the owner thread.
#include "tp/core/timerwrapper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <thread>

#include "PLATFORM/tp/core/testing/tp_test_support.h"
#include "tp/core/utilobj.h"

namespace {

using tptest::ManualClock;
using tptest::RunOn;
using tptest::TpTest;

// The test's own thread is the platform's main thread; its timers fire when the test runs
// the main thread's timer queue.
class TpTimerWrapper : public TpTest {
protected:
    void SetUp() override {
        TpTest::SetUp();
        manager = CThreadManager::Instance();
        ASSERT_NE(manager, nullptr);
        mainThread = manager->GetMainThread();
    }
    int FireMainTimers() { return mainThread->GetTimerQueue()->CheckExpire(); }

    CThreadManager* manager = nullptr;
    CThreadWrapper* mainThread = nullptr;
};

class CountingSink : public CTimerWrapperSink {
public:
    void OnTimer(CTimerWrapper* timer) override {
        ++fired;
        scheduledInOnTimer = timer->IsScheduled();
        if (action) {
            action(timer);
        }
    }
    std::atomic<int> fired{0};
    bool scheduledInOnTimer = false;
    std::function<void(CTimerWrapper*)> action;
};

const CTimeValueWrapper kOneSecond(1, 0);

TEST_F(TpTimerWrapper, CountedTimerIsUnscheduledAtItsLastFiring) {
    CTimerWrapper timer;
    CountingSink sink;
    ASSERT_EQ(timer.Schedule(&sink, kOneSecond, 3), QV_OK);
    EXPECT_EQ(timer.GetBoundThread(), mainThread);
    for (int i = 1; i <= 3; ++i) {
        ManualClock::Advance(1000);
        EXPECT_EQ(FireMainTimers(), 1);
        EXPECT_EQ(sink.fired, i);
        EXPECT_EQ(sink.scheduledInOnTimer, i < 3) << i;
    }
    EXPECT_FALSE(timer.IsScheduled());
    EXPECT_EQ(timer.Cancel(), QV_OK);
    ManualClock::Advance(1000);
    EXPECT_EQ(FireMainTimers(), 0);
}

TEST_F(TpTimerWrapper, PeriodicTimerRepeatsUntilCancelledAndMayRescheduleInOnTimer) {
    CTimerWrapper timer;
    CountingSink sink;
    ASSERT_EQ(timer.Schedule(&sink, kOneSecond), QV_OK);
    for (int i = 0; i < 3; ++i) {
        ManualClock::Advance(1000);
        FireMainTimers();
    }
    EXPECT_EQ(sink.fired, 3);
    EXPECT_TRUE(sink.scheduledInOnTimer);

    // A one-shot is already unscheduled in OnTimer and may be armed again there.
    CountingSink once;
    CTimerWrapper oneShot;
    once.action = [&](CTimerWrapper* t) {
        if (once.fired == 1) {
            EXPECT_EQ(t->Schedule(&once, kOneSecond, 1), QV_OK);
        }
    };
    ASSERT_EQ(oneShot.Schedule(&once, kOneSecond, 1), QV_OK);
    EXPECT_EQ(timer.Schedule(&sink, CTimeValueWrapper(5, 0)), QV_OK);  // replaces, starts afresh
    ManualClock::Advance(1000);
    FireMainTimers();
    ManualClock::Advance(1000);
    FireMainTimers();
    EXPECT_EQ(once.fired, 2);
    EXPECT_FALSE(oneShot.IsScheduled());
    EXPECT_EQ(sink.fired, 3);
    EXPECT_EQ(timer.Cancel(), QV_OK);
    EXPECT_FALSE(timer.IsScheduled());
}

// As a release build runs: the violation is refused with the timer's codes and reported into the
// player's log (test builds abort instead; see the owner-thread death tests).
TEST_F(TpTimerWrapper, UseFromAnotherThreadIsRefused) {
    tptest::ScopedRefuseOwnerViolations refuse;
    CTimerWrapper timer;
    CountingSink sink;
    ASSERT_EQ(timer.Schedule(&sink, kOneSecond, 1), QV_OK);
    uint32_t otherId = 0;
    QvResult cancelled = -1;
    QvResult rescheduled = -1;
    std::thread([&] {
        otherId = tp::GetCurrentThreadId();
        cancelled = timer.Cancel();
        rescheduled = timer.Schedule(&sink, kOneSecond, 1);
    }).join();
    EXPECT_EQ(cancelled, QV_ERROR_THREAD_NOT_MATCH);
    EXPECT_TRUE(log.Contains("0 owner-thread violation: CTimerWrapper::Cancel called on thread"));
    EXPECT_TRUE(log.Contains("0 CTimerWrapper::Cancel, thread not match! open threadid=" +
                             std::to_string(mainThread->GetId()) +
                             ", current thread=" + std::to_string(otherId) + " this=0x"));
    EXPECT_EQ(rescheduled, QV_ERROR_THREAD_NOT_MATCH);  // its Cancel step refused first
    EXPECT_TRUE(log.Contains("1 CTimerWrapper::Schedule, Cancel() failed! rv=10016"));

    // The refused calls left it as it was: it still fires on its own thread.
    ManualClock::Advance(1000);
    EXPECT_EQ(FireMainTimers(), 1);
    EXPECT_EQ(sink.fired, 1);

    // Bound but unscheduled: Schedule from elsewhere is refused with QV_ERROR_FAILURE.
    std::thread([&] { rescheduled = timer.Schedule(&sink, kOneSecond, 1); }).join();
    EXPECT_EQ(rescheduled, QV_ERROR_FAILURE);
    EXPECT_TRUE(log.Contains("0 CTimerWrapper::Schedule, thread not match! open threadid=" +
                             std::to_string(mainThread->GetId())));

    // After Unbind another thread may take it.
    EXPECT_EQ(timer.Unbind(), QV_OK);
    CThreadWrapper* network = manager->GetDefaultNetworkThread();
    EXPECT_EQ(RunOn(network,
                    [&] {
                        QvResult rv = timer.Schedule(&sink, kOneSecond, 1);
                        if (rv == QV_OK) {
                            rv = timer.Cancel();
                        }
                        return rv;
                    }),
              QV_OK);
    EXPECT_EQ(timer.GetBoundThread(), network);
}

TEST_F(TpTimerWrapper, ThreadWithoutTimerQueueGets10005AndStaysUnbound) {
    CTimerWrapper timer;
    CountingSink sink;
    QvResult outside = -1;
    std::thread([&] { outside = timer.Schedule(&sink, kOneSecond, 1); }).join();
    EXPECT_EQ(outside, QV_ERROR_NULL_POINTER);
    EXPECT_EQ(timer.GetBoundThread(), nullptr);

    CThreadWrapper* task = nullptr;
    ASSERT_EQ(manager->CreateTaskThread(task, false, 1), QV_OK);
    EXPECT_EQ(RunOn(task, [&] { return timer.Schedule(&sink, kOneSecond, 1); }),
              QV_ERROR_NULL_POINTER);
    EXPECT_EQ(timer.GetBoundThread(), nullptr);
    EXPECT_EQ(log.Count("1 CTimerWrapper::Schedule, timerQueue is null! this=0x"), 2);
}

TEST_F(TpTimerWrapper, ScheduledTimerDestroyedOnAnotherThreadIsCancelledOnItsOwn) {
    // Scenario: an object whose timer runs on a network thread is destroyed on the main
    // thread. The entry must leave the network thread's queue before the memory goes, or the
    // next firing would call into freed memory.
    CThreadWrapper* network = manager->GetDefaultNetworkThread();
    auto timer = std::make_unique<CTimerWrapper>();
    CountingSink sink;
    ASSERT_EQ(RunOn(network, [&] { return timer->Schedule(&sink, kOneSecond, 0); }), QV_OK);
    auto entries = [&] {
        return RunOn(network, [&] {
            return static_cast<QvResult>(
                static_cast<CTimerQueue*>(network->GetTimerQueue())->GetNodeCount());
        });
    };
    EXPECT_EQ(entries(), 1);

    timer.reset();  // on this thread: the cancellation runs on the network thread
    EXPECT_EQ(entries(), 0);
    ManualClock::Advance(5000);
    EXPECT_EQ(RunOn(network, [&] { return network->GetTimerQueue()->CheckExpire(); }), 0);
    EXPECT_EQ(sink.fired, 0);
}

TEST_F(TpTimerWrapper, CancelOnAStoppingThreadIs10009AndDestructionStillRemovesTheEntry) {
    CThreadWrapper* task = nullptr;
    ASSERT_EQ(manager->CreateTaskThread(task, true, 1), QV_OK);
    CountingSink sink;
    auto timer = std::make_unique<CTimerWrapper>();
    ASSERT_EQ(RunOn(task, [&] { return timer->Schedule(&sink, kOneSecond, 0); }), QV_OK);

    CTimerWrapper unbound;
    ASSERT_EQ(RunOn(task, [&] { return unbound.Schedule(&sink, kOneSecond, 0); }), QV_OK);

    std::latch stopped(1);
    QvResult cancelled = -1;
    QvResult unbind = -1;
    uint32_t entriesAfterUnbind = 99;
    uint32_t entriesAfterDestroy = 99;
    ASSERT_EQ(task->GetMsgQueue()->Post(new tptest::FnMsg([&] {
        auto* queue = static_cast<CTimerQueue*>(task->GetTimerQueue());
        stopped.wait();
        cancelled = timer->Cancel();
        // Unbind and destruction on the timer's own thread take the entry out even
        // while the thread is stopping.
        unbind = unbound.Unbind();
        entriesAfterUnbind = queue->GetNodeCount();
        timer.reset();
        entriesAfterDestroy = queue->GetNodeCount();
        return QV_OK;
    })),
              QV_OK);
    ASSERT_EQ(task->Stop(), QV_OK);
    stopped.count_down();
    ASSERT_EQ(task->Join(CThreadWrapper::kInfinite), QV_OK);
    EXPECT_EQ(cancelled, QV_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(unbind, QV_OK);
    EXPECT_EQ(unbound.GetBoundThread(), nullptr);
    EXPECT_FALSE(unbound.IsScheduled());
    EXPECT_EQ(entriesAfterUnbind, 1u);
    EXPECT_EQ(entriesAfterDestroy, 0u);
}

// Counts its destructions.
class Doomed : public CTimerDeleteT {
public:
    explicit Doomed(std::atomic<int>& deleted) : m_deleted(deleted) {}
    ~Doomed() override { ++m_deleted; }

private:
    std::atomic<int>& m_deleted;
};

TEST_F(TpTimerWrapper, TimerDeleteDeletesOnceOnALaterTurnAndRefusesASecondLaunch) {
    std::atomic<int> deleted{0};
    auto* doomed = new Doomed(deleted);
    EXPECT_EQ(doomed->Launch(), QV_OK);
    EXPECT_EQ(doomed->Launch(), QV_ERROR_ALREADY_INITIALIZED);
    EXPECT_TRUE(log.Contains("Assert failed: !m_haveLaunched"));
    EXPECT_EQ(deleted, 0);  // not inside the call that asked for it

    EXPECT_EQ(FireMainTimers(), 1);  // zero delay: the next turn, without the clock moving
    EXPECT_EQ(deleted, 1);
    ManualClock::Advance(1000);
    EXPECT_EQ(FireMainTimers(), 0);
    EXPECT_EQ(deleted, 1);
}

TEST_F(TpTimerWrapper, TimerDeleteOnAThreadWithoutTimerQueueGives10005) {
    std::atomic<int> deleted{0};
    auto* doomed = new Doomed(deleted);
    QvResult launched = -1;
    std::thread([&] { launched = doomed->Launch(); }).join();
    EXPECT_EQ(launched, QV_ERROR_NULL_POINTER);
    EXPECT_FALSE(log.Contains("CTimerDeleteT::Launch, Schedule() failed!"));
    EXPECT_EQ(deleted, 0);
    delete doomed;
}

TEST_F(TpTimerWrapper, NetworkThreadFiresItsTimersOnTheTickWithoutPosts) {
    CThreadWrapper* network = manager->GetDefaultNetworkThread();
    CTimerWrapper timer;
    CountingSink sink;
    std::latch fired(1);
    std::atomic<uint32_t> firedOn{0};
    sink.action = [&](CTimerWrapper*) {
        firedOn = tp::GetCurrentThreadId();
        fired.count_down();
    };
    ASSERT_EQ(RunOn(network, [&] { return timer.Schedule(&sink, CTimeValueWrapper(5, 0), 1); }),
              QV_OK);
    ManualClock::Advance(5000);
    fired.wait();  // the loop's own tick runs the timer queue
    EXPECT_EQ(firedOn, network->GetId());
}

}  // namespace
