#include "tp/proxy/viaproxyconnector.h"

#include "qvbase/logwrapper.h"
#include "tp/core/msgqueue.h"
#include "tp/proxy/proxymanager.h"
#include "tp/core/threadmgr.h"
#include "tp/core/threadwrapper.h"
#include "tp/net/tpmgr.h"

class CTcpConnectorViaProxy::CResumeMsg : public IMsg {
public:
    explicit CResumeMsg(CTcpConnectorViaProxy* owner) : m_owner(owner) {}
    QvResult OnMsgHandled() override {
        if (m_owner->m_active) {
            m_owner->TryNext();
        }
        return QV_OK;
    }

private:
    CQvRefPtr<CTcpConnectorViaProxy> m_owner;
};

CTcpConnectorViaProxy::CTcpConnectorViaProxy(CProxyManager* manager) : m_manager(manager) {}

CTcpConnectorViaProxy::~CTcpConnectorViaProxy() {
    // Never registered here: a registration holds a reference.
    m_failTimer.Cancel();
}

namespace {

QvResult MakeViaProxyConnector(uint32_t, IConnector*& out, int32_t) {
    out = CQvRefPtr<IConnector>(new CTcpConnectorViaProxy(CProxyManager::Instance())).Detach();
    return QV_OK;
}

}  // namespace

QvResult CTcpConnectorViaProxy::Register() {
    return CTPMgr::Instance()->RegisterBaseConnector(TP_CONNECTION_TCP_VIA_PROXY,
                                                     &MakeViaProxyConnector);
}

QvResult CTcpConnectorViaProxy::AsyncConnect(IAcceptorConnectorSink* sink,
                                             const CInetAddress& peer, const CTimeValueWrapper*,
                                             const CStringWrapper&, const CInetAddress*) {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (sink == nullptr) {
        return QV_ERROR_INVALID_ARG;
    }
    CancelConnect();
    CThreadManager* threads = CThreadManager::Instance();
    m_thread = threads != nullptr ? threads->GetCurrentThread() : nullptr;
    m_sink = sink;
    m_peer = peer;
    m_host = peer.GetHostName().c_str();
    m_attempts = 0;
    m_active = true;
    TryNext();
    return QV_OK;
}

QvResult CTcpConnectorViaProxy::CancelConnect() {
    if (!m_owner.CheckIfBound()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    m_active = false;
    m_sink = nullptr;
    m_failTimer.Cancel();
    CloseTunnels();
    m_manager->RemoveCountedObserver(this);  // our caller holds its own reference
    return QV_OK;
}

void CTcpConnectorViaProxy::CloseTunnels() {
    m_http.Close();
    m_socks.Close();
}

void CTcpConnectorViaProxy::TryNext() {
    const uint16_t port = m_peer.GetPort();
    while (m_attempts < kMaxAttempts) {
        CProxyInfo* raw = nullptr;
        const int answer = m_manager->GetProxyInfo(m_host, port, raw);
        const auto record = CQvRefPtr<CProxyInfo>::Adopt(raw);
        if (answer == CProxyManager::kPending) {
            // The manager's notification keeps us (let go in OnObserve or CancelConnect).
            m_manager->AddCountedObserver(this);
            return;
        }
        if (answer != CProxyManager::kRecord || !record) {
            FailLater(QV_ERROR_NETWORK_UNKNOWN_ERROR);  // no proxy left, or to be reached directly
            return;
        }
        ++m_attempts;
        CProxyTunnelBase* tunnel = record->GetType() <= TP_PROXY_HTTPS
                                       ? static_cast<CProxyTunnelBase*>(&m_http)
                                       : static_cast<CProxyTunnelBase*>(&m_socks);
        if (tunnel->Connect(record.Get(), m_peer) == 0) {
            return;
        }
        tunnel->Close();
        QV_LOG(QV_LOG_WARN, "CTcpConnectorViaProxy::Connect, failed at once, proxy="
                                << record->GetHost().c_str() << ":" << record->GetPort() << this);
        if (m_manager->OnProxyFailed(m_host, port) != QV_ERROR_FOUND) {
            FailLater(QV_ERROR_NETWORK_CONNECT_ERROR);
            return;
        }
    }
    FailLater(QV_ERROR_NETWORK_CONNECT_ERROR);
}

void CTcpConnectorViaProxy::OnObserve(const char*, void*) {
    // Any thread; the message holds its own reference before the registration's goes.
    const CQvRefPtr<CTcpConnectorViaProxy> registration = CProxyManager::TakeRegistration(this);
    CThreadWrapper* thread = m_thread;
    if (thread != nullptr) {
        thread->GetMsgQueue()->Post(new CResumeMsg(this));  // a stopped queue releases it
    }
}

void CTcpConnectorViaProxy::OnTunnel(QvResult result, ITransport* transport) {
    if (!OnOwnerThread() || !m_active) {
        return;
    }
    if (result == QV_OK) {
        Report(QV_OK, transport);
        return;
    }
    // A proxy that answered 5xx, or credentials refused by the user, ends the search: another
    // proxy would ask the same.
    if (result != QV_ERROR_NETWORK_PROXY_SERVER_UNAVAILABLE &&
        m_manager->OnProxyFailed(m_host, m_peer.GetPort()) == QV_ERROR_FOUND &&
        m_attempts < kMaxAttempts) {
        TryNext();
        return;
    }
    Report(result, nullptr);
}

void CTcpConnectorViaProxy::FailLater(QvResult result) {
    m_pendingFailure = result;
    m_failTimer.Schedule(this, CTimeValueWrapper::s_zero, 1);
}

void CTcpConnectorViaProxy::OnTimer(CTimerWrapper*) {
    if (OnOwnerThread() && m_active) {
        Report(m_pendingFailure, nullptr);
    }
}

void CTcpConnectorViaProxy::Report(QvResult result, ITransport* transport) {
    CQvRefPtr<CTcpConnectorViaProxy> self(this);
    IAcceptorConnectorSink* sink = m_sink;
    m_active = false;
    m_sink = nullptr;
    if (sink != nullptr) {
        sink->OnConnectIndication(result, transport, this);
    }
}
