#include "tp/session/tpsession.h"

#include <new>

#include "qvbase/logwrapper.h"
#include "tp/net/httputil.h"
#include "tp/session/tptcp.h"
#include "tp/session/tpudp.h"
#include "tp/net/tpmgr.h"

namespace tpsession {

namespace {

bool IsUdp(uint32_t type) {
    return (type & 0xFFFF) == TP_CONNECTION_UDP;
}

CTPBase* MakeClient(uint32_t type, ISessionMaker* connector, std::string text,
                    ISessionClock* clock) {
    if (IsUdp(type)) {
        return new (std::nothrow) CUdpTPClient(connector, std::move(text), clock);
    }
    return new (std::nothrow) CTcpTPClient(connector, std::move(text), clock);
}

CTPBase* MakeServer(uint32_t type, ISessionMaker* acceptor, ISessionClock* clock) {
    if (IsUdp(type)) {
        return new (std::nothrow) CUdpTPServer(acceptor, clock);
    }
    return new (std::nothrow) CTcpTPServer(acceptor, clock);
}

QvResult MakeConnector(uint32_t type, IConnector* base, IConnector*& out) {
    CQvRefPtr<IConnector> connector(new (std::nothrow) CTPConnector(type, base));
    if (!connector) {
        return QV_ERROR_OUT_OF_MEMORY;
    }
    out = connector.Detach();
    return QV_OK;
}

QvResult MakeAcceptor(uint32_t type, IAcceptor* base, IAcceptor*& out) {
    CQvRefPtr<IAcceptor> acceptor(new (std::nothrow) CTPAcceptor(type, base));
    if (!acceptor) {
        return QV_ERROR_OUT_OF_MEMORY;
    }
    out = acceptor.Detach();
    return QV_OK;
}

}  // namespace

QvResult RegisterTPSessions() {
    CTPMgr* manager = CTPMgr::Instance();
    if (manager == nullptr) {
        return QV_ERROR_OUT_OF_MEMORY;
    }
    for (uint32_t session : {TP_CONNECTION_TP_OVER_TCP, TP_CONNECTION_TP_OVER_UDP}) {
        QvResult rv = manager->RegisterTPConnector(session, &MakeConnector);
        if (rv == QV_OK) {
            rv = manager->RegisterTPAcceptor(session, &MakeAcceptor);
        }
        if (rv != QV_OK) {
            return rv;
        }
    }
    return QV_OK;
}

CTPConnector::CTPConnector(uint32_t type, IConnector* base, ISessionClock* clock)
    : m_type(type), m_base(base), m_clock(clock != nullptr ? clock : RealSessionClock()) {}

QvResult CTPConnector::AsyncConnect(IAcceptorConnectorSink* sink, const CInetAddress& peer,
                                    const CTimeValueWrapper* timeout,
                                    const CStringWrapper& multicastId,
                                    const CInetAddress* localAddress) {
    if (!m_owner.Check()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (sink == nullptr) {
        return QV_ERROR_INVALID_ARG;
    }
    if (m_client) {
        CancelConnect();
    }
    CTPBase* client = MakeClient(m_type, this, multicastId.str(), m_clock);
    if (client == nullptr) {
        return QV_ERROR_OUT_OF_MEMORY;
    }
    m_client = CQvRefPtr<ITransport>(client);
    m_sink = sink;
    const QvResult rv = m_base->AsyncConnect(client, peer, timeout, multicastId, localAddress);
    if (rv != QV_OK) {
        m_client = CQvRefPtr<ITransport>();
        m_sink = nullptr;
    }
    return rv;
}

QvResult CTPConnector::CancelConnect() {
    if (!m_owner.Check()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    m_base->CancelConnect();
    if (m_client) {
        static_cast<CTPBase*>(m_client.Get())->CancelHandShake();
        m_client = CQvRefPtr<ITransport>();
    }
    m_sink = nullptr;
    return QV_OK;
}

void CTPConnector::OnSessionResult(QvResult result, ITransport* session) {
    IAcceptorConnectorSink* sink = m_sink;
    m_sink = nullptr;
    // The attempt's reference goes after the sink took its own.
    const CQvRefPtr<ITransport> attempt = std::move(m_client);
    if (sink != nullptr) {
        sink->OnConnectIndication(result, session, this);
    }
}

CTPAcceptor::CTPAcceptor(uint32_t type, IAcceptor* base, ISessionClock* clock)
    : m_type(type), m_base(base), m_clock(clock != nullptr ? clock : RealSessionClock()) {}

QvResult CTPAcceptor::StartListen(IAcceptorConnectorSink* sink, const CInetAddress& local) {
    if (!m_owner.Check()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (sink == nullptr) {
        return QV_ERROR_INVALID_ARG;
    }
    CInetAddress address = local;
    if (IsUdp(m_type) && !m_allInterfaces && !address.IsIpv6() && address.GetIpAddr() == 0) {
        // A session port answers anyone who sends to it: only this machine unless asked.
        address.SetIpAddrByString("127.0.0.1");
    }
    m_sink = sink;
    const QvResult rv = m_base->StartListen(this, address);
    if (rv != QV_OK) {
        m_sink = nullptr;
    }
    return rv;
}

QvResult CTPAcceptor::StopListen(QvResult reason) {
    if (!m_owner.Check()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    m_sink = nullptr;
    return m_base->StopListen(reason);
}

void CTPAcceptor::OnConnectIndication(QvResult result, ITransport* transport,
                                      IAcceptorConnectorId*) {
    if (!m_owner.Check() || result != QV_OK ||
        transport == nullptr) {
        return;
    }
    if (m_sink == nullptr || m_sessions.load() >= kMaxSessionsPerAcceptor) {
        QV_LOG(QV_LOG_WARN, "CTPAcceptor::OnConnectIndication, refused, sessions="
                                << m_sessions.load() << " this=" << this);
        const CQvRefPtr<ITransport> refused(transport);  // goes here unless someone holds it
        refused->Disconnect(QV_OK);
        return;
    }
    CTPBase* server = MakeServer(m_type, this, m_clock);
    if (server == nullptr) {
        return;
    }
    ++m_sessions;
    const CQvRefPtr<ITransport> hold(server);
    server->OnConnectIndication(QV_OK, transport, this);
}

void CTPAcceptor::OnSessionResult(QvResult result, ITransport* session) {
    if (m_sink != nullptr) {
        m_sink->OnConnectIndication(result, session, this);
    } else if (session != nullptr) {
        session->Disconnect(QV_OK);
    }
}

}  // namespace tpsession
