#include "tp/proxy/tunneltransport.h"

#include <utility>

#include "qvbase/qvautobuf.h"

CTunnelTransport::CTunnelTransport(ITransport* inner, const CInetAddress& target,
                                   std::string early)
    : m_inner(inner), m_target(target), m_early(std::move(early)) {}

CTunnelTransport::~CTunnelTransport() {
    m_earlyTimer.Cancel();
}

QvResult CTunnelTransport::Open(ITransportSink* sink) {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (sink == nullptr) {
        return QV_ERROR_INVALID_ARG;
    }
    m_sink = sink;
    const QvResult rv = m_inner->Open(this);
    if (rv == QV_OK && (!m_early.empty() || m_closedEarly) && !m_earlyTimer.IsScheduled()) {
        m_earlyTimer.Schedule(this, CTimeValueWrapper::s_zero, 1);
    }
    return rv;
}

QvResult CTunnelTransport::SendData(CDataPackage& data) {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    return m_inner->SendData(data);
}

QvResult CTunnelTransport::SetOption(uint32_t option, void* value) {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (option == TP_OPT_TRANSPORT_PEER_ADDR) {
        m_target = *static_cast<CInetAddress*>(value);
        return QV_OK;
    }
    return m_inner->SetOption(option, value);
}

QvResult CTunnelTransport::GetOption(uint32_t option, void* out) {
    if (option == TP_OPT_TRANSPORT_PEER_ADDR) {
        *static_cast<CInetAddress*>(out) = m_target;
        return QV_OK;
    }
    return m_inner->GetOption(option, out);
}

QvResult CTunnelTransport::Disconnect(QvResult reason) {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    m_earlyTimer.Cancel();
    m_early.clear();
    m_closedEarly = false;
    m_sink = nullptr;
    return m_inner->Disconnect(reason);
}

void CTunnelTransport::DeliverEarly() {
    if (m_early.empty() || m_sink == nullptr) {
        return;
    }
    std::string bytes;
    bytes.swap(m_early);
    CDataPackage data(static_cast<uint32_t>(bytes.size()), bytes.data(), CDataPackage::DONT_DELETE,
                      static_cast<uint32_t>(bytes.size()));
    CQvRefPtr<CTunnelTransport> self(this);  // the sink may let us go inside
    m_sink->OnReceive(data, this);
}

void CTunnelTransport::OnTimer(CTimerWrapper*) {
    if (!OnOwnerThread()) {
        return;
    }
    CQvRefPtr<CTunnelTransport> self(this);
    DeliverEarly();
    if (m_closedEarly && m_sink != nullptr) {
        m_closedEarly = false;
        ITransportSink* sink = std::exchange(m_sink, nullptr);
        sink->OnDisconnect(m_earlyReason, this);
    }
}

void CTunnelTransport::OnReceive(CDataPackage& data, ITransport*) {
    if (!OnOwnerThread()) {
        return;
    }
    if (m_sink == nullptr) {
        // Not opened yet: the bytes wait with the early ones (none may be lost in between).
        const CStringWrapper bytes = data.FlattenPackage();
        m_early.append(bytes.data(), bytes.length());
        return;
    }
    CQvRefPtr<CTunnelTransport> self(this);
    DeliverEarly();
    if (m_sink != nullptr) {
        m_sink->OnReceive(data, this);
    }
}

void CTunnelTransport::OnSend(ITransport*) {
    if (!OnOwnerThread()) {
        return;
    }
    if (m_sink != nullptr) {
        m_sink->OnSend(this);
    }
}

void CTunnelTransport::OnDisconnect(QvResult reason, ITransport*) {
    if (!OnOwnerThread()) {
        return;
    }
    if (m_sink == nullptr) {
        m_closedEarly = true;  // told after the early bytes, once opened
        m_earlyReason = reason;
        return;
    }
    CQvRefPtr<CTunnelTransport> self(this);
    DeliverEarly();
    m_earlyTimer.Cancel();
    ITransportSink* sink = std::exchange(m_sink, nullptr);
    if (sink != nullptr) {
        sink->OnDisconnect(reason, this);
    }
}
