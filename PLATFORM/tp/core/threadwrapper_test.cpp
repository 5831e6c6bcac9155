// The thread wrapper: creation, stopping, the task thread's timers and joins.
#include "tp/core/threadwrapper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <sstream>
#include <string>

#include "tp/core/timerwrapper.h"
#include "PLATFORM/tp/core/testing/tp_test_support.h"

namespace {

using tptest::FnMsg;
using tptest::ManualClock;
using tptest::RunOn;
using tptest::TpTest;

class TpThread : public TpTest {
protected:
    void SetUp() override {
        TpTest::SetUp();
        manager = CThreadManager::Instance();
        ASSERT_NE(manager, nullptr);
    }
    CThreadManager* manager = nullptr;
};

std::string Address(const void* object) {
    std::ostringstream text;
    text << object;
    return text.str();
}

// A task thread that tells when its object is destroyed.
class TrackedTask : public CMsgThreadWrapper {
public:
    explicit TrackedTask(std::latch& gone) : m_gone(gone) {}
    ~TrackedTask() override { m_gone.count_down(); }

private:
    std::latch& m_gone;
};

TEST_F(TpThread, CreateRefusesAWrongTypeAndASecondCreate) {
    auto thread = std::make_unique<CMsgThreadWrapper>();
    EXPECT_EQ(thread->Create(3, 1), QV_ERROR_UNEXPECTED);
    EXPECT_TRUE(log.Contains("0 CThreadWrapper::Create, wrong thread type! type =3"));
    EXPECT_EQ(thread->GetId(), 0u);

    CThreadWrapper* task = nullptr;
    ASSERT_EQ(manager->CreateTaskThread(task, false, 1), QV_OK);
    EXPECT_EQ(task->Create(CThreadWrapper::kTypeTask, 1), QV_ERROR_ALREADY_INITIALIZED);
}

TEST_F(TpThread, TaskThreadIsReadyWhenCreateReturns) {
    CThreadWrapper* task = nullptr;
    ASSERT_EQ(manager->CreateTaskThread(task, false, 1), QV_OK);
    // OnThreadInit has run on the new thread: its queue knows its owner already.
    EXPECT_NE(task->GetId(), 0u);
    EXPECT_EQ(task->GetMsgQueue()->GetOwnerThreadId(), task->GetId());
    EXPECT_EQ(task->GetTimerQueue(), nullptr);
    EXPECT_EQ(task->GetReactor(), nullptr);

    std::atomic<uint32_t> ranOn{0};
    CThreadWrapper* seenAsCurrent = nullptr;
    EXPECT_EQ(RunOn(task,
                    [&] {
                        ranOn = tp::GetCurrentThreadId();
                        seenAsCurrent = manager->GetCurrentThread();
                        return 17;
                    }),
              17);
    EXPECT_EQ(ranOn, task->GetId());
    EXPECT_EQ(seenAsCurrent, task);
}

TEST_F(TpThread, StopRunsWhatWasQueuedBeforeItAndRefusesWhatComesAfter) {
    CThreadWrapper* task = nullptr;
    ASSERT_EQ(manager->CreateTaskThread(task, false, 1), QV_OK);
    std::latch running(1), release(1);
    std::string order;  // task thread only until joined
    auto append = [&order](char c) {
        return new FnMsg([&order, c] {
            order += c;
            return QV_OK;
        });
    };
    ASSERT_EQ(task->GetMsgQueue()->Post(new FnMsg([&] {
        running.count_down();
        release.wait();
        return QV_OK;
    })),
              QV_OK);
    running.wait();
    ASSERT_EQ(task->GetMsgQueue()->Post(append('1')), QV_OK);
    ASSERT_EQ(task->GetMsgQueue()->Post(append('2')), QV_OK);
    EXPECT_EQ(task->Stop(), QV_OK);
    EXPECT_TRUE(task->IsStopped());

    std::atomic<int> released{0};
    EXPECT_EQ(task->GetMsgQueue()->Post(new FnMsg(nullptr, [&] { ++released; })),
              QV_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(task->GetMsgQueue()->Send(new FnMsg(nullptr, [&] { ++released; })),
              QV_ERROR_WRONG_STATUS);
    EXPECT_EQ(released, 2);
    EXPECT_EQ(task->Stop(), QV_ERROR_NOT_INITIALIZED);  // its stop message is refused

    release.count_down();
    EXPECT_EQ(task->Join(CThreadWrapper::kInfinite), QV_OK);
    EXPECT_EQ(order, "12");
    EXPECT_EQ(task->Join(CThreadWrapper::kInfinite), QV_OK);  // joined before: harmless
}

TEST_F(TpThread, TaskWrapperChecksItsTimersAfterEveryFiveMessages) {
    CThreadWrapper* task = nullptr;
    ASSERT_EQ(manager->CreateTaskThread(task, true, 1), QV_OK);
    ASSERT_NE(task->GetTimerQueue(), nullptr);
    std::string trace;
    tptest::TraceMessagesAndDueTimer(task, "123456789abc", trace);
    EXPECT_EQ(trace, "12345T6789abc");
}

TEST_F(TpThread, IdleTaskWrapperWakesForItsNextTimer) {
    CThreadWrapper* task = nullptr;
    ASSERT_EQ(manager->CreateTaskThread(task, true, 1), QV_OK);
    struct Sink : CTimerWrapperSink {
        std::latch fired{1};
        void OnTimer(CTimerWrapper*) override { fired.count_down(); }
    } sink;
    CTimerWrapper timer;
    ASSERT_EQ(RunOn(task, [&] { return timer.Schedule(&sink, CTimeValueWrapper(0, 10000), 1); }),
              QV_OK);
    ManualClock::Advance(10);
    sink.fired.wait();  // no post wakes it: it slept for the time its timer asked for
}

TEST_F(TpThread, JoinOnItselfFailsAtOnce) {
    CThreadWrapper* task = nullptr;
    ASSERT_EQ(manager->CreateTaskThread(task, false, 1), QV_OK);
    EXPECT_EQ(RunOn(task, [&] { return task->Join(CThreadWrapper::kInfinite); }), QV_ERROR_FAILURE);
    EXPECT_EQ(manager->GetMainThread()->Join(0), QV_ERROR_FAILURE);  // adopted: nothing to join
}

// A thread that does not end in time cannot be terminated safely: Join detaches it and the
// object goes when both Destory and the thread's end have happened, in either order. The same
// holds for a thread created detached (flags bit 0 clear).
TEST_F(TpThread, UnjoinedThreadIsDeletedBySecondOfDestoryAndItsEnd) {
    for (uint32_t flags : {1u, 2u}) {
        log.Clear();
        std::latch gone(1), running(1), release(1);
        auto* task = new TrackedTask(gone);
        ASSERT_EQ(task->Create(CThreadWrapper::kTypeTask, flags), QV_OK);
        const uint32_t id = task->GetId();
        const std::string address = Address(task);
        ASSERT_EQ(task->GetMsgQueue()->Post(new FnMsg([&] {
            running.count_down();
            release.wait();
            return QV_OK;
        })),
                  QV_OK);
        running.wait();
        ASSERT_EQ(task->Stop(), QV_OK);
        if (flags == 1) {
            EXPECT_EQ(task->Join(0), QV_ERROR_TIMEOUT);
            EXPECT_TRUE(
                log.Contains("1 CThreadWrapper::Join, WaitForSingleObject() timeout! "
                             "threadid=" +
                             std::to_string(id) + " this=" + address));
        }
        EXPECT_EQ(task->Destory(0), QV_OK);
        EXPECT_TRUE(log.Contains("CThreadWrapper::Destory, exit 1 this=" + address));
        EXPECT_EQ(manager->GetCurrentThread(), manager->GetMainThread());

        release.count_down();
        gone.wait();  // deleted by its own thread as it ended
        log.WaitFor("CThreadWrapper::ThreadProc, quit ... this=" + address);
        EXPECT_FALSE(log.Contains("CThreadWrapper::Destory, exit 2"));
    }
}

}  // namespace
