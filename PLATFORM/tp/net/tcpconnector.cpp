#include "tp/net/tcpconnector.h"

#include <sys/socket.h>

#include <utility>

#include "qvbase/qvrefptr.h"
#include "qvbase/logwrapper.h"
#include "tp/core/socketcall.h"
#include "tp/core/threadmgr.h"
#include "tp/core/threadwrapper.h"
#include "tp/net/transportimp.h"
#include "tp/net/udptransport.h"

namespace {

// The address of a resolved record (the resolver hands out only records with one).
void TakeResolvedAddress(CInetAddress& peer, CDnsRecord* record) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(peer.GetPort());
    address.sin_addr.s_addr = record->GetAddresses().front();
    peer.SetSockAddr(address);  // empties the host-name text
}

enum class ResolveResult { kResolved, kWaiting, kFailed };

// Puts the address of `peer`'s host name into it. At once from the resolver's cache (a wait of
// `observer` for an earlier answer is given up), or later: `resolving` is set and `observer` hears
// the answer.
ResolveResult ResolvePeer(CInetAddress& peer, int& resolving, IObserver* observer) {
    CDnsManager* resolver = CDnsManager::Instance();
    if (resolver == nullptr) {
        return ResolveResult::kFailed;
    }
    CDnsRecord* resolved = nullptr;
    const QvResult rv =
        resolver->AsyncResolve(resolved, peer.GetHostNameText().c_str(), observer, false, nullptr);
    const auto record = CQvRefPtr<CDnsRecord>::Adopt(resolved);
    if (rv == QV_OK) {
        TakeResolvedAddress(peer, record.Get());
        if (resolving != 0) {
            resolver->RemoveObserver(observer);
            resolving = 0;
        }
        return ResolveResult::kResolved;
    }
    if (rv == QV_ERROR_WOULD_BLOCK) {
        resolving = 1;
        return ResolveResult::kWaiting;
    }
    return ResolveResult::kFailed;
}

CThreadWrapper* CurrentThread() {
    CThreadManager* manager = CThreadManager::Instance();
    return manager != nullptr ? manager->GetCurrentThread() : nullptr;
}

}  // namespace

IConnectorImp::~IConnectorImp() = default;

template <class Owner>
CTcpConnector<Owner>::~CTcpConnector() {
    Close_i();
}

template <class Owner>
int CTcpConnector<Owner>::Connect(const CInetAddress& peer, const CInetAddress* localAddress) {
    if (!m_ownerThread.Check()) {
        return -1;
    }
    if (localAddress != nullptr && localAddress != &m_localAddr) {
        m_localAddr = *localAddress;
    }
    if (!peer.HasHostName()) {
        return Connect_i(peer);
    }
    if (&peer != &m_peerAddr) {
        m_peerAddr = peer;
    }
    switch (ResolvePeer(m_peerAddr, m_resolving, this)) {
        case ResolveResult::kResolved:
            QV_LOG(QV_LOG_INFO, "CTcpConnector::Connect, resolved ip="
                                    << m_peerAddr.GetHostName().c_str() << this);
            return Connect_i(m_peerAddr);
        case ResolveResult::kWaiting:
            return 0;
        case ResolveResult::kFailed:
            break;
    }
    return -1;
}

template <class Owner>
int CTcpConnector<Owner>::Connect_i(const CInetAddress& peer) {
    if (m_transport != nullptr) {
        QvAssertFailed("tp\\tcpconnector.cpp", 74, "NULL==m_transport");
        return -1;
    }
    m_thread = CurrentThread();
    m_transport = new CTcpTransport(m_thread);
    CIPCSap& socket = m_transport->GetSocket();
    // The socket takes the peer's family; a local address given binds it (and must match).
    const int opened = m_localAddr.IsUnspecified()
                           ? socket.Open(peer.GetFamily(), SOCK_STREAM, 0, false)
                           : socket.OpenAndBind(false, m_localAddr);
    if (opened == -1) {
        QV_LOG(QV_LOG_ERROR, "CTcpConnector::Connect_i, Open() failed! laddr="
                                 << m_localAddr.GetHostName().c_str()
                                 << " lport=" << m_localAddr.GetPort()
                                 << " err=" << tp::GetLastSocketError() << this);
        return -1;
    }
    if (socket.Enable(CIPCSap::NON_BLOCK) == -1) {
        QV_LOG(QV_LOG_ERROR, "CTcpConnector::Connect_i, Enable(NON_BLOCK) failed! err="
                                 << tp::GetLastSocketError() << this);
        return -1;
    }
    IReactor* reactor = m_thread != nullptr ? m_thread->GetReactor() : nullptr;
    if (reactor == nullptr ||
        reactor->RegisterHandler(this, IEventHandler::CONNECT_MASK) != QV_OK) {
        return -1;
    }
    if (tp::SockConnect(socket.GetHandle(), peer.GetSockAddr(), peer.GetSockAddrLength()) == 0) {
        QV_LOG(QV_LOG_WARN, "CTcpConnector::Connect, connect return 0." << this);
        return 0;
    }
    const int err = tp::GetLastSocketError();
    // A non-blocking start: Windows says it would block, POSIX that it is in progress.
    if (err == tp::kWsaEwouldblock || err == tp::kWsaEinprogress) {
        return 0;
    }
    QV_LOG(QV_LOG_ERROR, "CTcpConnector::Connect_i, connect() failed! ip="
                             << peer.GetHostName().c_str() << " port=" << peer.GetPort()
                             << "err=" << err << this);
    return -1;
}

template <class Owner>
OS_HANDLE CTcpConnector<Owner>::GetHandle() {
    if (m_transport == nullptr) {
        QvAssertFailed("tp\\tcpconnector.cpp", 109, "m_transport");
        return OS_INVALID_HANDLE;
    }
    return m_transport->GetSocket().GetHandle();
}

template <class Owner>
int CTcpConnector<Owner>::OnOutput(OS_HANDLE handle) {
    if (!m_ownerThread.CheckIfBound()) {
        return 0;
    }
    CTcpTransport* transport = std::exchange(m_transport, nullptr);
    if (transport == nullptr) {
        return 0;
    }
    CThreadWrapper* thread = m_thread;
    ReportSuccess_i(transport);
    // The receiver normally opened the transport, whose registration replaced this one. If it
    // did not, the table must not go on naming this connector, which may be gone before the
    // socket's next event; the transport registers afresh when it is opened.
    if (thread != nullptr) {
        if (auto* reactor = dynamic_cast<CACEReactor*>(thread->GetReactor())) {
            reactor->RemoveHandlerOf(handle, this, IEventHandler::ALL_EVENTS_MASK);
        }
    }
    return 0;
}

template <class Owner>
int CTcpConnector<Owner>::OnClose(OS_HANDLE, MASK) {
    if (!m_ownerThread.CheckIfBound()) {
        return 0;
    }
    Close();
    ReportFailure_i(QV_ERROR_NETWORK_SOCKET_ERROR);
    return 0;
}

template <class Owner>
void CTcpConnector<Owner>::OnObserve(const char*, void* data) {
    if (!m_ownerThread.CheckIfBound()) {
        return;
    }
    m_resolving = 0;  // the resolver took the entry out before calling
    const int32_t result = data != nullptr ? *static_cast<int32_t*>(data) : QV_ERROR_FAILURE;
    if (result == 0 && Connect(m_peerAddr, &m_localAddr) != -1) {
        return;
    }
    Close();
    ReportFailure_i(QV_ERROR_NETWORK_DNS_FAILURE);
}

template <class Owner>
int CTcpConnector<Owner>::Close() {
    if (!m_ownerThread.CheckIfBound()) {
        return 0;
    }
    return Close_i();
}

template <class Owner>
int CTcpConnector<Owner>::Close_i() {
    if (m_transport != nullptr) {
        if (m_thread != nullptr) {
            if (IReactor* reactor = m_thread->GetReactor()) {
                reactor->RemoveHandler(this, IEventHandler::ALL_EVENTS_MASK);
            }
        }
        delete m_transport;
        m_transport = nullptr;
    }
    if (m_resolving != 0) {
        if (CDnsManager* resolver = CDnsManager::Instance()) {
            resolver->RemoveObserver(this);
        }
        m_resolving = 0;
    }
    return 0;
}

template <>
void CTcpConnector<IConnectorImpSink>::ReportSuccess_i(CTcpTransport* transport) {
    m_owner->OnConnectIndication(QV_OK, transport, this);
}

template <>
void CTcpConnector<IConnectorImpSink>::ReportFailure_i(QvResult reason) {
    m_owner->OnConnectIndication(reason, nullptr, this);
}

template class CTcpConnector<IConnectorImpSink>;

// ---------------------------------------------------------------------------------------------
// CUdpConnector

CUdpConnector::CUdpConnector(IConnectorImpSink* owner)
    : m_owner(owner), m_portManager(CUdpPortManager::Instance()) {}

CUdpConnector::~CUdpConnector() {
    Close_i();
}

int CUdpConnector::Connect(const CInetAddress& peer, const CInetAddress* localAddress) {
    if (!m_ownerThread.Check()) {
        return -1;
    }
    if (localAddress != nullptr && localAddress != &m_localAddr) {
        m_localAddr = *localAddress;
        m_hasLocal = true;
    }
    if (!peer.HasHostName()) {
        return Connect_i(peer);
    }
    if (&peer != &m_peerAddr) {
        m_peerAddr = peer;
    }
    switch (ResolvePeer(m_peerAddr, m_resolving, this)) {
        case ResolveResult::kResolved:
            return Connect_i(m_peerAddr);
        case ResolveResult::kWaiting:
            return 0;
        case ResolveResult::kFailed:
            break;
    }
    return -1;
}

int CUdpConnector::Connect_i(const CInetAddress& peer) {
    if (m_portManager == nullptr) {
        return -1;
    }
    ITransport* transport = nullptr;
    if (m_portManager->Connect(peer, m_hasLocal ? &m_localAddr : nullptr, transport) != QV_OK) {
        return -1;
    }
    m_transport = transport;
    m_thread = CurrentThread();
    if (m_thread != nullptr && m_thread->GetTimerQueue() != nullptr) {
        m_thread->GetTimerQueue()->Schedule(this, nullptr, CTimeValueWrapper::s_zero, 1);
    }
    return 0;
}

void CUdpConnector::OnTimeout(const CTimeValueWrapper&, void*) {
    if (!m_ownerThread.CheckIfBound()) {
        return;
    }
    ITransport* transport = std::exchange(m_transport, nullptr);
    m_owner->OnConnectIndication(QV_OK, transport, this);
}

void CUdpConnector::OnObserve(const char*, void* data) {
    if (!m_ownerThread.CheckIfBound()) {
        return;
    }
    m_resolving = 0;
    const int32_t result = data != nullptr ? *static_cast<int32_t*>(data) : QV_ERROR_FAILURE;
    if (result == 0 && Connect(m_peerAddr, m_hasLocal ? &m_localAddr : nullptr) != -1) {
        return;
    }
    Close();
    m_owner->OnConnectIndication(QV_ERROR_NETWORK_DNS_FAILURE, nullptr, this);
}

int CUdpConnector::Close() {
    if (!m_ownerThread.CheckIfBound()) {
        return 0;
    }
    return Close_i();
}

int CUdpConnector::Close_i() {
    if (m_thread != nullptr) {
        if (CTimerQueueBase* queue = m_thread->GetTimerQueue()) {
            queue->Cancel(this);
        }
        m_thread = nullptr;
    }
    m_transport = nullptr;  // the ports handed it out; they keep it
    if (m_resolving != 0) {
        if (CDnsManager* resolver = CDnsManager::Instance()) {
            resolver->RemoveObserver(this);
        }
        m_resolving = 0;
    }
    return 0;
}
