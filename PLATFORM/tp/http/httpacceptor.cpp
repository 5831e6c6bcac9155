#include "tp/http/httpacceptor.h"

#include <new>

#include "qvbase/logwrapper.h"
#include "tp/http/httpserver.h"
#include "tp/net/tpmgr.h"

IHttpAcceptorSink::~IHttpAcceptorSink() = default;

CHttpAcceptor::CHttpAcceptor(uint32_t reserved, int32_t threadStrategy)
    : m_reserved(reserved), m_threadStrategy(threadStrategy) {}

CHttpAcceptor::~CHttpAcceptor() {
    StopListen(0);
}

QvResult CHttpAcceptor::StartListen(IHttpAcceptorSink* sink, const CInetAddress& address) {
    if (sink == nullptr) {
        QvAssertFailed(__FILE__, __LINE__, "inSink");
        return QV_ERROR_INVALID_ARG;
    }
    m_sink = sink;
    if (m_acceptor != nullptr) {
        m_acceptor->StopListen(0);
        m_acceptor = nullptr;
    }
    IAcceptor* made = nullptr;
    QvResult rv = CTPMgr::Instance()->Listen(TP_CONNECTION_TCP, made, m_threadStrategy, 1);
    m_acceptor = CQvRefPtr<IAcceptor>::Adopt(made);
    if (rv == QV_OK) {
        rv = m_acceptor->StartListen(this, address);
    }
    if (rv != QV_OK) {
        StopListen(rv);
    }
    return rv;
}

QvResult CHttpAcceptor::StopListen(QvResult reason) {
    QvResult rv = QV_OK;
    if (m_acceptor != nullptr) {
        rv = m_acceptor->StopListen(reason);
        m_acceptor = nullptr;
    }
    m_sink = nullptr;
    return rv;
}

void CHttpAcceptor::OnConnectIndication(QvResult, ITransport* transport, IAcceptorConnectorId*) {
    if (transport == nullptr) {
        return;
    }
    const CQvRefPtr<CHttpServer> server(new (std::nothrow) CHttpServer(transport));
    if (server == nullptr) {
        return;
    }
    if (m_sink != nullptr) {
        m_sink->OnConnectIndication(server.Get());
    }
}
