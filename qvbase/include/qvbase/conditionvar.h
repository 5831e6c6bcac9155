// CConditionVarWrapper: a condition variable over a caller's CMutexWrapper,
// built from a wake-up semaphore and a waiters-done event. Any number of
// threads may use it; it borrows the mutex (which outlives it) and owns the rest.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <cstdint>

#include "qvbase/qvbase_export.h"
#include "qvbase/qvresult.h"
#include "qvbase/referencecontrol.h"

class CTimeValueWrapper;

class QVBASE_API CConditionVarWrapper {
public:
    // `mutex` outlives this object.
    explicit CConditionVarWrapper(CMutexWrapper& mutex);
    ~CConditionVarWrapper();
    CConditionVarWrapper(const CConditionVarWrapper&) = delete;
    CConditionVarWrapper& operator=(const CConditionVarWrapper&) = delete;

    // Called holding the mutex (once: the critical section is left once while
    // waiting). Null waits without limit; a negative time-out is 0. Returns 0
    // when woken, QV_ERROR_TIMEOUT, or QV_ERROR_FAILURE; in every case the
    // mutex is held again on return. Wake-ups may be spurious: check the
    // condition in a loop.
    QvResult Wait(const CTimeValueWrapper* timeout = nullptr);
    // Wakes one waiter, if any. May be called without the mutex. 0 or QV_ERROR_FAILURE.
    QvResult Signal();
    // Wakes every waiter and returns once all of them have left the wait.
    // Called holding the mutex, so that no new waiter joins meanwhile. 0 or QV_ERROR_FAILURE.
    QvResult Broadcast();

private:
    // The auto-reset waiters-done event.
    bool SetWaitersDone(int* error);
    bool WaitWaitersDone(int* error);

    CMutexWrapper& m_mutex;  // the caller's; outlives this

    pthread_mutex_t m_waitersLock;  // guards m_nWaiters and m_bWasBroadcast
    int32_t m_nWaiters = 0;         // threads inside Wait
    bool m_bWasBroadcast = false;   // set while a broadcast releases the waiters

    sem_t m_sema;  // the wake-up semaphore, count 0 to 0x7fffffff
    bool m_bSemaReady = false;

    pthread_mutex_t m_eventLock;  // guards m_bEventSignalled
    pthread_cond_t m_eventCond;
    bool m_bEventSignalled = false;
    bool m_bEventReady = false;
};
