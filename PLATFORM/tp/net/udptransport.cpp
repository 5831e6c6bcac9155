#include "tp/net/udptransport.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <vector>

#include "qvbase/qvrefptr.h"
#include "qvbase/logwrapper.h"
#include "tp/core/netthreadmgr.h"
#include "tp/core/socketcall.h"
#include "tp/core/threadmgr.h"
#include "tp/core/threadwrapper.h"

namespace {

constexpr int kPortBufferBytes = 262144;

CUdpPortManager* s_instance = nullptr;  // guarded by CCleanBase::Mutex()

uintptr_t Address(const void* p) {
    return reinterpret_cast<uintptr_t>(p);
}

// The local address that routing chooses for `peer`, learnt from a throw-away socket of the
// peer's family. (The port's own socket is not connected and dissolved for this: on this platform
// dissolving the association also gives up an automatically chosen port.)
bool RoutedLocalAddress(const CInetAddress& peer, CInetAddress* local) {
    const int probe = ::socket(peer.GetFamily(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        return false;
    }
    bool ok = ::connect(probe, peer.GetSockAddr(), peer.GetSockAddrLength()) == 0;
    if (ok) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        ok = getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
             local->SetSockAddr(reinterpret_cast<const sockaddr*>(&address), length);
    }
    const int saved = errno;
    ::close(probe);
    errno = saved;
    return ok;
}

}  // namespace

CUdpAddressKey CUdpAddressKey::Of(const CInetAddress& address) {
    CUdpAddressKey key;
    key.family = static_cast<uint16_t>(address.GetFamily());
    if (address.IsIpv6()) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address.GetSockAddr());
        std::memcpy(&key.high, v6->sin6_addr.s6_addr, 8);
        std::memcpy(&key.low, v6->sin6_addr.s6_addr + 8, 8);
        key.scope = v6->sin6_scope_id;
        key.port = v6->sin6_port;
    } else {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address.GetSockAddr());
        key.low = v4->sin_addr.s_addr;
        key.port = v4->sin_port;
    }
    return key;
}

size_t CUdpAddressKeyHash::operator()(const CUdpAddressKey& key) const {
    uint64_t h = key.low * 0x9E3779B97F4A7C15ull;
    h ^= key.high + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
    h ^= (uint64_t{key.scope} << 32) | (uint64_t{key.port} << 16) | key.family;
    return static_cast<size_t>(h * 0xBF58476D1CE4E5B9ull);
}

// ---------------------------------------------------------------------------------------------
// CUdpTransport

CUdpTransport::CUdpTransport(CUdpPort* port, const CInetAddress& peer, bool accepted)
    : CTransportBase("CUdpTransport"), m_udpPort(port), m_peerAddr(peer), m_accepted(accepted) {}

CUdpTransport::~CUdpTransport() {
    if (m_closeTimer.IsScheduled()) {
        m_closeTimer.Cancel();
    }
    Close_t(QV_OK);
}

QvResult CUdpTransport::Close_t(QvResult) {
    CUdpPort* port = m_udpPort;
    if (port == nullptr) {
        return QV_OK;
    }
    if (m_isLoadAdded) {
        m_isLoadAdded = false;
        if (CNetworkThreadManager* manager = CNetworkThreadManager::Instance()) {
            // The binding's own strategy and id, so a group count is given back where it was
            // taken.
            manager->DecreaseThreadLoad(port->GetNetworkThread()->GetId(), m_lbStrategy,
                                        m_multicastId, true);
        }
    }
    m_udpPort = nullptr;
    port->RemoveTransport(m_peerAddr);
    return QV_OK;
}

QvResult CUdpTransport::SendData(CDataPackage& data) {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (m_udpPort == nullptr || m_udpPort->GetHandle() == OS_INVALID_HANDLE ||
        m_udpPort->GetThreadInfo() == nullptr) {
        QV_LOG(QV_LOG_WARN, "CUdpTransport::SendData, socket is invalid. port=0x"
                                << CLogWrapper::HEX << Address(m_udpPort) << this);
        return QV_ERROR_NOT_INITIALIZED;
    }
    iovec* gather = m_udpPort->GetThreadInfo()->GetGatherArray();
    uint32_t total = 0;
    CDataPackage* rest = nullptr;
    const uint32_t count = data.FillIov(gather, CNetworkThreadInfo::kGatherCount, total, rest);
    if (count == 0) {
        QvAssertFailed("udptransport.cpp", __LINE__, "iovNum > 0");
        return QV_OK;
    }
    const ssize_t n = tp::SockSendV(m_udpPort->GetHandle(), gather, count, total,
                                    m_peerAddr.GetSockAddr(), m_peerAddr.GetSockAddrLength());
    if (n >= 0) {
        return QV_OK;
    }
    const int err = tp::GetLastSocketError();
    if (err == tp::kWsaEwouldblock) {
        return QV_ERROR_PARTIAL_DATA;
    }
    if (!m_closeTimer.IsScheduled()) {
        m_closeTimer.Schedule(this, CTimeValueWrapper::s_zero, 1);
    }
    QV_LOG(QV_LOG_WARN, "CUdpTransport::SendData, SendVTo() failed! fillLen="
                            << total << " iovNum=" << count
                            << " addr=" << m_peerAddr.GetHostName().c_str()
                            << " port=" << m_peerAddr.GetPort() << " errno=" << err << this);
    return QV_ERROR_NETWORK_SOCKET_ERROR;
}

void CUdpTransport::OnTimer(CTimerWrapper*) {
    OnClose(m_udpPort != nullptr ? m_udpPort->GetHandle() : OS_INVALID_HANDLE,
            IEventHandler::CLOSE_MASK);
}

QvResult CUdpTransport::SetOption(uint32_t option, void* value) {
    // Binding has its own thread rule below (refused with QV_ERROR_UNEXPECTED off the port's
    // thread).
    if (option != TP_OPT_BIND_THREAD && !OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (m_udpPort == nullptr) {
        return QV_ERROR_NETWORK_SOCKET_CLOSE;
    }
    if (value == nullptr) {
        QvAssertFailed("udptransport.cpp", __LINE__, "inArg");
        return QV_ERROR_INVALID_ARG;
    }
    const OS_HANDLE fd = m_udpPort->GetHandle();
    switch (option) {
        case TP_OPT_TRANSPORT_SND_BUF_LEN:
        case TP_OPT_TRANSPORT_RCV_BUF_LEN: {
            const bool send = option == TP_OPT_TRANSPORT_SND_BUF_LEN;
            const int size = static_cast<int>(*static_cast<uint32_t*>(value));
            if (setsockopt(fd, SOL_SOCKET, send ? SO_SNDBUF : SO_RCVBUF, &size, sizeof size) != 0) {
                QV_LOG(QV_LOG_ERROR,
                       (send ? "CUdpTransport::SetOption, SetOption(SO_SNDBUF) failed! err="
                             : "CUdpTransport::SetOption, SetOption(SO_RCVBUF) failed! err=")
                           << tp::GetLastSocketError() << this);
                return QV_ERROR_NETWORK_SOCKET_ERROR;
            }
            return QV_OK;
        }
        case TP_OPT_TRANSPORT_TOS:
            return SetTos2Socket(fd, *static_cast<uint32_t*>(value), this);
        case TP_OPT_BIND_THREAD: {
            // A UDP transport cannot move: its port's socket stays with the port's thread.
            auto* param = static_cast<CBindThreadParam*>(value);
            CThreadWrapper* thread = m_udpPort->GetNetworkThread();
            if (!tp::IsThreadEqual(thread->GetId(), tp::GetCurrentThreadId())) {
                QvAssertFailed("udptransport.cpp", __LINE__,
                               "IsEqualCurrentThread(m_udpPort->GetNetworkThread()->GetId())");
                return QV_ERROR_UNEXPECTED;
            }
            if (param->m_thread != thread) {
                QvAssertFailed("udptransport.cpp", __LINE__,
                               "m_udpPort->GetNetworkThread()==optParam->m_thread");
                return QV_ERROR_UNEXPECTED;
            }
            if (m_isLoadAdded) {
                QvAssertFailed("udptransport.cpp", __LINE__, "!m_isLoadAdded");
                return QV_OK;
            }
            CNetworkThreadManager* manager = CNetworkThreadManager::Instance();
            const QvResult rv = manager != nullptr ? manager->IncreaseThreadLoad(
                                                         thread->GetId(), param->m_lbStrategy,
                                                         param->m_multicastId, true)
                                                   : QV_ERROR_OUT_OF_MEMORY;
            if (rv != QV_OK) {
                QV_LOG(QV_LOG_ERROR,
                       "CUdpTransport::SetOption, TP_OPT_BIND_THREAD, "
                       "IncreaseThreadLoad failed! threadid="
                           << thread->GetId() << this);
                return rv;
            }
            m_isLoadAdded = true;
            m_lbStrategy = param->m_lbStrategy;
            m_multicastId = param->m_multicastId;
            return QV_OK;
        }
        default:
            QV_LOG(QV_LOG_WARN, "CUdpTransport::SetOption, unknow inCommand="
                                    << option << " inArg=0x" << CLogWrapper::HEX << Address(value)
                                    << this);
            return QV_ERROR_INVALID_ARG;
    }
}

QvResult CUdpTransport::GetOption(uint32_t option, void* out) {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (m_udpPort == nullptr) {
        return QV_ERROR_NETWORK_SOCKET_CLOSE;
    }
    if (out == nullptr) {
        QvAssertFailed("udptransport.cpp", __LINE__, "outArg");
        return QV_ERROR_INVALID_ARG;
    }
    const OS_HANDLE fd = m_udpPort->GetHandle();
    switch (option) {
        case TP_OPT_TRANSPORT_FIO_NREAD:
            return GetReadableBytes(fd, "CUdpTransport", out, this);
        case TP_OPT_TRANSPORT_FD:
            *static_cast<OS_HANDLE*>(out) = fd;
            return QV_OK;
        case TP_OPT_TRANSPORT_LOCAL_ADDR:
            *static_cast<CInetAddress*>(out) = m_udpPort->GetLocalAddr();
            return QV_OK;
        case TP_OPT_TRANSPORT_PEER_ADDR:
            *static_cast<CInetAddress*>(out) = m_peerAddr;
            return QV_OK;
        case TP_OPT_TRANSPORT_SOCK_ALIVE:
            if (fd == OS_INVALID_HANDLE) {
                *static_cast<uint32_t*>(out) = 0;
                return QV_ERROR_NOT_INITIALIZED;
            }
            *static_cast<uint32_t*>(out) = 1;
            return QV_OK;
        case TP_OPT_TRANSPORT_TRAN_TYPE:
            *static_cast<uint32_t*>(out) = TP_CONNECTION_UDP;
            return QV_OK;
        case TP_OPT_BIND_THREAD:
            *static_cast<uint32_t*>(out) = m_udpPort->GetNetworkThread()->GetId();
            return QV_OK;
        case TP_OPT_TRANSPORT_SND_BUF_LEN:
        case TP_OPT_TRANSPORT_RCV_BUF_LEN: {
            const bool send = option == TP_OPT_TRANSPORT_SND_BUF_LEN;
            int size = 0;
            socklen_t length = sizeof size;
            if (getsockopt(fd, SOL_SOCKET, send ? SO_SNDBUF : SO_RCVBUF, &size, &length) != 0) {
                QV_LOG(QV_LOG_ERROR,
                       (send ? "CUdpTransport::GetOption, GetOption(SO_SNDBUF) failed! fd="
                             : "CUdpTransport::GetOption, GetOption(SO_RCVBUF) failed! fd=")
                           << fd << " err=" << tp::GetLastSocketError() << this);
                return QV_ERROR_NETWORK_SOCKET_ERROR;
            }
            *static_cast<uint32_t*>(out) = static_cast<uint32_t>(size);
            return QV_OK;
        }
        default:
            QV_LOG(QV_LOG_WARN, "CUdpTransport::GetOption,unknow inCommand="
                                    << option << " outArg=0x" << CLogWrapper::HEX << Address(out)
                                    << this);
            return QV_ERROR_INVALID_ARG;
    }
}

// ---------------------------------------------------------------------------------------------
// CUdpPort

CUdpPort::CUdpPort(CUdpPortManager* manager) : m_manager(manager) {
    CThreadManager* threads = CThreadManager::Instance();
    m_thread = threads != nullptr ? threads->GetCurrentThread() : nullptr;
    if (m_thread != nullptr) {
        if (CNetworkThreadManager* network = CNetworkThreadManager::Instance()) {
            m_threadInfo = network->GetThreadInfo(m_thread->GetId());
        }
    }
}

CUdpPort::~CUdpPort() {
    QV_LOG(QV_LOG_INFO, "CUdpPort::~CUdpPort" << this);
    Close();
}

void CUdpPort::OnReferenceDestroy() {
    Launch();
}

bool CUdpPort::IsListeningOn(const CInetAddress& local) const {
    return IsListening() && (m_listenAddr == local || m_localAddr == local);
}

QvResult CUdpPort::Open(const CInetAddress& local, const CInetAddress* peer) {
    const OS_HANDLE fd =
        m_socket.OpenAndBindDatagram(local) == 0 ? m_socket.GetHandle() : OS_INVALID_HANDLE;
    if (fd == OS_INVALID_HANDLE) {
        QV_LOG(QV_LOG_ERROR, "CUdpPort::Open, socket Open failed! addr="
                                 << local.GetHostName().c_str() << " port=" << local.GetPort()
                                 << " err=" << tp::GetLastSocketError() << this);
        return QV_ERROR_NETWORK_SOCKET_ERROR;
    }
    QvResult rv = QV_OK;
    if (m_socket.GetLocalAddr(m_localAddr) != 0) {
        QV_LOG(QV_LOG_ERROR,
               "CUdpPort::Open, GetLocalAddr failed! err=" << tp::GetLastSocketError() << this);
        rv = QV_ERROR_NETWORK_SOCKET_ERROR;
    } else if (local.IsAnyAddress() && peer != nullptr) {
        CInetAddress routed;
        if (!RoutedLocalAddress(*peer, &routed)) {
            QV_LOG(QV_LOG_ERROR, "CUdpPort::Open, socket connect failed! err="
                                     << tp::GetLastSocketError() << this);
            rv = QV_ERROR_NETWORK_SOCKET_ERROR;
        } else {
            routed.SetPort(m_localAddr.GetPort());
            m_localAddr = routed;
        }
    }
    if (rv == QV_OK) {
        const int size = kPortBufferBytes;
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        m_socket.Enable(CIPCSap::NON_BLOCK);
        IReactor* reactor = m_thread != nullptr ? m_thread->GetReactor() : nullptr;
        rv = reactor != nullptr ? reactor->RegisterHandler(
                                      this, IEventHandler::READ_MASK | IEventHandler::WRITE_MASK)
                                : QV_ERROR_NOT_INITIALIZED;
        if (rv == QV_ERROR_FOUND) {
            rv = QV_OK;
        }
        if (rv != QV_OK) {
            QV_LOG(QV_LOG_WARN, "CUdpPort::Open, RegisterHandler failed! rv=" << rv << this);
        }
    }
    if (rv != QV_OK) {
        if (m_thread != nullptr && m_thread->GetReactor() != nullptr) {
            m_thread->GetReactor()->RemoveHandler(this, IEventHandler::ALL_EVENTS_MASK);
        }
        m_socket.Close(QV_ERROR_FAILURE);
        return rv;
    }
    QV_LOG(QV_LOG_INFO, "CUdpPort::Open, fd=" << fd << " ip=" << m_localAddr.GetHostName().c_str()
                                              << " port=" << m_localAddr.GetPort() << this);
    return QV_OK;
}

QvResult CUdpPort::StartListen(IAcceptorConnectorId* acceptor, IAcceptorConnectorSink* sink,
                               const CInetAddress& local) {
    if (!m_owner.Check()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (IsListening()) {
        QV_LOG(QV_LOG_WARN, "CUdpPort::StartListen, already listen!" << this);
        return QV_ERROR_ALREADY_INITIALIZED;
    }
    if (m_socket.GetHandle() == OS_INVALID_HANDLE) {
        const QvResult rv = Open(local, nullptr);
        if (rv != QV_OK) {
            return rv;
        }
    }
    m_acceptor = acceptor;
    m_sink = sink;
    m_listenAddr = local;
    QV_LOG(QV_LOG_INFO, "CUdpPort::StartListen, ip="
                            << m_localAddr.GetHostName().c_str()
                            << " port=" << m_localAddr.GetPort() << " sink=0x" << CLogWrapper::HEX
                            << Address(sink) << " fd=" << m_socket.GetHandle() << this);
    return QV_OK;
}

QvResult CUdpPort::StopListen() {
    if (!m_owner.Check()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    QV_LOG(QV_LOG_INFO, "CUdpPort::StopListen, m_acceptor=0x" << CLogWrapper::HEX
                                                              << Address(m_acceptor) << this);
    if (!IsListening()) {
        return QV_OK;
    }
    std::vector<CUdpTransport*> accepted;
    for (const auto& [key, transport] : m_transports) {
        if (transport->IsAccepted()) {
            accepted.push_back(transport.Get());
        }
    }
    for (CUdpTransport* transport : accepted) {
        transport->Disconnect(QV_OK);  // leaves the table
    }
    m_acceptor = nullptr;
    m_sink = nullptr;
    if (m_transports.empty()) {
        QV_LOG(QV_LOG_INFO, "CUdpPort::StopListen, transport empty." << this);
        m_manager->RemovePort(this);
    }
    return QV_OK;
}

QvResult CUdpPort::Connect(const CInetAddress& peer, const CInetAddress* local, ITransport*& out) {
    if (!m_owner.Check()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (m_socket.GetHandle() == OS_INVALID_HANDLE) {
        // Without a local address, the any address of the peer's family.
        CInetAddress any;
        any.SetAnyAddress(peer.GetFamily());
        const QvResult rv = Open(local != nullptr ? *local : any, &peer);
        if (rv != QV_OK) {
            return rv;
        }
    }
    const CUdpAddressKey key = KeyOf(peer);
    if (m_transports.count(key) != 0) {
        QV_LOG(QV_LOG_WARN, "CUdpPort::Connect, transport found!" << this);
        return QV_ERROR_FOUND;
    }
    auto* transport = new (std::nothrow) CUdpTransport(this, peer, false);
    if (transport == nullptr) {
        return QV_ERROR_OUT_OF_MEMORY;
    }
    m_transports.emplace(key, CQvRefPtr<CUdpTransport>(transport));
    out = transport;
    QV_LOG(QV_LOG_INFO,
           "CUdpPort::Connect, connect() successful. localip="
               << m_localAddr.GetHostName().c_str() << " port=" << m_localAddr.GetPort()
               << " peerip=" << peer.GetHostName().c_str() << " port=" << peer.GetPort()
               << " fd=" << m_socket.GetHandle() << this);
    return QV_OK;
}

void CUdpPort::RemoveTransport(const CInetAddress& peer) {
    if (!m_owner.Check()) {
        return;
    }
    auto it = m_transports.find(KeyOf(peer));
    if (it != m_transports.end()) {
        m_transports.erase(it);
    }
    if (!IsListening() && m_transports.empty()) {
        QV_LOG(QV_LOG_INFO, "CUdpPort::RemoveTransport, transport & acceptor empty." << this);
        m_manager->RemovePort(this);
    }
}

void CUdpPort::Close() {
    m_acceptor = nullptr;
    m_sink = nullptr;
    if (m_socket.GetHandle() != OS_INVALID_HANDLE) {
        if (m_thread != nullptr && m_thread->GetReactor() != nullptr) {
            m_thread->GetReactor()->RemoveHandler(this, IEventHandler::ALL_EVENTS_MASK);
        }
        m_socket.Close(QV_OK);
    }
    // Each goes as the table does; one may outlive the port in its user's hands.
    std::unordered_map<CUdpAddressKey, CQvRefPtr<CUdpTransport>, CUdpAddressKeyHash> transports;
    transports.swap(m_transports);
    for (auto& [key, transport] : transports) {
        transport->DetachPort_i();
    }
}

int CUdpPort::OnInput(OS_HANDLE) {
    if (!m_owner.Check()) {
        return 0;
    }
    if (m_threadInfo == nullptr) {
        return 0;
    }
    char* buffer = m_threadInfo->GetRecvBuffer();
    for (;;) {
        sockaddr_storage from{};
        const ssize_t n = tp::SockRecvFrom(m_socket.GetHandle(), buffer,
                                           CNetworkThreadInfo::kRecvBufferSize, &from);
        CInetAddress sender;
        sender.SetSockAddr(reinterpret_cast<const sockaddr*>(&from), sizeof from);
        if (n < 0) {
            const int err = tp::GetLastSocketError();
            if (err == tp::kWsaEwouldblock) {
                return 0;
            }
            QV_LOG(QV_LOG_WARN, "CUdpPort::OnInput, RecvFrom() failed! ip="
                                    << sender.GetHostName().c_str() << " port=" << sender.GetPort()
                                    << " nRecv=" << -1 << " err=" << err << this);
            auto it = m_transports.find(KeyOf(sender));
            if (it != m_transports.end()) {
                it->second->OnClose(m_socket.GetHandle(), IEventHandler::READ_MASK);
            }
            return 0;
        }
        if (n == 0) {
            return 0;
        }
        auto it = m_transports.find(KeyOf(sender));
        CUdpTransport* transport = it != m_transports.end() ? it->second.Get() : nullptr;
        if (transport == nullptr) {
            if (!IsListening()) {
                continue;  // nobody's datagram
            }
            transport = new (std::nothrow) CUdpTransport(this, sender, true);
            if (transport == nullptr) {
                continue;
            }
            m_transports.emplace(KeyOf(sender), CQvRefPtr<CUdpTransport>(transport));
            QV_LOG(QV_LOG_INFO,
                   "CUdpPort::OnInput, src_ip=" << sender.GetHostName().c_str()
                                                << " src_port=" << sender.GetPort()
                                                << " dst_ip=" << m_localAddr.GetHostName().c_str()
                                                << " dst_port=" << m_localAddr.GetPort() << this);
            // The listener opens the transport here when it wants this first datagram.
            m_sink->OnConnectIndication(QV_OK, transport, m_acceptor);
            it = m_transports.find(KeyOf(sender));
            transport = it != m_transports.end() ? it->second.Get() : nullptr;
            if (transport == nullptr) {
                continue;
            }
        }
        if (ITransportSink* sink = transport->GetSink()) {
            CDataPackage package(static_cast<uint32_t>(n), buffer, CDataPackage::DONT_DELETE,
                                 static_cast<uint32_t>(n));
            sink->OnReceive(package, transport);
        }
    }
}

int CUdpPort::OnClose(OS_HANDLE handle, MASK mask) {
    if (!m_owner.Check()) {
        return 0;
    }
    QV_LOG(QV_LOG_INFO, "CUdpPort::OnClose, fd=" << handle << " inMask=" << mask << this);
    // Each call takes its own entry out of the table.
    std::vector<CQvRefPtr<CUdpTransport>> transports;
    for (const auto& [key, transport] : m_transports) {
        transports.emplace_back(transport);
    }
    for (const CQvRefPtr<CUdpTransport>& transport : transports) {
        transport->OnClose(handle, mask);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// CUdpPortManager

CUdpPortManager* CUdpPortManager::Instance() {
    CMutexGuardT<CRecursiveMutexWrapper> guard(CCleanBase::Mutex());
    if (s_instance == nullptr) {
        s_instance = new (std::nothrow) CUdpPortManager;
    }
    return s_instance;
}

CUdpPortManager::CUdpPortManager() = default;

void CUdpPortManager::OnCleanDetached_l() {
    // Under the registry lock, before the clean-up destroys this object outside it: from here on
    // Instance() makes a new table instead of handing out this one.
    if (s_instance == this) {
        s_instance = nullptr;
    }
}

CUdpPortManager::~CUdpPortManager() {
    // The clean-up at exit runs this outside the registry lock, once every network thread has
    // ended. The table's lock is taken alone and released before the registry lock, so the two
    // are never nested in the order opposite to StartListen and StopListen (table lock, then the
    // network thread manager's Instance under the registry lock).
    PortTable ports;
    {
        CMutexGuardT<CRecursiveMutexWrapper> guard(m_mutex);
        ports.swap(m_ports);
    }
    // The ports go at once, not through their last release: that defers the deletion to a later
    // turn of a network thread, and none is left.
    for (auto& [key, port] : ports) {
        delete port.Detach();
    }
    CMutexGuardT<CRecursiveMutexWrapper> guard(CCleanBase::Mutex());
    if (s_instance == this) {
        s_instance = nullptr;
    }
}

QvResult CUdpPortManager::StartListen(IAcceptorConnectorId* acceptor, IAcceptorConnectorSink* sink,
                                      const CInetAddress& local) {
    CMutexGuardT<CRecursiveMutexWrapper> guard(m_mutex);
    auto it = m_ports.find(KeyOf(local));
    if (it != m_ports.end()) {
        return it->second->StartListen(acceptor, sink, local);
    }
    auto* port = new (std::nothrow) CUdpPort(this);
    if (port == nullptr) {
        return QV_ERROR_OUT_OF_MEMORY;
    }
    const QvResult rv = port->StartListen(acceptor, sink, local);
    if (rv != QV_OK) {
        delete port;
        return rv;
    }
    m_ports[KeyOf(port->GetLocalAddr())] = CQvRefPtr<CUdpPort>(port);
    return QV_OK;
}

QvResult CUdpPortManager::StopListen(const CInetAddress& local) {
    CMutexGuardT<CRecursiveMutexWrapper> guard(m_mutex);
    auto it = m_ports.find(KeyOf(local));
    if (it == m_ports.end() || !it->second->IsListeningOn(local)) {
        // Listening may have been asked with port 0: the port is filed under the one it got.
        it = m_ports.begin();
        while (it != m_ports.end() && !it->second->IsListeningOn(local)) {
            ++it;
        }
    }
    if (it == m_ports.end()) {
        return QV_OK;
    }
    return it->second->StopListen();
}

QvResult CUdpPortManager::Connect(const CInetAddress& peer, const CInetAddress* local,
                                  ITransport*& out) {
    if (local != nullptr) {
        CMutexGuardT<CRecursiveMutexWrapper> guard(m_mutex);
        auto it = m_ports.find(KeyOf(*local));
        if (it != m_ports.end()) {
            return it->second->Connect(peer, local, out);
        }
    }
    auto* port = new (std::nothrow) CUdpPort(this);
    if (port == nullptr) {
        return QV_ERROR_OUT_OF_MEMORY;
    }
    const QvResult rv = port->Connect(peer, local, out);
    if (rv != QV_OK) {
        delete port;
        return rv;
    }
    CMutexGuardT<CRecursiveMutexWrapper> guard(m_mutex);
    m_ports[KeyOf(port->GetLocalAddr())] = CQvRefPtr<CUdpPort>(port);
    return QV_OK;
}

void CUdpPortManager::RemovePort(CUdpPort* port) {
    CMutexGuardT<CRecursiveMutexWrapper> guard(m_mutex);
    auto it = m_ports.find(KeyOf(port->GetLocalAddr()));
    if (it == m_ports.end() || it->second.Get() != port) {
        return;
    }
    m_ports.erase(it);  // the last reference: deleted on a later turn of this thread
}

CUdpPort* CUdpPortManager::FindPortForTesting(const CInetAddress& local) {
    CMutexGuardT<CRecursiveMutexWrapper> guard(m_mutex);
    auto it = m_ports.find(KeyOf(local));
    return it != m_ports.end() ? it->second.Get() : nullptr;
}
