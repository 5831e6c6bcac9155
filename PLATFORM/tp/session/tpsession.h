// The session layer's connector and acceptor, and their registration with the TP manager, which
// then builds connection types 0x10001 (sessions over TCP) and 0x40002 (sessions over UDP). The
// connector and acceptor run on the network thread of the plain connector or acceptor under
// them (the TP manager's thread proxy calls them there) and hold one reference on it.
#pragma once

#include <cstdint>
#include <atomic>
#include <string>

#include "qvbase/qvrefptr.h"
#include "tp/session/tpends.h"

namespace tpsession {

// Any thread, idempotent: registers the session makers with CTPMgr. 0, or the manager's code.
QvResult RegisterTPSessions();

// The most sessions one acceptor keeps at once (handshakes under way included); later
// connections are closed at once.
inline constexpr uint32_t kMaxSessionsPerAcceptor = 1024;

class CTPConnector : public IConnector,
                     public ISessionMaker,
                     public CReferenceControlT<CMutexWrapper> {
public:
    // `clock` null: the platform's. Takes a reference on `base`.
    CTPConnector(uint32_t type, IConnector* base, ISessionClock* clock = nullptr);
    int32_t AddReference() override { return CReferenceControlT::AddReference(); }
    int32_t ReleaseReference() override { return CReferenceControlT::ReleaseReference(); }
    int IsConnector() override { return 1; }

    // Network thread. `multicastId` is the connection text sent in the request. 0 or the
    // plain connector's code.
    QvResult AsyncConnect(IAcceptorConnectorSink* sink, const CInetAddress& peer,
                          const CTimeValueWrapper* timeout, const CStringWrapper& multicastId,
                          const CInetAddress* localAddress) override;
    QvResult CancelConnect() override;
    IAcceptorConnectorId* MakerId() override { return this; }
    void OnSessionResult(QvResult result, ITransport* session) override;

private:
    ~CTPConnector() override = default;

    const uint32_t m_type;
    CQvRefPtr<IConnector> m_base;
    ISessionClock* m_clock;
    IAcceptorConnectorSink* m_sink = nullptr;  // borrowed, until the result
    CQvRefPtr<ITransport> m_client;            // the attempt under way
    tp::CFirstUseOwner m_owner;
};

class CTPAcceptor : public IAcceptor,
                    public ISessionMaker,
                    public IAcceptorConnectorSink,
                    public CReferenceControlT<CMutexWrapper> {
public:
    CTPAcceptor(uint32_t type, IAcceptor* base, ISessionClock* clock = nullptr);
    int32_t AddReference() override { return CReferenceControlT::AddReference(); }
    int32_t ReleaseReference() override { return CReferenceControlT::ReleaseReference(); }
    int IsConnector() override { return 0; }

    // Network thread. A UDP listener given the any-address listens on 127.0.0.1 unless
    // AllowAllInterfaces was called.
    QvResult StartListen(IAcceptorConnectorSink* sink, const CInetAddress& local) override;
    QvResult StopListen(QvResult reason) override;
    IAcceptorConnectorId* MakerId() override { return this; }
    void AllowAllInterfaces() { m_allInterfaces = true; }

    // From the plain acceptor: a new transport.
    void OnConnectIndication(QvResult result, ITransport* transport,
                             IAcceptorConnectorId* maker) override;
    void OnSessionResult(QvResult result, ITransport* session) override;
    void OnSessionGone() override { --m_sessions; }
    uint32_t SessionCountForTesting() const { return m_sessions; }

private:
    ~CTPAcceptor() override = default;

    const uint32_t m_type;
    CQvRefPtr<IAcceptor> m_base;
    ISessionClock* m_clock;
    IAcceptorConnectorSink* m_sink = nullptr;  // borrowed while listening
    std::atomic<uint32_t> m_sessions{0};
    bool m_allInterfaces = false;
    tp::CFirstUseOwner m_owner;
};

}  // namespace tpsession
