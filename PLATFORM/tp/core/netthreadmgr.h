// CNetworkThreadManager: chooses the network thread of a new transport or connection and keeps
// the load of every network thread, and the gather array and receive buffer that the transports
// of each network thread borrow. A process-wide singleton, built on first use from the network
// threads the thread manager has started, cleaned up with the clean-up registry. Any thread.
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "qvbase/qvrefptr.h"
#include "qvbase/cleanbase.h"
#include "qvbase/qvresult.h"
#include "qvbase/referencecontrol.h"
#include "qvbase/stringwrapper.h"

class CThreadWrapper;

// The load of one network thread, or the member count of one multicast group.
class CThreadLoadInfo : public CReferenceControlT<CMutexWrapper> {
public:
    CThreadLoadInfo(CThreadWrapper* thread, int32_t load) : m_thread(thread), m_load(load) {}

    CThreadWrapper* GetThread() const { return m_thread; }
    int32_t GetLoad() const { return m_load.load(std::memory_order_acquire); }
    int32_t Increase() { return m_load.fetch_add(1, std::memory_order_acq_rel) + 1; }
    int32_t Decrease() { return m_load.fetch_sub(1, std::memory_order_acq_rel) - 1; }

private:
    CThreadWrapper* m_thread;  // not owned; outlives the manager
    std::atomic<int32_t> m_load;
};

// The entry of one network thread: its load, its UDP load, and the buffers its transports
// borrow. The buffers are used on that thread only.
class CNetworkThreadInfo : public CThreadLoadInfo {
public:
    static constexpr uint32_t kGatherCount = 1024;       // entries of the gather array
    static constexpr uint32_t kRecvBufferSize = 131072;  // bytes of the receive buffer

    explicit CNetworkThreadInfo(CThreadWrapper* thread);

    iovec* GetGatherArray() { return m_gather.get(); }
    char* GetRecvBuffer() { return m_recvBuffer.get(); }
    int32_t GetUdpLoad() const { return m_udpLoad.load(std::memory_order_acquire); }

private:
    friend class CNetworkThreadManager;

    std::unique_ptr<iovec[]> m_gather;
    std::unique_ptr<char[]> m_recvBuffer;
    std::atomic<int32_t> m_udpLoad{0};
};

class CNetworkThreadManager : public CCleanBase {
public:
    // Load-balancing strategies.
    static constexpr int32_t kStrategyCurrentThread = 0;
    static constexpr int32_t kStrategyLeastLoaded = 1;
    static constexpr int32_t kStrategyMulticastGroup = 2;

    // A released group keeps its thread this long; released groups are purged at most this
    // often, at the start of LoadBalance (milliseconds of the 32-bit tick).
    static constexpr uint32_t kReleasedGroupKeepMs = 1800000;  // 30 min
    static constexpr uint32_t kPurgeIntervalMs = 600000;       // 10 min

    // Built on first use under CCleanBase::Mutex(); null without memory.
    static CNetworkThreadManager* Instance();

    // 0; QV_ERROR_FAILURE unknown strategy, or strategy 2 without multicast id; QV_ERROR_NOT_FOUND
    // no network thread.
    QvResult LoadBalance(CThreadWrapper*& outThread, int32_t strategy,
                         const CStringWrapper& multicastId);
    // One more connection on the thread (and one more UDP connection when `udp`); strategy 2
    // also counts it in its group. 0; QV_ERROR_NOT_FOUND no such network thread; QV_ERROR_FAILURE
    // strategy 2 without id.
    QvResult IncreaseThreadLoad(uint32_t threadId, int32_t strategy,
                                const CStringWrapper& multicastId, bool udp);
    // Undoes one increase. 0; QV_ERROR_NOT_FOUND no such network thread, or the group has no
    // assignment; QV_ERROR_FAILURE strategy 2 without id. A group whose count reaches 0 keeps its
    // thread for a while.
    QvResult DecreaseThreadLoad(uint32_t threadId, int32_t strategy,
                                const CStringWrapper& multicastId, bool udp);
    // 0; QV_ERROR_NOT_FOUND no such network thread.
    QvResult GetThreadLoad(uint32_t threadId, int32_t* load);
    // The entry of a network thread, which lives as long as the manager; null when unknown.
    CNetworkThreadInfo* GetThreadInfo(uint32_t threadId);

protected:
    CNetworkThreadManager();
    ~CNetworkThreadManager() override;
    // The clean-up takes it off the registry: no thread is handed it from now on.
    void OnCleanDetached_l() override;

private:
    struct CReleasedGroup {
        CQvRefPtr<CThreadLoadInfo> info;  // never null
        uint32_t releaseTick;
    };

    CNetworkThreadInfo* FindThread_i(uint32_t threadId);
    CThreadLoadInfo* LeastLoaded_i();
    void PurgeReleasedGroups_i();

    std::map<uint32_t, CQvRefPtr<CNetworkThreadInfo>> m_threads;  // fixed at construction
    CRecursiveMutexWrapper m_mutex;  // guards m_groups and m_releasedGroups
    std::map<std::string, CQvRefPtr<CThreadLoadInfo>> m_groups;  // never null
    std::map<std::string, CReleasedGroup> m_releasedGroups;
    std::atomic<uint32_t> m_lastPurgeTick;
};
