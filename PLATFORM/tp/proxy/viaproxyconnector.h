// CTcpConnectorViaProxy: connection type 32, a TCP connection to a peer through the proxy the
// proxy manager chooses for that peer. It waits for the manager while a source is working, opens
// the tunnel with the HTTP CONNECT or SOCKS connector, and reports the tunnel (whose peer is the
// real target) to its sink. A proxy that fails, at once or later, is reported to the manager
// before the next candidate is tried; at most kMaxAttempts candidates per AsyncConnect. A peer
// the manager says to reach directly fails (QV_ERROR_NETWORK_UNKNOWN_ERROR): the direct way is type
// 33's second candidate. Runs on one network thread, the one of the first AsyncConnect (calls from
// others are refused); the manager's notification is posted to it. The sink is borrowed.
#pragma once

#include <atomic>

#include "qvbase/referencecontrol.h"
#include "tp/core/observer.h"
#include "tp/proxy/proxytunnel.h"
#include "tp/core/timerwrapper.h"
#include "tp/net/tpinterface.h"
#include "tp/net/tpowner.h"

class CThreadWrapper;
class CProxyManager;

class CTcpConnectorViaProxy : public IConnector,
                              public IObserver,
                              public IProxyTunnelOwner,
                              public CTimerWrapperSink,
                              public CReferenceControlT<CMutexWrapper> {
public:
    static constexpr int kMaxAttempts = 8;

    explicit CTcpConnectorViaProxy(CProxyManager* manager);
    ~CTcpConnectorViaProxy() override;

    int32_t AddReference() override { return CReferenceControlT::AddReference(); }
    int32_t ReleaseReference() override { return CReferenceControlT::ReleaseReference(); }
    int IsConnector() override { return 1; }

    // 0: started or waiting for the manager; the outcome always comes later, once.
    QvResult AsyncConnect(IAcceptorConnectorSink* sink, const CInetAddress& peer,
                          const CTimeValueWrapper* timeout, const CStringWrapper& multicastId,
                          const CInetAddress* localAddress) override;
    // No outcome follows. 0.
    QvResult CancelConnect() override;

    // Any thread: the manager's search finished; continues on the connector's thread.
    void OnObserve(const char* topic, void* data) override;
    void OnTunnel(QvResult result, ITransport* transport) override;
    void OnTimer(CTimerWrapper* timer) override;

    // Registers the maker of type 32 with the TP manager (idempotent).
    static QvResult Register();

private:
    class CResumeMsg;
    // Asks the manager and starts the next candidate; reports a failure on a later turn.
    void TryNext();
    void Report(QvResult result, ITransport* transport);
    void FailLater(QvResult result);
    void CloseTunnels();
    bool OnOwnerThread(threadcheck::SourceSite where = threadcheck::SourceSite::current()) { return m_owner.Check(where); }

    CProxyManager* m_manager;  // process-wide; outlives this
    IAcceptorConnectorSink* m_sink = nullptr;
    CInetAddress m_peer;
    std::string m_host;
    CThreadWrapper* m_thread = nullptr;
    CHttpProxyConnector m_http{this};
    CSocksProxyConnector m_socks{this};
    int m_attempts = 0;
    bool m_active = false;
    QvResult m_pendingFailure = 0;
    CTimerWrapper m_failTimer;
    tp::CFirstUseOwner m_owner;
};
