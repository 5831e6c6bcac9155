#include "tp/net/connectorimp.h"

#include <new>
#include <utility>

#include "qvbase/logwrapper.h"
#include "tp/net/tcpconnector.h"
#include "tp/core/threadmgr.h"
#include "tp/net/threadproxytransport.h"
#include "tp/core/threadwrapper.h"
#include "tp/net/tpmsgs.h"

namespace {

std::atomic<CThreadProxyConnector::DestroyObserverForTesting> g_destroyObserver{nullptr};
std::atomic<void*> g_destroyContext{nullptr};

CThreadWrapper* CurrentThread() {
    CThreadManager* manager = CThreadManager::Instance();
    return manager != nullptr ? manager->GetCurrentThread() : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CConnectorWrapper

CConnectorWrapper::CConnectorWrapper() = default;

CConnectorWrapper::~CConnectorWrapper() {
    Close();
    delete m_connector;
}

QvResult CConnectorWrapper::Initialize(uint32_t type) {
    if (m_connector != nullptr) {
        QvAssertFailed("tp\\connectorimp.cpp", 26, "m_connector==NULL");
        return QV_ERROR_ALREADY_INITIALIZED;
    }
    switch (type) {
        case TP_CONNECTION_TCP:
            m_connector = new (std::nothrow) CTcpConnector<IConnectorImpSink>(this);
            break;
        case TP_CONNECTION_UDP:
            m_connector = new (std::nothrow) CUdpConnector(this);
            break;
        default:
            // Type 32 (through the proxy the proxy manager finds) comes with the proxy
            // connectors; until then it is refused like an unknown type.
            QV_LOG(QV_LOG_ERROR, "CConnectorWrapper::Initialize, invalid type=" << type << this);
            Close();
            return QV_ERROR_INVALID_ARG;
    }
    return m_connector != nullptr ? QV_OK : QV_ERROR_OUT_OF_MEMORY;
}

QvResult CConnectorWrapper::AsyncConnect(IAcceptorConnectorSink* sink, const CInetAddress& peer,
                                         const CTimeValueWrapper*, const CStringWrapper&,
                                         const CInetAddress* localAddress) {
    if (!m_owner.Check()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (m_connector == nullptr) {
        return QV_ERROR_NOT_INITIALIZED;
    }
    m_sink = sink;
    m_closed = 0;
    const int rv = m_connector->Connect(peer, localAddress);
    if (rv != -1) {
        return rv;
    }
    // Failed at once: the sink hears it on a later turn, never from inside this call.
    m_thread = CurrentThread();
    CTimerQueueBase* queue = m_thread != nullptr ? m_thread->GetTimerQueue() : nullptr;
    if (queue == nullptr) {
        return QV_ERROR_NULL_POINTER;
    }
    return queue->Schedule(this, nullptr, CTimeValueWrapper::s_zero, 1);
}

QvResult CConnectorWrapper::CancelConnect() {
    if (!m_owner.CheckIfBound()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    Close();
    m_sink = nullptr;
    return QV_OK;
}

void CConnectorWrapper::OnConnectIndication(QvResult result, ITransport* transport,
                                            IConnectorImp*) {
    if (!m_owner.CheckIfBound()) {
        return;
    }
    Close();
    if (m_sink != nullptr) {
        m_sink->OnConnectIndication(result, transport, this);
    }
}

void CConnectorWrapper::OnTimeout(const CTimeValueWrapper&, void*) {
    if (!m_owner.CheckIfBound()) {
        return;
    }
    Close();
    if (m_sink != nullptr) {
        m_sink->OnConnectIndication(QV_ERROR_NETWORK_CONNECT_ERROR, nullptr, this);
    }
}

void CConnectorWrapper::Close() {
    if (m_closed != 0) {
        return;
    }
    m_closed = 1;
    if (m_connector != nullptr) {
        m_connector->Close();
    }
    if (m_thread != nullptr) {
        if (CTimerQueueBase* queue = m_thread->GetTimerQueue()) {
            queue->Cancel(this);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// CFallbackConnector

CFallbackCandidate::CFallbackCandidate(uint32_t type, uint16_t id, const CInetAddress& address,
                                       CFallbackConnector* owner)
    : m_type(type), m_id(id), m_address(address), m_owner(owner) {}

CFallbackCandidate::~CFallbackCandidate() {
    m_transport.Reset();
    if (m_connector) {
        m_connector->CancelConnect();
    }
}

QvResult CFallbackCandidate::EnsureConnector() {
    if (m_connector) {
        return QV_OK;
    }
    IConnector* made = nullptr;
    const QvResult rv = m_owner->m_makeCandidate(m_type, made);
    m_connector = CQvRefPtr<IConnector>::Adopt(made);  // the maker's reference
    return rv;
}

QvResult CFallbackCandidate::Start() {
    const CTimeValueWrapper& timeout = m_owner->m_candidateTimeout;
    const bool limited = timeout != CTimeValueWrapper::s_zero;
    m_started = 1;
    return m_connector->AsyncConnect(this, m_address, limited ? &timeout : nullptr,
                                     m_owner->m_multicastId, nullptr);
}

void CFallbackCandidate::Reset() {
    m_transport.Reset();
    if (m_connector) {
        m_connector->CancelConnect();
    }
    m_started = 0;
}

void CFallbackCandidate::OnConnectIndication(QvResult result, ITransport* transport,
                                             IAcceptorConnectorId*) {
    CFallbackConnector* owner = m_owner;
    if (!owner->m_owner.CheckIfBound()) {
        return;
    }
    // A sink may let the connector go in its indication; the candidate goes with it.
    const CQvRefPtr<CFallbackConnector> hold(owner);
    m_result = result;
    m_transport.Reset(transport);
    if (result == QV_OK) {
        if (owner->m_sink != nullptr) {
            owner->m_sink->OnConnectIndication(QV_OK, transport, owner);
        }
        for (const CQvRefPtr<CFallbackCandidate>& other : owner->m_candidates) {
            if (other.Get() != this) {
                other->Reset();
            }
        }
        return;
    }
    ++owner->m_failures;
    if (owner->m_failures < owner->m_candidateCount && owner->StartNextCandidate() == QV_OK) {
        return;
    }
    if (owner->m_sink != nullptr) {
        owner->m_sink->OnConnectIndication(result, nullptr, owner);
    }
    owner->CancelConnect();
}

CFallbackConnector::CFallbackConnector(CandidateMaker makeCandidate)
    : m_makeCandidate(makeCandidate) {}

CFallbackConnector::~CFallbackConnector() {
    m_sink = nullptr;
    for (const CQvRefPtr<CFallbackCandidate>& candidate : m_candidates) {
        candidate->Reset();
    }
    m_candidates.clear();
}

void CFallbackConnector::OnReferenceDestroy() {
    Launch();
}

QvResult CFallbackConnector::AddConnector(uint32_t type, const CInetAddress& address,
                                          const CTimeValueWrapper*) {
    CQvRefPtr<CFallbackCandidate> candidate(new (std::nothrow)
                                                CFallbackCandidate(type, m_nextId, address, this));
    if (!candidate) {
        return QV_ERROR_OUT_OF_MEMORY;
    }
    ++m_nextId;
    m_candidates.push_back(std::move(candidate));
    return QV_OK;
}

QvResult CFallbackConnector::AsyncConnect(IAcceptorConnectorSink* sink, const CInetAddress& peer,
                                          const CTimeValueWrapper* timeout,
                                          const CStringWrapper& multicastId, const CInetAddress*) {
    for (const CQvRefPtr<CFallbackCandidate>& candidate : m_candidates) {
        candidate->m_address = peer;
    }
    return StartConnect(sink, timeout, multicastId);
}

QvResult CFallbackConnector::StartConnect(IAcceptorConnectorSink* sink,
                                          const CTimeValueWrapper* timeout,
                                          const CStringWrapper& multicastId) {
    if (!m_owner.Check()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (m_candidates.empty()) {
        return QV_ERROR_NOT_INITIALIZED;
    }
    if (timeout != nullptr) {
        const int64_t totalMs = timeout->GetSec() * 1000 + timeout->GetUsec() / 1000;
        const int64_t shareMs = totalMs / static_cast<int64_t>(m_candidates.size());
        m_candidateTimeout =
            CTimeValueWrapper(shareMs / 1000, static_cast<int32_t>((shareMs % 1000) * 1000));
    }
    m_sink = sink;
    m_multicastId = multicastId;
    m_candidateCount = static_cast<uint32_t>(m_candidates.size());
    m_failures = 0;
    return StartNextCandidate();
}

QvResult CFallbackConnector::StartNextCandidate() {
    QvResult rv = QV_ERROR_FAILURE;
    for (const CQvRefPtr<CFallbackCandidate>& next : m_candidates) {
        if (next->m_started != 0) {
            continue;
        }
        rv = next->EnsureConnector();
        if (rv == QV_OK) {
            rv = next->Start();
            if (rv == QV_OK) {
                return QV_OK;
            }
        }
        QV_LOG(QV_LOG_INFO, "CFallbackConnector, candidate type=" << next->m_type
                                                                  << " not made, rv=" << rv
                                                                  << ", trying the next" << this);
        next->m_started = 1;  // tried: the next call moves on
        ++m_failures;
    }
    return rv;
}

QvResult CFallbackConnector::CancelConnect() {
    if (!m_owner.CheckIfBound()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    for (const CQvRefPtr<CFallbackCandidate>& candidate : m_candidates) {
        candidate->Reset();
    }
    return QV_OK;
}

// ---------------------------------------------------------------------------------------------
// CThreadProxyConnector

// Carries AsyncConnect to the network thread.
class CConnectMsg : public IMsg {
public:
    CConnectMsg(CThreadProxyConnector* proxy, const CInetAddress& peer,
                const CStringWrapper& multicastId, const CTimeValueWrapper* timeout,
                const CInetAddress* local)
        : m_proxy(proxy),
          m_peer(peer),
          m_multicastId(multicastId),
          m_timeout(timeout != nullptr ? *timeout : CTimeValueWrapper::s_zero) {
        if (local != nullptr) {
            m_local = *local;
        }
    }
    QvResult OnMsgHandled() override {
        const QvResult rv = m_proxy->AsyncConnect_i(m_peer, &m_timeout, m_multicastId, &m_local);
        if (rv != QV_OK) {
            // The user was told only that the attempt was handed over: the failure to start
            // it reaches the user as the attempt's indication.
            m_proxy->OnConnectIndication(rv, nullptr, nullptr);
        }
        return rv;
    }

private:
    CQvRefPtr<CThreadProxyConnector> m_proxy;
    CInetAddress m_peer;
    CStringWrapper m_multicastId;
    CTimeValueWrapper m_timeout;
    CInetAddress m_local;
};

class CCancelConnectMsg : public IMsg {
public:
    explicit CCancelConnectMsg(CThreadProxyConnector* proxy) : m_proxy(proxy) {}
    QvResult OnMsgHandled() override {
        m_proxy->CancelConnect_i();
        return QV_OK;
    }

private:
    CQvRefPtr<CThreadProxyConnector> m_proxy;
};

CThreadProxyConnector::CThreadProxyConnector(uint32_t type, int32_t threadStrategy,
                                             IConnector* inner)
    : m_type(type), m_threadStrategy(threadStrategy), m_connector(inner) {}

CThreadProxyConnector::~CThreadProxyConnector() {
    CancelConnect_i();
    if (DestroyObserverForTesting observer = g_destroyObserver.load()) {
        observer(g_destroyContext.load(), this);
    }
}

void CThreadProxyConnector::SetDestroyObserverForTesting(DestroyObserverForTesting observer,
                                                         void* context) {
    g_destroyContext.store(context);
    g_destroyObserver.store(observer);
}

void CThreadProxyConnector::OnReferenceDestroy() {
    CMsgDelT<CThreadProxyConnector>::Launch(this, m_networkThread.load());
}

QvResult CThreadProxyConnector::AsyncConnect(IAcceptorConnectorSink* sink, const CInetAddress& peer,
                                             const CTimeValueWrapper* timeout,
                                             const CStringWrapper& multicastId,
                                             const CInetAddress* localAddress) {
    if (!m_userOwner.Check()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (m_cancelled.load()) {
        return QV_ERROR_NOT_AVAILABLE;  // cancelled during an attempt: the inner one goes
    }
    m_stoppedflag.store(0);
    m_sink.store(sink);
    m_userThread = CurrentThread();
    if (m_userThread == nullptr) {
        m_stoppedflag.store(1);
        m_sink.store(nullptr);
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (m_userThread->GetType() == CThreadWrapper::kTypeNetwork) {
        m_networkThread.store(m_userThread);
        return AsyncConnect_i(peer, timeout, multicastId, localAddress);
    }
    CThreadManager* manager = CThreadManager::Instance();
    CThreadWrapper* network = manager != nullptr ? manager->GetDefaultNetworkThread() : nullptr;
    if (network == nullptr || network->GetMsgQueue() == nullptr) {
        m_stoppedflag.store(1);
        m_sink.store(nullptr);
        return QV_ERROR_NULL_POINTER;
    }
    m_networkThread.store(network);
    auto* msg = new (std::nothrow) CConnectMsg(this, peer, multicastId, timeout, localAddress);
    if (msg == nullptr) {
        return QV_ERROR_OUT_OF_MEMORY;
    }
    return network->GetMsgQueue()->Post(msg);
}

QvResult CThreadProxyConnector::AsyncConnect_i(const CInetAddress& peer,
                                               const CTimeValueWrapper* timeout,
                                               const CStringWrapper& multicastId,
                                               const CInetAddress* localAddress) {
    if (!m_networkOwner.Check()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (!m_connector) {
        return QV_ERROR_NOT_AVAILABLE;
    }
    const QvResult rv = m_connector->AsyncConnect(this, peer, timeout, multicastId, localAddress);
    if (rv != QV_OK) {
        return rv;  // nothing started: no time-out either
    }
    if (timeout != nullptr && *timeout > CTimeValueWrapper::s_zero) {
        CThreadWrapper* network = m_networkThread.load();
        CTimerQueueBase* queue = network != nullptr ? network->GetTimerQueue() : nullptr;
        if (queue == nullptr) {
            return QV_ERROR_NULL_POINTER;
        }
        return queue->Schedule(this, nullptr, *timeout, 1);
    }
    return rv;
}

void CThreadProxyConnector::OnTimeout(const CTimeValueWrapper&, void*) {
    if (!m_networkOwner.CheckIfBound()) {
        return;
    }
    if (IsStopped() || !m_connector) {
        return;
    }
    m_connector->CancelConnect();
    OnConnectIndication(QV_ERROR_NETWORK_CONNECT_TIMEOUT, nullptr, m_connector.Get());
}

IAcceptorConnectorSink* CThreadProxyConnector::TakeSink() {
    m_stoppedflag.store(1);
    return m_sink.exchange(nullptr);
}

void CThreadProxyConnector::OnConnectIndication(QvResult result, ITransport* transport,
                                                IAcceptorConnectorId*) {
    if (!m_networkOwner.Check()) {
        return;
    }
    CThreadWrapper* network = m_networkThread.load();
    if (network != nullptr && network->GetTimerQueue() != nullptr) {
        network->GetTimerQueue()->Cancel(this);
    }
    const bool proxied = m_threadStrategy == 0 && m_userThread != nullptr &&
                         m_userThread->GetType() != CThreadWrapper::kTypeNetwork;
    if (!proxied) {
        if (result == QV_OK && transport != nullptr) {
            CBindThreadParam bind;
            bind.m_thread = network;
            transport->SetOption(TP_OPT_BIND_THREAD, &bind);
        }
        IAcceptorConnectorSink* sink = TakeSink();
        if (sink != nullptr) {
            sink->OnConnectIndication(result, transport, this);
        } else if (transport != nullptr) {
            tp::DropTransport(transport, QV_ERROR_NOT_INITIALIZED);  // nobody would take it
        }
        return;
    }
    CQvRefPtr<ITransport> proxy;
    if (result == QV_OK && transport != nullptr) {
        result = WrapForUser(transport, network, proxy);
    }
    // The message takes the proxy's reference over (or it goes here when there is no message).
    auto* msg = new (std::nothrow)
        COnConnectIndicationMsgT<CThreadProxyConnector>(this, result, std::move(proxy));
    proxy.Reset();
    CMsgQueueBase* queue = m_userThread->GetMsgQueue();
    if (msg != nullptr && queue != nullptr) {
        queue->Post(msg);  // a refused message is released by the queue
    } else {
        delete msg;
    }
}

QvResult CThreadProxyConnector::WrapForUser(ITransport* transport, CThreadWrapper* network,
                                            CQvRefPtr<ITransport>& out) {
    CQvRefPtr<CThreadProxyTransport> threadProxy(
        new (std::nothrow) CThreadProxyTransport(m_type, transport, m_userThread, network));
    if (!threadProxy) {
        tp::DropTransport(transport, QV_ERROR_OUT_OF_MEMORY);
        return QV_ERROR_OUT_OF_MEMORY;
    }
    const QvResult opened = transport->Open(threadProxy.Get());
    if (opened != QV_OK) {
        return opened;  // the proxy goes, and with it (on this thread) the transport it wraps
    }
    CBindThreadParam bind;
    bind.m_thread = network;
    transport->SetOption(TP_OPT_BIND_THREAD, &bind);
    out = threadProxy;
    return QV_OK;
}

void CThreadProxyConnector::OnIndicationMsg_i(QvResult result, ITransport* transport) {
    if (IsStopped()) {
        QV_LOG(QV_LOG_WARN, "COnConnectIndicationMsgT::OnEventFire, stopped. m_threadProxy=0x"
                                << CLogWrapper::HEX << reinterpret_cast<uintptr_t>(this));
        if (transport != nullptr) {
            transport->Disconnect(QV_ERROR_NOT_INITIALIZED);
        }
        return;
    }
    IAcceptorConnectorSink* sink = TakeSink();
    if (sink != nullptr) {
        sink->OnConnectIndication(result, transport, this);
    }
}

QvResult CThreadProxyConnector::CancelConnect() {
    if (!m_userOwner.CheckIfBound()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    QV_LOG(QV_LOG_INFO,
           "CThreadProxyConnector::CancelConnect, m_stoppedflag=" << m_stoppedflag.load());
    if (IsStopped()) {
        return QV_OK;
    }
    m_stoppedflag.store(1);
    m_sink.store(nullptr);
    CThreadWrapper* network = m_networkThread.load();
    if (network == nullptr) {
        return QV_OK;
    }
    m_cancelled.store(true);
    if (tp::IsThreadEqual(network->GetId(), tp::GetCurrentThreadId())) {
        CancelConnect_i();
        return QV_OK;
    }
    auto* msg = new (std::nothrow) CCancelConnectMsg(this);
    if (msg == nullptr || network->GetMsgQueue() == nullptr) {
        delete msg;
        return QV_ERROR_OUT_OF_MEMORY;
    }
    return network->GetMsgQueue()->Post(msg);
}

void CThreadProxyConnector::CancelConnect_i() {
    if (!m_networkOwner.CheckIfBound()) {
        return;
    }
    if (m_connector) {
        m_connector->CancelConnect();
        m_connector.Reset();
    }
    CThreadWrapper* network = m_networkThread.load();
    if (network != nullptr && network->GetTimerQueue() != nullptr) {
        network->GetTimerQueue()->Cancel(this);
    }
}
