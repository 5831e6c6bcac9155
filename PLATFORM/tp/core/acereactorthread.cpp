#include "tp/core/acereactorthread.h"

#include <atomic>
#include <new>

#include "qvbase/logwrapper.h"

namespace {

std::atomic<CReactorThread::LoadSource> s_loadSource{nullptr};

}  // namespace

bool CReactorThread::SetLoadSource(LoadSource source) {
    s_loadSource.store(source);
    return true;
}

CReactorThread::CReactorThread() = default;

CReactorThread::~CReactorThread() {
    if (m_msgQueue) {
        m_msgQueue->Close();
    }
    m_msgQueue.reset();
    m_timerQueue.reset();
    m_reactor.reset();
}

QvResult CReactorThread::SetReactor(IThreadEventLoop* loop) {
    if (m_reactor) {
        QvAssertFailed("acereactorthread.cpp", 27, "!m_reactor");
        delete loop;
        return QV_ERROR_ALREADY_INITIALIZED;
    }
    if (loop == nullptr) {
        QvAssertFailed("acereactorthread.cpp", 28, "inReactor");
        return QV_ERROR_INVALID_ARG;
    }
    m_reactor.reset(loop);
    return QV_OK;
}

QvResult CReactorThread::OpenReactor_i() {
    m_msgQueue.reset(new (std::nothrow) CReactorMsgQueue(m_reactor.get()));
    m_timerQueue.reset(new (std::nothrow) CTimerQueue);
    if (!m_msgQueue || !m_timerQueue) {
        return QV_ERROR_OUT_OF_MEMORY;
    }
    return m_reactor->Open(this);
}

QvResult CReactorThread::Create(int32_t type, uint32_t flags) {
    QvResult rv = CThreadWrapper::Create(type, flags);
    if (rv != QV_OK || type != kTypeMain) {
        return rv;
    }
    if (!m_reactor) {
        QvAssertFailed("acereactorthread.cpp", 78, "m_reactor");
        return QV_ERROR_NOT_INITIALIZED;
    }
    rv = OpenReactor_i();
    if (rv != QV_OK) {
        QV_LOG(QV_LOG_ERROR,
               "CReactorThread::OnThreadRun, m_reactor->Open() failed! rv=" << rv << this);
    }
    return rv;
}

QvResult CReactorThread::Stop() {
    if (!m_reactor) {
        QvAssertFailed("acereactorthread.cpp", 108, "m_reactor");
        return QV_ERROR_NOT_INITIALIZED;
    }
    SetStopping_i();
    return m_reactor->StopEventLoop();
}

void CReactorThread::OnThreadInit() {
    if (!m_reactor) {
        QvAssertFailed("acereactorthread.cpp", 78, "m_reactor");
        return;
    }
    if (GetType() == kTypeMain) {
        return;
    }
    const QvResult rv = OpenReactor_i();
    if (rv != QV_OK) {
        // The loop stays stopped: the thread ends at once and its queue refuses messages.
        QV_LOG(QV_LOG_ERROR,
               "CReactorThread::OnThreadInit, m_reactor->Open() failed! rv=" << rv << this);
    }
}

void CReactorThread::OnThreadRun() {
    if (!m_reactor) {
        QvAssertFailed("acereactorthread.cpp", 93, "m_reactor");
        return;
    }
    QV_LOG(QV_LOG_INFO, "CReactorThread::OnThreadRun, Begin." << this);
    m_reactor->RunEventLoop();
    m_reactor->Close();
    OnThreadStop();
    QV_LOG(QV_LOG_INFO, "CReactorThread::OnThreadRun, End." << this);
}

void CReactorThread::OnThreadStop() {
    if (m_msgQueue) {
        m_msgQueue->Close();
    }
}

QvResult CReactorThread::GetThreadLoad(int32_t* load) {
    const LoadSource source = s_loadSource.load();
    if (source == nullptr) {
        return QV_ERROR_OUT_OF_MEMORY;
    }
    return source(GetId(), load);
}

IReactor* CReactorThread::GetReactor() {
    return m_reactor ? m_reactor->GetReactor() : nullptr;
}
