// The message queue: posts, pops and sends across threads, stopping, and the crowd report.
#include "tp/core/msgqueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "oxla_testing/bounded_wait.h"
#include "tp/core/eventloop.h"
#include "PLATFORM/tp/core/testing/tp_test_support.h"
#include "tp/core/utilobj.h"

namespace {

using tptest::FnMsg;
using tptest::ManualClock;
using tptest::TpTest;

class TpMsgQueue : public TpTest {};

// A message that records what happened to it, and on which thread.
struct Record {
    std::atomic<int> handled{0};
    std::atomic<int> deleted{0};
    std::atomic<uint32_t> handledOn{0};
    std::atomic<uint32_t> deletedOn{0};
};

IMsg* Recorded(Record& record, QvResult result = QV_OK) {
    return new FnMsg(
        [&record, result] {
            record.handled++;
            record.handledOn = tp::GetCurrentThreadId();
            return result;
        },
        [&record] {
            record.deleted++;
            record.deletedOn = tp::GetCurrentThreadId();
        });
}

// A condition-variable queue that tells when a post went in.
class ObservedQueue : public CCondVariableMsgQueue {
public:
    explicit ObservedQueue(oxla_testing::BoundedEvent& posted) : m_posted(posted) {}
    QvResult Post(IMsg* msg) override {
        const QvResult rv = CCondVariableMsgQueue::Post(msg);
        m_posted.Signal();
        return rv;
    }

private:
    oxla_testing::BoundedEvent& m_posted;
};

// Serves a queue on a thread of its own until told to stop.
class Owner {
public:
    explicit Owner(CCondVariableMsgQueue& queue) : m_queue(queue) {
        oxla_testing::BoundedEvent started;
        m_thread = std::thread([this, &started] {
            m_queue.SetOwnerThreadId(tp::GetCurrentThreadId());
            m_id = tp::GetCurrentThreadId();
            started.Signal();
            while (!m_stop) {
                MsgList msgs;
                if (m_queue.PopOrWaitPendingMsgs(msgs, &CTimeValueWrapper::s_max, 5) == QV_OK) {
                    CMsgQueueBase::ProcessMsgs(msgs);
                }
            }
        });
        started.WaitFor(1, "the queue's owner thread to start");
    }
    ~Owner() {
        m_queue.Post(new FnMsg([this] {
            m_stop = true;
            return QV_OK;
        }));
        m_thread.join();
    }
    uint32_t Id() const { return m_id; }

private:
    CCondVariableMsgQueue& m_queue;
    std::thread m_thread;
    std::atomic<uint32_t> m_id{0};
    bool m_stop = false;  // owner thread only
};

TEST_F(TpMsgQueue, StoppedQueueRefusesAndReleasesMessages) {
    CCondVariableMsgQueue condQueue;
    CMsgQueueWithMutex lockedQueue;
    for (CMsgQueueBase* queue :
         {static_cast<CMsgQueueBase*>(&condQueue), static_cast<CMsgQueueBase*>(&lockedQueue)}) {
        log.Clear();
        EXPECT_EQ(queue->Post(nullptr), QV_ERROR_INVALID_ARG);
        EXPECT_EQ(queue->Send(nullptr), QV_ERROR_INVALID_ARG);
        EXPECT_TRUE(log.Lines().empty());

        queue->SetStopFlag();
        Record posted;
        EXPECT_EQ(queue->Post(Recorded(posted)), QV_ERROR_NOT_INITIALIZED);
        EXPECT_EQ(posted.deleted, 1);  // released before Post returned
        EXPECT_EQ(posted.handled, 0);
        EXPECT_TRUE(log.Contains("1 CMsgQueueBase::Post, stopped."));

        Record sent;
        EXPECT_EQ(queue->Send(Recorded(sent)), QV_ERROR_WRONG_STATUS);
        EXPECT_EQ(sent.deleted, 1);
        EXPECT_EQ(sent.handled, 0);
        EXPECT_TRUE(log.Contains("1 CMsgQueueBase::Send, stopped."));
        EXPECT_EQ(queue->GetPendingNum(), 0u);
    }
}

TEST_F(TpMsgQueue, PopHandsOverAtMostMaxInArrivalOrder) {
    CMsgQueueWithMutex queue;
    std::string order;
    auto post = [&](int n) {
        for (int i = 0; i < n; ++i) {
            const char name = static_cast<char>('a' + i);
            ASSERT_EQ(queue.Post(new FnMsg([&order, name] {
                order += name;
                return QV_OK;
            })),
                      QV_OK);
        }
    };
    MsgList msgs;
    uint32_t remaining = 99;
    EXPECT_EQ(queue.PopPendingMsgsWithLock(msgs, 5, &remaining), QV_ERROR_NOT_FOUND);

    post(3);
    EXPECT_EQ(queue.PopPendingMsgsWithLock(msgs, 5, &remaining), QV_OK);
    EXPECT_EQ(msgs.size(), 3u);
    EXPECT_EQ(remaining, 0u);
    CMsgQueueBase::ProcessMsgs(msgs);
    EXPECT_EQ(order, "abc");
    EXPECT_TRUE(msgs.empty());

    order.clear();
    post(7);
    EXPECT_EQ(queue.PopPendingMsgsWithLock(msgs, 5, &remaining), QV_OK);
    EXPECT_EQ(msgs.size(), 5u);
    EXPECT_EQ(remaining, 2u);
    EXPECT_EQ(queue.GetPendingNum(), 2u);
    CMsgQueueBase::ProcessMsgs(msgs);
    EXPECT_EQ(order, "abcde");
    // The two left are released unrun with the queue.
}

TEST_F(TpMsgQueue, CrowdedQueueIsReportedAtMostOnceEveryThreeSeconds) {
    CMsgQueueWithMutex queue;  // built at the clock's current time
    auto post = [&](int n) {
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(queue.Post(new FnMsg(nullptr)), QV_OK);
        }
    };
    post(150);
    ManualClock::Advance(3000);
    post(1);  // exactly 3 s: not more than the interval
    EXPECT_EQ(log.Count("CMsgQueueBase::Post, m_pendingCount="), 0);

    ManualClock::Advance(1);
    post(1);
    EXPECT_TRUE(log.Contains("0 CMsgQueueBase::Post, m_pendingCount=152"));
    post(5);  // the check time moved on with the report
    EXPECT_EQ(log.Count("CMsgQueueBase::Post, m_pendingCount="), 1);

    // Past the interval but not crowded: nothing reported, the check time still moves on.
    MsgList msgs;
    ASSERT_EQ(queue.PopPendingMsgsWithLock(msgs, 0xFFFFFFFF), QV_OK);
    CMsgQueueBase::ProcessMsgs(msgs);
    ManualClock::Advance(3001);
    post(101);
    EXPECT_EQ(log.Count("CMsgQueueBase::Post, m_pendingCount="), 1);
}

TEST_F(TpMsgQueue, SendFromTheOwnerRunsAtOnceAheadOfWaitingMessages) {
    CCondVariableMsgQueue queue;
    queue.SetOwnerThreadId(tp::GetCurrentThreadId());
    Record waiting;
    ASSERT_EQ(queue.Post(Recorded(waiting)), QV_OK);
    Record sent;
    EXPECT_EQ(queue.Send(Recorded(sent, 31)), 31);
    EXPECT_EQ(sent.handled, 1);
    EXPECT_EQ(sent.deleted, 1);
    EXPECT_EQ(waiting.handled, 0);
    EXPECT_EQ(queue.GetPendingNum(), 1u);
}

struct EnvelopeWatch {
    std::atomic<int> destroyed{0};
    std::atomic<uint32_t> destroyedOn{0};
    static void Observe(void* context) {
        auto* self = static_cast<EnvelopeWatch*>(context);
        self->destroyedOn = tp::GetCurrentThreadId();
        self->destroyed++;
    }
};

TEST_F(TpMsgQueue, CrossThreadSendReturnsTheHandlersResultAndFreesTheEnvelopeOnTheOwner) {
    EnvelopeWatch watch;
    CRtMsgSync::SetDestroyObserverForTesting(&EnvelopeWatch::Observe, &watch);
    CCondVariableMsgQueue queue;
    {
        Owner owner(queue);
        Record sent;
        EXPECT_EQ(queue.Send(Recorded(sent, 4242)), 4242);
        // By the time Send returns, the owner has run and released the message and the envelope.
        EXPECT_EQ(sent.handled, 1);
        EXPECT_EQ(sent.deleted, 1);
        EXPECT_EQ(sent.handledOn, owner.Id());
        EXPECT_EQ(sent.deletedOn, owner.Id());
        EXPECT_EQ(watch.destroyed, 1);
        EXPECT_EQ(watch.destroyedOn, owner.Id());
        EXPECT_NE(owner.Id(), tp::GetCurrentThreadId());
    }
    CRtMsgSync::SetDestroyObserverForTesting(nullptr, nullptr);
}

TEST_F(TpMsgQueue, SenderBlockedWhenTheQueueIsClearedGets10009) {
    // Scenario: a thread sends to a queue whose owner drops its waiting messages (as a task
    // thread does when its loop ends); the sender must not wait for ever.
    oxla_testing::BoundedEvent posted;
    ObservedQueue queue(posted);
    queue.SetOwnerThreadId(tp::GetCurrentThreadId());  // this thread owns it and runs nothing

    Record plain;
    ASSERT_EQ(queue.Post(Recorded(plain)), QV_OK);
    Record carried;
    QvResult sendResult = -1;
    std::thread sender([&] { sendResult = queue.Send(Recorded(carried, 5)); });
    ASSERT_TRUE(posted.WaitFor(2, "the sender's envelope to be posted after the plain message"));

    queue.ClearPendingMsgs();
    sender.join();
    EXPECT_EQ(sendResult, QV_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(carried.handled, 0);
    EXPECT_EQ(carried.deleted, 1);
    EXPECT_EQ(carried.deletedOn, tp::GetCurrentThreadId());
    EXPECT_EQ(plain.handled, 0);
    EXPECT_EQ(plain.deleted, 1);
    EXPECT_EQ(queue.GetPendingNum(), 0u);
}

TEST_F(TpMsgQueue, StoppedQueueStillTakesThePlatformsOwnSendsUntilClosed) {
    CCondVariableMsgQueue queue;
    queue.SetOwnerThreadId(tp::GetCurrentThreadId());
    queue.SetStopFlag();

    Record taken;
    QvResult sendResult = -1;
    std::thread sender([&] { sendResult = queue.SendEvenIfStopped(Recorded(taken, 9)); });
    MsgList msgs;
    while (queue.PopOrWaitPendingMsgs(msgs, &CTimeValueWrapper::s_max, 5) != QV_OK) {
    }
    CMsgQueueBase::ProcessMsgs(msgs);
    sender.join();
    EXPECT_EQ(sendResult, 9);
    EXPECT_EQ(taken.handledOn, tp::GetCurrentThreadId());

    queue.Close();
    Record refused;
    std::thread([&] { sendResult = queue.SendEvenIfStopped(Recorded(refused)); }).join();
    EXPECT_EQ(sendResult, QV_ERROR_WRONG_STATUS);
    EXPECT_EQ(refused.deleted, 1);
    EXPECT_EQ(refused.handled, 0);
}

TEST_F(TpMsgQueue, PopOrWaitTimesOutEmptyAndWakesForAPost) {
    CCondVariableMsgQueue queue;
    queue.SetOwnerThreadId(tp::GetCurrentThreadId());
    MsgList msgs;
    EXPECT_EQ(queue.PopOrWaitPendingMsgs(msgs, &CTimeValueWrapper::s_zero, 5), QV_ERROR_NOT_FOUND);

    std::atomic<bool> ran{false};
    std::thread poster([&] {
        queue.Post(new FnMsg([&] {
            ran = true;
            return QV_OK;
        }));
    });
    // Waits without limit; a spurious wake-up only returns QV_ERROR_NOT_FOUND, so wait again.
    while (queue.PopOrWaitPendingMsgs(msgs, &CTimeValueWrapper::s_max, 5) != QV_OK) {
    }
    poster.join();
    CMsgQueueBase::ProcessMsgs(msgs);
    EXPECT_TRUE(ran);
}

// Counts the wake-ups a reactor queue asks for.
class CountingLoop : public IThreadEventLoop {
public:
    QvResult Open(CThreadWrapper*) override { return QV_OK; }
    QvResult NotifyPendingMsgs() override {
        ++notified;
        return QV_OK;
    }
    QvResult RunEventLoop() override { return QV_OK; }
    QvResult StopEventLoop() override { return QV_OK; }
    QvResult Close() override { return QV_OK; }
    int notified = 0;
};

TEST_F(TpMsgQueue, ReactorQueueWakesItsLoopOnlyWhenItWasEmpty) {
    CountingLoop loop;
    CReactorMsgQueue queue(&loop);
    std::string order;
    for (char name : {'a', 'b', 'c'}) {
        ASSERT_EQ(queue.Post(new FnMsg([&order, name] {
            order += name;
            return QV_OK;
        })),
                  QV_OK);
    }
    EXPECT_EQ(loop.notified, 1);
    MsgList msgs;
    ASSERT_EQ(queue.PopPendingMsgsWithLock(msgs, 5), QV_OK);
    CMsgQueueBase::ProcessMsgs(msgs);
    EXPECT_EQ(order, "abc");

    ASSERT_EQ(queue.Post(new FnMsg(nullptr)), QV_OK);
    EXPECT_EQ(loop.notified, 2);
    queue.SetStopFlag();
    EXPECT_EQ(queue.Post(new FnMsg(nullptr)), QV_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(loop.notified, 2);  // a refused post wakes nobody
}

}  // namespace
