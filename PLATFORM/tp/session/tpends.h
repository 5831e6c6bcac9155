// The two ends of a session, shared by the TCP and UDP forms: the client that a session
// connector makes for each connect and that sends the connection request once its plain
// transport is up, and the server that a session acceptor makes for each accepted transport
// and that waits for the request. Both then run the keep-alive and measurement timer and end a
// session whose peer went silent. Network thread only, as CTPBase. A client holds its
// connector, a server its acceptor (one reference each).
#pragma once

#include <cstdint>
#include <string>

#include "qvbase/qvrefptr.h"
#include "qvbase/logwrapper.h"
#include "tp/session/tpbase.h"

namespace tpsession {

// What a client reports its connect result to, and a server its completed handshake to.
class ISessionMaker {
public:
    virtual ~ISessionMaker() = default;
    // The connector or acceptor itself (a session holds a reference on it).
    virtual IAcceptorConnectorId* MakerId() = 0;
    // `session` is null unless `result` is 0.
    virtual void OnSessionResult(QvResult result, ITransport* session) = 0;
    // A server session made by this acceptor is being destroyed.
    virtual void OnSessionGone() {}
};

// A bound on the client's wait for the connection response (ms).
inline constexpr uint32_t kHandshakeWaitMs = 60000;

// Hooks that the UDP form fills in; the TCP form leaves them empty.
class CTPEndHooks {
protected:
    virtual ~CTPEndHooks() = default;
    virtual void OnConnReqSent() {}
    virtual void OnHandshakeEnded() {}
    virtual void OnFirstConnResp() {}
    virtual void BeforeSilentDisconnect() {}
};

template <class Base>
class CTPClientT : public Base, protected CTPEndHooks {
public:
    CTPClientT(uint32_t type, ISessionMaker* connector, std::string text, ISessionClock* clock)
        : Base(type, false, clock), m_connector(connector), m_connectorRef(connector->MakerId()) {
        this->m_connText = std::move(text);
    }

    void OnConnectIndication(QvResult result, ITransport* transport,
                             IAcceptorConnectorId*) override {
        if (!this->OnOwnerThread()) {
            return;
        }
        const CQvRefPtr<ITransport> hold(this);
        if (m_cancelled) {
            if (transport != nullptr) {
                transport->Disconnect(QV_OK);
            }
            return;
        }
        if (result != QV_OK || transport == nullptr) {
            Report(result != QV_OK ? result : QV_ERROR_FAILURE);
            return;
        }
        this->m_status = kStatusHandshake;
        this->TakeTransport(transport);
        Pdu request;
        request.type = kPduConnReq;
        request.body = this->m_connText;
        this->SendPduRaw(request);
        m_requestTick = this->Now();
        this->m_timer->Start(kHandshakeWaitMs, false);
        OnConnReqSent();
    }

    void CancelHandShake() override {
        QV_LOG(QV_LOG_INFO, "CTcpTPClient::CancelHandShake, m_bConnectOnceMade="
                                << m_onceMade << " this=" << this);
        OnHandshakeEnded();
        if (!m_onceMade) {
            if (this->m_transport != nullptr) {
                this->m_transport->Disconnect(QV_OK);
            }
            this->m_timer->Stop();
            m_cancelled = true;
            m_reported = true;
        }
    }

    void OnDisconnect(QvResult reason, ITransport*) override {
        if (!this->OnOwnerThread()) {
            return;
        }
        QV_LOG(QV_LOG_INFO, "CTcpTPClient::OnDisconnect(), None Reconnection Disconnect, aReason="
                                << reason << ", m_status=" << static_cast<uint32_t>(this->m_status)
                                << " this=" << this);
        const CQvRefPtr<ITransport> hold(this);
        OnHandshakeEnded();
        this->m_timer->Stop();
        if (this->m_transport != nullptr) {
            this->m_transport->Disconnect(QV_ERROR_NETWORK_CONNECT_ERROR);
        }
        const bool wasOn = this->m_status != kStatusIdle;
        this->m_status = kStatusIdle;
        if (m_reported) {
            if (wasOn) {
                this->TellUserDisconnect(reason);
            }
        } else {
            Report(QV_ERROR_NETWORK_CONNECT_ERROR);
        }
        this->m_sink = nullptr;
    }

protected:
    void OnRecvConnResp(const Pdu&) override {
        this->m_currentRtt = this->Now() - m_requestTick;
        QV_LOG(QV_LOG_INFO,
               "CTcpTPClient::OnRecvConnResp, m_dwCurrentRTT=" << this->m_currentRtt << " this=" << this);
        OnHandshakeEnded();
        if (m_cancelled) {
            this->m_timer->Stop();
            if (this->m_transport != nullptr) {
                this->m_transport->Disconnect(QV_OK);
            }
            return;
        }
        if (m_responded) {
            return;
        }
        m_responded = true;
        this->m_timer->Stop();
        this->m_status = kStatusConnected;
        m_onceMade = true;
        this->OnRttChanged();
        OnFirstConnResp();
        Report(QV_OK);
        this->StartKeepAliveTimer();
    }

    void OnRecvDisconn(QvResult reason) override {
        QV_LOG(QV_LOG_INFO, "CTcpTPClient::OnRecvDisconn(), Normal disconnect, aReason = "
                                << reason << " this=" << this);
        if (this->m_status == kStatusIdle) {
            return;
        }
        if (this->m_transport != nullptr) {
            this->m_transport->Disconnect(QV_OK);
        }
        this->m_timer->Stop();
        this->m_status = kStatusIdle;
        this->TellUserDisconnect(reason);
    }

    void OnSessionTimer() override {
        const CQvRefPtr<ITransport> hold(this);
        if (this->m_status != kStatusConnected) {
            // The handshake wait ran out.
            OnHandshakeEnded();
            this->m_timer->Stop();
            if (this->m_transport != nullptr) {
                this->m_transport->Disconnect(QV_ERROR_NETWORK_CONNECT_TIMEOUT);
            }
            this->m_status = kStatusIdle;
            Report(QV_ERROR_NETWORK_CONNECT_TIMEOUT);
            return;
        }
        this->KeepAliveTick(true);
        const uint32_t now = this->Now();
        if (this->PeerSilent(true, now)) {
            QV_LOG(QV_LOG_INFO, "CTcpTPClient::OnTimer(), dwCurrent - m_dwLastRecvTime = "
                                    << (now - this->m_lastRecv) << " this=" << this);
            this->EndSilentPeer();
        }
    }

    // Once: the connector's sink hears the result.
    void Report(QvResult result) {
        if (m_reported) {
            return;
        }
        m_reported = true;
        m_connector->OnSessionResult(result, result == QV_OK ? this : nullptr);
    }

public:
    // The peer sent nothing for 60 s: it is told (UDP), the transport closed, the user told.
    void EndSilentPeer() {
        BeforeSilentDisconnect();
        this->m_timer->Stop();
        this->m_status = kStatusIdle;
        if (this->m_transport != nullptr) {
            this->m_transport->Disconnect(QV_ERROR_NETWORK_CONNECT_ERROR);
        }
        this->TellUserDisconnect(QV_ERROR_NETWORK_CONNECT_ERROR);
    }

protected:
    ISessionMaker* m_connector;  // kept alive by m_connectorRef
    CQvRefPtr<IAcceptorConnectorId> m_connectorRef;
    bool m_responded = false;  // m_bConnRespRecved
    bool m_onceMade = false;   // m_bConnectOnceMade
    bool m_cancelled = false;  // m_bHandShakeCancelled
    bool m_reported = false;
    uint32_t m_requestTick = 0;
};

// The wait of a server for the connection request (ms).
inline constexpr uint32_t kRequestWaitMs = 60000;

template <class Base>
class CTPServerT : public Base, protected CTPEndHooks {
public:
    CTPServerT(uint32_t type, ISessionMaker* acceptor, ISessionClock* clock)
        : Base(type, true, clock), m_acceptor(acceptor), m_acceptorRef(acceptor->MakerId()) {}
    ~CTPServerT() override { m_acceptor->OnSessionGone(); }

    // From the session acceptor with the accepted transport.
    void OnConnectIndication(QvResult result, ITransport* transport,
                             IAcceptorConnectorId*) override {
        if (!this->OnOwnerThread() || result != QV_OK ||
            transport == nullptr) {
            return;
        }
        // Nobody else knows the session until its handshake ends: it holds itself till then.
        m_selfHold.Reset(this);
        this->m_timer->Start(kRequestWaitMs, false);
        this->TakeTransport(transport);
        this->m_status = kStatusHandshake;
    }

    void OnDisconnect(QvResult reason, ITransport* transport) override {
        if (!this->OnOwnerThread()) {
            return;
        }
        QV_LOG(QV_LOG_INFO, "CTcpTPServer::OnDisconnect(), aReason = "
                                << reason << ", aTrptId = " << transport << " m_status="
                                << static_cast<uint32_t>(this->m_status) << " this=" << this);
        const CQvRefPtr<ITransport> hold(this);
        this->m_timer->Stop();
        if (this->m_transport != nullptr) {
            this->m_transport->Disconnect(QV_ERROR_NETWORK_CONNECT_ERROR);
        }
        if (this->m_status == kStatusConnected) {
            this->TellUserDisconnect(reason);
        }
        this->m_status = kStatusIdle;
        this->m_sink = nullptr;
        DropSelfHold();
    }

protected:
    void FinishHandshake() {
        m_gotRequest = true;
        this->m_timer->Stop();
        Pdu response;
        response.type = kPduConnResp;
        this->SendPduRaw(response);
        this->m_status = kStatusConnected;
        this->StartKeepAliveTimer();
        const CQvRefPtr<ITransport> hold(this);
        m_acceptor->OnSessionResult(QV_OK, this);
        DropSelfHold();
    }

    void OnRecvConnReq() override {
        if (this->m_status == kStatusIdle || m_gotRequest) {
            return;
        }
        FinishHandshake();
    }

    void OnSessionTimer() override {
        const CQvRefPtr<ITransport> hold(this);
        if (this->m_status != kStatusConnected) {
            QV_LOG(QV_LOG_INFO, "CTcpTPServer::OnTimer, m_bGetConnReq="
                                    << m_gotRequest << " status="
                                    << static_cast<uint32_t>(this->m_status) << " this=" << this);
            // No request came: the transport goes with the session, not just the status.
            this->m_status = kStatusIdle;
            if (this->m_transport != nullptr) {
                this->m_transport->Disconnect(QV_ERROR_NETWORK_CONNECT_TIMEOUT);
            }
            this->ReleaseTransport();
            DropSelfHold();
            return;
        }
        this->KeepAliveTick(false);
        const uint32_t now = this->Now();
        if (this->PeerSilent(false, now)) {
            QV_LOG(QV_LOG_INFO, "CTcpTPServer::OnTimer(), dwCurrent - m_dwLastRecvTime = "
                                    << (now - this->m_lastRecv) << " this=" << this);
            BeforeSilentDisconnect();
            this->m_timer->Stop();
            this->m_status = kStatusIdle;
            if (this->m_transport != nullptr) {
                this->m_transport->Disconnect(QV_ERROR_NETWORK_CONNECT_ERROR);
            }
            this->TellUserDisconnect(QV_ERROR_NETWORK_CONNECT_ERROR);
        }
    }

    void DropSelfHold() { m_selfHold.Reset(); }

    ISessionMaker* m_acceptor;  // kept alive by m_acceptorRef
    CQvRefPtr<IAcceptorConnectorId> m_acceptorRef;
    bool m_gotRequest = false;  // m_bGetConnReq
    CQvRefPtr<ITransport> m_selfHold;  // this session, until its handshake ends
};

}  // namespace tpsession
