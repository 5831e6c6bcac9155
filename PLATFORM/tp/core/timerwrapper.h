// Timers that objects embed, bound to the platform thread of their first Schedule and fired by
// that thread's timer queue; and CTimerDeleteT, the deferred deletion of an object on the
// calling thread. Schedule, Cancel and Unbind belong to the bound thread; the destructor may run
// anywhere. A timer borrows its sink and its bound thread (both outlive the schedule).
#pragma once

#include <cstdint>

#include "qvbase/qvresult.h"
#include "qvbase/timevalue.h"
#include "threadcheck/owner_thread.h"
#include "tp/core/timerqueueimp.h"

class CThreadWrapper;
class CTimerWrapper;

class CTimerWrapperSink {
public:
    // On the timer's thread. A one-shot or finished timer is already unscheduled here and may
    // be scheduled again.
    virtual void OnTimer(CTimerWrapper* timer) = 0;
    virtual ~CTimerWrapperSink();
};

class CTimerWrapper : public ITimerHandler {
public:
    CTimerWrapper();
    // Cancels a scheduled timer. On another thread than the bound one the cancellation is run
    // on the bound thread and waited for (a thread whose loop has ended fires nothing more),
    // so no entry is left behind that would fire into a destroyed object. The waiting thread
    // must not be one that the bound thread is itself blocked sending to.
    ~CTimerWrapper() override;
    CTimerWrapper(const CTimerWrapper&) = delete;
    CTimerWrapper& operator=(const CTimerWrapper&) = delete;

    // `count` firings of `interval`, 0 for ever; a zero interval only with count 1. The first
    // call binds the timer to the calling thread. 0; QV_ERROR_FOUND (also success: an earlier
    // schedule was replaced); QV_ERROR_NULL_POINTER the thread has no timer queue (the timer stays
    // unbound); QV_ERROR_FAILURE called from another thread (an owner-thread violation: aborts in
    // test builds); a Cancel failure; the queue's refusal.
    QvResult Schedule(CTimerWrapperSink* sink, const CTimeValueWrapper& interval,
                      uint32_t count = 0);
    // 0 (also when not scheduled); QV_ERROR_NOT_AVAILABLE the bound thread is stopping (the entry
    // stays until the thread's queue goes); QV_ERROR_THREAD_NOT_MATCH called from another thread
    // (an owner-thread violation); QV_ERROR_NOT_FOUND not in the queue.
    QvResult Cancel();
    // Cancels and forgets the bound thread, so that another thread may schedule it. 0;
    // QV_ERROR_THREAD_NOT_MATCH.
    QvResult Unbind();

    bool IsScheduled() const { return m_scheduled; }
    CThreadWrapper* GetBoundThread() const { return m_thread; }

    // Called by the queue.
    void OnTimeout(const CTimeValueWrapper& now, void* token) override;

private:
    class CCancelMsg;

    // On the bound thread: removes the entry whatever the thread's state.
    void EraseOnBoundThread_i();

    bool m_scheduled = false;
    CThreadWrapper* m_thread = nullptr;  // bound thread; null until the first Schedule
    threadcheck::OwnerThread m_owner;    // bound with m_thread
    uint32_t m_count = 0;                // firings left; 0 repeats until cancelled
};

// Deferred deletion: a base of objects that must not be deleted inside the call that released
// them. Launch schedules a one-shot zero-delay timer on the calling thread; when it fires there,
// on a later turn of that thread's loop, the object is deleted through its virtual destructor.
// Used on one thread.
class CTimerDeleteT {
public:
    virtual ~CTimerDeleteT();
    // Once. 0 (the queue's QV_ERROR_FOUND counts as success); QV_ERROR_ALREADY_INITIALIZED launched
    // before; QV_ERROR_NULL_POINTER the thread has no timer queue; another scheduling failure
    // (logged), after which the object stays.
    virtual QvResult Launch();

protected:
    CTimerDeleteT();

private:
    // A member rather than a base, so that a derived object's own OnTimer never meets it.
    class CDeleteSink : public CTimerWrapperSink {
    public:
        explicit CDeleteSink(CTimerDeleteT* owner) : m_owner(owner) {}
        void OnTimer(CTimerWrapper* timer) override;

    private:
        CTimerDeleteT* m_owner;  // contains this sink
    };

    CDeleteSink m_sink{this};
    CTimerWrapper m_timer;
    bool m_haveLaunched = false;
};
