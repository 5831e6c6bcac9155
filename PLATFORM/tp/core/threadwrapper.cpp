#include "tp/core/threadwrapper.h"

#include <errno.h>
#include <time.h>

#include <condition_variable>
#include <mutex>
#include <new>

#include "qvbase/logwrapper.h"

namespace {

std::atomic<CThreadWrapper::RegistrySource> s_registrySource{nullptr};

IThreadRegistry* Registry(bool build) {
    const CThreadWrapper::RegistrySource source = s_registrySource.load();
    return source != nullptr ? source(build) : nullptr;
}

}  // namespace

// An auto-reset event: Create waits on it until the new thread has run OnThreadInit.
class CThreadWrapper::CStartEvent {
public:
    void Set() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_set = true;
        m_cv.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_set; });
        m_set = false;
    }

private:
    std::mutex m_mutex;  // guards m_set
    std::condition_variable m_cv;
    bool m_set = false;
};

bool CThreadWrapper::SetRegistrySource(RegistrySource source) {
    s_registrySource.store(source);
    return true;
}

CThreadWrapper::CThreadWrapper() = default;

CThreadWrapper::~CThreadWrapper() {
    if (m_startEvent) {
        m_startEvent->Set();
        m_startEvent.reset();
    }
    if (m_registered) {
        if (IThreadRegistry* registry = Registry(false)) {
            registry->UnregisterThread(this);
        }
        m_registered = false;
    }
    // The handle's counterpart of CloseHandle: a thread nobody will join releases itself.
    if (m_handleOpen) {
        pthread_detach(m_handle);
        m_handleOpen = false;
    }
}

QvResult CThreadWrapper::Create(int32_t type, uint32_t flags) {
    if (type != kTypeMain && type != kTypeNetwork && type != kTypeTask) {
        QV_LOG(QV_LOG_ERROR, "CThreadWrapper::Create, wrong thread type! type =" << type);
        return QV_ERROR_UNEXPECTED;
    }
    if (m_type != -1) {
        return QV_ERROR_ALREADY_INITIALIZED;  // one object, one thread
    }
    m_flags.store(flags == 0 ? kFlagOwnerDestroys : flags, std::memory_order_release);
    m_type = type;

    if (type == kTypeMain) {
        m_id.store(tp::GetCurrentThreadId(), std::memory_order_release);
    } else {
        m_startEvent.reset(new (std::nothrow) CStartEvent);
        if (!m_startEvent) {
            return QV_ERROR_OUT_OF_MEMORY;
        }
        const int err = pthread_create(&m_handle, nullptr, &CThreadWrapper::ThreadProc, this);
        if (err != 0) {
            QV_LOG(QV_LOG_ERROR, "CThreadWrapper::Create, _beginthreadex() failed! err=" << err);
            m_startEvent.reset();
            return QV_ERROR_UNEXPECTED;
        }
        m_handleOpen = true;
        m_started = true;
        m_startEvent->Wait();
        m_startEvent.reset();
    }

    IThreadRegistry* registry = Registry(true);
    const QvResult rv =
        registry != nullptr ? registry->RegisterThread(this) : QV_ERROR_NOT_AVAILABLE;
    if (rv != QV_OK) {
        if (type != kTypeMain) {
            Stop();
            Join(kInfinite);
        }
        return rv;
    }
    m_registered = true;
    return QV_OK;
}

void* CThreadWrapper::ThreadProc(void* arg) {
    auto* self = static_cast<CThreadWrapper*>(arg);
    const uint32_t id = tp::GetCurrentThreadId();
    self->m_id.store(id, std::memory_order_release);
    QV_LOG(QV_LOG_INFO, "CThreadWrapper::ThreadProc, begin," << static_cast<const void*>(self)
                                                             << ", thread id=" << id);
    self->OnThreadInit();
    self->m_startEvent->Set();  // Create frees the event once it wakes: not touched again
    self->OnThreadRun();

    // Nothing of the object is touched after this increment unless this thread deletes it:
    // once both sides have counted, the other side has let go.
    const int32_t count = self->m_destroyCount.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (count >= 2 && !self->OwnerDestroys()) {
        delete self;
    }
    QV_LOG(QV_LOG_INFO, "CThreadWrapper::ThreadProc, quit ..." << static_cast<const void*>(self));
    return nullptr;
}

QvResult CThreadWrapper::Stop() {
    return QV_ERROR_NOT_IMPLEMENTED;
}

void CThreadWrapper::OnThreadInit() {}

QvResult CThreadWrapper::GetThreadLoad(int32_t*) {
    return QV_ERROR_NOT_IMPLEMENTED;
}

CMsgQueueBase* CThreadWrapper::GetMsgQueue() {
    return nullptr;
}

IReactor* CThreadWrapper::GetReactor() {
    return nullptr;
}

CTimerQueueBase* CThreadWrapper::GetTimerQueue() {
    return nullptr;
}

QvResult CThreadWrapper::Destory(uint32_t reason) {
    if (!m_owner.Check()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    QV_LOG(QV_LOG_INFO, "CThreadWrapper::Destory, inReason=" << reason << this);
    if (m_registered) {
        if (IThreadRegistry* registry = Registry(false)) {
            registry->UnregisterThread(this);
        }
        m_registered = false;
    }
    // A detached object whose thread never started has nobody else to delete it.
    if (!OwnerDestroys() && m_started) {
        if (m_handleOpen) {
            pthread_detach(m_handle);
            m_handleOpen = false;
        }
        if (m_destroyCount.fetch_add(1, std::memory_order_acq_rel) + 1 < 2) {
            QV_LOG(QV_LOG_INFO, "CThreadWrapper::Destory, exit 1" << this);
            return QV_OK;  // still running: its procedure deletes the object when it ends
        }
    }
    delete this;
    QV_LOG(QV_LOG_INFO, "CThreadWrapper::Destory, exit 2");
    return QV_OK;
}

QvResult CThreadWrapper::Join(uint32_t timeoutMs) {
    if (tp::IsThreadEqual(GetId(), tp::GetCurrentThreadId())) {
        return QV_ERROR_FAILURE;
    }
    if (!m_owner.Check()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (m_joined) {
        return QV_OK;  // it ended before: nothing left to wait for
    }
    if (!m_handleOpen) {
        // No thread of ours to wait for (type 0, never started, joined or detached before).
        QV_LOG(QV_LOG_ERROR, "CThreadWrapper::Join, WaitForSingleObject() failed! err="
                                 << ESRCH << " threadid=" << GetId() << this);
        return QV_ERROR_FAILURE;
    }
    int err = 0;
    if (timeoutMs == kInfinite) {
        err = pthread_join(m_handle, nullptr);
    } else {
        // pthread_timedjoin_np measures against CLOCK_REALTIME.
        timespec deadline{};
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += timeoutMs / 1000;
        deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_nsec -= 1000000000L;
            ++deadline.tv_sec;
        }
        err = pthread_timedjoin_np(m_handle, nullptr, &deadline);
    }
    QvResult result = QV_OK;
    if (err == 0) {
        m_joined = true;
    } else if (err == ETIMEDOUT) {
        QV_LOG(QV_LOG_WARN,
               "CThreadWrapper::Join, WaitForSingleObject() timeout! threadid=" << GetId() << this);
        // A thread cannot be terminated safely here. It is detached instead, and its object
        // becomes a detached one: deleted by whichever comes second of Destory and its end.
        m_flags.fetch_and(~kFlagOwnerDestroys, std::memory_order_acq_rel);
        pthread_detach(m_handle);
        result = QV_ERROR_TIMEOUT;
    } else if (err != 0) {
        QV_LOG(QV_LOG_ERROR, "CThreadWrapper::Join, WaitForSingleObject() failed! err="
                                 << err << " threadid=" << GetId() << this);
        pthread_detach(m_handle);
        result = QV_ERROR_FAILURE;
    }
    m_handleOpen = false;
    return result;
}

CMsgThreadWrapper::CMsgThreadWrapper() : m_msgQueue(std::make_unique<CCondVariableMsgQueue>()) {}

CMsgThreadWrapper::~CMsgThreadWrapper() = default;

QvResult CMsgThreadWrapper::Stop() {
    auto* msg = new (std::nothrow) CThreadStopMsg(this);
    const QvResult rv = msg != nullptr ? m_msgQueue->Post(msg) : QV_ERROR_OUT_OF_MEMORY;
    m_msgQueue->SetStopFlag();
    SetStopping_i();
    return rv;
}

void CMsgThreadWrapper::OnThreadInit() {
    m_msgQueue->SetOwnerThreadId(tp::GetCurrentThreadId());
    m_stopFlag.SetOwnerToCurrent();
    m_stopFlag.SetStartFlag();
}

void CMsgThreadWrapper::OnThreadRun() {
    while (!m_stopFlag.IsFlagStopped()) {
        MsgList msgs;
        if (m_msgQueue->PopOrWaitPendingMsgs(msgs, &CTimeValueWrapper::s_max, 0xFFFFFFFF) ==
            QV_OK) {
            CMsgQueueBase::ProcessMsgs(msgs);
        }
    }
    EndLoop_i();
}

void CMsgThreadWrapper::EndLoop_i() {
    // Closed before anything is dropped, so nothing can slip in after the loop and wait for
    // ever; a sender blocked on a dropped message returns QV_ERROR_NOT_AVAILABLE.
    m_msgQueue->Close();
}

QvResult CThreadStopMsg::OnMsgHandled() {
    m_thread->m_stopFlag.SetStopFlag();
    return QV_OK;
}

CTaskWrapper::CTaskWrapper() = default;

CTaskWrapper::~CTaskWrapper() = default;

void CTaskWrapper::OnThreadInit() {
    m_timerQueue.reset(new (std::nothrow) CTimerQueue);  // without memory: no timers
    CMsgThreadWrapper::OnThreadInit();
}

void CTaskWrapper::OnThreadRun() {
    QV_LOG(QV_LOG_INFO, "CTaskWrapper::OnThreadRun, Begin.");
    while (!m_stopFlag.IsFlagStopped()) {
        CTimeValueWrapper wait = CTimeValueWrapper::s_max;
        if (m_timerQueue) {
            m_timerQueue->CheckExpire(&wait);
        }
        MsgList msgs;
        if (m_msgQueue->PopOrWaitPendingMsgs(msgs, &wait, kMaxMsgsPerTurn) == QV_OK) {
            CMsgQueueBase::ProcessMsgs(msgs);
        }
    }
    EndLoop_i();
    QV_LOG(QV_LOG_INFO, "CTaskWrapper::OnThreadRun, End.");
}
