#include "tp/core/msgqueue.h"

#include <new>
#include <utility>

#include "qvbase/logwrapper.h"
#include "tp/core/eventloop.h"
#include "tp/core/utilobj.h"

namespace {

// A queue holding more than this many messages is reported, at most once per interval.
constexpr uint32_t kCrowdedCount = 100;
const CTimeValueWrapper kCrowdedCheckInterval(3, 0);

std::atomic<CRtMsgSync::DestroyObserverForTesting> g_destroyObserver{nullptr};
std::atomic<void*> g_destroyObserverContext{nullptr};

void ReleaseAll(MsgList& msgs) {
    for (IMsg* msg : msgs) {
        msg->OnDelete();
    }
    msgs.clear();
}

}  // namespace

void IMsg::OnDelete() {
    delete this;
}

IMsg::~IMsg() = default;

IMsgQueue::~IMsgQueue() = default;

CMsgQueueBase::CMsgQueueBase() : m_lastCheck(CTimeValueWrapper::GetTimeOfDay()) {}

CMsgQueueBase::~CMsgQueueBase() {
    Close();
}

QvResult CMsgQueueBase::Post(IMsg* msg) {
    return PostMsg_i(msg, false);
}

QvResult CMsgQueueBase::Send(IMsg* msg) {
    return SendMsg_i(msg, false);
}

QvResult CMsgQueueBase::SendEvenIfStopped(IMsg* msg) {
    return SendMsg_i(msg, true);
}

uint32_t CMsgQueueBase::GetPendingNum() {
    CMutexGuardT<CMutexWrapper> guard(m_mutex);
    return m_pendingCount;
}

void CMsgQueueBase::SetOwnerThreadId(uint32_t threadId) {
    if (tp::IsThreadEqual(threadId, tp::GetCurrentThreadId())) {
        m_owner.Bind();
    }
    m_ownerThreadId.store(threadId, std::memory_order_release);
}

QvResult CMsgQueueBase::PostMsg_i(IMsg* msg, bool evenIfStopped) {
    if (msg == nullptr) {
        return QV_ERROR_INVALID_ARG;
    }
    uint32_t countBefore = 0;
    bool refused = false;
    {
        CMutexGuardT<CMutexWrapper> guard(m_mutex);
        refused = IsClosed() || (IsStopped() && !evenIfStopped);
        if (!refused) {
            countBefore = m_pendingCount;
            m_pendingMsgs.push_back(msg);
            ++m_pendingCount;
            // A crowded queue is only reported, at most once per interval; nothing is refused.
            const CTimeValueWrapper now = CTimeValueWrapper::GetTimeOfDay();
            if (now - m_lastCheck > kCrowdedCheckInterval) {
                if (m_pendingCount > kCrowdedCount) {
                    QV_LOG(QV_LOG_ERROR, "CMsgQueueBase::Post, m_pendingCount=" << m_pendingCount);
                }
                m_lastCheck = now;
            }
        }
    }
    if (refused) {
        QV_LOG(QV_LOG_WARN, "CMsgQueueBase::Post, stopped.");
        msg->OnDelete();
        return QV_ERROR_NOT_INITIALIZED;
    }
    OnMsgPosted_i(countBefore);
    return QV_OK;
}

QvResult CMsgQueueBase::SendMsg_i(IMsg* msg, bool evenIfStopped) {
    if (msg == nullptr) {
        return QV_ERROR_INVALID_ARG;
    }
    if (IsClosed() || (IsStopped() && !evenIfStopped)) {
        QV_LOG(QV_LOG_WARN, "CMsgQueueBase::Send, stopped.");
        msg->OnDelete();
        return QV_ERROR_WRONG_STATUS;
    }
    // The owner runs the message at once, ahead of what waits: waiting for itself would hang.
    if (tp::IsThreadEqual(GetOwnerThreadId(), tp::GetCurrentThreadId())) {
        const QvResult result = msg->OnMsgHandled();
        msg->OnDelete();
        return result;
    }
    auto completion = std::make_shared<CRtMsgSync::CCompletion>();
    auto* envelope = new (std::nothrow) CRtMsgSync(msg, completion);
    if (envelope == nullptr) {
        msg->OnDelete();
        return QV_ERROR_OUT_OF_MEMORY;
    }
    // The plain path goes through the virtual Post, so that a queue that wakes its loop does.
    const QvResult posted = evenIfStopped ? PostMsg_i(envelope, true) : Post(envelope);
    if (posted != QV_OK) {
        return posted;  // the refusing post released the envelope and the message
    }
    return CRtMsgSync::WaitResult(completion);
}

QvResult CMsgQueueBase::PopPendingMsgs(MsgList& out, uint32_t max, uint32_t* remaining) {
    if (!m_owner.Check()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (m_pendingCount == 0) {
        return QV_ERROR_NOT_FOUND;
    }
    if (m_pendingCount <= max) {
        out.swap(m_pendingMsgs);
        m_pendingCount = 0;
    } else if (max != 0) {
        auto last = m_pendingMsgs.begin();
        std::advance(last, max);
        out.splice(out.end(), m_pendingMsgs, m_pendingMsgs.begin(), last);
        m_pendingCount -= max;
    }
    if (remaining != nullptr) {
        *remaining = m_pendingCount;
    }
    return QV_OK;
}

QvResult CMsgQueueBase::PopPendingMsgsWithLock(MsgList& out, uint32_t max, uint32_t* remaining) {
    CMutexGuardT<CMutexWrapper> guard(m_mutex);
    return PopPendingMsgs(out, max, remaining);
}

void CMsgQueueBase::ProcessMsgs(MsgList& msgs) {
    // Each message is taken off the list before it runs: a message may delete what it likes.
    while (!msgs.empty()) {
        IMsg* msg = msgs.front();
        msgs.pop_front();
        msg->OnMsgHandled();
        msg->OnDelete();
    }
}

void CMsgQueueBase::ClearPendingMsgs() {
    MsgList dropped;
    {
        CMutexGuardT<CMutexWrapper> guard(m_mutex);
        dropped.swap(m_pendingMsgs);
        m_pendingCount = 0;
    }
    ReleaseAll(dropped);  // outside the lock: OnDelete may post
}

void CMsgQueueBase::Close() {
    {
        CMutexGuardT<CMutexWrapper> guard(m_mutex);
        m_stopped.store(true, std::memory_order_release);
        m_closed.store(true, std::memory_order_release);
    }
    ClearPendingMsgs();
}

void CMsgQueueWithMutex::OnMsgPosted_i(uint32_t) {}

void CReactorMsgQueue::OnMsgPosted_i(uint32_t countBefore) {
    // Only the first message wakes the loop; it drains a few per turn and re-notifies itself
    // while messages remain.
    if (countBefore == 0 && m_loop != nullptr) {
        m_loop->NotifyPendingMsgs();
    }
}

CCondVariableMsgQueue::CCondVariableMsgQueue() : m_cond(GetMutex()) {}

void CCondVariableMsgQueue::OnMsgPosted_i(uint32_t) {
    m_cond.Signal();
}

QvResult CCondVariableMsgQueue::PopOrWaitPendingMsgs(MsgList& out, const CTimeValueWrapper* timeout,
                                                     uint32_t max) {
    if (!CheckOwner_i()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    CMutexGuardT<CMutexWrapper> guard(GetMutex());
    if (GetPendingNum() == 0) {
        const bool forever = timeout == nullptr || *timeout == CTimeValueWrapper::s_max;
        const QvResult rv = m_cond.Wait(forever ? nullptr : timeout);
        if (rv != QV_OK && rv != QV_ERROR_TIMEOUT) {
            QV_LOG(QV_LOG_ERROR,
                   "CCondVariableMsgQueue::PopOrWaitPendingMsgs, m_pendingMsgs is not empty. nSize="
                       << GetPendingNum() << " rv=" << rv);
        }
    }
    return PopPendingMsgs(out, max);
}

void CRtMsgSync::CCompletion::Complete(QvResult result) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_result = result;
    m_done = true;
    m_doneCv.notify_all();
}

QvResult CRtMsgSync::CCompletion::Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_doneCv.wait(lock, [this] { return m_done; });
    return m_result;
}

CRtMsgSync::CRtMsgSync(IMsg* msg, std::shared_ptr<CCompletion> completion)
    : m_msg(msg), m_completion(std::move(completion)) {}

CRtMsgSync::~CRtMsgSync() {
    if (m_msg != nullptr) {
        IMsg* msg = std::exchange(m_msg, nullptr);
        msg->OnDelete();
    }
    if (!m_completed && m_completion) {
        m_completion->Complete(QV_ERROR_NOT_AVAILABLE);
    }
    if (DestroyObserverForTesting observer = g_destroyObserver.load(std::memory_order_acquire)) {
        observer(g_destroyObserverContext.load(std::memory_order_acquire));
    }
}

QvResult CRtMsgSync::OnMsgHandled() {
    m_result = m_msg != nullptr ? m_msg->OnMsgHandled() : QV_ERROR_NULL_POINTER;
    m_handled = true;
    return m_result;
}

void CRtMsgSync::OnDelete() {
    // The carried message is released here, on the thread that ran (or dropped) it, before
    // the sender learns the result.
    if (m_msg != nullptr) {
        IMsg* msg = std::exchange(m_msg, nullptr);
        msg->OnDelete();
    }
    // Freed before the sender wakes, so the owner thread is done with it when Send returns.
    const std::shared_ptr<CCompletion> completion = std::move(m_completion);
    const QvResult result = m_handled ? m_result : QV_ERROR_NOT_AVAILABLE;
    m_completed = true;
    delete this;
    completion->Complete(result);
}

QvResult CRtMsgSync::WaitResult(const std::shared_ptr<CCompletion>& completion) {
    return completion->Wait();
}

void CRtMsgSync::SetDestroyObserverForTesting(DestroyObserverForTesting observer, void* context) {
    g_destroyObserverContext.store(context, std::memory_order_release);
    g_destroyObserver.store(observer, std::memory_order_release);
}
