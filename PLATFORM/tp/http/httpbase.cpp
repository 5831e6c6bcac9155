#include "tp/http/httpbase.h"

#include <atomic>

#include <utility>

#include "qvbase/logwrapper.h"
#include "tp/core/tplog.h"
#include "tp/http/httpinterface.h"

namespace {

std::atomic<uint64_t> g_lastAnswersOut{0};

}  // namespace

CHttpBase::CHttpBase(ITransport* iface) : m_iface(iface) {}

uint64_t CHttpBase::LastAnswersOutForTesting() {
    return g_lastAnswersOut.load(std::memory_order_acquire);
}

CHttpBase::~CHttpBase() {
    if (m_unsent != nullptr) {
        m_unsent->DestroyPackage();
    }
}

bool CHttpBase::OnOwnerThread(threadcheck::SourceSite where) const {
    return m_owner.Check(where);
}

int32_t CHttpBase::AddReference_i() {
    return ++m_count;
}

int32_t CHttpBase::ReleaseReference_i() {
    const int32_t after = --m_count;
    if (after == 0 && Launch() == QV_ERROR_NULL_POINTER) {
        // A thread without a timer queue (not a platform thread): nothing can defer, and no
        // callback of ours is on the stack of such a thread.
        delete this;
    }
    return after;
}

void CHttpBase::SetTransport(ITransport* transport) {
    m_transport.Reset(transport);
}

QvResult CHttpBase::SendData_i(CDataPackage& data) {
    if (m_transport == nullptr) {
        QvAssertFailed(__FILE__, __LINE__, "m_transport");
        return QV_ERROR_NOT_INITIALIZED;
    }
    if (m_blocked) {
        return QV_ERROR_PARTIAL_DATA;
    }
    if (m_unsent != nullptr) {
        if (m_unsent->GetPackageLength() >= m_maxUnsent) {
            m_blocked = true;
            return QV_ERROR_PARTIAL_DATA;
        }
        CDataPackage* copy = data.DuplicatePackage();
        if (copy == nullptr) {
            return QV_ERROR_OUT_OF_MEMORY;
        }
        m_unsent->Append(copy);
        return QV_OK;
    }
    if (m_transport->SendData(data) != QV_OK) {
        // The transport moved the read position past what it wrote: the copy is the rest.
        m_unsent = data.GetPackageLength() > 0 ? data.DuplicatePackage() : nullptr;
        if (m_unsent != nullptr) {
            QV_LOG(QV_LOG_INFO, "CHttpBase::SendData_i, part data, len="
                                    << m_unsent->GetPackageLength() << this);
        }
    }
    return QV_OK;
}

QvResult CHttpBase::SendFile_i(int file, uint64_t& offset, uint64_t& length) {
    if (m_transport == nullptr) {
        QvAssertFailed(__FILE__, __LINE__, "m_transport");
        return QV_ERROR_NOT_INITIALIZED;
    }
    if (m_blocked || m_unsent != nullptr) {
        // The file follows what waits; OnSend tells the user once it went.
        m_blocked = true;
        return QV_ERROR_PARTIAL_DATA;
    }
    const QvResult rv = m_transport->SendFile(file, offset, length);
    if (rv == QV_ERROR_PARTIAL_DATA) {
        m_blocked = true;
    }
    return rv;
}

void CHttpBase::OnSend(ITransport*) {
    if (!OnOwnerThread() || m_transport == nullptr) {
        return;
    }
    if (m_unsent != nullptr) {
        const QvResult rv = m_transport->SendData(*m_unsent);
        if (rv != QV_OK) {
            m_unsent = m_unsent->ReclaimGarbage();
        } else {
            m_unsent->DestroyPackage();
            m_unsent = nullptr;
        }
    }
    if (CloseIfAllSent() || !m_blocked) {
        return;
    }
    if (m_unsent != nullptr && m_unsent->GetPackageLength() >= m_maxUnsent) {
        return;
    }
    if (m_sink != nullptr) {
        m_blocked = false;
        m_sink->OnSend(m_iface);
        // The last answer completed while the user was refused: the end may be due now.
        CloseIfAllSent();
    }
}

void CHttpBase::OnReceive(CDataPackage& data, ITransport*) {
    if (!OnOwnerThread()) {
        return;
    }
    if (m_draining) {
        m_drained += data.GetPackageLength();
        data.AdvancePackageReadPtr(data.GetPackageLength());
        if (m_drained > kMaxDrainBytes) {
            QV_LOG(QV_LOG_INFO, "CHttpBase::OnReceive, the peer keeps sending after the end"
                                    << this);
            EndDrain();
        }
        return;
    }
    const QvResult rv = OnReceive_i(data);
    if (rv == QV_OK || rv == QV_ERROR_PARTIAL_DATA) {
        return;
    }
    DropConnection(rv);
}

void CHttpBase::DropConnection(QvResult reason) {
    ITransportSink* sink = m_sink;
    Disconnect_i(reason);
    if (sink != nullptr) {
        sink->OnDisconnect(reason, m_iface);
    }
}

void CHttpBase::OnDisconnect(QvResult reason, ITransport*) {
    if (!OnOwnerThread()) {
        return;
    }
    if (m_draining) {
        EndDrain();  // the peer's end after ours: the answer went out whole
        return;
    }
    DropConnection(reason);
}

void CHttpBase::CloseWhenSent(QvResult reason) {
    m_closeWhenSent = true;
    m_closeReason = reason;
    CloseIfAllSent();
}

bool CHttpBase::CloseIfAllSent() {
    if (!m_closeWhenSent || m_draining || m_transport == nullptr || m_unsent != nullptr ||
        m_blocked) {
        return false;
    }
    QV_LOG(kTpConnLogLevel, "CHttpBase::CloseIfAllSent, the last answer is out" << this);
    // Closing the socket now would lose the answer's tail: bytes of the peer's that arrive
    // after the close (a pipelined request), or wait unread at it, make the system answer with
    // a reset and drop what it still had to send. So the connection only shuts down for
    // writing (the peer reads every byte, then the end) and reads on, dropping what comes,
    // until the peer closes or the drain's bound passes.
    if (m_transport->ShutdownSend() != QV_OK) {
        // A transport that cannot half-close ends at once.
        DropConnection(m_closeReason);
        return true;
    }
    g_lastAnswersOut.fetch_add(1, std::memory_order_release);
    m_draining = true;
    m_drained = 0;
    if (m_drainTimer.Schedule(this, CTimeValueWrapper(kDrainSeconds, 0), 1) != QV_OK &&
        !m_drainTimer.IsScheduled()) {
        EndDrain();
    }
    return true;
}

void CHttpBase::EndDrain() {
    m_draining = false;
    DropConnection(m_closeReason);
}

void CHttpBase::OnTimer(CTimerWrapper*) {
    if (!OnOwnerThread() || !m_draining) {
        return;
    }
    QV_LOG(QV_LOG_INFO, "CHttpBase::OnTimer, the peer kept the connection open" << this);
    EndDrain();
}

void CHttpBase::OnContentComplete() {
    m_newMessage = true;
}

void CHttpBase::CloseTransport() {
    if (m_transport != nullptr) {
        std::exchange(m_transport, nullptr)->Disconnect(0);
    }
    if (m_unsent != nullptr) {
        m_unsent->DestroyPackage();
        m_unsent = nullptr;
    }
    m_blocked = false;
}

QvResult CHttpBase::Disconnect_i(QvResult reason) {
    QvResult rv = QV_OK;
    if (m_transport != nullptr) {
        rv = std::exchange(m_transport, nullptr)->Disconnect(reason);
    }
    CloseTransport();
    m_sink = nullptr;
    m_draining = false;
    if (m_drainTimer.IsScheduled()) {
        m_drainTimer.Cancel();
    }
    return rv;
}

void CHttpBase::SetContentLength(CHttpHeaderMgr& headers, uint64_t length) {
    headers.SetHeader(HttpAtoms::ContentLength, length == 0 ? std::string() : std::to_string(length));
}

QvResult CHttpBase::SetOption_i(uint32_t option, void* value) {
    const uint32_t number = *static_cast<uint32_t*>(value);
    switch (option) {
        case HTTP_OPT_USER_CONTENT_LENGTH:
            m_userContentLength = number != 0;
            return QV_OK;
        case HTTP_OPT_SEND_HEAD_ONCE:
            m_headPending = true;
            m_sendHeadOnce = number;
            return QV_OK;
        case TP_OPT_TRANSPORT_SND_BUF_LEN:
            // The limit of what waits here only. The socket keeps the send buffer it has: a
            // larger one on a loopback connection made both ends pay more a byte (the reader
            // above all), and the fewer wake-ups did not make up for it.
            m_maxUnsent = number;
            return QV_OK;
        default:
            return m_transport != nullptr ? m_transport->SetOption(option, value)
                                          : QV_ERROR_NULL_POINTER;
    }
}

QvResult CHttpBase::GetOption_i(uint32_t option, void* value) {
    auto* out = static_cast<uint32_t*>(value);
    switch (option) {
        case HTTP_OPT_USER_CONTENT_LENGTH:
            *out = m_userContentLength ? 1 : 0;
            return QV_OK;
        case HTTP_OPT_SEND_HEAD_ONCE:
            *out = m_sendHeadOnce;
            return QV_OK;
        case TP_OPT_TRANSPORT_TRAN_TYPE:
            *out = kHttpTransportType;
            return QV_OK;
        case TP_OPT_TRANSPORT_SND_BUF_LEN:
            *out = m_maxUnsent;
            return QV_OK;
        default:
            return m_transport != nullptr ? m_transport->GetOption(option, value)
                                          : QV_ERROR_NULL_POINTER;
    }
}

QvResult CHttpBase::SendFirstPackage(std::string& head, CDataPackage& data, const char* who) {
    head.append("\r\n");
    CDataPackage package(static_cast<uint32_t>(head.size()), head.data(), CDataPackage::DONT_DELETE,
                         static_cast<uint32_t>(head.size()));
    if (data.GetPackageLength() > 0) {
        package.Append(&data);
    }
    const QvResult rv = SendData_i(package);
    if (rv != QV_OK) {
        QV_LOG(QV_LOG_ERROR, who << "::SendData, it's impossible that sending first packet failed!"
                                 << this);
        return rv;
    }
    if (m_sendHeadOnce != 0) {
        m_headPending = false;
    }
    return QV_OK;
}
