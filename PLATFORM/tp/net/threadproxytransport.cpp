#include "tp/net/threadproxytransport.h"

#include <new>

#include "qvbase/qvrefptr.h"
#include "qvbase/logwrapper.h"
#include "tp/core/msgqueue.h"
#include "tp/core/threadwrapper.h"
#include "tp/net/tpmsgs.h"

namespace {

std::atomic<CThreadProxyTransport::DestroyObserverForTesting> g_destroyObserver{nullptr};
std::atomic<void*> g_destroyContext{nullptr};

uintptr_t Address(const void* p) {
    return reinterpret_cast<uintptr_t>(p);
}

}  // namespace

// Each message keeps the proxy alive until it is handled or dropped.
using CProxyRef = CQvRefPtr<CThreadProxyTransport>;

class CThreadProxyTransport::CSendDataMsg : public IMsg {
public:
    CSendDataMsg(CThreadProxyTransport* proxy, CDataPackage* copy, void* destination,
                 int32_t number)
        : m_proxy(proxy), m_copy(copy), m_destination(destination), m_number(number) {}
    ~CSendDataMsg() override {
        if (m_copy != nullptr) {
            m_copy->DestroyPackage();
        }
    }
    QvResult OnMsgHandled() override {
        CDataPackage* copy = std::exchange(m_copy, nullptr);
        return m_proxy->SendCopy_i(copy, m_destination, m_number);
    }

private:
    CProxyRef m_proxy;
    CDataPackage* m_copy;  // owned until handed on
    void* m_destination;
    int32_t m_number;
};

class CThreadProxyTransport::CDisconnectMsg : public IMsg {
public:
    CDisconnectMsg(CThreadProxyTransport* proxy, QvResult reason)
        : m_proxy(proxy), m_reason(reason) {}
    QvResult OnMsgHandled() override {
        ITransport* inner = m_proxy->m_inner.load();
        return inner != nullptr ? inner->Disconnect(m_reason) : QV_ERROR_NULL_POINTER;
    }

private:
    CProxyRef m_proxy;
    QvResult m_reason;
};

class CThreadProxyTransport::COnReceiveMsg : public IMsg {
public:
    COnReceiveMsg(CThreadProxyTransport* proxy, CDataPackage* copy)
        : m_proxy(proxy), m_copy(copy) {}
    ~COnReceiveMsg() override { m_copy->DestroyPackage(); }
    QvResult OnMsgHandled() override {
        ITransportSink* sink = m_proxy->m_sink.load();
        if (!m_proxy->IsStopped() && sink != nullptr) {
            sink->OnReceive(*m_copy, m_proxy.Get());
        }
        return QV_OK;
    }

private:
    CProxyRef m_proxy;
    CDataPackage* m_copy;  // owned
};

class CThreadProxyTransport::COnSendMsg : public IMsg {
public:
    explicit COnSendMsg(CThreadProxyTransport* proxy) : m_proxy(proxy) {}
    QvResult OnMsgHandled() override {
        ITransportSink* sink = m_proxy->m_sink.load();
        if (!m_proxy->IsStopped() && sink != nullptr) {
            sink->OnSend(m_proxy.Get());
        }
        return QV_OK;
    }

private:
    CProxyRef m_proxy;
};

class CThreadProxyTransport::COnDisconnectMsg : public IMsg {
public:
    COnDisconnectMsg(CThreadProxyTransport* proxy, QvResult reason)
        : m_proxy(proxy), m_reason(reason) {}
    QvResult OnMsgHandled() override {
        if (m_proxy->IsStopped()) {
            QV_LOG(QV_LOG_WARN, "COnDisconnectMsg::OnMsgHandled, stopped. proxy=0x"
                                    << CLogWrapper::HEX << Address(m_proxy.Get()) << this);
            return QV_OK;
        }
        m_proxy->m_stopFlag.SetStopFlag();
        ITransportSink* sink = m_proxy->m_sink.load();
        if (sink != nullptr) {
            sink->OnDisconnect(m_reason, m_proxy.Get());
        }
        return QV_OK;
    }

private:
    CProxyRef m_proxy;
    QvResult m_reason;
};

// An option of the inner transport, applied on its network thread while the caller waits.
class CThreadProxyTransport::COptionMsg : public IMsg {
public:
    COptionMsg(CThreadProxyTransport* proxy, bool set, uint32_t option, void* value)
        : m_proxy(proxy), m_set(set), m_option(option), m_value(value) {}
    QvResult OnMsgHandled() override {
        ITransport* inner = m_proxy->m_inner.load();
        if (m_proxy->IsStopped() || inner == nullptr) {
            return QV_ERROR_NOT_AVAILABLE;
        }
        return m_set ? inner->SetOption(m_option, m_value) : inner->GetOption(m_option, m_value);
    }

private:
    CProxyRef m_proxy;
    bool m_set;
    uint32_t m_option;
    void* m_value;  // the caller's, which waits
};

CThreadProxyTransport::CThreadProxyTransport(uint32_t flags, ITransport* inner,
                                             CThreadWrapper* userThread,
                                             CThreadWrapper* networkThread)
    : m_flags(flags),
      m_inner(CQvRefPtr<ITransport>(inner).Detach()),
      m_userThread(userThread),
      m_networkThread(networkThread) {
    m_stopFlag.SetOwner(userThread != nullptr ? userThread->GetId() : 0);
    m_stopFlag.SetStartFlag();
}

CThreadProxyTransport::~CThreadProxyTransport() {
    if (const auto inner = CQvRefPtr<ITransport>::Adopt(m_inner.exchange(nullptr))) {
        inner->Disconnect(QV_OK);
    }
    for (CPendingData& entry : m_pending) {
        entry.data->DestroyPackage();
    }
    m_pending.clear();
    if (DestroyObserverForTesting observer = g_destroyObserver.load()) {
        observer(g_destroyContext.load(), this);
    }
}

void CThreadProxyTransport::SetDestroyObserverForTesting(DestroyObserverForTesting observer,
                                                         void* context) {
    g_destroyContext.store(context);
    g_destroyObserver.store(observer);
}

int32_t CThreadProxyTransport::AddReference() {
    return m_reference.fetch_add(1, std::memory_order_relaxed) + 1;
}

int32_t CThreadProxyTransport::ReleaseReference() {
    const int32_t after = m_reference.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (after == 0) {
        m_stopFlag.SetStopFlag();
        const QvResult rv = m_deleteTimer.Schedule(this, CTimeValueWrapper::s_zero, 1);
        if (rv != QV_OK && rv != QV_ERROR_FOUND) {
            // A thread without timers cannot defer: the network thread deletes it.
            m_deleteTimer.Unbind();
            CMsgDelT<CThreadProxyTransport>::Launch(this, m_networkThread);
        }
    }
    return after;
}

void CThreadProxyTransport::OnTimer(CTimerWrapper*) {
    if (m_networkThread == nullptr) {
        QvAssertFailed("threadproxytransport.cpp", __LINE__, "inThread");
        return;
    }
    CMsgDelT<CThreadProxyTransport>::Launch(this, m_networkThread);
}

bool CThreadProxyTransport::OnNetworkThread() const {
    return m_networkThread != nullptr &&
           tp::IsThreadEqual(m_networkThread->GetId(), tp::GetCurrentThreadId());
}

QvResult CThreadProxyTransport::Open(ITransportSink* sink) {
    if (!m_userOwner.Check()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    m_sink.store(sink);
    return QV_OK;
}

QvResult CThreadProxyTransport::SendData(CDataPackage& data) {
    return Send_i(data, nullptr, -1, false);
}

QvResult CThreadProxyTransport::SendDataByUDP(CDataPackage& data, void* destination,
                                              int32_t number) {
    if ((m_flags & 1) != 0 || destination == nullptr) {
        return SendData(data);
    }
    return Send_i(data, destination, number, true);
}

ITransport* CThreadProxyTransport::InnerForDirectCall(QvResult& refusal) {
    ITransport* inner = m_inner.load();
    if (IsStopped() || inner == nullptr) {
        refusal = QV_ERROR_NOT_AVAILABLE;
        return nullptr;
    }
    if (!OnNetworkThread()) {
        refusal = QV_ERROR_NOT_IMPLEMENTED;
        return nullptr;
    }
    if (m_cantSend.load() != 0 || !m_pending.empty()) {
        refusal = QV_ERROR_PARTIAL_DATA;
        return nullptr;
    }
    return inner;
}

QvResult CThreadProxyTransport::SendFile(int file, uint64_t& offset, uint64_t& length) {
    QvResult refusal = QV_OK;
    ITransport* inner = InnerForDirectCall(refusal);
    if (inner == nullptr) {
        return refusal;
    }
    const QvResult rv = inner->SendFile(file, offset, length);
    if (rv == QV_ERROR_PARTIAL_DATA) {
        m_cantSend.store(1);  // the inner OnSend tells the user when to go on
    }
    return rv;
}

QvResult CThreadProxyTransport::ShutdownSend() {
    QvResult refusal = QV_OK;
    ITransport* inner = InnerForDirectCall(refusal);
    return inner != nullptr ? inner->ShutdownSend() : refusal;
}

QvResult CThreadProxyTransport::Send_i(CDataPackage& data, void* destination, int32_t number,
                                       bool byUdp) {
    ITransport* inner = m_inner.load();
    if (IsStopped() || inner == nullptr) {
        return QV_ERROR_NOT_AVAILABLE;
    }
    if (m_cantSend.load() != 0) {
        return QV_ERROR_PARTIAL_DATA;
    }
    if (OnNetworkThread()) {
        const QvResult rv =
            byUdp ? inner->SendDataByUDP(data, destination, number) : inner->SendData(data);
        if (rv == QV_OK) {
            return QV_OK;
        }
        m_cantSend.store(1);
        QV_LOG(QV_LOG_INFO, (byUdp ? "CThreadProxyTransport::SendDataByUDP, rv ="
                                   : "CThreadProxyTransport::SendData, rv =")
                                << rv << this);
        if (rv == QV_ERROR_PARTIAL_DATA) {
            CDataPackage* rest = data.DuplicatePackage();
            if (rest != nullptr) {
                m_pending.push_back(CPendingData{rest, destination, number});
            }
            return QV_OK;
        }
        QV_LOG(QV_LOG_ERROR, (byUdp ? "CThreadProxyTransport::SendDataByUDP, send data failed! rv="
                                    : "CThreadProxyTransport::SendData, send data failed! rv=")
                                 << rv << " transport=0x" << CLogWrapper::HEX << Address(inner)
                                 << this);
        return rv;
    }
    CDataPackage* copy = data.DuplicatePackage();
    if (copy == nullptr) {
        return QV_ERROR_OUT_OF_MEMORY;
    }
    auto* msg = new (std::nothrow) CSendDataMsg(this, copy, destination, number);
    if (msg == nullptr) {
        copy->DestroyPackage();
        return QV_ERROR_OUT_OF_MEMORY;
    }
    return m_networkThread->GetMsgQueue()->Post(msg);
}

QvResult CThreadProxyTransport::SendCopy_i(CDataPackage* copy, void* destination, int32_t number) {
    ITransport* inner = m_inner.load();
    if (IsStopped() || inner == nullptr) {
        copy->DestroyPackage();
        return QV_ERROR_NOT_AVAILABLE;
    }
    // Data never overtakes data that waits.
    if (!m_pending.empty()) {
        m_cantSend.store(1);
        m_pending.push_back(CPendingData{copy, destination, number});
        return QV_ERROR_PARTIAL_DATA;
    }
    const QvResult rv = destination != nullptr ? inner->SendDataByUDP(*copy, destination, number)
                                               : inner->SendData(*copy);
    if (rv == QV_OK) {
        copy->DestroyPackage();
        return QV_OK;
    }
    if (m_cantSend.exchange(1) == 0) {
        QV_LOG(QV_LOG_INFO, "CSendDataMsg::OnMsgHandled,m_threadProxy=0x"
                                << CLogWrapper::HEX << Address(this) << ", can't send now" << this);
    }
    if (rv == QV_ERROR_PARTIAL_DATA) {
        m_pending.push_back(CPendingData{copy, destination, number});  // its unread rest waits
        return rv;
    }
    QV_LOG(QV_LOG_ERROR, "CSendDataMsg::OnMsgHandled, send data failed! rv="
                             << rv << " proxy=0x" << CLogWrapper::HEX << Address(this) << " trpt=0x"
                             << CLogWrapper::HEX << Address(inner) << this);
    copy->DestroyPackage();
    return rv;
}

void CThreadProxyTransport::OnSend(ITransport*) {
    if (!m_networkOwner.Check()) {
        return;
    }
    if (IsStopped() || m_userThread == nullptr || m_userThread->IsStopped()) {
        return;
    }
    ITransport* inner = m_inner.load();
    while (!m_pending.empty() && inner != nullptr) {
        CPendingData& entry = m_pending.front();
        const QvResult rv = entry.destination != nullptr
                                ? inner->SendDataByUDP(*entry.data, entry.destination, entry.number)
                                : inner->SendData(*entry.data);
        if (rv != QV_OK) {
            return;  // the entry keeps its unread rest for the next OnSend
        }
        entry.data->DestroyPackage();
        m_pending.pop_front();
    }
    if (m_cantSend.exchange(0) != 0) {
        auto* msg = new (std::nothrow) COnSendMsg(this);
        if (msg != nullptr) {
            PostToUser_i(msg);
        }
        QV_LOG(QV_LOG_INFO, "CThreadProxyTransport::OnSend, can send now" << this);
    }
}

void CThreadProxyTransport::OnReceive(CDataPackage& data, ITransport*) {
    if (!m_networkOwner.Check()) {
        return;
    }
    if (IsStopped() || m_userThread == nullptr || m_userThread->IsStopped()) {
        return;  // dropped
    }
    CDataPackage* copy = data.DuplicatePackage();
    if (copy == nullptr) {
        return;
    }
    auto* msg = new (std::nothrow) COnReceiveMsg(this, copy);
    if (msg == nullptr) {
        copy->DestroyPackage();
        return;
    }
    PostToUser_i(msg);
}

void CThreadProxyTransport::OnDisconnect(QvResult reason, ITransport*) {
    if (!m_networkOwner.Check()) {
        return;
    }
    if (IsStopped() || m_userThread == nullptr || m_userThread->IsStopped()) {
        QV_LOG(QV_LOG_INFO, "CThreadProxyTransport::OnDisconnect, stoppedFlag="
                                << (IsStopped() ? 1 : 0) << " userThread->IsStopped()="
                                << (m_userThread == nullptr || m_userThread->IsStopped() ? 1 : 0)
                                << this);
        return;
    }
    CQvRefPtr<ITransport>::Adopt(m_inner.exchange(nullptr)).Reset();
    auto* msg = new (std::nothrow) COnDisconnectMsg(this, reason);
    if (msg != nullptr) {
        PostToUser_i(msg);
    }
}

QvResult CThreadProxyTransport::PostToUser_i(IMsg* msg) {
    CMsgQueueBase* queue = m_userThread->GetMsgQueue();
    if (queue == nullptr) {
        delete msg;
        return QV_ERROR_NULL_POINTER;
    }
    return queue->Post(msg);
}

QvResult CThreadProxyTransport::Disconnect(QvResult reason) {
    if (!m_userOwner.Check()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (IsStopped()) {
        return QV_OK;
    }
    m_stopFlag.SetStopFlag();
    m_sink.store(nullptr);
    QV_LOG(QV_LOG_INFO, "CThreadProxyTransport::Disconnect, reason="
                            << reason << " transport=0x" << CLogWrapper::HEX
                            << Address(m_inner.load()) << this);
    auto* msg = new (std::nothrow) CDisconnectMsg(this, reason);
    if (msg == nullptr) {
        return QV_ERROR_OUT_OF_MEMORY;
    }
    return m_networkThread->GetMsgQueue()->Post(msg);
}

QvResult CThreadProxyTransport::SetOption(uint32_t option, void* value) {
    if (IsStopped() || m_inner.load() == nullptr) {
        return QV_ERROR_NOT_AVAILABLE;
    }
    if (option == TP_OPT_BIND_THREAD) {
        return QV_ERROR_INVALID_ARG;
    }
    if (option == TP_OPT_TRANSPORT_FORCE_SEND) {
        if (m_cantSend.exchange(0) != 0) {
            QV_LOG(QV_LOG_INFO, "CThreadProxyTransport::SetOption, force send" << this);
        }
        return QV_OK;
    }
    if (OnNetworkThread()) {
        return m_inner.load()->SetOption(option, value);
    }
    // The inner transport belongs to its network thread: the option is applied there.
    auto* msg = new (std::nothrow) COptionMsg(this, true, option, value);
    if (msg == nullptr) {
        return QV_ERROR_OUT_OF_MEMORY;
    }
    return m_networkThread->GetMsgQueue()->Send(msg);
}

QvResult CThreadProxyTransport::GetOption(uint32_t option, void* out) {
    ITransport* inner = m_inner.load();
    if (IsStopped() || inner == nullptr) {
        return QV_ERROR_NOT_AVAILABLE;
    }
    if (option == TP_OPT_TRANSPORT_LOWER_TRANSPORT) {
        *static_cast<ITransport**>(out) = inner;
        return QV_OK;
    }
    if (option == TP_OPT_BIND_THREAD) {
        *static_cast<uint32_t*>(out) = m_networkThread != nullptr ? m_networkThread->GetId() : 0;
        return QV_OK;
    }
    if (OnNetworkThread()) {
        return inner->GetOption(option, out);
    }
    auto* msg = new (std::nothrow) COptionMsg(this, false, option, out);
    if (msg == nullptr) {
        return QV_ERROR_OUT_OF_MEMORY;
    }
    return m_networkThread->GetMsgQueue()->Send(msg);
}
