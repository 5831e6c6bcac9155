// Every layer of the platform whose objects belong to one thread refuses calls from others: a
// test build aborts, naming the object, the call and both threads.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "tp/core/acereactor.h"
#include "tp/core/acereactorthread.h"
#include "tp/core/msgqueue.h"
#include "tp/core/threadmgr.h"
#include "tp/core/threadwrapper.h"
#include "tp/core/timerqueueimp.h"
#include "tp/core/timerwrapper.h"
#include "PLATFORM/tp/core/testing/tp_test_support.h"
#include "tp/core/utilobj.h"

namespace {

class NoopTimer : public ITimerHandler, public CTimerWrapperSink {
public:
    void OnTimeout(const CTimeValueWrapper&, void*) override {}
    void OnTimer(CTimerWrapper*) override {}
};

class NoopHandler : public IEventHandler {
public:
    OS_HANDLE GetHandle() override { return 5; }
};

// One layer's violation: `prepare` runs on the owner thread (the test's, which is the
// platform's main thread), `violate` on another thread.
struct OwnerCase {
    const char* name;
    std::function<void(CThreadManager*)> violate;
    const char* expected;  // what the abort message names
};

void PrintTo(const OwnerCase& row, std::ostream* out) {
    *out << row.name;
}

void OnOtherThread(const std::function<void()>& body) {
    std::thread(body).join();
}

const OwnerCase kOwnerCases[] = {
    {"ReactorRemoveHandler",
     [](CThreadManager* manager) {
         IReactor* reactor = manager->GetMainThread()->GetReactor();
         NoopHandler handler;
         OnOtherThread([&] { reactor->RemoveHandler(&handler, IEventHandler::READ_MASK); });
     },
     "CACEReactor::RemoveHandler called on thread .*owner thread"},
    {"ReactorDispatch",
     [](CThreadManager* manager) {
         auto* reactor = static_cast<CACEReactor*>(manager->GetMainThread()->GetReactor());
         OnOtherThread([&] {
             reactor->ProcessHandleEvent(OS_INVALID_HANDLE, IEventHandler::NOTIFY_MASK, 0, true);
         });
     },
     "CACEReactor::ProcessHandleEvent called on thread"},
    {"EventLoopRun",
     [](CThreadManager* manager) {
         auto* thread = static_cast<CReactorThread*>(manager->GetMainThread());
         OnOtherThread([&] { thread->GetEventLoop()->RunEventLoop(); });
     },
     "CACEReactorWin32Message::RunEventLoop called on thread"},
    {"MessageQueueTake",
     [](CThreadManager*) {
         CCondVariableMsgQueue queue;
         queue.SetOwnerThreadId(tp::GetCurrentThreadId());
         OnOtherThread([&] {
             MsgList msgs;
             queue.PopOrWaitPendingMsgs(msgs, &CTimeValueWrapper::s_zero, 1);
         });
     },
     "CCondVariableMsgQueue::PopOrWaitPendingMsgs called on thread"},
    {"ReactorQueueTake",
     [](CThreadManager* manager) {
         CMsgQueueBase* queue = manager->GetMainThread()->GetMsgQueue();
         OnOtherThread([&] {
             MsgList msgs;
             queue->PopPendingMsgsWithLock(msgs, 1);
         });
     },
     "CMsgQueueBase::PopPendingMsgs called on thread"},
    {"TimerQueueSchedule",
     [](CThreadManager* manager) {
         CTimerQueueBase* queue = manager->GetMainThread()->GetTimerQueue();
         NoopTimer timer;
         OnOtherThread([&] { queue->Schedule(&timer, nullptr, CTimeValueWrapper(1, 0), 1); });
     },
     "CTimerQueueBase::Schedule called on thread"},
    {"TimerQueueFire",
     [](CThreadManager* manager) {
         CTimerQueueBase* queue = manager->GetMainThread()->GetTimerQueue();
         OnOtherThread([&] { queue->CheckExpire(); });
     },
     "CTimerQueueBase::CheckExpire called on thread"},
    {"TimerCancel",
     [](CThreadManager*) {
         CTimerWrapper timer;
         NoopTimer sink;
         timer.Schedule(&sink, CTimeValueWrapper(1, 0), 1);
         OnOtherThread([&] { timer.Cancel(); });
     },
     "CTimerWrapper::Cancel called on thread"},
    {"TimerUnbind",
     [](CThreadManager*) {
         CTimerWrapper timer;
         NoopTimer sink;
         timer.Schedule(&sink, CTimeValueWrapper(1, 0), 1);
         OnOtherThread([&] { timer.Unbind(); });
     },
     "CTimerWrapper::Unbind called on thread"},
    {"ThreadJoin",
     [](CThreadManager* manager) {
         CThreadWrapper* task = nullptr;
         manager->CreateTaskThread(task, false, CThreadWrapper::kFlagOwnerDestroys);
         OnOtherThread([&] { task->Join(0); });
     },
     "CThreadWrapper::Join called on thread"},
    {"ThreadDestroy",
     [](CThreadManager* manager) {
         CThreadWrapper* task = nullptr;
         manager->CreateTaskThread(task, false, CThreadWrapper::kFlagOwnerDestroys);
         OnOtherThread([&] { task->Destory(0); });
     },
     "CThreadWrapper::Destory called on thread"},
};

class TpOwnerThreadDeathTest : public tptest::TpTest,
                               public ::testing::WithParamInterface<OwnerCase> {};

TEST_P(TpOwnerThreadDeathTest, CallFromAnotherThreadAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const OwnerCase& row = GetParam();
    EXPECT_DEATH(
        {
            CThreadManager* manager = CThreadManager::Instance();
            if (manager != nullptr) {
                row.violate(manager);
            }
        },
        row.expected);
}

INSTANTIATE_TEST_SUITE_P(Layers, TpOwnerThreadDeathTest, ::testing::ValuesIn(kOwnerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A task thread asked for on any thread is joined and destroyed by the main thread, as the
// shut-down does.
class TpOwnerThread : public tptest::TpTest {};

TEST_F(TpOwnerThread, TaskThreadAskedForOnAnotherThreadBelongsToTheMainThread) {
    CThreadManager* manager = CThreadManager::Instance();
    ASSERT_NE(manager, nullptr);
    CThreadWrapper* task = nullptr;
    ASSERT_EQ(tptest::RunOn(manager->GetDefaultNetworkThread(),
                            [&] {
                                return manager->CreateTaskThread(
                                    task, false, CThreadWrapper::kFlagOwnerDestroys);
                            }),
              QV_OK);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->Stop(), QV_OK);
    EXPECT_EQ(task->Join(CThreadWrapper::kInfinite), QV_OK);
    EXPECT_EQ(task->Destory(0), QV_OK);
}

}  // namespace
