// The platform's thread objects: the abstract CThreadWrapper (create hand-shake, join with a
// time-out, destruction rules) and the task threads, which loop over a condition-variable
// queue. Create, Join and Destory belong to the owner (the thread manager); Stop and the
// queue's Post/Send may come from any thread. A thread object owns its queues.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "qvbase/qvresult.h"
#include "tp/core/msgqueue.h"
#include "tp/core/timerqueueimp.h"
#include "tp/core/utilobj.h"
#include "threadcheck/owner_thread.h"

class CThreadWrapper;
class IReactor;

// Where thread objects register once started and unregister as they go: the thread manager.
// Any thread.
class IThreadRegistry {
public:
    // 0; QV_ERROR_INVALID_ARG null; QV_ERROR_FOUND the id is registered already.
    virtual QvResult RegisterThread(CThreadWrapper* thread) = 0;
    // 0; QV_ERROR_INVALID_ARG null; QV_ERROR_NOT_FOUND not registered.
    virtual QvResult UnregisterThread(CThreadWrapper* thread) = 0;

protected:
    ~IThreadRegistry() = default;
};

class CThreadWrapper {
public:
    // Thread types.
    static constexpr int32_t kTypeMain = 0;     // the calling thread is adopted; none is started
    static constexpr int32_t kTypeNetwork = 1;  // a reactor thread
    static constexpr int32_t kTypeTask = 2;
    // Flags bit 0: the owner destroys the object (Destory deletes at once, after Join). Clear:
    // a detached thread, deleted by whichever comes second of Destory and the end of its run.
    static constexpr uint32_t kFlagOwnerDestroys = 1;
    // Join without a time-out.
    static constexpr uint32_t kInfinite = 0xFFFFFFFF;

    // The registry of the thread objects: with `build`, made on first use (null when that
    // fails); without, only one that exists. The thread manager installs it as it starts
    // (before its first thread), so that thread objects need not know the manager; until
    // then Create has nothing to register with and fails (QV_ERROR_NOT_AVAILABLE, not available).
    // Any thread; true.
    using RegistrySource = IThreadRegistry* (*)(bool build);
    static bool SetRegistrySource(RegistrySource source);

    CThreadWrapper();

    // Starts (or, for type 0, adopts) the thread and registers it with the thread manager.
    // Returns after OnThreadInit has run on the new thread. 0; QV_ERROR_UNEXPECTED wrong type or
    // the thread could not start; QV_ERROR_OUT_OF_MEMORY no memory; QV_ERROR_ALREADY_INITIALIZED
    // created before; a registration failure (the thread is then stopped and joined, and the caller
    // still owns the object).
    virtual QvResult Create(int32_t type, uint32_t flags);
    // Any thread: asks the loop to end. Default: 10004.
    virtual QvResult Stop();
    // Runs first on the new thread, before Create returns.
    virtual void OnThreadInit();
    // The thread's loop.
    virtual void OnThreadRun() = 0;
    // Clean-up hook that a run loop calls after its loop.
    virtual void OnThreadStop() = 0;
    // Default: 10004.
    virtual QvResult GetThreadLoad(int32_t* load);
    virtual CMsgQueueBase* GetMsgQueue();
    virtual IReactor* GetReactor();
    virtual CTimerQueueBase* GetTimerQueue();
    virtual ~CThreadWrapper();

    // The thread that may Join and Destory the object: the building thread, or the one named
    // here (the thread manager hands the threads it makes to the main thread).
    void SetOwnerThread(std::thread::id owner) { m_owner.BindTo(owner); }

    // Owner. Unregisters, then deletes the object, or leaves that to the ending thread (see
    // kFlagOwnerDestroys). `reason` is only logged. 0; QV_ERROR_THREAD_NOT_MATCH another thread
    // (refused).
    QvResult Destory(uint32_t reason);
    // Owner, never the thread itself. 0 (also when joined before); QV_ERROR_FAILURE called on the
    // thread itself, or no thread to wait for; QV_ERROR_TIMEOUT time-out: the thread cannot be
    // terminated safely, so it is detached and its object is then deleted by whichever comes second
    // of Destory and the end of its run; QV_ERROR_THREAD_NOT_MATCH neither the owner nor the thread
    // itself (refused).
    QvResult Join(uint32_t timeoutMs);

    uint32_t GetId() const { return m_id.load(std::memory_order_acquire); }
    int32_t GetType() const { return m_type; }
    // The stopping flag, set by Stop; a stopping thread's timers refuse Cancel.
    bool IsStopped() const { return m_stopping.load(std::memory_order_acquire); }

protected:
    void SetStopping_i() { m_stopping.store(true, std::memory_order_release); }

private:
    class CStartEvent;

    static void* ThreadProc(void* arg);
    bool OwnerDestroys() const {
        return (m_flags.load(std::memory_order_acquire) & kFlagOwnerDestroys) != 0;
    }

    threadcheck::OwnerThread m_owner;  // who joins and destroys the object
    std::atomic<uint32_t> m_id{0};     // kernel thread id; 0 until known
    pthread_t m_handle{};
    bool m_handleOpen = false;  // owner only: a started thread not yet joined or detached
    bool m_joined = false;      // owner only: Join has seen the thread end
    bool m_started = false;     // owner only: a thread was started for this object
    int32_t m_type = -1;
    std::atomic<uint32_t> m_flags{0};
    std::atomic<bool> m_stopping{false};
    bool m_registered = false;
    std::unique_ptr<CStartEvent> m_startEvent;  // only while Create waits
    std::atomic<int32_t> m_destroyCount{0};
};

// A task thread with a message queue and no timers.
class CMsgThreadWrapper : public CThreadWrapper {
public:
    CMsgThreadWrapper();
    ~CMsgThreadWrapper() override;

    // Posts the stop message, then stops the queue: messages queued before still run, later
    // ones are refused. 0; QV_ERROR_OUT_OF_MEMORY; the post's refusal (QV_ERROR_NOT_INITIALIZED
    // when stopped already).
    QvResult Stop() override;
    void OnThreadInit() override;
    void OnThreadRun() override;
    void OnThreadStop() override {}
    CMsgQueueBase* GetMsgQueue() override { return m_msgQueue.get(); }

protected:
    // The loop's end: stop and release what still waits.
    void EndLoop_i();

    CStopFlag m_stopFlag;  // built stopped; set running on the thread, stopped by the stop message
    std::unique_ptr<CCondVariableMsgQueue> m_msgQueue;

    friend class CThreadStopMsg;
};

// A task thread with timers: messages and timers alternate, at most 5 messages between two
// checks of the timers.
class CTaskWrapper : public CMsgThreadWrapper {
public:
    static constexpr uint32_t kMaxMsgsPerTurn = 5;

    CTaskWrapper();
    ~CTaskWrapper() override;

    void OnThreadInit() override;
    void OnThreadRun() override;
    CTimerQueueBase* GetTimerQueue() override { return m_timerQueue.get(); }

private:
    std::unique_ptr<CTimerQueue> m_timerQueue;  // null until OnThreadInit
};

// The message with which a task thread stops itself; run on the thread, it sets its stop flag.
class CThreadStopMsg : public IMsg {
public:
    explicit CThreadStopMsg(CMsgThreadWrapper* thread) : m_thread(thread) {}
    QvResult OnMsgHandled() override;

private:
    CMsgThreadWrapper* m_thread;  // outlives the message
};
