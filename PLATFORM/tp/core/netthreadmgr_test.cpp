// The network threads' manager: the thread choice per strategy, groups, and the lent buffers.
#include "tp/core/netthreadmgr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "PLATFORM/tp/core/testing/tp_test_support.h"

namespace {

using tptest::ManualClock;
using tptest::TpTest;

constexpr uint32_t kMinute = 60000;  // ms

class TpNetThreadMgr : public TpTest {
protected:
    // Starts the platform with `count` network threads; `a` has the lower id.
    void Start(uint16_t count) {
        CThreadManager::SetNetworkThreadNumForTesting(count);
        manager = CThreadManager::Instance();
        ASSERT_NE(manager, nullptr);
        manager->GetNetworkThreads(threads);
        ASSERT_EQ(threads.size(), count);
        a = threads[0];
        b = count > 1 ? threads[1] : nullptr;
        ntm = CNetworkThreadManager::Instance();
        ASSERT_NE(ntm, nullptr);
    }
    CThreadWrapper* Balance(int32_t strategy, const char* group = "") {
        CThreadWrapper* out = nullptr;
        EXPECT_EQ(ntm->LoadBalance(out, strategy, group), QV_OK) << strategy << " " << group;
        return out;
    }
    void Load(CThreadWrapper* thread, int n) {
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(ntm->IncreaseThreadLoad(thread->GetId(), 1, "", false), QV_OK);
        }
    }
    std::string Id(CThreadWrapper* thread) { return std::to_string(thread->GetId()); }

    CThreadManager* manager = nullptr;
    CNetworkThreadManager* ntm = nullptr;
    std::vector<CThreadWrapper*> threads;
    CThreadWrapper* a = nullptr;
    CThreadWrapper* b = nullptr;
};

TEST_F(TpNetThreadMgr, WithOneNetworkThreadEveryStrategyGivesIt) {
    Start(1);
    EXPECT_TRUE(log.Contains("2 CNetworkThreadManager::CNetworkThreadManager, num=1 this=0x"));
    EXPECT_EQ(Balance(0), manager->GetMainThread());  // the caller's own thread
    EXPECT_EQ(Balance(1), a);
    EXPECT_EQ(Balance(2, "room"), a);
    EXPECT_TRUE(log.Contains("2 CNetworkThreadManager::LoadBalance2, outThread=" + Id(a) +
                             ", inMulticastId=room this=0x"));

    CThreadWrapper* out = a;
    EXPECT_EQ(ntm->LoadBalance(out, 3, "room"), QV_ERROR_FAILURE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(ntm->LoadBalance(out, 2, ""), QV_ERROR_FAILURE);
    EXPECT_TRUE(log.Contains("0 netthreadmgr.cpp:210 Assert failed: inMulticastId.length()"));
    EXPECT_EQ(ntm->IncreaseThreadLoad(a->GetId(), 2, "", false), QV_ERROR_FAILURE);
    EXPECT_TRUE(log.Contains("0 netthreadmgr.cpp:118 Assert failed: inMulticastId.length()"));
    EXPECT_EQ(ntm->DecreaseThreadLoad(a->GetId(), 2, "", false), QV_ERROR_FAILURE);
    EXPECT_TRUE(log.Contains("0 netthreadmgr.cpp:164 Assert failed: inMulticastId.length()"));
    int32_t load = -1;
    EXPECT_EQ(a->GetThreadLoad(&load), QV_OK);  // the thread's load stays counted, then undone
    EXPECT_EQ(load, 0);
}

TEST_F(TpNetThreadMgr, LeastLoadedTiesGoToTheLowerThreadId) {
    Start(2);
    ASSERT_LT(a->GetId(), b->GetId());
    Load(a, 3);
    Load(b, 3);
    EXPECT_EQ(Balance(1), a);
    Load(a, 1);
    EXPECT_EQ(Balance(1), b);
    int32_t load = -1;
    EXPECT_EQ(a->GetThreadLoad(&load), QV_OK);
    EXPECT_EQ(load, 4);
    // A connection's load is routine: its line is at the connection level, above the default
    // highest level.
    EXPECT_FALSE(log.Contains("CNetworkThreadManager::IncreaseThreadLoad, inThreadId="));
}

TEST_F(TpNetThreadMgr, ReleasedGroupKeepsItsThreadUntilAPurgeFindsItThirtyMinutesOld) {
    Start(2);
    // A new group gets the least-loaded thread; the same id stays there.
    EXPECT_EQ(Balance(2, "room"), a);
    ASSERT_EQ(ntm->IncreaseThreadLoad(a->GetId(), 2, "room", false), QV_OK);
    EXPECT_EQ(Balance(2, "room"), a);
    EXPECT_TRUE(log.Contains("2 CNetworkThreadManager::LoadBalance3, outThread=" + Id(a) +
                             ", inMulticastId=room this=0x"));
    Load(a, 2);  // from now on b is the least loaded

    ASSERT_EQ(ntm->DecreaseThreadLoad(a->GetId(), 2, "room", false), QV_OK);
    EXPECT_TRUE(
        log.Contains("2 CNetworkThreadManager::DecreaseThreadLoad, now load is 0! "
                     "multicastid=room threadid=" +
                     Id(a)));

    // 25 minutes on, a purge runs (another group's request) and keeps the young release.
    ManualClock::Advance(25 * kMinute);
    EXPECT_EQ(Balance(2, "other"), b);
    // 31 minutes after the release, but only 6 after that purge: still kept.
    ManualClock::Advance(6 * kMinute);
    EXPECT_EQ(Balance(2, "room"), a);
    EXPECT_TRUE(log.Contains("2 CNetworkThreadManager::LoadBalance1, outThread=" + Id(a) +
                             ", inMulticastId=room this=0x"));

    // Released again; 31 minutes later the next purge is due and forgets it.
    ASSERT_EQ(ntm->IncreaseThreadLoad(a->GetId(), 2, "room", false), QV_OK);
    ASSERT_EQ(ntm->DecreaseThreadLoad(a->GetId(), 2, "room", false), QV_OK);
    ManualClock::Advance(31 * kMinute);
    log.Clear();
    EXPECT_EQ(Balance(2, "room"), b);
    EXPECT_TRUE(log.Contains("CNetworkThreadManager::LoadBalance2, outThread=" + Id(b)));
}

TEST_F(TpNetThreadMgr, UnknownThreadsAndGroupsGive10011) {
    Start(1);
    const uint32_t unknown = 1;  // the init process: never a platform thread
    EXPECT_EQ(ntm->IncreaseThreadLoad(unknown, 1, "", false), QV_ERROR_NOT_FOUND);
    EXPECT_TRUE(log.Contains(
        "1 CNetworkThreadManager::IncreaseThreadLoad, network thread not found! threadid=1"));
    EXPECT_EQ(ntm->DecreaseThreadLoad(unknown, 1, "", false), QV_ERROR_NOT_FOUND);
    EXPECT_TRUE(log.Contains(
        "1 CNetworkThreadManager::DecreaseThreadLoad, network thread not found! threadid=1"));
    int32_t load = 7;
    EXPECT_EQ(ntm->GetThreadLoad(unknown, &load), QV_ERROR_NOT_FOUND);
    EXPECT_EQ(load, 7);
    EXPECT_TRUE(log.Contains(
        "1 CNetworkThreadManager::GetThreadLoad, network thread not found! threadid=1"));

    EXPECT_EQ(ntm->DecreaseThreadLoad(a->GetId(), 2, "never", false), QV_ERROR_NOT_FOUND);
    EXPECT_TRUE(
        log.Contains("0 CNetworkThreadManager::DecreaseThreadLoad, multicastid not "
                     "found! multicastid=never threadid=" +
                     Id(a)));
    EXPECT_EQ(ntm->GetThreadLoad(a->GetId(), &load), QV_OK);
    EXPECT_EQ(load, -1);  // the thread's count went down before the group was looked up
}

TEST_F(TpNetThreadMgr, EachNetworkThreadLendsItsGatherArrayAndReceiveBuffer) {
    Start(2);
    for (CThreadWrapper* thread : threads) {
        CNetworkThreadInfo* info = ntm->GetThreadInfo(thread->GetId());
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->GetThread(), thread);
        // The whole of both is usable (the sanitizer checks the bounds).
        std::memset(info->GetRecvBuffer(), 0x5a, CNetworkThreadInfo::kRecvBufferSize);
        iovec* gather = info->GetGatherArray();
        for (uint32_t i = 0; i < CNetworkThreadInfo::kGatherCount; ++i) {
            EXPECT_EQ(gather[i].iov_len, 0u);
            gather[i].iov_base = info->GetRecvBuffer();
        }
    }
    EXPECT_NE(ntm->GetThreadInfo(a->GetId())->GetRecvBuffer(),
              ntm->GetThreadInfo(b->GetId())->GetRecvBuffer());
    EXPECT_EQ(ntm->GetThreadInfo(1), nullptr);

    ASSERT_EQ(ntm->IncreaseThreadLoad(a->GetId(), 1, "", true), QV_OK);
    EXPECT_EQ(ntm->GetThreadInfo(a->GetId())->GetUdpLoad(), 1);
    ASSERT_EQ(ntm->DecreaseThreadLoad(a->GetId(), 1, "", true), QV_OK);
    EXPECT_EQ(ntm->GetThreadInfo(a->GetId())->GetUdpLoad(), 0);
}

}  // namespace
