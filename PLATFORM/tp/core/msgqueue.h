// Messages and the per-thread message queues: work crosses from one platform thread to another
// only as an IMsg posted or sent to the target thread's queue. Any thread posts and sends; only
// the queue's owner thread takes messages out, runs and releases them. A queue owns the messages
// waiting in it; the event loop a CReactorMsgQueue wakes is borrowed (it outlives the queue).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "qvbase/conditionvar.h"
#include "qvbase/qvresult.h"
#include "qvbase/referencecontrol.h"
#include "qvbase/timevalue.h"
#include "threadcheck/owner_thread.h"

class IThreadEventLoop;

// A unit of work for another thread. Handing it to Post or Send hands it over: from then on
// exactly one OnDelete is called, whether the message was run or refused.
class IMsg {
public:
    // Runs the work on the owner thread; 0 for success.
    virtual QvResult OnMsgHandled() = 0;
    // Releases the message after it was handled or refused. Default: delete this.
    virtual void OnDelete();
    virtual ~IMsg();
};

class IMsgQueue {
public:
    // Any thread. 0; QV_ERROR_INVALID_ARG null; QV_ERROR_NOT_INITIALIZED stopped (the message has
    // been released).
    virtual QvResult Post(IMsg* msg) = 0;
    // Any thread. Runs the message on the owner thread and returns its result; QV_ERROR_INVALID_ARG
    // null; QV_ERROR_WRONG_STATUS stopped; a Post failure; QV_ERROR_NOT_AVAILABLE when the queue
    // dropped it without running it.
    virtual QvResult Send(IMsg* msg) = 0;
    virtual uint32_t GetPendingNum() = 0;
    virtual ~IMsgQueue();
};

using MsgList = std::list<IMsg*>;

// State and operations shared by all queues: the pending list in arrival order, the owner
// thread, the stopped and closed flags, and the crowded-queue report.
class CMsgQueueBase : public IMsgQueue {
public:
    // Appends under the queue's lock, then OnMsgPosted_i outside it.
    QvResult Post(IMsg* msg) override;
    QvResult Send(IMsg* msg) override;
    uint32_t GetPendingNum() override;

    // As Send, but a stopped queue still takes the message until its owner's loop has ended
    // (closed). For the platform's own clean-up, which must reach the owner thread during
    // shut-down: a timer destroyed on another thread is cancelled through it.
    QvResult SendEvenIfStopped(IMsg* msg);

    // Owner thread only; the caller holds GetMutex(). Moves at most `max` messages to the
    // caller's empty list. 0; QV_ERROR_NOT_FOUND nothing pending; QV_ERROR_THREAD_NOT_MATCH another
    // thread (refused). `remaining` gets what is left.
    QvResult PopPendingMsgs(MsgList& out, uint32_t max, uint32_t* remaining = nullptr);
    // The same, taking the lock.
    QvResult PopPendingMsgsWithLock(MsgList& out, uint32_t max, uint32_t* remaining = nullptr);
    // Owner thread only: runs and releases each message in order; the list ends empty.
    static void ProcessMsgs(MsgList& msgs);
    // Owner thread only: drops every waiting message without running it. Each one is released
    // with OnDelete, so a thread blocked in a cross-thread Send returns QV_ERROR_NOT_AVAILABLE.
    void ClearPendingMsgs();
    // Owner thread, when its loop has ended: from now on every message is refused, also
    // through SendEvenIfStopped; then ClearPendingMsgs. Idempotent.
    void Close();

    // On the owner thread when it starts (`threadId` is its own id): from then on only that
    // thread takes messages out. Read by any.
    void SetOwnerThreadId(uint32_t threadId);
    uint32_t GetOwnerThreadId() const { return m_ownerThreadId.load(std::memory_order_acquire); }
    // Refuses Post and Send from now on; never cleared.
    void SetStopFlag() { m_stopped.store(true, std::memory_order_release); }
    bool IsStopped() const { return m_stopped.load(std::memory_order_acquire); }
    bool IsClosed() const { return m_closed.load(std::memory_order_acquire); }

    CMutexWrapper& GetMutex() { return m_mutex; }

protected:
    CMsgQueueBase();
    // Releases what still waits (Close).
    ~CMsgQueueBase() override;

    // Runs after a successful post, outside the lock; `countBefore` is the pending count
    // before the message was added. Wakes whoever drains the queue.
    virtual void OnMsgPosted_i(uint32_t countBefore) = 0;

    QvResult PostMsg_i(IMsg* msg, bool evenIfStopped);
    // The owner-thread check of the owner-only calls (see threadcheck::OwnerThread).
    bool CheckOwner_i(threadcheck::SourceSite where = threadcheck::SourceSite::current()) const {
        return m_owner.Check(where);
    }
    QvResult SendMsg_i(IMsg* msg, bool evenIfStopped);

private:
    CMutexWrapper m_mutex;  // guards m_pendingMsgs, m_pendingCount, m_lastCheck
    MsgList m_pendingMsgs;
    uint32_t m_pendingCount = 0;
    CTimeValueWrapper m_lastCheck;  // the last crowded-queue check

    std::atomic<uint32_t> m_ownerThreadId{0};
    threadcheck::OwnerThread m_owner;  // who takes messages out; the building thread until set
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_closed{false};  // set with the lock held
};

// A locked queue that wakes nobody: its owner polls it.
class CMsgQueueWithMutex : public CMsgQueueBase {
public:
    CMsgQueueWithMutex() = default;

protected:
    void OnMsgPosted_i(uint32_t countBefore) override;
};

// The queue of a reactor thread: a post into an empty queue wakes the thread's event loop
// (the reactor), which drains the queue a few messages per turn and re-notifies itself.
class CReactorMsgQueue : public CMsgQueueWithMutex {
public:
    // `loop` outlives the queue.
    explicit CReactorMsgQueue(IThreadEventLoop* loop) : m_loop(loop) {}

protected:
    void OnMsgPosted_i(uint32_t countBefore) override;

private:
    IThreadEventLoop* m_loop;
};

// The queue of a task thread, which waits on it through a condition variable.
class CCondVariableMsgQueue : public CMsgQueueBase {
public:
    CCondVariableMsgQueue();

    // Owner thread only. Waits once (no limit for CTimeValueWrapper::s_max) while nothing is
    // pending, then pops at most `max`. 0; QV_ERROR_NOT_FOUND nothing arrived in time;
    // QV_ERROR_THREAD_NOT_MATCH another thread.
    QvResult PopOrWaitPendingMsgs(MsgList& out, const CTimeValueWrapper* timeout, uint32_t max);

protected:
    void OnMsgPosted_i(uint32_t countBefore) override;

private:
    CConditionVarWrapper m_cond;  // over GetMutex()
};

// The envelope in which a cross-thread Send carries a message to the owner thread. The
// completion is shared with the sender, so the envelope is freed on the owner thread as soon
// as it has been run (or dropped): nothing has to travel back into the target queue, which may
// be gone by then.
class CRtMsgSync : public IMsg {
public:
    // Where the sender waits for the result.
    class CCompletion {
    public:
        void Complete(QvResult result);
        // Blocks until Complete; returns its result.
        QvResult Wait();

    private:
        std::mutex m_mutex;  // guards m_done and m_result
        std::condition_variable m_doneCv;
        bool m_done = false;
        QvResult m_result = QV_ERROR_NOT_AVAILABLE;
    };

    CRtMsgSync(IMsg* msg, std::shared_ptr<CCompletion> completion);
    ~CRtMsgSync() override;

    // Runs the carried message and keeps its result (QV_ERROR_NULL_POINTER without one).
    QvResult OnMsgHandled() override;
    // Releases the carried message on this thread, deletes the envelope, then completes the
    // sender with the result, or with QV_ERROR_NOT_AVAILABLE when the message was dropped unrun.
    void OnDelete() override;

    // The sending thread's wait; returns the carried message's result or QV_ERROR_NOT_AVAILABLE.
    static QvResult WaitResult(const std::shared_ptr<CCompletion>& completion);

    // Tests learn where envelopes are destroyed. Null removes the observer.
    using DestroyObserverForTesting = void (*)(void* context);
    static void SetDestroyObserverForTesting(DestroyObserverForTesting observer, void* context);

private:
    IMsg* m_msg;  // owned until released
    std::shared_ptr<CCompletion> m_completion;
    bool m_handled = false;
    bool m_completed = false;
    QvResult m_result = QV_ERROR_NOT_AVAILABLE;
};
