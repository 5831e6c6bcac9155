// The thread manager: start-up, registration, the network and main threads' loops, shut-down.
#include "tp/core/threadmgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "oxla_testing/bounded_wait.h"
#include "qvbase/cleanbase.h"
#include "tp/core/acereactorthread.h"
#include "tp/core/timerwrapper.h"
#include "PLATFORM/tp/core/testing/tp_test_support.h"

namespace {

using tptest::FnMsg;
using tptest::RunOn;
using tptest::TpTest;

class TpThreadManager : public TpTest {};

TEST_F(TpThreadManager, FirstUseAdoptsTheCallerAndStartsOneNetworkThread) {
    CThreadManager* manager = CThreadManager::Instance();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(CThreadManager::Instance(), manager);

    CThreadWrapper* mainThread = manager->GetCurrentThread();
    ASSERT_NE(mainThread, nullptr);
    EXPECT_EQ(mainThread, manager->GetMainThread());
    EXPECT_EQ(mainThread->GetType(), CThreadWrapper::kTypeMain);
    EXPECT_EQ(mainThread->GetId(), tp::GetCurrentThreadId());
    EXPECT_NE(mainThread->GetMsgQueue(), nullptr);
    EXPECT_NE(mainThread->GetTimerQueue(), nullptr);

    std::vector<CThreadWrapper*> networkThreads;
    manager->GetNetworkThreads(networkThreads);
    ASSERT_EQ(networkThreads.size(), 1u);
    CThreadWrapper* network = manager->GetDefaultNetworkThread();
    EXPECT_EQ(networkThreads[0], network);
    EXPECT_EQ(network->GetType(), CThreadWrapper::kTypeNetwork);
    EXPECT_TRUE(
        log.Contains("2 CThreadManager::CreateNetworkThreadPool, default network threadid =" +
                     std::to_string(network->GetId())));
    EXPECT_FALSE(log.Contains("CThreadManager::CreateNetworkThreadPool, network thread="));

    // Each thread finds itself; a thread the platform did not create finds nothing.
    CThreadWrapper* seenOnNetwork = nullptr;
    ASSERT_EQ(RunOn(network,
                    [&] {
                        seenOnNetwork = manager->GetCurrentThread();
                        return QV_OK;
                    }),
              QV_OK);
    EXPECT_EQ(seenOnNetwork, network);
    CThreadWrapper* seenOutside = mainThread;
    std::thread([&] { seenOutside = manager->GetCurrentThread(); }).join();
    EXPECT_EQ(seenOutside, nullptr);

    EXPECT_EQ(manager->GetNetworkThread(network->GetId()), network);
    EXPECT_TRUE(log.Contains("2 CThreadManager::GetNetworkThread, find thread=" +
                             std::to_string(network->GetId())));
    EXPECT_EQ(manager->GetNetworkThread(1), nullptr);
    EXPECT_TRUE(log.Contains("2 CThreadManager::GetNetworkThread, can't find thread=1, size=1"));
}

TEST_F(TpThreadManager, InitializeTwiceAndDuplicateRegistrationAreRefused) {
    CThreadManager* manager = CThreadManager::Instance();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->Initialize(), QV_ERROR_ALREADY_INITIALIZED);
    EXPECT_TRUE(log.Contains("1 CThreadManager::Initialize, already initialized! this=0x"));

    CThreadWrapper* network = manager->GetDefaultNetworkThread();
    EXPECT_EQ(manager->RegisterThread(network), QV_ERROR_FOUND);
    EXPECT_EQ(manager->RegisterThread(nullptr), QV_ERROR_INVALID_ARG);
    EXPECT_TRUE(log.Contains("0 threadmgr.cpp:366 Assert failed: inThread"));
    EXPECT_EQ(manager->UnregisterThread(nullptr), QV_ERROR_INVALID_ARG);
    EXPECT_TRUE(log.Contains("0 threadmgr.cpp:401 Assert failed: inThread"));

    CThreadWrapper* task = nullptr;
    ASSERT_EQ(manager->CreateTaskThread(task, false, 1), QV_OK);
    EXPECT_EQ(manager->UnregisterThread(task), QV_OK);
    EXPECT_EQ(manager->UnregisterThread(task), QV_ERROR_NOT_FOUND);
    EXPECT_EQ(manager->RegisterThread(task), QV_OK);  // Shutdown owns it again
}

TEST_F(TpThreadManager, SocketStartFailureLeavesNoManagerAndALaterCallRetries) {
    CThreadManager::SetSocketStartupFailureForTesting(true);
    EXPECT_EQ(CThreadManager::Instance(), nullptr);
    EXPECT_EQ(CThreadManager::InstanceIfBuilt(), nullptr);
    EXPECT_TRUE(log.Contains("0 CThreadManager::SocketStartup, WSAStartup() failed! err="));
    EXPECT_TRUE(log.Contains("2 begin shut down end"));  // the failed start was rolled back

    CThreadManager::SetSocketStartupFailureForTesting(false);
    CThreadManager* manager = CThreadManager::Instance();
    ASSERT_NE(manager, nullptr);
    EXPECT_NE(manager->GetDefaultNetworkThread(), nullptr);
}

// Tells the shut-down's order through the log.
class Singleton : public CCleanBase {
protected:
    void Clean() override {
        QV_LOG(QV_LOG_INFO, "test singleton cleaned");
        CCleanBase::Clean();
    }
};

TEST_F(TpThreadManager, DestroyStopsJoinsCleansAndDestroysInOrder) {
    CThreadManager* manager = CThreadManager::Instance();
    ASSERT_NE(manager, nullptr);
    CThreadWrapper* task = nullptr;
    ASSERT_EQ(manager->CreateTaskThread(task, true, 1), QV_OK);
    new Singleton;
    // A message that still waits when the network thread ends is released, not lost.
    std::atomic<int> released{0};
    oxla_testing::BoundedEvent blocked, release;
    CThreadWrapper* network = manager->GetDefaultNetworkThread();
    ASSERT_EQ(network->GetMsgQueue()->Post(new FnMsg([&] {
        blocked.Signal();
        release.WaitFor(1, "the shut-down to begin before the network thread is released");
        return QV_OK;
    })),
              QV_OK);
    ASSERT_TRUE(blocked.WaitFor(1, "the network thread to run the blocking message"));
    ASSERT_EQ(network->GetMsgQueue()->Post(new FnMsg(nullptr, [&] { ++released; })), QV_OK);
    std::thread releaser([&] {
        log.WaitFor("begin shut down");
        release.Signal();
    });

    CThreadManager::Destroy();
    releaser.join();
    EXPECT_EQ(CThreadManager::InstanceIfBuilt(), nullptr);
    EXPECT_EQ(released, 1);

    const int exit = log.IndexOf("program exit, clear resource");
    const int begin = log.IndexOf("2 begin shut down", exit);
    const int taskEnd = log.IndexOf("CTaskWrapper::OnThreadRun, End.", begin);
    const int networkEnd = log.IndexOf("CReactorThread::OnThreadRun, End.", begin);
    const int joined = log.IndexOf("2 begin shut down 1", begin);
    const int cleaned = log.IndexOf("test singleton cleaned", joined);
    const int netManagerGone = log.IndexOf("CNetworkThreadManager::~CNetworkThreadManager", joined);
    const int destroying = log.IndexOf("2 begin shut down 2", cleaned);
    const int destoried = log.IndexOf("CThreadWrapper::Destory, inReason=0", destroying);
    const int end = log.IndexOf("2 begin shut down end", destoried);
    EXPECT_GE(exit, 0);
    EXPECT_GT(begin, exit);
    EXPECT_GT(taskEnd, begin);
    EXPECT_GT(networkEnd, begin);
    EXPECT_GT(joined, taskEnd);
    EXPECT_GT(joined, networkEnd);
    EXPECT_GT(cleaned, joined);
    EXPECT_EQ(netManagerGone, -1);  // never built in this test
    EXPECT_GT(destroying, cleaned);
    EXPECT_GT(destoried, destroying);
    EXPECT_GT(end, destoried);
    EXPECT_EQ(log.Count("CThreadWrapper::Destory, inReason=0"), 3);          // task, network, main
    EXPECT_EQ(log.Count("CThreadWrapper::Join, WaitForSingleObject()"), 0);  // all ended in time

    CThreadManager::Destroy();  // a second exit routine finds nothing
    EXPECT_EQ(log.Count("begin shut down end"), 1);
}

TEST_F(TpThreadManager, ShutdownOnAnotherThreadIsRefused) {
    CThreadManager* manager = CThreadManager::Instance();
    ASSERT_NE(manager, nullptr);
    QvResult rv = -1;
    std::thread([&] { rv = manager->Shutdown(0); }).join();
    EXPECT_EQ(rv, QV_ERROR_THREAD_NOT_MATCH);
    EXPECT_TRUE(
        log.Contains("0 threadmgr.cpp:438 Assert failed: IsThreadEqual(m_mainThread->GetId(), "
                     "GetCurrentThreadId())"));
    EXPECT_NE(manager->GetDefaultNetworkThread(), nullptr);  // still running
    EXPECT_EQ(RunOn(manager->GetDefaultNetworkThread(), [] { return 3; }), 3);
}

TEST_F(TpThreadManager, NetworkThreadRunsFiveMessagesPerTurnThenItsTimers) {
    CThreadManager* manager = CThreadManager::Instance();
    ASSERT_NE(manager, nullptr);
    CThreadWrapper* network = manager->GetDefaultNetworkThread();
    std::string trace;
    tptest::TraceMessagesAndDueTimer(network, "1234567", trace);
    EXPECT_EQ(trace, "12345T67");
}

TEST_F(TpThreadManager, MainThreadLoopRunsMessagesFromOtherThreadsUntilStopped) {
    CThreadManager* manager = CThreadManager::Instance();
    ASSERT_NE(manager, nullptr);
    auto* mainThread = static_cast<CReactorThread*>(manager->GetMainThread());
    IThreadEventLoop* loop = mainThread->GetEventLoop();
    QvResult sent = -1;
    std::thread sender([&] {
        sent = mainThread->GetMsgQueue()->Send(new FnMsg([] { return 23; }));
        mainThread->GetMsgQueue()->Post(new FnMsg([loop] { return loop->StopEventLoop(); }));
    });
    EXPECT_EQ(loop->RunEventLoop(), QV_OK);  // the player's message loop in place of a UI's
    sender.join();
    EXPECT_EQ(sent, 23);
    EXPECT_TRUE(mainThread->GetMsgQueue()->IsStopped());
}

}  // namespace
