#include "tp/net/acceptimp.h"

#include <sys/socket.h>
#include <unistd.h>

#include <new>
#include <utility>

#include "qvbase/qvrefptr.h"
#include "qvbase/logwrapper.h"
#include "tp/core/tplog.h"
#include "tp/core/msgqueue.h"
#include "tp/core/netthreadmgr.h"
#include "tp/core/socketcall.h"
#include "tp/core/threadmgr.h"
#include "tp/net/threadproxytransport.h"
#include "tp/core/threadwrapper.h"
#include "tp/net/tpmsgs.h"
#include "tp/net/transportimp.h"
#include "tp/net/udptransport.h"

namespace {

std::atomic<CThreadProxyAcceptor::DestroyObserverForTesting> g_destroyObserver{nullptr};
std::atomic<void*> g_destroyContext{nullptr};

uintptr_t Address(const void* p) {
    return reinterpret_cast<uintptr_t>(p);
}

CThreadWrapper* CurrentThread() {
    CThreadManager* manager = CThreadManager::Instance();
    return manager != nullptr ? manager->GetCurrentThread() : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CTcpAcceptor

CTcpAcceptor::CTcpAcceptor() = default;

CTcpAcceptor::~CTcpAcceptor() {
    StopListen_i(QV_OK);
}

QvResult CTcpAcceptor::StartListen(IAcceptorConnectorSink* sink, const CInetAddress& local) {
    if (!m_owner.Check()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (m_socket.GetHandle() != OS_INVALID_HANDLE) {
        QvAssertFailed("tp\\acceptimp.cpp", 44, "m_socket.GetHandle() == OS_INVALID_HANDLE");
        return QV_ERROR_ALREADY_INITIALIZED;
    }
    m_sink = sink;
    const char* step = nullptr;
    // A socket of the address's family: IPv4, or IPv6 for an IPv6 address.
    if (m_socket.Open(local.GetFamily(), SOCK_STREAM, 0, false) != 0) {
        step = "CTcpAcceptor::StartListen, Open() failed! ip=";
    } else if (::bind(m_socket.GetHandle(), local.GetSockAddr(), local.GetSockAddrLength()) != 0) {
        step = "CTcpAcceptor::StartListen, bind() failed! ip=";
    }
    if (step != nullptr) {
        const int err = tp::GetLastSocketError();
        QV_LOG(QV_LOG_ERROR, step << local.GetHostName().c_str() << " port=" << local.GetPort()
                                  << " err=" << err << this);
        StopListen(QV_ERROR_NETWORK_SOCKET_ERROR);
        return QV_ERROR_NETWORK_SOCKET_ERROR;
    }
    // Accepted sockets inherit these (Linux copies the listener's buffer sizes and no-delay):
    // set once here, not on every connection.
    CTcpTransport::SetDefaultOptions(m_socket.GetHandle(), this);
    // Windows Sockets makes a selected socket non-blocking; here it is done explicitly, so an
    // accept for a connection that went away meanwhile cannot hold the thread.
    if (::listen(m_socket.GetHandle(), kBacklog) != 0 || m_socket.Enable(CIPCSap::NON_BLOCK) != 0) {
        const int err = tp::GetLastSocketError();
        QV_LOG(QV_LOG_ERROR, "CTcpAcceptor::StartListen, listen() failed! err=" << err << this);
        StopListen(QV_ERROR_NETWORK_SOCKET_ERROR);
        return QV_ERROR_NETWORK_SOCKET_ERROR;
    }
    m_thread = CurrentThread();
    IReactor* reactor = m_thread != nullptr ? m_thread->GetReactor() : nullptr;
    const QvResult rv = reactor != nullptr
                            ? reactor->RegisterHandler(this, IEventHandler::ACCEPT_MASK)
                            : QV_ERROR_NOT_INITIALIZED;
    if (rv != QV_OK) {
        QV_LOG(QV_LOG_ERROR,
               "CTcpAcceptor::StartListen, RegisterHandler failed! rv=" << rv << this);
        if (reactor == nullptr) {
            m_thread = nullptr;
        }
        StopListen(rv);
        return rv;
    }
    QV_LOG(QV_LOG_INFO, "CTcpAcceptor::StartListen, ip="
                            << local.GetHostName().c_str() << " port=" << local.GetPort()
                            << " sink=0x" << CLogWrapper::HEX << Address(sink) << " fd=0x"
                            << CLogWrapper::HEX << m_socket.GetHandle() << this);
    return QV_OK;
}

QvResult CTcpAcceptor::StopListen(QvResult reason) {
    if (!m_owner.CheckIfBound()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    return StopListen_i(reason);
}

QvResult CTcpAcceptor::StopListen_i(QvResult reason) {
    if (m_socket.GetHandle() != OS_INVALID_HANDLE) {
        if (m_thread != nullptr) {
            if (IReactor* reactor = m_thread->GetReactor()) {
                reactor->RemoveHandler(this, IEventHandler::ALL_EVENTS_MASK);
            }
            m_thread = nullptr;
        }
        m_socket.Close(reason);
    }
    m_sink = nullptr;
    return QV_OK;
}

int CTcpAcceptor::OnInput(OS_HANDLE) {
    if (!m_owner.CheckIfBound()) {
        return 0;
    }
    // The socket first, the transport only for a socket in hand: at the descriptor limit
    // (EMFILE) accept fails, the reactor waits a little before it listens again, and the waiting
    // client stays in the back-log; nothing half made is built or torn down.
    sockaddr_storage peerAddress{};
    const OS_HANDLE fd = tp::SockAccept(m_socket.GetHandle(), &peerAddress);
    if (fd == OS_INVALID_HANDLE) {
        QV_LOG(QV_LOG_ERROR,
               "CTcpAcceptor::OnInput, accept() failed! err=" << tp::GetLastSocketError() << this);
        return 0;
    }
    if (m_sink == nullptr) {
        ::close(fd);  // nobody to take it
        return 0;
    }
    auto* transport = new (std::nothrow) CTcpTransport(m_thread);
    if (transport == nullptr) {
        ::close(fd);
        return 0;
    }
    // Non-blocking from the accept on, with the listener's options.
    transport->GetSocket().SetHandle(fd);
    transport->KeepSocketOptions();
    CInetAddress peer;
    peer.SetSockAddr(reinterpret_cast<const sockaddr*>(&peerAddress), sizeof peerAddress);
    QV_LOG(kTpConnLogLevel,
           "CTcpAcceptor::OnInput, ip=" << peer.GetHostName().c_str() << " port=" << peer.GetPort()
                                        << " fd=0x" << CLogWrapper::HEX << fd << " trpt=0x"
                                        << CLogWrapper::HEX << Address(transport) << this);
    m_sink->OnConnectIndication(QV_OK, transport, this);
    return 0;
}

int CTcpAcceptor::OnClose(OS_HANDLE handle, MASK mask) {
    QV_LOG(QV_LOG_ERROR, "CTcpAcceptor::OnClose, unexpected! fd=0x" << CLogWrapper::HEX << handle
                                                                    << " mask=" << mask << this);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// CUdpAcceptor

CUdpAcceptor::CUdpAcceptor() = default;

CUdpAcceptor::~CUdpAcceptor() {
    StopListen_i();
}

QvResult CUdpAcceptor::StartListen(IAcceptorConnectorSink* sink, const CInetAddress& local) {
    if (!m_owner.Check()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (m_manager != nullptr) {
        return QV_ERROR_ALREADY_INITIALIZED;
    }
    CUdpPortManager* manager = CUdpPortManager::Instance();
    if (manager == nullptr) {
        return QV_ERROR_OUT_OF_MEMORY;
    }
    const QvResult rv = manager->StartListen(this, sink, local);
    if (rv != QV_OK) {
        return rv;
    }
    m_manager = manager;
    m_local = local;
    return QV_OK;
}

QvResult CUdpAcceptor::StopListen(QvResult) {
    if (!m_owner.CheckIfBound()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    return StopListen_i();
}

QvResult CUdpAcceptor::StopListen_i() {
    if (m_manager != nullptr) {
        m_manager->StopListen(m_local);
        m_manager = nullptr;
    }
    return QV_OK;
}

// ---------------------------------------------------------------------------------------------
// CThreadProxyAcceptor

class CStartListenMsg : public IMsg {
public:
    CStartListenMsg(CThreadProxyAcceptor* proxy, const CInetAddress& local)
        : m_proxy(proxy), m_local(local) {}
    QvResult OnMsgHandled() override { return m_proxy->StartListen_i(m_local); }

private:
    CQvRefPtr<CThreadProxyAcceptor> m_proxy;
    CInetAddress m_local;
};

class CStopListenMsg : public IMsg {
public:
    CStopListenMsg(CThreadProxyAcceptor* proxy, QvResult reason)
        : m_proxy(proxy), m_reason(reason) {}
    QvResult OnMsgHandled() override { return m_proxy->StopListen_i(m_reason); }

private:
    CQvRefPtr<CThreadProxyAcceptor> m_proxy;
    QvResult m_reason;
};

CThreadProxyAcceptor::CThreadProxyAcceptor(uint32_t type, int32_t threadStrategy,
                                           int32_t lbStrategy, IAcceptor* inner)
    : m_type(type),
      m_threadStrategy(threadStrategy),
      m_lbStrategy((type & TP_CONNECTION_UDP) != 0 ? 0 : lbStrategy),
      m_acceptor(inner) {
    m_stopFlag.SetOwnerToCurrent();
}

CThreadProxyAcceptor::~CThreadProxyAcceptor() {
    if (m_acceptor != nullptr) {
        // A proxy released while listening must not stay the inner acceptor's sink. Deleted
        // off the listening thread only when that thread could not take the deletion (it has
        // ended): the inner acceptor then closes its socket as it goes with this reference.
        CThreadWrapper* network = m_networkThread.load();
        if (network == nullptr || tp::IsThreadEqual(network->GetId(), tp::GetCurrentThreadId())) {
            m_acceptor->StopListen(QV_OK);
        }
        m_acceptor = nullptr;
    }
    if (DestroyObserverForTesting observer = g_destroyObserver.load()) {
        observer(g_destroyContext.load(), this);
    }
}

void CThreadProxyAcceptor::SetDestroyObserverForTesting(DestroyObserverForTesting observer,
                                                        void* context) {
    g_destroyContext.store(context);
    g_destroyObserver.store(observer);
}

void CThreadProxyAcceptor::OnReferenceDestroy() {
    CMsgDelT<CThreadProxyAcceptor>::Launch(this, m_networkThread.load());
}

QvResult CThreadProxyAcceptor::StartListen(IAcceptorConnectorSink* sink,
                                           const CInetAddress& local) {
    if (!m_userOwner.Check()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (!m_stopFlag.IsFlagStopped()) {
        QvAssertFailed("tp\\acceptimp.cpp", 259, "CStopFlag::IsFlagStopped()");
        return QV_ERROR_ALREADY_INITIALIZED;
    }
    m_userThread = CurrentThread();
    if (m_userThread == nullptr || m_acceptor == nullptr) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    // Known before the first connection can be indicated.
    m_sink.store(sink);
    QvResult rv;
    if (m_userThread->GetType() == CThreadWrapper::kTypeNetwork) {
        m_networkThread.store(m_userThread);
        rv = StartListen_i(local);
    } else {
        CThreadManager* manager = CThreadManager::Instance();
        CThreadWrapper* network = manager != nullptr ? manager->GetDefaultNetworkThread() : nullptr;
        if (network == nullptr || network->GetMsgQueue() == nullptr) {
            rv = QV_ERROR_NULL_POINTER;
        } else {
            m_networkThread.store(network);
            auto* msg = new (std::nothrow) CStartListenMsg(this, local);
            rv = msg != nullptr ? network->GetMsgQueue()->Send(msg) : QV_ERROR_OUT_OF_MEMORY;
        }
    }
    if (rv != QV_OK) {
        m_sink.store(nullptr);
        QV_LOG(QV_LOG_WARN, "CThreadProxyAcceptor::StartListen, listen failed. rv="
                                << rv << " this=0x" << CLogWrapper::HEX << Address(this));
        return rv;
    }
    m_stopFlag.SetStartFlag();
    return QV_OK;
}

QvResult CThreadProxyAcceptor::StartListen_i(const CInetAddress& local) {
    if (!m_networkOwner.Check()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    return m_acceptor->StartListen(this, local);
}

QvResult CThreadProxyAcceptor::StopListen(QvResult reason) {
    if (!m_userOwner.CheckIfBound()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (m_stopFlag.IsFlagStopped()) {
        return QV_OK;
    }
    m_stopFlag.SetStopFlag();
    m_sink.store(nullptr);
    CThreadWrapper* network = m_networkThread.load();
    if (network == nullptr) {
        return QV_OK;
    }
    if (tp::IsThreadEqual(network->GetId(), tp::GetCurrentThreadId())) {
        return StopListen_i(reason);
    }
    if (network->IsStopped()) {
        return QV_OK;  // the thread's shut-down ends the inner acceptor
    }
    auto* msg = new (std::nothrow) CStopListenMsg(this, reason);
    if (msg == nullptr || network->GetMsgQueue() == nullptr) {
        delete msg;
        return QV_ERROR_OUT_OF_MEMORY;
    }
    return network->GetMsgQueue()->Post(msg);
}

QvResult CThreadProxyAcceptor::StopListen_i(QvResult reason) {
    if (!m_networkOwner.CheckIfBound()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    return m_acceptor != nullptr ? m_acceptor->StopListen(reason) : QV_OK;
}

void CThreadProxyAcceptor::OnConnectIndication(QvResult result, ITransport* transport,
                                               IAcceptorConnectorId*) {
    if (!m_networkOwner.CheckIfBound()) {
        return;
    }
    if (transport == nullptr) {
        return;
    }
    CThreadWrapper* listening = m_networkThread.load();
    CBindThreadParam bind;
    bind.m_lbStrategy = m_lbStrategy;
    bind.m_thread = ServingThreadFor(transport, bind.m_multicastId);
    const bool proxied = m_threadStrategy == 0 && m_userThread != nullptr &&
                         m_userThread->GetType() != CThreadWrapper::kTypeNetwork;
    if (proxied) {
        HandOverThroughProxy(result, transport, bind, listening);
    } else if (bind.m_thread != listening) {
        HandOverToServingThread(result, transport, bind);
    } else {
        HandOverHere(result, transport, bind);
    }
}

CThreadWrapper* CThreadProxyAcceptor::ServingThreadFor(ITransport* transport,
                                                       CStringWrapper& multicastId) {
    if (m_lbStrategy == CNetworkThreadManager::kStrategyMulticastGroup) {
        transport->GetOption(TP_OPT_MULTICAST_ID, &multicastId);
    }
    if ((m_type & TP_CONNECTION_UDP) == 0) {
        if (CNetworkThreadManager* balancer = CNetworkThreadManager::Instance()) {
            CThreadWrapper* chosen = nullptr;
            if (balancer->LoadBalance(chosen, m_lbStrategy, multicastId) == QV_OK &&
                chosen != nullptr) {
                return chosen;
            }
        }
    }
    return m_networkThread.load();
}

void CThreadProxyAcceptor::HandOverThroughProxy(QvResult result, ITransport* transport,
                                                CBindThreadParam& bind,
                                                CThreadWrapper* listening) {
    CQvRefPtr<CThreadProxyTransport> proxy(
        new (std::nothrow) CThreadProxyTransport(m_type, transport, m_userThread, bind.m_thread));
    if (!proxy) {
        tp::DropTransport(transport, QV_ERROR_OUT_OF_MEMORY);
        return;
    }
    if (transport->Open(proxy.Get()) != QV_OK) {
        return;  // not reported; the proxy takes the transport with it
    }
    if (bind.m_thread != listening) {
        bind.m_bindEvent = std::make_shared<CBindEvent>();
    }
    transport->SetOption(TP_OPT_BIND_THREAD, &bind);
    // The message takes the proxy's reference over before it is posted: a reference kept here
    // until this call returns could be the last one when the user thread has already let the
    // message go, and the proxy would then be deleted on this thread.
    auto* msg = new (std::nothrow)
        COnConnectIndicationMsgT<CThreadProxyAcceptor>(this, result, std::move(proxy));
    proxy.Reset();  // no message: it goes here
    CMsgQueueBase* queue = m_userThread->GetMsgQueue();
    if (msg != nullptr && queue != nullptr) {
        queue->Post(msg);
    } else {
        delete msg;
    }
    // Signalled on every path: the serving thread waits for it before its first event.
    if (bind.m_bindEvent) {
        bind.m_bindEvent->Signal();
    }
}

void CThreadProxyAcceptor::HandOverToServingThread(QvResult result, ITransport* transport,
                                                   CBindThreadParam& bind) {
    auto* msg = new (std::nothrow) COnConnectIndicationMsgT<CThreadProxyAcceptor>(
        this, result, CQvRefPtr<ITransport>(transport));
    if (msg != nullptr) {
        bind.m_msgsToRun.push_back(msg);
    }
    transport->SetOption(TP_OPT_BIND_THREAD, &bind);
    // Not moved: the indication is heard here after all.
    for (IMsg* left : bind.m_msgsToRun) {
        left->OnMsgHandled();
        left->OnDelete();
    }
}

void CThreadProxyAcceptor::HandOverHere(QvResult result, ITransport* transport,
                                        CBindThreadParam& bind) {
    transport->SetOption(TP_OPT_BIND_THREAD, &bind);
    IAcceptorConnectorSink* sink = m_sink.load();
    if (sink != nullptr) {
        sink->OnConnectIndication(result, transport, this);
    } else {
        tp::DropTransport(transport, QV_ERROR_NOT_INITIALIZED);
    }
}

void CThreadProxyAcceptor::OnIndicationMsg_i(QvResult result, ITransport* transport) {
    if (m_stopFlag.IsFlagStopped()) {
        QV_LOG(QV_LOG_WARN, "COnConnectIndicationMsgT::OnEventFire, stopped. m_threadProxy=0x"
                                << CLogWrapper::HEX << Address(this));
        if (transport != nullptr) {
            transport->Disconnect(QV_ERROR_NOT_INITIALIZED);
        }
        return;
    }
    IAcceptorConnectorSink* sink = m_sink.load();
    if (sink != nullptr) {
        sink->OnConnectIndication(result, transport, this);
    }
}
