#include "qvbase/conditionvar.h"

#include <errno.h>
#include <time.h>

#include "qvbase/logwrapper.h"
#include "qvbase/timevalue.h"

namespace {

// Longer waits are cut to this (about 35000 years) so the deadline cannot overflow.
constexpr int64_t kMaxWaitSeconds = int64_t{1} << 40;

// The CLOCK_MONOTONIC deadline `timeout` from now; a negative time-out is 0.
// Whole milliseconds, as the tick the kit measures with.
timespec DeadlineAfter(const CTimeValueWrapper& timeout) {
    int64_t ms = timeout.GetTotalInMsec();
    if (ms < 0) {
        ms = 0;
    }
    int64_t seconds = ms / 1000;
    if (seconds > kMaxWaitSeconds) {
        seconds = kMaxWaitSeconds;
    }
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += seconds;
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_nsec -= 1000000000L;
        ++deadline.tv_sec;
    }
    return deadline;
}

}  // namespace

CConditionVarWrapper::CConditionVarWrapper(CMutexWrapper& mutex) : m_mutex(mutex) {
    pthread_mutex_init(&m_waitersLock, nullptr);
    m_bSemaReady = sem_init(&m_sema, 0, 0) == 0;

    int err = pthread_mutex_init(&m_eventLock, nullptr);
    if (err == 0) {
        err = pthread_cond_init(&m_eventCond, nullptr);
        if (err != 0) {
            pthread_mutex_destroy(&m_eventLock);
        }
    }
    m_bEventReady = err == 0;
    if (!m_bEventReady) {
        QV_LOG(QV_LOG_ERROR,
               "CConditionVarWrapper::CConditionVarWrapper, CreateEventA() failed! err=" << err);
    }
}

CConditionVarWrapper::~CConditionVarWrapper() {
    if (m_bEventReady) {
        int err = pthread_cond_destroy(&m_eventCond);
        const int lockErr = pthread_mutex_destroy(&m_eventLock);
        if (err == 0) {
            err = lockErr;
        }
        if (err != 0) {
            QV_LOG(
                QV_LOG_ERROR,
                "CConditionVarWrapper::~CConditionVarWrapper, CloseHandle() failed! err=" << err);
        }
    }
    if (m_bSemaReady) {
        sem_destroy(&m_sema);
    }
    pthread_mutex_destroy(&m_waitersLock);
}

QvResult CConditionVarWrapper::Wait(const CTimeValueWrapper* timeout) {
    pthread_mutex_lock(&m_waitersLock);  // (1)
    ++m_nWaiters;
    pthread_mutex_unlock(&m_waitersLock);

    timespec deadline{};  // (2) null: no limit
    if (timeout != nullptr) {
        deadline = DeadlineAfter(*timeout);
    }

    pthread_mutex_unlock(m_mutex.GetCriticalSection());  // (3)
    int rc = -1;
    int err = EINVAL;
    if (m_bSemaReady) {
        // A signal handler interrupts the wait: wait on, against the same deadline.
        do {
            rc = timeout != nullptr ? sem_clockwait(&m_sema, CLOCK_MONOTONIC, &deadline)
                                    : sem_wait(&m_sema);
            err = rc == 0 ? 0 : errno;
        } while (rc != 0 && err == EINTR);
    }

    pthread_mutex_lock(&m_waitersLock);  // (4)
    --m_nWaiters;
    const bool lastOfBroadcast = m_bWasBroadcast && m_nWaiters == 0;
    pthread_mutex_unlock(&m_waitersLock);

    QvResult result = QV_OK;  // (5)
    if (rc != 0) {
        if (err == ETIMEDOUT) {
            result = QV_ERROR_TIMEOUT;
        } else {
            QV_LOG(QV_LOG_ERROR, "CConditionVarWrapper::Wait, WaitForSingleObject() failed! result="
                                     << rc << " err=" << err);
            result = QV_ERROR_FAILURE;
        }
    }

    if (lastOfBroadcast) {  // (6)
        int setErr = 0;
        if (!SetWaitersDone(&setErr)) {
            QV_LOG(QV_LOG_ERROR, "CConditionVarWrapper::Wait, SetEvent() failed! err=" << setErr);
        }
    }

    pthread_mutex_lock(m_mutex.GetCriticalSection());  // (7)
    return result;
}

QvResult CConditionVarWrapper::Signal() {
    pthread_mutex_lock(&m_waitersLock);
    const bool haveWaiters = m_nWaiters > 0;
    pthread_mutex_unlock(&m_waitersLock);
    if (haveWaiters && (!m_bSemaReady || sem_post(&m_sema) != 0)) {
        return QV_ERROR_FAILURE;
    }
    return QV_OK;
}

QvResult CConditionVarWrapper::Broadcast() {
    pthread_mutex_lock(&m_waitersLock);  // (1)
    const int32_t waiters = m_nWaiters;
    if (waiters == 0) {
        pthread_mutex_unlock(&m_waitersLock);
        return QV_OK;
    }
    m_bWasBroadcast = true;
    pthread_mutex_unlock(&m_waitersLock);

    bool released = m_bSemaReady;  // (2)
    for (int32_t i = 0; released && i < waiters; ++i) {
        released = sem_post(&m_sema) == 0;
    }

    QvResult result = released ? QV_OK : QV_ERROR_FAILURE;  // (3)
    int err = 0;
    if (!WaitWaitersDone(&err)) {
        QV_LOG(QV_LOG_ERROR,
               "CConditionVarWrapper::Broadcast, WaitForSingleObject() failed! result="
                   << -1 << " err=" << err);
        result = QV_ERROR_FAILURE;
    }

    pthread_mutex_lock(&m_waitersLock);  // (4)
    m_bWasBroadcast = false;
    pthread_mutex_unlock(&m_waitersLock);
    return result;
}

bool CConditionVarWrapper::SetWaitersDone(int* error) {
    if (!m_bEventReady) {
        *error = EINVAL;
        return false;
    }
    pthread_mutex_lock(&m_eventLock);
    m_bEventSignalled = true;
    *error = pthread_cond_signal(&m_eventCond);
    pthread_mutex_unlock(&m_eventLock);
    return *error == 0;
}

bool CConditionVarWrapper::WaitWaitersDone(int* error) {
    if (!m_bEventReady) {
        *error = EINVAL;
        return false;
    }
    pthread_mutex_lock(&m_eventLock);
    while (!m_bEventSignalled) {
        pthread_cond_wait(&m_eventCond, &m_eventLock);
    }
    m_bEventSignalled = false;  // auto-reset: one wait consumes one set
    pthread_mutex_unlock(&m_eventLock);
    *error = 0;
    return true;
}
