#include "tp/core/netthreadmgr.h"

#include <new>
#include <vector>

#include "qvbase/logwrapper.h"
#include "tp/core/tplog.h"
#include "qvbase/timevalue.h"
#include "tp/core/acereactorthread.h"
#include "tp/core/threadmgr.h"
#include "tp/core/threadwrapper.h"

namespace {

CNetworkThreadManager* s_instance = nullptr;  // guarded by CCleanBase::Mutex()

uint32_t NowTick() {
    return CTimeValueWrapper::GetTickCount();
}

// A reactor thread's load is the manager's count for it; once a manager has started, an ask
// after it was destroyed builds the next one.
QvResult ThreadLoad(uint32_t threadId, int32_t* load) {
    CNetworkThreadManager* manager = CNetworkThreadManager::Instance();
    if (manager == nullptr) {
        return QV_ERROR_OUT_OF_MEMORY;
    }
    return manager->GetThreadLoad(threadId, load);
}

}  // namespace

CNetworkThreadInfo::CNetworkThreadInfo(CThreadWrapper* thread)
    : CThreadLoadInfo(thread, 0),
      m_gather(new iovec[kGatherCount]()),
      m_recvBuffer(new char[kRecvBufferSize]) {}

CNetworkThreadManager* CNetworkThreadManager::Instance() {
    CMutexGuardT<CRecursiveMutexWrapper> guard(CCleanBase::Mutex());
    if (s_instance == nullptr) {
        s_instance = new (std::nothrow) CNetworkThreadManager;
    }
    return s_instance;
}

CNetworkThreadManager::CNetworkThreadManager() : m_lastPurgeTick(NowTick()) {
    // Installed as the manager starts, not by an initialiser of this file (see threadmgr.cpp).
    CReactorThread::SetLoadSource(&ThreadLoad);
    std::vector<CThreadWrapper*> threads;
    if (CThreadManager* manager = CThreadManager::InstanceIfBuilt()) {
        manager->GetNetworkThreads(threads);
    }
    for (CThreadWrapper* thread : threads) {
        m_threads.emplace(thread->GetId(),
                          CQvRefPtr<CNetworkThreadInfo>(new CNetworkThreadInfo(thread)));
    }
    QV_LOG(QV_LOG_INFO,
           "CNetworkThreadManager::CNetworkThreadManager, num=" << m_threads.size() << this);
}

void CNetworkThreadManager::OnCleanDetached_l() {
    if (s_instance == this) {
        s_instance = nullptr;
    }
}

CNetworkThreadManager::~CNetworkThreadManager() {
    QV_LOG(QV_LOG_INFO, "CNetworkThreadManager::~CNetworkThreadManager" << this);
    {
        CMutexGuardT<CRecursiveMutexWrapper> guard(m_mutex);
        m_releasedGroups.clear();
        m_groups.clear();
    }
    m_threads.clear();
    CMutexGuardT<CRecursiveMutexWrapper> guard(CCleanBase::Mutex());
    if (s_instance == this) {
        s_instance = nullptr;
    }
}

CNetworkThreadInfo* CNetworkThreadManager::FindThread_i(uint32_t threadId) {
    auto it = m_threads.find(threadId);
    return it != m_threads.end() ? it->second.Get() : nullptr;
}

CThreadLoadInfo* CNetworkThreadManager::LeastLoaded_i() {
    // Ascending thread ids: ties go to the lowest id.
    CThreadLoadInfo* best = nullptr;
    for (const auto& [id, info] : m_threads) {
        if (best == nullptr || info->GetLoad() < best->GetLoad()) {
            best = info.Get();
        }
    }
    return best;
}

void CNetworkThreadManager::PurgeReleasedGroups_i() {
    const uint32_t now = NowTick();
    if (now - m_lastPurgeTick.load(std::memory_order_acquire) < kPurgeIntervalMs) {
        return;
    }
    CMutexGuardT<CRecursiveMutexWrapper> guard(m_mutex);
    for (auto it = m_releasedGroups.begin(); it != m_releasedGroups.end();) {
        if (now - it->second.releaseTick >= kReleasedGroupKeepMs) {
            it = m_releasedGroups.erase(it);
        } else {
            ++it;
        }
    }
    m_lastPurgeTick.store(now, std::memory_order_release);
}

QvResult CNetworkThreadManager::LoadBalance(CThreadWrapper*& outThread, int32_t strategy,
                                            const CStringWrapper& multicastId) {
    outThread = nullptr;
    PurgeReleasedGroups_i();
    if (strategy == kStrategyCurrentThread) {
        CThreadManager* manager = CThreadManager::InstanceIfBuilt();
        outThread = manager != nullptr ? manager->GetCurrentThread() : nullptr;
        return QV_OK;
    }
    if (strategy == kStrategyLeastLoaded) {
        CThreadLoadInfo* least = LeastLoaded_i();
        if (least == nullptr) {
            return QV_ERROR_NOT_FOUND;
        }
        outThread = least->GetThread();
        return QV_OK;
    }
    if (strategy != kStrategyMulticastGroup) {
        return QV_ERROR_FAILURE;
    }
    if (multicastId.length() == 0) {
        QvAssertFailed("netthreadmgr.cpp", 210, "inMulticastId.length()");
        return QV_ERROR_FAILURE;
    }
    CMutexGuardT<CRecursiveMutexWrapper> guard(m_mutex);
    const std::string& id = multicastId.str();
    if (auto group = m_groups.find(id); group != m_groups.end()) {
        outThread = group->second->GetThread();
        QV_LOG(QV_LOG_INFO, "CNetworkThreadManager::LoadBalance3, outThread="
                                << outThread->GetId() << ", inMulticastId=" << id.c_str() << this);
        return QV_OK;
    }
    if (auto released = m_releasedGroups.find(id); released != m_releasedGroups.end()) {
        outThread = released->second.info->GetThread();
        m_groups.emplace(id, released->second.info);
        m_releasedGroups.erase(released);
        QV_LOG(QV_LOG_INFO, "CNetworkThreadManager::LoadBalance1, outThread="
                                << outThread->GetId() << ", inMulticastId=" << id.c_str() << this);
        return QV_OK;
    }
    CThreadLoadInfo* least = LeastLoaded_i();
    if (least == nullptr) {
        return QV_ERROR_NOT_FOUND;
    }
    outThread = least->GetThread();
    m_groups.emplace(id, CQvRefPtr<CThreadLoadInfo>(new CThreadLoadInfo(outThread, 0)));
    QV_LOG(QV_LOG_INFO, "CNetworkThreadManager::LoadBalance2, outThread="
                            << outThread->GetId() << ", inMulticastId=" << id.c_str() << this);
    return QV_OK;
}

QvResult CNetworkThreadManager::IncreaseThreadLoad(uint32_t threadId, int32_t strategy,
                                                   const CStringWrapper& multicastId, bool udp) {
    QV_LOG(kTpConnLogLevel, "CNetworkThreadManager::IncreaseThreadLoad, inThreadId="
                            << threadId << ", inMulticastId=" << multicastId.c_str()
                            << ", inLBStrategy=" << strategy << this);
    CNetworkThreadInfo* thread = FindThread_i(threadId);
    if (thread == nullptr) {
        QV_LOG(QV_LOG_WARN,
               "CNetworkThreadManager::IncreaseThreadLoad, network thread not found! threadid="
                   << threadId);
        return QV_ERROR_NOT_FOUND;
    }
    thread->Increase();
    if (udp) {
        thread->m_udpLoad.fetch_add(1, std::memory_order_acq_rel);
    }
    if (strategy != kStrategyMulticastGroup) {
        return QV_OK;
    }
    if (multicastId.length() == 0) {
        QvAssertFailed("netthreadmgr.cpp", 118, "inMulticastId.length()");
        return QV_ERROR_FAILURE;  // the thread's load stays counted
    }
    CMutexGuardT<CRecursiveMutexWrapper> guard(m_mutex);
    const std::string& id = multicastId.str();
    if (auto group = m_groups.find(id); group != m_groups.end()) {
        group->second->Increase();
    } else {
        m_groups.emplace(id,
                         CQvRefPtr<CThreadLoadInfo>(new CThreadLoadInfo(thread->GetThread(), 1)));
    }
    return QV_OK;
}

QvResult CNetworkThreadManager::DecreaseThreadLoad(uint32_t threadId, int32_t strategy,
                                                   const CStringWrapper& multicastId, bool udp) {
    QV_LOG(kTpConnLogLevel, "CNetworkThreadManager::DecreaseThreadLoad, inThreadId="
                            << threadId << ",inLBStrategy=" << strategy
                            << ", inMulticastId=" << multicastId.c_str() << this);
    CNetworkThreadInfo* thread = FindThread_i(threadId);
    if (thread == nullptr) {
        QV_LOG(QV_LOG_WARN,
               "CNetworkThreadManager::DecreaseThreadLoad, network thread not found! threadid="
                   << threadId);
        return QV_ERROR_NOT_FOUND;
    }
    thread->Decrease();
    if (udp) {
        thread->m_udpLoad.fetch_sub(1, std::memory_order_acq_rel);
    }
    if (strategy != kStrategyMulticastGroup) {
        return QV_OK;
    }
    if (multicastId.length() == 0) {
        QvAssertFailed("netthreadmgr.cpp", 164, "inMulticastId.length()");
        return QV_ERROR_FAILURE;
    }
    CMutexGuardT<CRecursiveMutexWrapper> guard(m_mutex);
    const std::string& id = multicastId.str();
    auto group = m_groups.find(id);
    if (group == m_groups.end()) {
        QV_LOG(QV_LOG_ERROR,
               "CNetworkThreadManager::DecreaseThreadLoad, multicastid not found! multicastid="
                   << id.c_str() << " threadid=" << threadId);
        return QV_ERROR_NOT_FOUND;
    }
    if (group->second->Decrease() == 0) {
        m_releasedGroups.erase(id);  // an older release of the same id is replaced
        m_releasedGroups.emplace(id, CReleasedGroup{group->second, NowTick()});
        m_groups.erase(group);
        QV_LOG(QV_LOG_INFO, "CNetworkThreadManager::DecreaseThreadLoad, now load is 0! multicastid="
                                << id.c_str() << " threadid=" << threadId);
    }
    return QV_OK;
}

QvResult CNetworkThreadManager::GetThreadLoad(uint32_t threadId, int32_t* load) {
    CNetworkThreadInfo* thread = FindThread_i(threadId);
    if (thread == nullptr) {
        QV_LOG(QV_LOG_WARN,
               "CNetworkThreadManager::GetThreadLoad, network thread not found! threadid="
                   << threadId);
        return QV_ERROR_NOT_FOUND;
    }
    if (load != nullptr) {
        *load = thread->GetLoad();
    }
    return QV_OK;
}

CNetworkThreadInfo* CNetworkThreadManager::GetThreadInfo(uint32_t threadId) {
    return FindThread_i(threadId);
}
