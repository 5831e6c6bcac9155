#include "tp/net/transportimp.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <new>
#include <utility>

#include "qvbase/qvrefptr.h"
#include "qvbase/logwrapper.h"
#include "tp/core/tplog.h"
#include "tp/core/netthreadmgr.h"
#include "tp/core/socketcall.h"
#include "tp/core/threadmgr.h"
#include "tp/core/threadwrapper.h"

namespace {

constexpr uint32_t kDefaultBufferBytes = 65535;

uintptr_t Address(const void* p) {
    return reinterpret_cast<uintptr_t>(p);
}

}  // namespace

ITransportSink::~ITransportSink() = default;

QvResult ITransport::SendFile(int, uint64_t&, uint64_t&) {
    return QV_ERROR_NOT_IMPLEMENTED;
}

QvResult ITransport::ShutdownSend() {
    return QV_ERROR_NOT_IMPLEMENTED;
}

IAcceptorConnectorSink::~IAcceptorConnectorSink() = default;

void CBindEvent::Signal() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_signalled = true;
    m_cond.notify_all();
}

bool CBindEvent::Wait(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_signalled; });
}

// Carries a transport to the network thread that is to serve it: registers it there, runs the
// messages that must come first, and waits for the giver's event.
class CBindThreadMsg : public IMsg {
public:
    CBindThreadMsg(CTcpTransport* transport, std::shared_ptr<CBindEvent> event,
                   std::vector<IMsg*> msgs)
        : m_transport(transport), m_event(std::move(event)), m_msgs(std::move(msgs)) {}
    // Messages that never ran are released, so what they hold is not lost.
    ~CBindThreadMsg() override {
        for (IMsg* msg : m_msgs) {
            msg->OnDelete();
        }
    }

    QvResult OnMsgHandled() override {
        m_transport->m_owner.Bind();  // this thread serves the transport from now on
        const QvResult rv = m_transport->RegisterHandler_i();
        while (!m_msgs.empty()) {
            IMsg* msg = m_msgs.back();
            m_msgs.pop_back();
            msg->OnMsgHandled();
            msg->OnDelete();
        }
        if (m_event && !m_event->Wait(CBindEvent::kWaitBoundMs)) {
            QV_LOG(QV_LOG_WARN, "CBindThreadMsg::OnMsgHandled, bind event not signalled. trpt=0x"
                                    << CLogWrapper::HEX << Address(m_transport.Get()));
        }
        m_event.reset();
        return rv;
    }

private:
    CQvRefPtr<CTcpTransport> m_transport;
    std::shared_ptr<CBindEvent> m_event;
    std::vector<IMsg*> m_msgs;
};

// ---------------------------------------------------------------------------------------------
// CTransportBase

CTransportBase::CTransportBase(const char* className) : m_className(className) {}

CTransportBase::~CTransportBase() = default;

int32_t CTransportBase::AddReference() {
    return m_reference.fetch_add(1, std::memory_order_relaxed) + 1;
}

int32_t CTransportBase::ReleaseReference() {
    const int32_t after = m_reference.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (after == 0) {
        Launch();
    }
    return after;
}

QvResult CTransportBase::Open(ITransportSink* sink) {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (sink == nullptr) {
        QvAssertFailed("transportimp.cpp", __LINE__, "inSink");
        return QV_ERROR_INVALID_ARG;
    }
    const bool hadSink = m_sink != nullptr;
    m_sink = sink;
    if (hadSink) {
        return QV_OK;
    }
    const QvResult rv = Open_t();
    if (rv != QV_OK) {
        Close_t(QV_OK);
        m_sink = nullptr;
    }
    return rv;
}

QvResult CTransportBase::Disconnect(QvResult reason) {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    const QvResult rv = Close_t(reason);
    m_sink = nullptr;
    return rv;
}

int CTransportBase::OnClose(OS_HANDLE, MASK) {
    if (!OnOwnerThread()) {
        return 0;
    }
    Close_t(QV_OK);
    ITransportSink* sink = std::exchange(m_sink, nullptr);
    if (sink != nullptr) {
        sink->OnDisconnect(QV_ERROR_NETWORK_SOCKET_ERROR, this);
    }
    return 0;
}

QvResult CTransportBase::SetTos2Socket(OS_HANDLE fd, uint32_t tos, const void* who) {
    // The type of service is set on the socket alone: nothing machine-wide is changed for it.
    int current = 0;
    socklen_t length = sizeof current;
    if (getsockopt(fd, IPPROTO_IP, IP_TOS, &current, &length) != 0) {
        QV_LOG(QV_LOG_ERROR, "CTransportBase::SetTos2Socket, GetOption(IP_TOS) failed! err="
                                 << tp::GetLastSocketError() << who);
    }
    const int value = static_cast<int>(tos);
    if (setsockopt(fd, IPPROTO_IP, IP_TOS, &value, sizeof value) != 0) {
        QV_LOG(QV_LOG_ERROR, "CTransportBase::SetTos2Socket, SetOption(IP_TOS) failed! err="
                                 << tp::GetLastSocketError() << who);
        return QV_ERROR_NETWORK_SOCKET_ERROR;
    }
    return QV_OK;
}

QvResult CTransportBase::SetQos2Socket(OS_HANDLE fd, uint32_t rate, const void* who) {
    const unsigned int pacing = rate;
    if (setsockopt(fd, SOL_SOCKET, SO_MAX_PACING_RATE, &pacing, sizeof pacing) != 0) {
        QV_LOG(QV_LOG_ERROR, "CTransportBase::SetQos2Socket, WSAIoctl() failed! err="
                                 << tp::GetLastSocketError() << who);
        return QV_ERROR_FAILURE;
    }
    return QV_OK;
}

QvResult CTransportBase::GetReadableBytes(OS_HANDLE fd, const char* className, void* out,
                                          const void* who) {
    int count = 0;
    if (ioctl(fd, FIONREAD, &count) != 0) {
        QV_LOG(QV_LOG_WARN, className << "::GetOption, (TP_OPT_TRANSPORT_FIO_NREAD) failed! err="
                                      << tp::GetLastSocketError() << who);
        return QV_ERROR_NETWORK_SOCKET_ERROR;
    }
    *static_cast<uint32_t*>(out) = static_cast<uint32_t>(count);
    return QV_OK;
}

// ---------------------------------------------------------------------------------------------
// CTcpTransport

CTcpTransport::CTcpTransport(CThreadWrapper* thread)
    : CTransportBase("CTcpTransport"), m_thread(thread) {
    if (thread != nullptr) {
        if (CNetworkThreadManager* manager = CNetworkThreadManager::Instance()) {
            m_threadInfo = manager->GetThreadInfo(thread->GetId());
        }
    }
}

CTcpTransport::~CTcpTransport() {
    Close_t(QV_OK);
}

void CTcpTransport::SetDefaultOptions(OS_HANDLE fd, const void* who) {
    const int size = static_cast<int>(kDefaultBufferBytes);
    const int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0) {
        QV_LOG(QV_LOG_WARN, "CTcpTransport::SetDefaultOptions, buffer size failed! err="
                                << tp::GetLastSocketError() << who);
    }
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
        QV_LOG(QV_LOG_ERROR, "CTcpTransport::Open_t, SetOption(TCP_NODELAY) failed! err="
                                 << tp::GetLastSocketError());
    }
}

QvResult CTcpTransport::Open_t() {
    if (!m_optionsSet) {
        SetDefaultOptions(m_socket.GetHandle(), this);
    }
    if (m_thread != nullptr && m_threadInfo == nullptr) {
        // Only network threads have the buffers a transport borrows.
        QV_LOG(QV_LOG_ERROR, "CTcpTransport::Open_t, not a network thread. threadid="
                                 << m_thread->GetId() << this);
        return QV_ERROR_NOT_INITIALIZED;
    }
    return RegisterHandler_i();
}

QvResult CTcpTransport::RegisterHandler_i() {
    if (m_thread == nullptr) {
        return QV_OK;
    }
    IReactor* reactor = m_thread->GetReactor();
    QvResult rv =
        reactor != nullptr
            ? reactor->RegisterHandler(this, IEventHandler::READ_MASK | IEventHandler::WRITE_MASK)
            : QV_ERROR_NOT_INITIALIZED;
    if (rv == QV_ERROR_FOUND) {
        rv = QV_OK;
    }
    if (rv != QV_OK) {
        QV_LOG(QV_LOG_ERROR,
               "CTcpTransport::RegisterHandler, RegisterHandler(READ_MASK|WRITE_MASK) failed! rv="
                   << rv << this);
    }
    return rv;
}

QvResult CTcpTransport::Close_t(QvResult reason) {
    const OS_HANDLE handle = m_socket.GetHandle();
    if (handle == OS_INVALID_HANDLE) {
        return QV_OK;
    }
    QV_LOG(kTpConnLogLevel, "CTcpTransport::Close_t, handle=0x"
                            << CLogWrapper::HEX << handle << ", m_bindthread=0x" << CLogWrapper::HEX
                            << Address(m_thread) << this);
    if (m_isLoadAdded) {
        m_isLoadAdded = false;
        if (CNetworkThreadManager* manager = CNetworkThreadManager::Instance()) {
            manager->DecreaseThreadLoad(m_thread != nullptr ? m_thread->GetId() : 0, m_lbStrategy,
                                        m_multicastId, false);
        }
    }
    if (m_thread != nullptr) {
        if (IReactor* reactor = m_thread->GetReactor()) {
            reactor->RemoveHandler(this, IEventHandler::ALL_EVENTS_MASK);
        }
        m_thread = nullptr;
    }
    m_socket.Close(reason);
    if (m_closeTimer.IsScheduled()) {
        m_closeTimer.Cancel();
    }
    return QV_OK;
}

QvResult CTcpTransport::SendData(CDataPackage& data) {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    const OS_HANDLE fd = m_socket.GetHandle();
    if (fd == OS_INVALID_HANDLE) {
        return QV_ERROR_NOT_AVAILABLE;
    }
    if (m_wouldBlock) {
        return QV_ERROR_PARTIAL_DATA;
    }
    if (m_threadInfo == nullptr) {
        return QV_ERROR_NOT_INITIALIZED;
    }
    iovec* gather = m_threadInfo->GetGatherArray();
    uint32_t sent = 0;
    const CDataPackage* piece = &data;
    while (piece != nullptr) {
        uint32_t batch = 0;
        CDataPackage* rest = nullptr;
        const uint32_t count =
            piece->FillIov(gather, CNetworkThreadInfo::kGatherCount, batch, rest);
        if (count == 0) {
            break;
        }
        const ssize_t n = tp::SockSendV(fd, gather, count, batch, nullptr, 0);
        if (n < 0) {
            const int err = tp::GetLastSocketError();
            if (err == tp::kWsaEwouldblock || err == tp::kWsaEnobufs) {
                m_wouldBlock = true;
                break;
            }
            QV_LOG(QV_LOG_WARN, "CTcpTransport::SendData, sendv() failed! err="
                                    << err << ", reason=" << tp::SocketErrorText(err) << this);
            m_wouldBlock = true;
            if (!m_closeTimer.IsScheduled()) {
                m_closeTimer.Schedule(this, CTimeValueWrapper::s_zero, 1);
            }
            return QV_ERROR_NETWORK_SOCKET_ERROR;
        }
        sent += static_cast<uint32_t>(n);
        if (static_cast<uint32_t>(n) < batch) {
            m_wouldBlock = true;
            break;
        }
        piece = rest;
    }
    if (m_wouldBlock) {
        data.AdvancePackageReadPtr(sent);
        return QV_ERROR_PARTIAL_DATA;
    }
    return QV_OK;
}

int CTcpTransport::OnInput(OS_HANDLE) {
    if (!OnOwnerThread()) {
        return 0;
    }
    if (m_threadInfo == nullptr) {
        return -1;
    }
    // One READ event drains what is readable, within a budget so that the thread's other
    // sockets and messages get their turn. Every recv re-arms READ the way Windows Sockets does,
    // so a socket left with data is reported again on the next turn. Each recv is one OnReceive
    // over the thread's buffer, as with one recv per event.
    const OS_HANDLE fd = m_socket.GetHandle();
    CThreadWrapper* const thread = m_thread;
    char* buffer = m_threadInfo->GetRecvBuffer();
    uint32_t received = 0;
    for (uint32_t reads = 0; reads < kMaxReadsPerEvent && received < kMaxBytesPerEvent; ++reads) {
        const ssize_t n = tp::SockRecv(fd, buffer, CNetworkThreadInfo::kRecvBufferSize, 0);
        if (n == 0) {
            return -1;  // the peer closed
        }
        if (n < 0) {
            if (tp::GetLastSocketError() != tp::kWsaEwouldblock) {
                return -1;
            }
            return reads == 0 ? IEventHandler::kWouldBlock : 0;
        }
        received += static_cast<uint32_t>(n);
        // In place: the package borrows the thread's buffer, which the next receive overwrites.
        CDataPackage package(static_cast<uint32_t>(n), buffer, CDataPackage::DONT_DELETE,
                             static_cast<uint32_t>(n));
        if (m_sink != nullptr) {
            m_sink->OnReceive(package, this);
        }
        // The sink may have closed the transport, handed its socket on or moved it to another
        // thread: what is left to read is no longer this call's.
        if (m_socket.GetHandle() != fd || m_thread != thread) {
            return 0;
        }
    }
    return 0;
}

int CTcpTransport::OnOutput(OS_HANDLE) {
    if (!OnOwnerThread()) {
        return 0;
    }
    if (m_wouldBlock && m_socket.GetHandle() != OS_INVALID_HANDLE) {
        m_wouldBlock = false;
        if (m_sink != nullptr) {
            m_sink->OnSend(this);
        }
    }
    return 0;
}

QvResult CTcpTransport::SendFile(int file, uint64_t& offset, uint64_t& length) {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    const OS_HANDLE fd = m_socket.GetHandle();
    if (fd == OS_INVALID_HANDLE) {
        return QV_ERROR_NOT_AVAILABLE;
    }
    if (m_wouldBlock) {
        return QV_ERROR_PARTIAL_DATA;
    }
    while (length > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(length, kMaxFileSendBytes));
        const ssize_t n = tp::SockSendFile(fd, file, offset, want);
        if (n < 0) {
            const int err = tp::GetLastSocketError();
            m_wouldBlock = true;
            if (err == tp::kWsaEwouldblock || err == tp::kWsaEnobufs) {
                return QV_ERROR_PARTIAL_DATA;
            }
            QV_LOG(QV_LOG_WARN, "CTcpTransport::SendFile, sendfile() failed! err="
                                    << err << ", reason=" << tp::SocketErrorText(err) << this);
            if (!m_closeTimer.IsScheduled()) {
                m_closeTimer.Schedule(this, CTimeValueWrapper::s_zero, 1);
            }
            return QV_ERROR_NETWORK_SOCKET_ERROR;
        }
        if (n == 0) {
            // The file is shorter than the caller announced (cut while being sent).
            QV_LOG(QV_LOG_WARN, "CTcpTransport::SendFile, file ended, left=" << length << this);
            return QV_ERROR_FAILURE;
        }
        // A short count is not yet a full socket: the peer may have read meanwhile. Only
        // EAGAIN (above) waits for WRITE.
        length -= static_cast<uint64_t>(n);
    }
    return QV_OK;
}

QvResult CTcpTransport::ShutdownSend() {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    const OS_HANDLE fd = m_socket.GetHandle();
    if (fd == OS_INVALID_HANDLE) {
        return QV_ERROR_NOT_AVAILABLE;
    }
    // Nothing is kept here: whatever a send took is in the socket, and goes before the end.
    if (m_socket.ShutdownSend() != 0) {
        QV_LOG(QV_LOG_WARN, "CTcpTransport::ShutdownSend, shutdown() failed! err="
                                << tp::GetLastSocketError() << this);
        return QV_ERROR_NETWORK_SOCKET_ERROR;
    }
    return QV_OK;
}

void CTcpTransport::OnTimer(CTimerWrapper*) {
    OnClose(m_socket.GetHandle(), IEventHandler::CLOSE_MASK);
}

QvResult CTcpTransport::BindThread_i(CBindThreadParam* param) {
    CMutexGuardT<CRecursiveMutexWrapper> guard(m_bindLock);
    if (m_socket.GetHandle() == OS_INVALID_HANDLE || m_closeTimer.IsScheduled()) {
        QV_LOG(QV_LOG_WARN, "CTcpTransport::SetOption, TP_OPT_BIND_THREAD, invalid fd!" << this);
        return QV_ERROR_NOT_AVAILABLE;
    }
    if (param->m_thread == nullptr) {
        return QV_ERROR_INVALID_ARG;
    }
    if (m_isLoadAdded && param->m_thread == m_thread) {
        return QV_OK;
    }
    CNetworkThreadManager* manager = CNetworkThreadManager::Instance();
    if (manager == nullptr) {
        return QV_ERROR_OUT_OF_MEMORY;
    }
    const uint32_t newId = param->m_thread->GetId();
    const QvResult rv =
        manager->IncreaseThreadLoad(newId, param->m_lbStrategy, param->m_multicastId, false);
    if (rv != QV_OK) {
        QV_LOG(QV_LOG_ERROR,
               "CTcpTransport::SetOption, TP_OPT_BIND_THREAD, IncreaseThreadLoad failed! threadid="
                   << newId << this);
        return rv;
    }
    if (m_isLoadAdded && m_thread != nullptr) {
        manager->DecreaseThreadLoad(m_thread->GetId(), m_lbStrategy, m_multicastId, false);
    }
    m_isLoadAdded = true;
    m_lbStrategy = param->m_lbStrategy;
    m_multicastId = param->m_multicastId;
    if (param->m_thread == m_thread) {
        return QV_OK;  // the messages stay the caller's
    }
    if (m_thread != nullptr) {
        if (IReactor* reactor = m_thread->GetReactor()) {
            reactor->RemoveHandler(this, IEventHandler::ALL_EVENTS_MASK);
        }
    }
    m_thread = param->m_thread;
    m_threadInfo = manager->GetThreadInfo(newId);
    m_closeTimer.Unbind();
    CMsgQueueBase* queue = m_thread->GetMsgQueue();
    auto* msg =
        new (std::nothrow) CBindThreadMsg(this, param->m_bindEvent, std::move(param->m_msgsToRun));
    param->m_msgsToRun.clear();
    if (msg == nullptr || queue == nullptr) {
        delete msg;
        return QV_ERROR_OUT_OF_MEMORY;
    }
    return queue->Post(msg);
}

QvResult CTcpTransport::SetOption(uint32_t option, void* value) {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (value == nullptr) {
        QvAssertFailed("transportimp.cpp", __LINE__, "inArg");
        return QV_ERROR_INVALID_ARG;
    }
    const OS_HANDLE fd = m_socket.GetHandle();
    switch (option) {
        case TP_OPT_TRANSPORT_FD: {
            if (*static_cast<OS_HANDLE*>(value) != OS_INVALID_HANDLE) {
                QvAssertFailed("transportimp.cpp", __LINE__, "hdNew == OS_INVALID_HANDLE");
                return QV_ERROR_INVALID_ARG;
            }
            // The socket goes to another transport, which registers it afresh.
            if (m_thread != nullptr && fd != OS_INVALID_HANDLE) {
                if (IReactor* reactor = m_thread->GetReactor()) {
                    reactor->RemoveHandler(this, IEventHandler::ALL_EVENTS_MASK);
                }
            }
            m_socket.SetHandle(OS_INVALID_HANDLE);
            return QV_OK;
        }
        case TP_OPT_TRANSPORT_PEER_ADDR:
            m_peerAddr = *static_cast<CInetAddress*>(value);
            return QV_OK;
        case TP_OPT_TRANSPORT_KEEPALIVE: {
            const int on = *static_cast<uint32_t*>(value) != 0 ? 1 : 0;
            return setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0
                       ? QV_OK
                       : QV_ERROR_NETWORK_SOCKET_ERROR;
        }
        case TP_OPT_TRANSPORT_RCV_BUF_LEN:
        case TP_OPT_TRANSPORT_SND_BUF_LEN: {
            const int size = static_cast<int>(*static_cast<uint32_t*>(value));
            const int name = option == TP_OPT_TRANSPORT_RCV_BUF_LEN ? SO_RCVBUF : SO_SNDBUF;
            return setsockopt(fd, SOL_SOCKET, name, &size, sizeof size) == 0
                       ? QV_OK
                       : QV_ERROR_NETWORK_SOCKET_ERROR;
        }
        case TP_OPT_TRANSPORT_TOS:
            return SetTos2Socket(fd, *static_cast<uint32_t*>(value), this);
        case TP_OPT_BIND_THREAD:
            return BindThread_i(static_cast<CBindThreadParam*>(value));
        case TP_OPT_TRANSPORT_QOS:
            return SetQos2Socket(fd, *static_cast<uint32_t*>(value), this);
        case TP_OPT_TRANSPORT_TCP_NODELAY: {
            const int noDelay = static_cast<int>(*static_cast<uint32_t*>(value));
            if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay) != 0) {
                QV_LOG(QV_LOG_ERROR, "CTcpTransport::SetOption, SetOption(TCP_NODELAY) failed! err="
                                         << tp::GetLastSocketError() << ", nNoDelay=" << noDelay);
            }
            return QV_OK;
        }
        case TP_OPT_TRANSPORT_FORCE_SEND:
            if (m_wouldBlock) {
                m_wouldBlock = false;
                QV_LOG(QV_LOG_INFO, "CTcpTransport::SetOption, force send" << this);
            }
            return QV_OK;
        default:
            QV_LOG(QV_LOG_WARN, "CTcpTransport::SetOption, unknown command="
                                    << option << " arg=0x" << CLogWrapper::HEX << Address(value)
                                    << this);
            return QV_ERROR_INVALID_ARG;
    }
}

QvResult CTcpTransport::GetOption(uint32_t option, void* out) {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (out == nullptr) {
        QvAssertFailed("transportimp.cpp", __LINE__, "outArg");
        return QV_ERROR_INVALID_ARG;
    }
    const OS_HANDLE fd = m_socket.GetHandle();
    switch (option) {
        case TP_OPT_TRANSPORT_FIO_NREAD:
            return GetReadableBytes(fd, "CTcpTransport", out, this);
        case TP_OPT_TRANSPORT_FD:
            *static_cast<OS_HANDLE*>(out) = fd;
            return QV_OK;
        case TP_OPT_TRANSPORT_LOCAL_ADDR:
            if (m_socket.GetLocalAddr(*static_cast<CInetAddress*>(out)) != 0) {
                QV_LOG(QV_LOG_WARN,
                       "CTcpTransport::GetOption, (TP_OPT_TRANSPORT_LOCAL_ADDR) "
                       "failed! err="
                           << tp::GetLastSocketError() << this);
                return QV_ERROR_NETWORK_SOCKET_ERROR;
            }
            return QV_OK;
        case TP_OPT_TRANSPORT_PEER_ADDR:
            if (m_peerAddr.GetPort() != 0) {
                *static_cast<CInetAddress*>(out) = m_peerAddr;
                return QV_OK;
            }
            if (m_socket.GetRemoteAddr(*static_cast<CInetAddress*>(out)) != 0) {
                QV_LOG(QV_LOG_WARN,
                       "CTcpTransport::GetOption, (TP_OPT_TRANSPORT_PEER_ADDR) "
                       "failed! err="
                           << tp::GetLastSocketError() << this);
                return QV_ERROR_NETWORK_SOCKET_ERROR;
            }
            return QV_OK;
        case TP_OPT_TRANSPORT_SOCK_ALIVE: {
            auto* alive = static_cast<uint32_t*>(out);
            if (fd == OS_INVALID_HANDLE) {
                *alive = 0;
                return QV_ERROR_NOT_AVAILABLE;
            }
            char byte = 0;
            const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            *alive = n > 0 || (n < 0 && tp::GetLastSocketError() == tp::kWsaEwouldblock) ? 1 : 0;
            return QV_OK;
        }
        case TP_OPT_TRANSPORT_TRAN_TYPE:
            *static_cast<uint32_t*>(out) = TP_CONNECTION_TCP;
            return QV_OK;
        case TP_OPT_TRANSPORT_RCV_BUF_LEN:
        case TP_OPT_TRANSPORT_SND_BUF_LEN: {
            int size = 0;
            socklen_t length = sizeof size;
            const int name = option == TP_OPT_TRANSPORT_RCV_BUF_LEN ? SO_RCVBUF : SO_SNDBUF;
            if (getsockopt(fd, SOL_SOCKET, name, &size, &length) != 0) {
                return QV_ERROR_NETWORK_SOCKET_ERROR;
            }
            *static_cast<uint32_t*>(out) = static_cast<uint32_t>(size);
            return QV_OK;
        }
        case TP_OPT_BIND_THREAD:
            *static_cast<uint32_t*>(out) = m_thread != nullptr ? m_thread->GetId() : 0;
            return QV_OK;
        case TP_OPT_TRANSPORT_SESSION_VALUE:
            *static_cast<uint32_t*>(out) = 0;
            return QV_OK;
        default:
            QV_LOG(QV_LOG_WARN, "CTcpTransport::GetOption, unknown command="
                                    << option << " arg=0x" << CLogWrapper::HEX << Address(out)
                                    << this);
            return QV_ERROR_INVALID_ARG;
    }
}
