// The base connectors: CConnectorWrapper (connection types 1, 2 and 32), which owns one
// socket-level connector and reports its outcome with itself as maker, turning an immediate
// failure into a later indication; CFallbackConnector (type 33), which tries its candidate
// connections one after another; and the thread-proxy connector CThreadProxyConnector, which
// every connector of the TP manager is, so that its user calls it from the user's own thread
// while the real connector runs on a network thread. A base connector is used on one network
// thread only; the proxy on its user's thread, its inner half on the network thread. Counts are
// interlocked (the fallback connector's and its candidates' are not: they stay on one thread); a
// connector borrows its sink.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>

#include "qvbase/qvrefptr.h"
#include "qvbase/referencecontrol.h"
#include "tp/net/httputil.h"
#include "tp/core/msgqueue.h"
#include "tp/core/timerqueueimp.h"
#include "tp/core/timerwrapper.h"
#include "tp/net/tcpconnector.h"
#include "tp/net/tpinterface.h"
#include "tp/net/tpowner.h"

class CThreadWrapper;
class CFallbackConnector;

// The wrapper owns one socket-level connector (tcpconnector.h), which reports to it.
class CConnectorWrapper : public IConnector,
                          public IConnectorImpSink,
                          public ITimerHandler,
                          public CReferenceControlT<CMutexWrapper> {
public:
    CConnectorWrapper();
    // Close, then the socket-level connector goes.
    ~CConnectorWrapper() override;

    int32_t AddReference() override { return CReferenceControlT::AddReference(); }
    int32_t ReleaseReference() override { return CReferenceControlT::ReleaseReference(); }
    int IsConnector() override { return 1; }

    // Once: builds the socket-level connector of `type` (1 TCP, 2 UDP; 32 through a proxy is
    // not available yet). 0; QV_ERROR_ALREADY_INITIALIZED built before; QV_ERROR_INVALID_ARG
    // unknown or unavailable type.
    QvResult Initialize(uint32_t type);

    // The connector's result (0) or, when it failed at once, the result of scheduling the
    // QV_ERROR_NETWORK_CONNECT_ERROR indication for the next turn. The time-out and multicast id
    // are not used here.
    QvResult AsyncConnect(IAcceptorConnectorSink* sink, const CInetAddress& peer,
                          const CTimeValueWrapper* timeout, const CStringWrapper& multicastId,
                          const CInetAddress* localAddress) override;
    // Close and forget the sink. 0.
    QvResult CancelConnect() override;

    // From the socket-level connector: Close, then the sink hears (result, transport, this).
    void OnConnectIndication(QvResult result, ITransport* transport,
                             IConnectorImp* connector) override;
    // The failure timer: Close, then the sink hears (QV_ERROR_NETWORK_CONNECT_ERROR, null, this).
    void OnTimeout(const CTimeValueWrapper& now, void* token) override;

private:
    // Once per attempt: closes the socket-level connector and cancels the failure timer.
    void Close();

    // The network thread of the first AsyncConnect; every later call comes from it.
    tp::CFirstUseOwner m_owner;
    IAcceptorConnectorSink* m_sink = nullptr;  // borrowed
    CThreadWrapper* m_thread = nullptr;        // holds the failure timer
    IConnectorImp* m_connector = nullptr;      // owned
    int m_closed = 1;
};

class IFallbackConnector : public IConnector {
public:
    // Appends a candidate connection of `type` (made with CTPMgr::CreateConnector on first use).
    // The time-out is not used. 0.
    virtual QvResult AddConnector(uint32_t type, const CInetAddress& address,
                                  const CTimeValueWrapper* timeout) = 0;
    // Starts the first candidate; each one gets the time-out divided by the number of candidates
    // (without one, the last share stays). The first candidate's result, or the code of making
    // its connector (then nothing started).
    virtual QvResult StartConnect(IAcceptorConnectorSink* sink, const CTimeValueWrapper* timeout,
                                  const CStringWrapper& multicastId) = 0;
};

// One candidate of a fallback attempt: its own connector, the outcome of its last indication.
class CFallbackCandidate : public IAcceptorConnectorSink,
                           public CReferenceControlT<CSingleThreadMutexWrapper> {
public:
    CFallbackCandidate(uint32_t type, uint16_t id, const CInetAddress& address,
                       CFallbackConnector* owner);
    ~CFallbackCandidate() override;

    // Success goes to the owner's sink and resets the other candidates; a failure starts the next
    // candidate, or, when it was the last, goes to the owner's sink.
    void OnConnectIndication(QvResult result, ITransport* transport,
                             IAcceptorConnectorId* maker) override;

private:
    friend class CFallbackConnector;

    // The candidate's connector, made on first use. 0 or CTPMgr's code.
    QvResult EnsureConnector();
    QvResult Start();
    // Lets its transport go, cancels its connector, marks it not started.
    void Reset();

    uint32_t m_type;
    uint16_t m_id;
    CInetAddress m_address;
    CQvRefPtr<IConnector> m_connector;
    QvResult m_result = QV_OK;
    CQvRefPtr<ITransport> m_transport;  // or null
    CFallbackConnector* m_owner;        // owns this candidate
    int m_started = 0;
};

class CFallbackConnector : public IFallbackConnector,
                           public CReferenceControlT<CSingleThreadMutexWrapper>,
                           public CTimerDeleteT {
public:
    // Makes a candidate's connector of `type` (thread strategy 0): 0 and `out` with one
    // reference; or a failure code. The TP manager hands in its own, so the connectors need not
    // know the manager.
    using CandidateMaker = QvResult (*)(uint32_t type, IConnector*& out);

    explicit CFallbackConnector(CandidateMaker makeCandidate);

    int32_t AddReference() override { return CReferenceControlT::AddReference(); }
    int32_t ReleaseReference() override { return CReferenceControlT::ReleaseReference(); }
    int IsConnector() override { return 1; }

    // Every candidate aims at `peer`; the local address is not used.
    QvResult AsyncConnect(IAcceptorConnectorSink* sink, const CInetAddress& peer,
                          const CTimeValueWrapper* timeout, const CStringWrapper& multicastId,
                          const CInetAddress* localAddress) override;
    // Resets every candidate: none runs, so no indication follows. 0.
    QvResult CancelConnect() override;
    QvResult AddConnector(uint32_t type, const CInetAddress& address,
                          const CTimeValueWrapper* timeout) override;
    QvResult StartConnect(IAcceptorConnectorSink* sink, const CTimeValueWrapper* timeout,
                          const CStringWrapper& multicastId) override;

    const CTimeValueWrapper& GetCandidateTimeout() const { return m_candidateTimeout; }

private:
    friend class CFallbackCandidate;

    // Starts the first candidate not tried yet. One whose connector cannot be made (a proxy
    // connector not registered) counts as failed and the next one is tried, so a type-33
    // attempt goes direct when no proxy road exists. 0 one was started; else the last
    // candidate's code (every candidate has failed then).
    QvResult StartNextCandidate();

    ~CFallbackConnector() override;
    // The last release: deleted on a later turn of the releasing thread, so that a sink may let
    // it go inside an indication.
    void OnReferenceDestroy() override;

    const CandidateMaker m_makeCandidate;
    std::list<CQvRefPtr<CFallbackCandidate>> m_candidates;  // in AddConnector order
    uint16_t m_nextId = 1;
    IAcceptorConnectorSink* m_sink = nullptr;  // borrowed
    uint32_t m_failures = 0;
    uint32_t m_candidateCount = 0;
    CTimeValueWrapper m_candidateTimeout;
    CStringWrapper m_multicastId;
    tp::CFirstUseOwner m_owner;  // the thread of the first attempt
};

// The connector every CTPMgr::CreateConnector hands out. The user calls AsyncConnect and
// CancelConnect on its own thread (a platform thread); the inner connector runs on the default
// network thread (or on the user's own, when that is a network thread); the indication comes back
// on the user's thread with a thread-proxy transport, or directly on the network thread with the
// inner transport when the thread strategy asks for it. Deleted on its network thread.
class CThreadProxyConnector : public IConnector,
                              public IAcceptorConnectorSink,
                              public ITimerHandler,
                              public CReferenceControlT<CMutexWrapper> {
public:
    // Takes a reference on `inner`.
    CThreadProxyConnector(uint32_t type, int32_t threadStrategy, IConnector* inner);

    int32_t AddReference() override { return CReferenceControlT::AddReference(); }
    int32_t ReleaseReference() override { return CReferenceControlT::ReleaseReference(); }
    int IsConnector() override { return 1; }

    // User thread. 0 means only that the attempt was handed over; QV_ERROR_NOT_AVAILABLE after a
    // cancel (the inner connector is gone: ask the TP manager for a new connector).
    QvResult AsyncConnect(IAcceptorConnectorSink* sink, const CInetAddress& peer,
                          const CTimeValueWrapper* timeout, const CStringWrapper& multicastId,
                          const CInetAddress* localAddress) override;
    // User thread. Idempotent; 0.
    QvResult CancelConnect() override;

    // Network-thread halves.
    QvResult AsyncConnect_i(const CInetAddress& peer, const CTimeValueWrapper* timeout,
                            const CStringWrapper& multicastId, const CInetAddress* localAddress);
    void CancelConnect_i();
    // From the inner connector, or the time-out, on the network thread.
    void OnConnectIndication(QvResult result, ITransport* transport,
                             IAcceptorConnectorId* maker) override;
    // The connect time-out, on the network thread.
    void OnTimeout(const CTimeValueWrapper& now, void* token) override;

    // Tests learn on which thread proxies are destroyed. Null removes the observer.
    using DestroyObserverForTesting = void (*)(void* context, const void* proxy);
    static void SetDestroyObserverForTesting(DestroyObserverForTesting observer, void* context);

private:
    template <class Proxy>
    friend class COnConnectIndicationMsgT;
    template <class Proxy>
    friend class CMsgDelT;

    ~CThreadProxyConnector() override;
    // The last release: deleted on the network thread.
    void OnReferenceDestroy() override;
    bool IsStopped() const { return m_stoppedflag.load() != 0; }
    // Takes the sink and marks the attempt over; null when the user cancelled.
    IAcceptorConnectorSink* TakeSink();
    // The indication on the user's thread: the sink hears, unless the user cancelled meanwhile
    // (then a transport that came with it is disconnected with QV_ERROR_NOT_INITIALIZED).
    void OnIndicationMsg_i(QvResult result, ITransport* transport);
    // Wraps a connected transport in a thread-proxy transport for the user's thread: 0 and `out`;
    // else the failure (the transport is dropped with the proxy).
    QvResult WrapForUser(ITransport* transport, CThreadWrapper* network,
                         CQvRefPtr<ITransport>& out);

    std::atomic<IAcceptorConnectorSink*> m_sink{nullptr};  // borrowed
    const uint32_t m_type;
    const int32_t m_threadStrategy;
    // The user's thread (AsyncConnect, CancelConnect) and the network thread (the halves, the
    // indications, the time-out): each side is held to the thread of its first call.
    tp::CFirstUseOwner m_userOwner;
    tp::CFirstUseOwner m_networkOwner;
    CQvRefPtr<IConnector> m_connector;     // network thread only (a cancel releases it there)
    std::atomic<bool> m_cancelled{false};  // set on the user thread by a cancel during an attempt
    CThreadWrapper* m_userThread = nullptr;
    std::atomic<CThreadWrapper*> m_networkThread{nullptr};
    // 1 when no attempt runs or the user cancelled it; written on the user thread, read on both.
    std::atomic<int> m_stoppedflag{1};
};
