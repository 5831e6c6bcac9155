// The timer queue: expiry order, periodic and counted timers, rescheduling during a pass.
#include "tp/core/timerqueueimp.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "PLATFORM/tp/core/testing/tp_test_support.h"

namespace {

using tptest::ManualClock;
using tptest::TpTest;

class TpTimerQueue : public TpTest {};

// Appends its name to a shared trace when it fires, then runs an optional action.
class Named : public ITimerHandler {
public:
    Named(std::string& trace, char name) : m_trace(trace), m_name(name) {}
    void OnTimeout(const CTimeValueWrapper& now, void* token) override {
        m_trace += m_name;
        lastNow = now;
        lastToken = token;
        if (action) {
            action();
        }
    }
    CTimeValueWrapper lastNow;
    void* lastToken = nullptr;
    std::function<void()> action;

private:
    std::string& m_trace;
    char m_name;
};

CTimeValueWrapper Ms(int64_t ms) {
    return CTimeValueWrapper(ms / 1000, static_cast<int32_t>(ms % 1000) * 1000);
}

TEST_F(TpTimerQueue, FiresDueTimersInExpiryOrderAndReportsTheWait) {
    CTimerQueue queue;
    std::string trace;
    Named a(trace, 'a'), b(trace, 'b'), c(trace, 'c');
    int token = 0;
    ASSERT_EQ(queue.Schedule(&a, &token, Ms(300), 1), QV_OK);
    ASSERT_EQ(queue.Schedule(&b, nullptr, Ms(100), 1), QV_OK);
    ASSERT_EQ(queue.Schedule(&c, nullptr, Ms(200), 1), QV_OK);

    CTimeValueWrapper wait;
    EXPECT_EQ(queue.CheckExpire(&wait), 0);
    EXPECT_EQ(wait, Ms(100));

    ManualClock::Advance(250);
    EXPECT_EQ(queue.CheckExpire(&wait), 2);
    EXPECT_EQ(trace, "bc");
    EXPECT_EQ(wait, Ms(50));
    EXPECT_EQ(b.lastNow, CTimeValueWrapper::GetTimeOfDay());

    ManualClock::Advance(50);
    EXPECT_EQ(queue.CheckExpire(&wait), 1);
    EXPECT_EQ(trace, "bca");
    EXPECT_EQ(a.lastToken, &token);
    EXPECT_EQ(wait, CTimeValueWrapper::s_max);  // empty now
    EXPECT_EQ(queue.GetNodeCount(), 0u);
}

TEST_F(TpTimerQueue, EqualExpiryTimesFireNewestFirst) {
    CTimerQueue queue;
    std::string trace;
    Named a(trace, 'a'), b(trace, 'b'), c(trace, 'c');
    for (Named* timer : {&a, &b, &c}) {
        ASSERT_EQ(queue.Schedule(timer, nullptr, Ms(100), 1), QV_OK);
    }
    ManualClock::Advance(100);
    EXPECT_EQ(queue.CheckExpire(), 3);
    EXPECT_EQ(trace, "cba");
}

TEST_F(TpTimerQueue, PeriodicTimerSkipsMissedPeriods) {
    CTimerQueue queue;
    std::string trace;
    Named tick(trace, 't');
    ASSERT_EQ(queue.Schedule(&tick, nullptr, Ms(1000), 0), QV_OK);

    // The loop was blocked for 3.5 s: one firing, and the next expiry is the old one plus the
    // smallest whole number of periods that lies after this pass (4 s from the start).
    ManualClock::Advance(3500);
    CTimeValueWrapper wait;
    EXPECT_EQ(queue.CheckExpire(&wait), 1);
    EXPECT_EQ(trace, "t");
    EXPECT_EQ(wait, Ms(500));

    // Exactly on a period boundary the next expiry still lies after the pass.
    ManualClock::Advance(1500);
    EXPECT_EQ(queue.CheckExpire(&wait), 1);
    EXPECT_EQ(wait, Ms(1000));
    EXPECT_EQ(queue.Cancel(&tick), QV_OK);
}

TEST_F(TpTimerQueue, CountedTimerFiresItsCountThenLeaves) {
    CTimerQueue queue;
    std::string trace;
    Named three(trace, '3');
    ASSERT_EQ(queue.Schedule(&three, nullptr, Ms(10), 3), QV_OK);
    for (int i = 0; i < 5; ++i) {
        ManualClock::Advance(10);
        queue.CheckExpire();
    }
    EXPECT_EQ(trace, "333");
    EXPECT_EQ(queue.Cancel(&three), QV_ERROR_NOT_FOUND);
}

TEST_F(TpTimerQueue, ZeroIntervalOnlyForOneShotAndBadArgumentsAreRefused) {
    CTimerQueue queue;
    std::string trace;
    Named once(trace, 'o');
    ASSERT_EQ(queue.Schedule(&once, nullptr, CTimeValueWrapper::s_zero, 1), QV_OK);
    EXPECT_EQ(queue.CheckExpire(), 1);  // due at once, without the clock moving
    EXPECT_EQ(trace, "o");

    EXPECT_EQ(queue.Schedule(&once, nullptr, CTimeValueWrapper::s_zero, 2), QV_ERROR_INVALID_ARG);
    EXPECT_TRUE(
        log.Contains("0 timerqueueimp.cpp:78 Assert failed: inInterval > "
                     "CTimeValueWrapper::s_zero || inCount == 1"));
    EXPECT_EQ(queue.Schedule(&once, nullptr, Ms(-5), 0), QV_ERROR_INVALID_ARG);
    EXPECT_EQ(queue.Schedule(nullptr, nullptr, Ms(5), 1), QV_ERROR_INVALID_ARG);
    EXPECT_TRUE(log.Contains("0 timerqueueimp.cpp:75 Assert failed: inTh"));
    EXPECT_EQ(queue.Cancel(nullptr), QV_ERROR_INVALID_ARG);
    EXPECT_TRUE(log.Contains("0 timerqueueimp.cpp:107 Assert failed: inTh"));
    EXPECT_EQ(queue.GetNodeCount(), 0u);
}

TEST_F(TpTimerQueue, ScheduleAgainReplacesTheEarlierEntry) {
    CTimerQueue queue;
    std::string trace;
    Named a(trace, 'a');
    ASSERT_EQ(queue.Schedule(&a, nullptr, Ms(100), 1), QV_OK);
    EXPECT_EQ(queue.Schedule(&a, nullptr, Ms(500), 1), QV_ERROR_FOUND);
    EXPECT_EQ(queue.GetNodeCount(), 1u);
    ManualClock::Advance(100);
    EXPECT_EQ(queue.CheckExpire(), 0);  // the 100 ms schedule is gone
    ManualClock::Advance(400);
    EXPECT_EQ(queue.CheckExpire(), 1);
    EXPECT_EQ(queue.Cancel(&a), QV_ERROR_NOT_FOUND);
}

TEST_F(TpTimerQueue, HandlersMayCancelAndRearmDuringAPass) {
    CTimerQueue queue;
    std::string trace;
    Named first(trace, 'f'), second(trace, 's'), again(trace, 'r');
    ASSERT_EQ(queue.Schedule(&first, nullptr, Ms(20), 1), QV_OK);
    ASSERT_EQ(queue.Schedule(&second, nullptr, Ms(30), 1), QV_OK);
    ASSERT_EQ(queue.Schedule(&again, nullptr, Ms(10), 1), QV_OK);
    // `first` cancels `second`, due in the same pass; `again` re-arms itself with no delay.
    first.action = [&] { EXPECT_EQ(queue.Cancel(&second), QV_OK); };
    again.action = [&] {
        EXPECT_EQ(queue.Schedule(&again, nullptr, CTimeValueWrapper::s_zero, 1), QV_OK);
    };
    ManualClock::Advance(30);
    EXPECT_EQ(queue.CheckExpire(), 2);
    EXPECT_EQ(trace, "rf");  // `again` fired once, not in a loop; `second` never
    // The re-armed timer waits for the next pass.
    ManualClock::Advance(1);
    again.action = nullptr;
    EXPECT_EQ(queue.CheckExpire(), 1);
    EXPECT_EQ(trace, "rfr");
}

}  // namespace
