// CThreadManager: the process-wide registry of the platform's threads. Its first use adopts the
// calling (UI) thread as the main thread and starts the network threads; at the end the main
// thread stops, joins and destroys them all. Instance must first be called on the UI thread
// before any other thread uses the platform; Shutdown and Destroy run on that thread. Lookups
// may come from any thread. Owns every registered thread object until shut-down destroys it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <thread>
#include <vector>

#include "qvbase/qvresult.h"
#include "qvbase/referencecontrol.h"
#include "tp/core/threadwrapper.h"

class IThreadEventLoop;

class CThreadManager final : public IThreadRegistry {
public:
    // Builds and initialises the manager on first call; null when initialisation failed (a
    // later call tries again).
    static CThreadManager* Instance();
    // The manager when it exists; never builds one.
    static CThreadManager* InstanceIfBuilt();
    // The exit routine, also registered with atexit: shuts the manager down and destroys it.
    // The player calls it on the main thread before leaving main, so that every thread is
    // joined before static destructors run. A second call finds nothing to do.
    static void Destroy();

    // Called by Instance. 0; QV_ERROR_ALREADY_INITIALIZED initialised before; the failing step's
    // code (everything done so far is shut down again).
    QvResult Initialize();
    // 0; QV_ERROR_UNEXPECTED no loop; a creation failure.
    QvResult CreateNetworkThreadPool(uint16_t count);
    // Builds a reactor thread over `loop` (owned from here on, also on failure) and creates it
    // with `type` and flags 1. 0; QV_ERROR_INVALID_ARG no loop; QV_ERROR_OUT_OF_MEMORY no memory; a
    // hand-over or Create failure.
    QvResult CreateReactorThread(int32_t type, IThreadEventLoop* loop, CThreadWrapper*& out);
    // Builds and starts a task thread (timers: CTaskWrapper, else CMsgThreadWrapper), owned by
    // the manager: joined and destroyed on the main thread, whichever thread asked for it.
    // 0; QV_ERROR_OUT_OF_MEMORY no memory; a Create failure.
    QvResult CreateTaskThread(CThreadWrapper*& out, bool withTimers, uint32_t flags);

    // Called by CThreadWrapper::Create. 0; QV_ERROR_INVALID_ARG null; QV_ERROR_FOUND the id is
    // registered already.
    QvResult RegisterThread(CThreadWrapper* thread) override;
    // Called by Destory and the thread's destructor. 0; QV_ERROR_INVALID_ARG null;
    // QV_ERROR_NOT_FOUND not registered.
    QvResult UnregisterThread(CThreadWrapper* thread) override;

    // The calling thread's object; null for a thread the platform did not create.
    CThreadWrapper* GetCurrentThread();
    // The network thread with that id, or null.
    CThreadWrapper* GetNetworkThread(uint32_t threadId);
    // The first network thread; null when not initialised.
    CThreadWrapper* GetDefaultNetworkThread() { return m_defaultNetworkThread.load(); }
    CThreadWrapper* GetMainThread() { return m_mainThread.load(); }
    // Copies the network threads in ascending id order.
    void GetNetworkThreads(std::vector<CThreadWrapper*>& out);

    // On the main thread: stop all, join all (500 ms each), clean-up registry, destroy task,
    // network and main threads. Once; 0 also when not initialised. On another thread it does
    // nothing and returns QV_ERROR_THREAD_NOT_MATCH, as destroying threads that still run would
    // crash them.
    QvResult Shutdown(uint32_t reason);

    // Socket layer start and clean-up, once per process. POSIX sockets need no start; the
    // flag keeps the order of the shut-down. 0; QV_ERROR_FAILURE start failed.
    static QvResult SocketStartup();
    static QvResult SocketCleanup();

    // The shut-down's last step before the socket clean-up, added by the layer that registers a
    // window class (the UI loop's window): it unregisters the class; above 0 done, 0 nothing to
    // do, below 0 failed. Any thread; the same step may be set again.
    using WindowClassCleanup = int (*)();
    static void SetWindowClassCleanup(WindowClassCleanup cleanup);
    // Tests ask for a pool of another size before the first Instance (the player keeps 1).
    static void SetNetworkThreadNumForTesting(uint16_t count);
    // Tests make the socket start fail.
    static void SetSocketStartupFailureForTesting(bool fail);

    ~CThreadManager();

private:
    CThreadManager();
    CThreadManager(const CThreadManager&) = delete;
    CThreadManager& operator=(const CThreadManager&) = delete;

    using ThreadMap = std::map<uint32_t, CThreadWrapper*>;

    // Copies the maps under the lock; used by the shut-down's stop and join steps.
    void SnapshotThreads(std::vector<CThreadWrapper*>& out);

    std::atomic<bool> m_initialized{false};
    CMutexWrapper m_mutex;  // guards m_networkThreads and m_taskThreads
    ThreadMap m_networkThreads;
    ThreadMap m_taskThreads;
    std::atomic<CThreadWrapper*> m_mainThread{nullptr};            // owned; type 0, in no map
    std::atomic<CThreadWrapper*> m_defaultNetworkThread{nullptr};  // also in m_networkThreads
    std::atomic<std::thread::id> m_mainStdThread{};  // the main thread, set by Initialize
};
