#include "tp/core/timerwrapper.h"

#include <new>

#include "qvbase/logwrapper.h"
#include "tp/core/msgqueue.h"
#include "tp/core/threadmgr.h"
#include "tp/core/threadwrapper.h"
#include "tp/core/utilobj.h"

// Run on the bound thread: takes a destroyed timer's entry out of the thread's queue.
class CTimerWrapper::CCancelMsg : public IMsg {
public:
    CCancelMsg(CThreadWrapper* thread, CTimerWrapper* timer) : m_thread(thread), m_timer(timer) {}
    QvResult OnMsgHandled() override {
        CTimerQueueBase* queue = m_thread->GetTimerQueue();
        return queue != nullptr ? queue->Cancel(m_timer) : QV_ERROR_NOT_FOUND;
    }

private:
    CThreadWrapper* m_thread;  // the timer's bound thread
    CTimerWrapper* m_timer;    // being destroyed; its sender waits for this message
};

CTimerWrapperSink::~CTimerWrapperSink() = default;

CTimerWrapper::CTimerWrapper() = default;

CTimerWrapper::~CTimerWrapper() {
    if (!m_scheduled || m_thread == nullptr) {
        return;
    }
    if (tp::IsThreadEqual(m_thread->GetId(), tp::GetCurrentThreadId())) {
        EraseOnBoundThread_i();
        return;
    }
    CMsgQueueBase* msgQueue = m_thread->GetMsgQueue();
    if (msgQueue == nullptr || msgQueue->IsClosed()) {
        return;  // the thread's loop has ended: its timers fire no more
    }
    auto* msg = new (std::nothrow) CCancelMsg(m_thread, this);
    if (msg == nullptr) {
        QV_LOG(QV_LOG_ERROR, "CTimerWrapper::~CTimerWrapper, no memory to cancel on threadid="
                                 << m_thread->GetId() << this);
        return;
    }
    // Returns once the bound thread ran the cancellation, or dropped it as its loop ended.
    msgQueue->SendEvenIfStopped(msg);
}

QvResult CTimerWrapper::Schedule(CTimerWrapperSink* sink, const CTimeValueWrapper& interval,
                                 uint32_t count) {
    if (m_thread == nullptr) {
        CThreadManager* manager = CThreadManager::Instance();
        CThreadWrapper* current = manager != nullptr ? manager->GetCurrentThread() : nullptr;
        if (current == nullptr || current->GetTimerQueue() == nullptr) {
            QV_LOG(QV_LOG_WARN, "CTimerWrapper::Schedule, timerQueue is null!" << this);
            return QV_ERROR_NULL_POINTER;
        }
        m_thread = current;
        m_owner.Bind();
    }
    if (m_scheduled) {
        const QvResult rv = Cancel();
        if (rv != QV_OK) {
            QV_LOG(QV_LOG_WARN, "CTimerWrapper::Schedule, Cancel() failed! rv=" << rv << this);
            return rv;
        }
    }
    if (!m_owner.Check()) {
        QV_LOG(QV_LOG_ERROR, "CTimerWrapper::Schedule, thread not match! open threadid="
                                 << m_thread->GetId() << this);
        return QV_ERROR_FAILURE;
    }
    CTimerQueueBase* queue = m_thread->GetTimerQueue();
    if (queue == nullptr) {
        QV_LOG(QV_LOG_WARN, "CTimerWrapper::Schedule, timerQueue is null!" << this);
        return QV_ERROR_NULL_POINTER;
    }
    const QvResult rv = queue->Schedule(this, sink, interval, count);
    if (rv != QV_OK && rv != QV_ERROR_FOUND) {
        QV_LOG(QV_LOG_ERROR, "CTimerWrapper::Schedule, can't schedule, rv=" << rv << this);
        return rv;
    }
    m_scheduled = true;
    m_count = count;
    return rv;
}

QvResult CTimerWrapper::Cancel() {
    if (!m_scheduled) {
        return QV_OK;
    }
    if (m_thread->IsStopped()) {
        return QV_ERROR_NOT_AVAILABLE;
    }
    if (!m_owner.Check()) {
        QV_LOG(QV_LOG_ERROR, "CTimerWrapper::Cancel, thread not match! open threadid="
                                 << m_thread->GetId() << ", current thread="
                                 << tp::GetCurrentThreadId() << this);
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    m_scheduled = false;
    m_count = 0;
    CTimerQueueBase* queue = m_thread->GetTimerQueue();
    return queue != nullptr ? queue->Cancel(this) : QV_ERROR_NOT_FOUND;
}

QvResult CTimerWrapper::Unbind() {
    if (!m_scheduled) {
        m_thread = nullptr;
        return QV_OK;
    }
    // Checked before Cancel, which answers a stopping thread before it looks at the caller: the
    // erase below must not run on another thread than the queue's.
    if (!m_owner.Check()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    const QvResult rv = Cancel();
    if (rv == QV_ERROR_THREAD_NOT_MATCH) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (rv == QV_ERROR_NOT_AVAILABLE) {
        // A stopping thread keeps the entry on Cancel; forgetting the thread would leave it
        // behind with nobody knowing where, so it goes here, on its own thread.
        EraseOnBoundThread_i();
    }
    m_thread = nullptr;
    return QV_OK;
}

void CTimerWrapper::EraseOnBoundThread_i() {
    // The bound thread's queues live as long as its thread object, also while it stops.
    if (CTimerQueueBase* queue = m_thread->GetTimerQueue()) {
        queue->Cancel(this);
    }
    m_scheduled = false;
    m_count = 0;
}

void CTimerWrapper::OnTimeout(const CTimeValueWrapper&, void* token) {
    if (!m_scheduled) {
        QvAssertFailed("timerwrapper.cpp", 106, "m_scheduled");
        return;
    }
    if (m_count != 0 && --m_count == 0) {
        m_scheduled = false;  // the last firing
    }
    static_cast<CTimerWrapperSink*>(token)->OnTimer(this);
}

CTimerDeleteT::CTimerDeleteT() = default;

CTimerDeleteT::~CTimerDeleteT() = default;

QvResult CTimerDeleteT::Launch() {
    if (m_haveLaunched) {
        QvAssertFailed("timerwrapper.cpp", __LINE__, "!m_haveLaunched");
        return QV_ERROR_ALREADY_INITIALIZED;
    }
    m_haveLaunched = true;
    const QvResult rv = m_timer.Schedule(&m_sink, CTimeValueWrapper::s_zero, 1);
    if (rv == QV_OK || rv == QV_ERROR_FOUND) {
        return QV_OK;
    }
    if (rv != QV_ERROR_NULL_POINTER) {
        QV_LOG(QV_LOG_WARN, "CTimerDeleteT::Launch, Schedule() failed! rv=" << rv);
    }
    return rv;
}

void CTimerDeleteT::CDeleteSink::OnTimer(CTimerWrapper*) {
    // The one-shot timer is already unscheduled; nothing touches this sink after the delete.
    delete m_owner;
}
