#include "tp/eventloop.h"

#include <chrono>
#include <new>

#include "tp/msgqueue.h"
#include "tp/threadwrapper.h"
#include "tp/timerqueueimp.h"
#include "tp/utilobj.h"

IThreadEventLoop::~IThreadEventLoop() = default;

QvResult CCondVarEventLoop::Open(CThreadWrapper* thread) {
    if (m_thread != nullptr) {
        return QV_ERROR_ALREADY_INITIALIZED;
    }
    if (thread == nullptr) {
        return QV_ERROR_INVALID_ARG;
    }
    if (thread->GetMsgQueue() == nullptr || thread->GetTimerQueue() == nullptr) {
        return QV_ERROR_NOT_INITIALIZED;
    }
    m_thread = thread;
    m_timerQueue = thread->GetTimerQueue();
    thread->GetMsgQueue()->SetOwnerThreadId(tp::GetCurrentThreadId());
    m_msgQueue.store(thread->GetMsgQueue(), std::memory_order_release);
    m_stopped.store(false, std::memory_order_release);
    return QV_OK;
}

QvResult CCondVarEventLoop::NotifyPendingMsgs() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_notified = true;
    }
    m_wake.notify_one();
    return QV_OK;
}

QvResult CCondVarEventLoop::RunEventLoop() {
    while (!m_stopped.load(std::memory_order_acquire)) {
        RunOneTurn_i();
    }
    return QV_OK;
}

QvResult CCondVarEventLoop::StopEventLoop() {
    m_stopped.store(true, std::memory_order_release);
    if (CMsgQueueBase* queue = m_msgQueue.load(std::memory_order_acquire)) {
        queue->SetStopFlag();
    }
    return NotifyPendingMsgs();
}

QvResult CCondVarEventLoop::Close() {
    m_stopped.store(true, std::memory_order_release);
    m_thread = nullptr;
    m_msgQueue.store(nullptr, std::memory_order_release);
    m_timerQueue = nullptr;
    return QV_OK;
}

void CCondVarEventLoop::RunOneTurn_i() {
    bool notified = false;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_wake.wait_for(lock, std::chrono::milliseconds(kTickMs), [this] { return m_notified; });
        notified = m_notified;
        m_notified = false;
    }
    // Once stopped, nothing more is dispatched: the thread's end releases what waits.
    if (m_stopped.load(std::memory_order_acquire)) {
        return;
    }
    if (notified) {
        MsgList msgs;
        uint32_t remaining = 0;
        CMsgQueueBase* queue = m_msgQueue.load(std::memory_order_acquire);
        if (queue->PopPendingMsgsWithLock(msgs, kMaxMsgsPerTurn, &remaining) == QV_OK) {
            CMsgQueueBase::ProcessMsgs(msgs);
        }
        if (remaining > 0) {
            NotifyPendingMsgs();  // the rest on the next turn, after the timers
        }
    }
    m_timerQueue->CheckExpire();
}

IThreadEventLoop* NewMainThreadEventLoop() {
    return new (std::nothrow) CCondVarEventLoop;
}

IThreadEventLoop* NewNetworkThreadEventLoop() {
    return new (std::nothrow) CCondVarEventLoop;
}
