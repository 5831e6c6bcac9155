#include "tp/core/acereactor.h"

#include "qvbase/logwrapper.h"
#include "tp/core/msgqueue.h"
#include "tp/core/threadwrapper.h"
#include "tp/core/timerqueueimp.h"

namespace {

bool IsValidHandle(OS_HANDLE handle) {
    return handle != OS_INVALID_HANDLE;
}

}  // namespace

IEventHandler::~IEventHandler() = default;

IReactor::~IReactor() = default;

CACEReactor::CACEReactor() = default;

CACEReactor::~CACEReactor() = default;

QvResult CACEReactor::Open(CThreadWrapper* thread) {
    if (thread == nullptr) {
        QvAssertFailed("acereactor.cpp", 169, "inBindThread");
        return QV_ERROR_INVALID_ARG;
    }
    if (thread->GetTimerQueue() == nullptr) {
        QvAssertFailed("acereactor.cpp", 171, "inBindThread->GetTimerQueue()");
        return QV_ERROR_NOT_INITIALIZED;
    }
    if (thread->GetMsgQueue() == nullptr) {
        QvAssertFailed("acereactor.cpp", 172, "inBindThread->GetMsgQueue()");
        return QV_ERROR_NOT_INITIALIZED;
    }
    m_owner.Bind();
    m_thread = thread;
    m_msgQueue = thread->GetMsgQueue();
    m_timerQueue = thread->GetTimerQueue();
    m_msgQueue->SetOwnerThreadId(tp::GetCurrentThreadId());
    if (!m_handlers.empty()) {
        QvAssertFailed("acereactor.cpp", 29, "m_handlers.empty()");
        return QV_ERROR_ALREADY_INITIALIZED;
    }
    return QV_OK;
}

QvResult CACEReactor::RegisterHandler(IEventHandler* handler, IEventHandler::MASK mask) {
    if (!CheckOwner_i()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (handler == nullptr) {
        QvAssertFailed("acereactor.cpp", 199, "inEh");
        return QV_ERROR_INVALID_ARG;
    }
    const IEventHandler::MASK events = mask & IEventHandler::ALL_EVENTS_MASK;
    if (events == IEventHandler::NULL_MASK) {
        QV_LOG(QV_LOG_WARN, "CACEReactor::RegisterHandler, NULL_MASK. inMask=" << mask);
        return QV_ERROR_INVALID_ARG;
    }
    const OS_HANDLE handle = handler->GetHandle();
    auto it = m_handlers.end();
    if (IsValidHandle(handle)) {
        it = m_handlers.find(handle);
    } else {
        QvAssertFailed("acereactor.h", 36, "IsVaildHandle(inFd)");
    }
    if (it != m_handlers.end() && it->second.handler == handler && it->second.mask == events) {
        return QV_OK;
    }
    if (it == m_handlers.end()) {
        const QvResult rv = OnHandleRegister(handle, events, handler);
        if (rv != QV_OK) {
            return rv;
        }
    }
    if (!IsValidHandle(handle)) {
        QvAssertFailed("acereactor.h", 63, "IsVaildHandle(inFd)");
        return QV_ERROR_INVALID_ARG;
    }
    const bool existed = it != m_handlers.end();
    m_handlers[handle] = CEntry{handler, events};
    return existed ? QV_ERROR_FOUND : QV_OK;
}

QvResult CACEReactor::RemoveHandler(IEventHandler* handler, IEventHandler::MASK mask) {
    if (!CheckOwner_i()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (handler == nullptr) {
        QvAssertFailed("acereactor.cpp", 234, "inEh");
        return QV_ERROR_INVALID_ARG;
    }
    if ((mask & IEventHandler::ALL_EVENTS_MASK) == IEventHandler::NULL_MASK) {
        QV_LOG(QV_LOG_WARN, "CACEReactor::RemoveHandler, NULL_MASK. inMask=" << mask);
        return QV_ERROR_INVALID_ARG;
    }
    const OS_HANDLE handle = handler->GetHandle();
    if (!IsValidHandle(handle)) {
        QvAssertFailed("acereactor.h", 36, "IsVaildHandle(inFd)");
        return QV_ERROR_INVALID_ARG;
    }
    auto it = m_handlers.find(handle);
    if (it == m_handlers.end()) {
        return QV_ERROR_NOT_FOUND;
    }
    return RemoveHandleWithoutFinding_i(handle, it, mask);
}

QvResult CACEReactor::RemoveHandleWithoutFinding_i(OS_HANDLE handle, HandlerMap::iterator it,
                                                   IEventHandler::MASK mask) {
    const CEntry entry = it->second;
    const IEventHandler::MASK remaining = entry.mask & ~(mask & IEventHandler::ALL_EVENTS_MASK);
    if (remaining == entry.mask) {
        QV_LOG(QV_LOG_WARN,
               "CACEReactor::RemoveHandleWithoutFinding_i, mask is equal. inMask=" << mask);
        return QV_OK;
    }
    if (remaining != IEventHandler::NULL_MASK) {
        if (entry.handler == nullptr) {
            QvAssertFailed("acereactor.h", 64, "!inEle.IsCleared()");
            return QV_ERROR_INVALID_ARG;
        }
        it->second.mask = remaining;
        return QV_ERROR_FOUND;
    }
    m_handlers.erase(it);
    OnHandleRemoved(handle);
    if ((mask & IEventHandler::CLOSE_CALLBACK_MASK) != 0 && entry.handler != nullptr) {
        entry.handler->OnClose(handle, entry.mask);
    }
    return QV_OK;
}

QvResult CACEReactor::Close() {
    m_handlers.clear();
    return QV_OK;
}

uint32_t CACEReactor::GetPendingNum() {
    return m_msgQueue != nullptr ? m_msgQueue->GetPendingNum() : 0;
}

IEventHandler* CACEReactor::FindHandler(OS_HANDLE handle) const {
    auto it = m_handlers.find(handle);
    return it != m_handlers.end() ? it->second.handler : nullptr;
}

QvResult CACEReactor::RemoveHandlerOf(OS_HANDLE handle, IEventHandler* handler,
                                      IEventHandler::MASK mask) {
    if (!CheckOwner_i()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    auto it = m_handlers.find(handle);
    if (it == m_handlers.end() || it->second.handler != handler) {
        return QV_ERROR_NOT_FOUND;
    }
    return RemoveHandleWithoutFinding_i(handle, it, mask);
}

QvResult CACEReactor::ProcessHandleEvent(OS_HANDLE handle, IEventHandler::MASK mask,
                                         QvResult reason, bool notified) {
    if (IsStopped()) {
        return QV_OK;
    }
    if (!CheckOwner_i()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (handle == OS_INVALID_HANDLE) {
        if (m_dispatchingMsgs) {
            QV_LOG(QV_LOG_ERROR,
                   "CACEReactor::ProcessHandleEvent() should not be overlapped here!");
            m_renotify = true;
            return QV_OK;
        }
        m_dispatchingMsgs = true;
        MsgList msgs;
        uint32_t remaining = 0;
        const QvResult rv = m_msgQueue->PopPendingMsgsWithLock(msgs, kMaxMsgsPerTurn, &remaining);
        CMsgQueueBase::ProcessMsgs(msgs);
        if (remaining > 0 || m_renotify) {
            NotifyHandler(nullptr, IEventHandler::NOTIFY_MASK);
        }
        m_dispatchingMsgs = false;
        m_renotify = false;
        return rv;
    }

    auto it = m_handlers.find(handle);
    if (it == m_handlers.end()) {
        return QV_ERROR_NOT_FOUND;
    }
    if ((mask & IEventHandler::CLOSE_MASK) != 0) {
        RemoveHandleWithoutFinding_i(
            handle, it, IEventHandler::ALL_EVENTS_MASK | IEventHandler::CLOSE_CALLBACK_MASK);
        return QV_ERROR_FAILURE;
    }
    IEventHandler* const handler = it->second.handler;
    const IEventHandler::MASK active = it->second.mask & mask;
    if (active == IEventHandler::NULL_MASK) {
        if (!notified) {
            QV_LOG(QV_LOG_WARN, "CACEReactor::ProcessHandleEvent, mask not registered. fd=0x"
                                    << CLogWrapper::HEX << handle << " inMask=" << mask
                                    << " m_Mask=" << it->second.mask << " inReason=" << reason);
        }
        return QV_OK;
    }
    int result = 0;
    if ((active & (IEventHandler::ACCEPT_MASK | IEventHandler::READ_MASK)) != 0) {
        result = handler->OnInput(handle);
    }
    const bool inputFailed = result != 0 && result != IEventHandler::kWouldBlock;
    if (!inputFailed && (active & (IEventHandler::CONNECT_MASK | IEventHandler::WRITE_MASK)) != 0) {
        result = handler->OnOutput(handle);
    }
    if (result == 0) {
        return QV_OK;
    }
    if (result == IEventHandler::kWouldBlock) {
        return QV_ERROR_WOULD_BLOCK;
    }
    // The handler may have left the table (or been replaced) inside its callback.
    it = m_handlers.find(handle);
    if (it != m_handlers.end() && it->second.handler == handler) {
        RemoveHandleWithoutFinding_i(
            handle, it, IEventHandler::ALL_EVENTS_MASK | IEventHandler::CLOSE_CALLBACK_MASK);
    }
    return QV_ERROR_FAILURE;
}

void CACEReactor::CheckTimers_i() {
    if (m_timerQueue == nullptr) {
        QvAssertFailed("acereactor.h", 23, "m_timerQueue");
        return;
    }
    m_timerQueue->CheckExpire();
}
