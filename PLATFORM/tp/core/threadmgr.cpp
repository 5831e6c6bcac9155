#include "tp/core/threadmgr.h"

#include <errno.h>

#include <cstdlib>
#include <new>

#include "base/ownerthreadlog.h"
#include "qvbase/cleanbase.h"
#include "qvbase/logwrapper.h"
#include "qvbase/relativetimestamp.h"
#include "tp/core/acereactorthread.h"
#include "tp/core/acereactorwin32message.h"
#include "tp/core/threadwrapper.h"
#include "tp/core/utilobj.h"

namespace {

constexpr uint32_t kShutdownJoinMs = 500;

std::atomic<CThreadManager::WindowClassCleanup> s_windowClassCleanup{nullptr};
// The system's code for a window class that still has windows (ERROR_CLASS_HAS_WINDOWS).
constexpr int kErrorClassHasWindows = 1412;

std::atomic<CThreadManager*> s_instance{nullptr};
bool s_exitRegistered = false;  // main thread only
std::atomic<bool> s_socketStarted{false};
std::atomic<bool> s_socketStartupFails{false};
// The size of the network-thread pool; nothing in the player changes it.
std::atomic<uint16_t> s_networkThreadNum{1};

void ExitRoutine() {
    CThreadManager::Destroy();
}

// Thread objects register with the manager; once a manager has started, a Create after it
// was destroyed builds the next one.
IThreadRegistry* ManagerAsRegistry(bool build) {
    return build ? CThreadManager::Instance() : CThreadManager::InstanceIfBuilt();
}

}  // namespace

CThreadManager::CThreadManager() {
    // Installed here, before Initialize makes the first thread, rather than by an initialiser
    // of this file: that may not have run yet when a program starts the platform from its own
    // start-up.
    CThreadWrapper::SetRegistrySource(&ManagerAsRegistry);
    s_instance.store(this);
}

CThreadManager::~CThreadManager() {
    Shutdown(0);
    CThreadManager* self = this;
    s_instance.compare_exchange_strong(self, nullptr);
}

CThreadManager* CThreadManager::Instance() {
    if (CThreadManager* existing = s_instance.load()) {
        return existing;
    }
    auto* manager = new (std::nothrow) CThreadManager;
    if (manager == nullptr) {
        return nullptr;
    }
    if (manager->Initialize() != QV_OK) {
        delete manager;
        s_instance.store(nullptr);
        return nullptr;
    }
    if (!s_exitRegistered) {
        s_exitRegistered = true;
        if (std::atexit(&ExitRoutine) != 0) {
            QV_LOG(QV_LOG_ERROR, "CThreadManager::Instance, atexit() failed. err=" << errno);
        }
    }
    return manager;
}

CThreadManager* CThreadManager::InstanceIfBuilt() {
    return s_instance.load();
}

void CThreadManager::Destroy() {
    QV_LOG(QV_LOG_INFO, "program exit, clear resource");
    CThreadManager* manager = s_instance.load();
    if (manager == nullptr) {
        return;
    }
    // Threads that still run would use a deleted manager: on a wrong thread it is kept.
    if (manager->Shutdown(0) != QV_OK) {
        return;
    }
    delete manager;
    s_instance.store(nullptr);
}

QvResult CThreadManager::Initialize() {
    if (m_initialized.load()) {
        QV_LOG(QV_LOG_WARN, "CThreadManager::Initialize, already initialized!" << this);
        return QV_ERROR_ALREADY_INITIALIZED;
    }
    m_initialized.store(true);
    m_mainStdThread.store(std::this_thread::get_id());
    // Owner-thread violations of the platform's objects go to the player's log from now on.
    InstallPlayerOwnerThreadSink();
    CAtomicOperationT<CMutexWrapper>::InitFunctions();

    QvResult rv = SocketStartup();
    CThreadWrapper* mainThread = nullptr;
    if (rv == QV_OK) {
        rv = CreateReactorThread(CThreadWrapper::kTypeMain, NewMainThreadEventLoop(), mainThread);
    }
    if (rv == QV_OK) {
        m_mainThread.store(mainThread);  // kept now, so that a failure below destroys it
        rv = CreateNetworkThreadPool(s_networkThreadNum.load());
    }
    if (rv != QV_OK) {
        Shutdown(0);
        return rv;
    }
    mainThread->OnThreadInit();
    ResetTickCountBase();
    return QV_OK;
}

QvResult CThreadManager::CreateNetworkThreadPool(uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) {
        IThreadEventLoop* loop = NewNetworkThreadEventLoop();
        if (loop == nullptr) {
            return QV_ERROR_UNEXPECTED;
        }
        CThreadWrapper* thread = nullptr;
        const QvResult rv = CreateReactorThread(CThreadWrapper::kTypeNetwork, loop, thread);
        if (rv != QV_OK) {
            return rv;
        }
        CThreadWrapper* none = nullptr;
        if (m_defaultNetworkThread.compare_exchange_strong(none, thread)) {
            QV_LOG(QV_LOG_INFO,
                   "CThreadManager::CreateNetworkThreadPool, default network threadid ="
                       << thread->GetId());
        } else {
            QV_LOG(QV_LOG_INFO,
                   "CThreadManager::CreateNetworkThreadPool, network thread=" << thread->GetId());
        }
    }
    return QV_OK;
}

QvResult CThreadManager::CreateReactorThread(int32_t type, IThreadEventLoop* loop,
                                             CThreadWrapper*& out) {
    if (loop == nullptr) {
        return QV_ERROR_INVALID_ARG;
    }
    auto* thread = new (std::nothrow) CReactorThread;
    if (thread == nullptr) {
        delete loop;
        return QV_ERROR_OUT_OF_MEMORY;
    }
    QvResult rv = thread->SetReactor(loop);
    if (rv == QV_OK) {
        rv = thread->Create(type, CThreadWrapper::kFlagOwnerDestroys);
    }
    if (rv != QV_OK) {
        delete thread;
        return rv;
    }
    out = thread;
    return QV_OK;
}

QvResult CThreadManager::CreateTaskThread(CThreadWrapper*& out, bool withTimers, uint32_t flags) {
    CThreadWrapper* thread = nullptr;
    if (withTimers) {
        thread = new (std::nothrow) CTaskWrapper;
    } else {
        thread = new (std::nothrow) CMsgThreadWrapper;
    }
    if (thread == nullptr) {
        QvAssertFailed("threadmgr.cpp", 351, "newThread");
        return QV_ERROR_OUT_OF_MEMORY;
    }
    const QvResult rv = thread->Create(CThreadWrapper::kTypeTask, flags);
    if (rv != QV_OK) {
        thread->Destory(rv);
        return rv;
    }
    if (m_initialized.load()) {
        thread->SetOwnerThread(m_mainStdThread.load());
    }
    out = thread;
    return QV_OK;
}

QvResult CThreadManager::RegisterThread(CThreadWrapper* thread) {
    if (thread == nullptr) {
        QvAssertFailed("threadmgr.cpp", 366, "inThread");
        return QV_ERROR_INVALID_ARG;
    }
    ThreadMap* map = nullptr;
    if (thread->GetType() == CThreadWrapper::kTypeNetwork) {
        map = &m_networkThreads;
    } else if (thread->GetType() == CThreadWrapper::kTypeTask) {
        map = &m_taskThreads;
    } else {
        return QV_OK;  // the main thread lives in m_mainThread
    }
    CMutexGuardT<CMutexWrapper> guard(m_mutex);
    if (!map->emplace(thread->GetId(), thread).second) {
        return QV_ERROR_FOUND;
    }
    return QV_OK;
}

QvResult CThreadManager::UnregisterThread(CThreadWrapper* thread) {
    if (thread == nullptr) {
        QvAssertFailed("threadmgr.cpp", 401, "inThread");
        return QV_ERROR_INVALID_ARG;
    }
    QV_LOG(QV_LOG_INFO, "CThreadManager::UnregisterThread, thread id="
                            << thread->GetId() << ", inThread=0x" << CLogWrapper::HEX
                            << reinterpret_cast<uintptr_t>(thread)
                            << ", type=" << thread->GetType());
    ThreadMap* map = nullptr;
    if (thread->GetType() == CThreadWrapper::kTypeNetwork) {
        map = &m_networkThreads;
    } else if (thread->GetType() == CThreadWrapper::kTypeTask) {
        map = &m_taskThreads;
    } else {
        return QV_OK;
    }
    CMutexGuardT<CMutexWrapper> guard(m_mutex);
    auto it = map->find(thread->GetId());
    if (it == map->end() || it->second != thread) {
        return QV_ERROR_NOT_FOUND;
    }
    map->erase(it);
    return QV_OK;
}

CThreadWrapper* CThreadManager::GetCurrentThread() {
    const uint32_t id = tp::GetCurrentThreadId();
    CThreadWrapper* mainThread = m_mainThread.load();
    if (mainThread != nullptr && tp::IsThreadEqual(mainThread->GetId(), id)) {
        return mainThread;
    }
    CMutexGuardT<CMutexWrapper> guard(m_mutex);
    auto it = m_networkThreads.find(id);
    if (it != m_networkThreads.end()) {
        return it->second;
    }
    it = m_taskThreads.find(id);
    return it != m_taskThreads.end() ? it->second : nullptr;
}

CThreadWrapper* CThreadManager::GetNetworkThread(uint32_t threadId) {
    CMutexGuardT<CMutexWrapper> guard(m_mutex);
    auto it = m_networkThreads.find(threadId);
    if (it != m_networkThreads.end()) {
        QV_LOG(QV_LOG_INFO, "CThreadManager::GetNetworkThread, find thread=" << threadId);
        return it->second;
    }
    QV_LOG(QV_LOG_INFO, "CThreadManager::GetNetworkThread, can't find thread="
                            << threadId << ", size=" << m_networkThreads.size());
    return nullptr;
}

void CThreadManager::GetNetworkThreads(std::vector<CThreadWrapper*>& out) {
    CMutexGuardT<CMutexWrapper> guard(m_mutex);
    out.clear();
    for (const auto& [id, thread] : m_networkThreads) {
        out.push_back(thread);
    }
}

void CThreadManager::SnapshotThreads(std::vector<CThreadWrapper*>& out) {
    CMutexGuardT<CMutexWrapper> guard(m_mutex);
    out.clear();
    for (const auto& [id, thread] : m_taskThreads) {  // task threads first
        out.push_back(thread);
    }
    for (const auto& [id, thread] : m_networkThreads) {
        out.push_back(thread);
    }
}

QvResult CThreadManager::Shutdown(uint32_t) {
    if (!m_initialized.load()) {
        return QV_OK;
    }
    QV_LOG(QV_LOG_INFO, "begin shut down");

    CThreadWrapper* mainThread = m_mainThread.load();
    const bool onMainThread =
        mainThread == nullptr || tp::IsThreadEqual(mainThread->GetId(), tp::GetCurrentThreadId());
    if (!onMainThread) {
        QvAssertFailed("threadmgr.cpp", 438,
                       "IsThreadEqual(m_mainThread->GetId(), GetCurrentThreadId())");
        QvAssertFailed("threadmgr.cpp", 461,
                       "IsThreadEqual(m_mainThread->GetId(), GetCurrentThreadId())");
        return QV_ERROR_THREAD_NOT_MATCH;
    }

    std::vector<CThreadWrapper*> threads;
    SnapshotThreads(threads);
    for (CThreadWrapper* thread : threads) {
        thread->Stop();
    }
    for (CThreadWrapper* thread : threads) {
        thread->Join(kShutdownJoinMs);
    }
    QV_LOG(QV_LOG_INFO, "begin shut down 1");

    CCleanBase::CleanAll();
    QV_LOG(QV_LOG_INFO, "begin shut down 2");

    // Destroyed outside the lock: a thread unregisters itself as it goes.
    ThreadMap taskThreads;
    ThreadMap networkThreads;
    {
        CMutexGuardT<CMutexWrapper> guard(m_mutex);
        taskThreads.swap(m_taskThreads);
        networkThreads.swap(m_networkThreads);
    }
    for (const auto& [id, thread] : taskThreads) {
        thread->Destory(0);
    }
    m_defaultNetworkThread.store(nullptr);
    for (const auto& [id, thread] : networkThreads) {
        thread->Destory(0);
    }
    if (mainThread != nullptr) {
        m_mainThread.store(nullptr);
        mainThread->Destory(0);
    }
    // The window class of the UI loop's hidden window, when a UI loop attached.
    const WindowClassCleanup cleanup = s_windowClassCleanup.load();
    const int unregistered = cleanup != nullptr ? cleanup() : 0;
    if (unregistered > 0) {
        QV_LOG(QV_LOG_INFO, "begin shut down 3 ok");
    } else if (unregistered < 0) {
        QV_LOG(QV_LOG_WARN, "begin shut down 3 failed!  error=" << kErrorClassHasWindows);
    }
    SocketCleanup();

    m_initialized.store(false);
    QV_LOG(QV_LOG_INFO, "begin shut down end");
    return QV_OK;
}

QvResult CThreadManager::SocketStartup() {
    if (s_socketStarted.exchange(true)) {
        return QV_OK;
    }
    if (s_socketStartupFails.load()) {
        QV_LOG(QV_LOG_ERROR, "CThreadManager::SocketStartup, WSAStartup() failed! err=" << EIO);
        s_socketStarted.store(false);
        return QV_ERROR_FAILURE;
    }
    return QV_OK;
}

QvResult CThreadManager::SocketCleanup() {
    s_socketStarted.store(false);
    return QV_OK;
}

void CThreadManager::SetWindowClassCleanup(WindowClassCleanup cleanup) {
    s_windowClassCleanup.store(cleanup);
}

void CThreadManager::SetNetworkThreadNumForTesting(uint16_t count) {
    s_networkThreadNum.store(count);
}

void CThreadManager::SetSocketStartupFailureForTesting(bool fail) {
    s_socketStartupFails.store(fail);
}
