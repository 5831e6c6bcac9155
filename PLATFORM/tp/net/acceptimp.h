// The acceptors: CTcpAcceptor, which listens on a TCP socket of its own under the reactor of the
// network thread that started it; CUdpAcceptor, which listens through the shared UDP ports; and
// the thread-proxy acceptor CThreadProxyAcceptor, which every acceptor of the TP manager is, so
// that its user starts and stops it from the user's own thread while the real acceptor listens on
// a network thread and each accepted connection is served by a network thread of the load
// balancer's choice. The base acceptors are used on one network thread; counts are interlocked;
// an acceptor borrows its sink.
#pragma once

#include <atomic>
#include <cstdint>

#include "qvbase/qvrefptr.h"
#include "qvbase/referencecontrol.h"
#include "tp/core/acereactor.h"
#include "tp/net/httputil.h"
#include "tp/net/ipcsap.h"
#include "tp/net/tpinterface.h"
#include "tp/net/tpowner.h"
#include "tp/core/utilobj.h"

class CThreadWrapper;
class CUdpPortManager;

class CTcpAcceptor : public IAcceptor,
                     public IEventHandler,
                     public CReferenceControlT<CMutexWrapper> {
public:
    // Listens with this back-log.
    static constexpr int kBacklog = 1024;

    CTcpAcceptor();
    // StopListen(0); the socket goes with it.
    ~CTcpAcceptor() override;

    int32_t AddReference() override { return CReferenceControlT::AddReference(); }
    int32_t ReleaseReference() override { return CReferenceControlT::ReleaseReference(); }
    int IsConnector() override { return 0; }

    // On a network thread. 0; QV_ERROR_ALREADY_INITIALIZED listening already;
    // QV_ERROR_NETWORK_SOCKET_ERROR socket, bind or listen failed (all undone); the reactor's
    // refusal.
    QvResult StartListen(IAcceptorConnectorSink* sink, const CInetAddress& local) override;
    // Unregisters and closes the socket (reason 0 shuts the sending side down first) and forgets
    // the sink. 0.
    QvResult StopListen(QvResult reason) override;

    OS_HANDLE GetHandle() override { return m_socket.GetHandle(); }
    // One waiting connection becomes a TCP transport for the sink; failures affect only it.
    int OnInput(OS_HANDLE handle) override;
    // Only logged: the acceptor stays registered.
    int OnClose(OS_HANDLE handle, MASK mask) override;

private:
    QvResult StopListen_i(QvResult reason);

    tp::CFirstUseOwner m_owner;                // the network thread of the first StartListen
    IAcceptorConnectorSink* m_sink = nullptr;  // borrowed
    CThreadWrapper* m_thread = nullptr;        // whose reactor serves the socket
    CIPCSap m_socket;
};

class CUdpAcceptor : public IAcceptor, public CReferenceControlT<CMutexWrapper> {
public:
    CUdpAcceptor();
    ~CUdpAcceptor() override;

    int32_t AddReference() override { return CReferenceControlT::AddReference(); }
    int32_t ReleaseReference() override { return CReferenceControlT::ReleaseReference(); }
    int IsConnector() override { return 0; }

    // The shared port of `local` listens; new peers are indicated to `sink` with this acceptor
    // as maker. 0; QV_ERROR_ALREADY_INITIALIZED listening; the ports' code.
    QvResult StartListen(IAcceptorConnectorSink* sink, const CInetAddress& local) override;
    QvResult StopListen(QvResult reason) override;

private:
    QvResult StopListen_i();

    tp::CFirstUseOwner m_owner;            // the network thread of the first StartListen
    CUdpPortManager* m_manager = nullptr;  // while listening
    CInetAddress m_local;
};

// The acceptor every CTPMgr::Listen hands out. StartListen and StopListen on the user's thread
// (a platform thread); the inner acceptor listens on the default network thread (or on the
// user's own when that is a network thread). Deleted on its network thread.
class CThreadProxyAcceptor : public IAcceptor,
                             public IAcceptorConnectorSink,
                             public CReferenceControlT<CMutexWrapper> {
public:
    // Takes a reference on `inner`. A UDP type forces the load-balance strategy to 0.
    CThreadProxyAcceptor(uint32_t type, int32_t threadStrategy, int32_t lbStrategy,
                         IAcceptor* inner);

    int32_t AddReference() override { return CReferenceControlT::AddReference(); }
    int32_t ReleaseReference() override { return CReferenceControlT::ReleaseReference(); }
    int IsConnector() override { return 0; }

    // User thread; waits for the listening thread's answer. 0; QV_ERROR_ALREADY_INITIALIZED
    // listening already; the inner acceptor's code (the proxy stays stopped and may try again).
    QvResult StartListen(IAcceptorConnectorSink* sink, const CInetAddress& local) override;
    // User thread. 0 also when stopped; else the post's result.
    QvResult StopListen(QvResult reason) override;

    // Network-thread halves.
    QvResult StartListen_i(const CInetAddress& local);
    QvResult StopListen_i(QvResult reason);
    // From the inner acceptor, on the listening thread.
    void OnConnectIndication(QvResult result, ITransport* transport,
                             IAcceptorConnectorId* maker) override;

    // Tests learn on which thread proxies are destroyed. Null removes the observer.
    using DestroyObserverForTesting = void (*)(void* context, const void* proxy);
    static void SetDestroyObserverForTesting(DestroyObserverForTesting observer, void* context);

private:
    template <class Proxy>
    friend class COnConnectIndicationMsgT;
    template <class Proxy>
    friend class CMsgDelT;

    ~CThreadProxyAcceptor() override;
    void OnReferenceDestroy() override;
    // The indication where it is to be heard (user thread, or the serving network thread).
    void OnIndicationMsg_i(QvResult result, ITransport* transport);
    // OnConnectIndication's steps, on the listening thread: the thread that serves the new
    // connection (`multicastId` filled for the multicast strategy), then one of the hand-overs:
    // through a thread proxy to a user thread that is not a network thread, to another network
    // thread, or to the sink here.
    CThreadWrapper* ServingThreadFor(ITransport* transport, CStringWrapper& multicastId);
    void HandOverThroughProxy(QvResult result, ITransport* transport, CBindThreadParam& bind,
                              CThreadWrapper* listening);
    void HandOverToServingThread(QvResult result, ITransport* transport, CBindThreadParam& bind);
    void HandOverHere(QvResult result, ITransport* transport, CBindThreadParam& bind);

    // The user's thread (StartListen, StopListen) and the listening thread (the halves and the
    // inner acceptor's indications): each side is held to the thread of its first call.
    tp::CFirstUseOwner m_userOwner;
    tp::CFirstUseOwner m_networkOwner;
    CStopFlag m_stopFlag;  // running between a successful StartListen and StopListen
    std::atomic<IAcceptorConnectorSink*> m_sink{nullptr};  // borrowed
    const uint32_t m_type;
    const int32_t m_threadStrategy;
    const int32_t m_lbStrategy;
    CQvRefPtr<IAcceptor> m_acceptor;
    CThreadWrapper* m_userThread = nullptr;
    std::atomic<CThreadWrapper*> m_networkThread{nullptr};  // the listening thread
};
