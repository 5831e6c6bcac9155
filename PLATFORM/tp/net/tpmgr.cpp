#include "tp/net/tpmgr.h"

#include <new>

#include "qvbase/qvrefptr.h"
#include "qvbase/cleanbase.h"
#include "qvbase/logwrapper.h"
#include "tp/net/acceptimp.h"
#include "tp/net/connectorimp.h"
#include "tp/core/netthreadmgr.h"

namespace {

constexpr uint32_t kTpOverTcp = TP_CONNECTION_TP_OVER_TCP;
constexpr uint32_t kTpOverUdp = TP_CONNECTION_TP_OVER_UDP;

bool IsTpType(uint32_t type) {
    return (type & 0xFFFF0000u) != 0;
}

// Hands `proxy` (null when it could not be made) out with one reference.
template <class Interface, class Proxy>
QvResult HandOutProxy(Proxy* proxy, Interface*& out) {
    if (proxy == nullptr) {
        return QV_ERROR_OUT_OF_MEMORY;
    }
    out = CQvRefPtr<Interface>(proxy).Detach();
    return QV_OK;
}

// The makers there from the start.
QvResult MakeWrappedConnector(uint32_t baseType, IConnector*& out, int32_t) {
    CQvRefPtr<CConnectorWrapper> wrapper(new (std::nothrow) CConnectorWrapper);
    if (!wrapper) {
        return QV_ERROR_OUT_OF_MEMORY;
    }
    const QvResult rv = wrapper->Initialize(baseType);
    if (rv != QV_OK) {
        return rv;
    }
    out = wrapper.Detach();
    return QV_OK;
}

// A fallback candidate's connector, made by the manager like any other.
QvResult MakeCandidateConnector(uint32_t type, IConnector*& out) {
    CTPMgr* manager = CTPMgr::Instance();
    return manager != nullptr ? manager->CreateConnector(type, out, 0) : QV_ERROR_OUT_OF_MEMORY;
}

QvResult MakeFallbackConnector(uint32_t, IConnector*& out, int32_t) {
    CQvRefPtr<CFallbackConnector> fallback(new (std::nothrow)
                                               CFallbackConnector(&MakeCandidateConnector));
    if (!fallback) {
        return QV_ERROR_OUT_OF_MEMORY;
    }
    const CInetAddress none;
    QvResult rv = fallback->AddConnector(TP_CONNECTION_TCP_VIA_PROXY, none, nullptr);
    if (rv == QV_OK) {
        rv = fallback->AddConnector(TP_CONNECTION_TCP, none, nullptr);
    }
    if (rv != QV_OK) {
        return rv;
    }
    out = fallback.Detach();
    return QV_OK;
}

template <class Acceptor>
QvResult MakeAcceptor(uint32_t, IAcceptor*& out, int32_t, int32_t) {
    CQvRefPtr<IAcceptor> acceptor(new (std::nothrow) Acceptor);
    if (!acceptor) {
        return QV_ERROR_OUT_OF_MEMORY;
    }
    out = acceptor.Detach();
    return QV_OK;
}

}  // namespace

class CTPMgrHolder;
static CTPMgrHolder* s_holder = nullptr;  // guarded by CCleanBase::Mutex()

// Joins the clean-up list, which is cleaned from its head: the TP manager goes before the network
// thread manager it is built after.
class CTPMgrHolder : public CCleanBase {
public:
    ~CTPMgrHolder() override {
        CMutexGuardT<CRecursiveMutexWrapper> guard(CCleanBase::Mutex());
        if (s_holder == this) {
            s_holder = nullptr;
        }
    }
    CTPMgr m_manager;

protected:
    void OnCleanDetached_l() override {
        if (s_holder == this) {
            s_holder = nullptr;
        }
    }
};

CTPMgr* CTPMgr::Instance() {
    CNetworkThreadManager::Instance();
    CMutexGuardT<CRecursiveMutexWrapper> guard(CCleanBase::Mutex());
    if (s_holder == nullptr) {
        s_holder = new (std::nothrow) CTPMgrHolder;
    }
    return s_holder != nullptr ? &s_holder->m_manager : nullptr;
}

CTPMgr::CTPMgr() {
    m_baseConnectors[TP_CONNECTION_TCP] = &MakeWrappedConnector;
    m_baseConnectors[TP_CONNECTION_UDP] = &MakeWrappedConnector;
    m_baseConnectors[TP_CONNECTION_TCP_FALLBACK] = &MakeFallbackConnector;
    m_baseAcceptors[TP_CONNECTION_TCP] = &MakeAcceptor<CTcpAcceptor>;
    m_baseAcceptors[TP_CONNECTION_UDP] = &MakeAcceptor<CUdpAcceptor>;
}

uint32_t CTPMgr::SessionOf(uint32_t type) {
    if ((type & kTpOverTcp) == kTpOverTcp) {
        return kTpOverTcp;
    }
    if ((type & kTpOverUdp) == kTpOverUdp) {
        return kTpOverUdp;
    }
    return 0;
}

template <class Maker>
QvResult CTPMgr::Register(std::map<uint32_t, Maker>& table, uint32_t key, Maker maker) {
    if (maker == nullptr) {
        return QV_ERROR_INVALID_ARG;
    }
    auto [it, inserted] = table.emplace(key, maker);
    return inserted || it->second == maker ? QV_OK : QV_ERROR_FOUND;
}

template <class Maker>
Maker CTPMgr::Find(const std::map<uint32_t, Maker>& table, uint32_t key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = table.find(key);
    return it != table.end() ? it->second : nullptr;
}

QvResult CTPMgr::RegisterBaseConnector(uint32_t baseType, BaseConnectorMaker maker) {
    if (baseType == 0 || baseType > 0xFFFF) {
        return QV_ERROR_INVALID_ARG;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    return Register(m_baseConnectors, baseType, maker);
}

QvResult CTPMgr::RegisterBaseAcceptor(uint32_t baseType, BaseAcceptorMaker maker) {
    if (baseType == 0 || baseType > 0xFFFF) {
        return QV_ERROR_INVALID_ARG;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    return Register(m_baseAcceptors, baseType, maker);
}

QvResult CTPMgr::RegisterTPConnector(uint32_t session, TPConnectorMaker maker) {
    if (session != kTpOverTcp && session != kTpOverUdp) {
        return QV_ERROR_INVALID_ARG;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    return Register(m_tpConnectors, session, maker);
}

QvResult CTPMgr::RegisterTPAcceptor(uint32_t session, TPAcceptorMaker maker) {
    if (session != kTpOverTcp && session != kTpOverUdp) {
        return QV_ERROR_INVALID_ARG;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    return Register(m_tpAcceptors, session, maker);
}

QvResult CTPMgr::CreateConnector(uint32_t type, IConnector*& out, int32_t threadStrategy) {
    IConnector* made = nullptr;
    const QvResult rv = IsTpType(type) ? CreateTPConnector(type, made, threadStrategy)
                                       : CreateBaseConnector(type, made, threadStrategy);
    if (rv != QV_OK) {
        return rv;
    }
    // The proxy takes its own reference; ours goes with `inner`.
    const auto inner = CQvRefPtr<IConnector>::Adopt(made);
    return HandOutProxy(new (std::nothrow) CThreadProxyConnector(type, threadStrategy, inner.Get()),
                        out);
}

QvResult CTPMgr::Listen(uint32_t type, IAcceptor*& out, int32_t threadStrategy,
                        int32_t lbStrategy) {
    QV_LOG(QV_LOG_INFO, "CTPMgr::Listen, type=" << type << ", inThreadStrategy=" << threadStrategy
                                                << ", inLBStrategy=" << lbStrategy);
    IAcceptor* made = nullptr;
    const QvResult rv = IsTpType(type)
                            ? CreateTPAcceptor(type, made, threadStrategy, lbStrategy)
                            : CreateBaseAcceptor(type, made, threadStrategy, lbStrategy);
    if (rv != QV_OK) {
        return rv;
    }
    const auto inner = CQvRefPtr<IAcceptor>::Adopt(made);
    return HandOutProxy(
        new (std::nothrow) CThreadProxyAcceptor(type, threadStrategy, lbStrategy, inner.Get()),
        out);
}

QvResult CTPMgr::CreateTPConnector(uint32_t type, IConnector*& out, int32_t threadStrategy) {
    IConnector* made = nullptr;
    const QvResult rv = CreateBaseConnector(type & 0xFFFF, made, threadStrategy);
    if (rv != QV_OK) {
        return rv;
    }
    const auto base = CQvRefPtr<IConnector>::Adopt(made);
    const uint32_t session = SessionOf(type);
    if (session == 0) {
        QV_LOG(QV_LOG_ERROR, "CTPMgr::CreateTPConnector, can't create the connector, type="
                                 << type);
        return QV_ERROR_INVALID_ARG;
    }
    const TPConnectorMaker maker = Find(m_tpConnectors, session);
    if (maker == nullptr) {
        QV_LOG(QV_LOG_ERROR,
               "CTPMgr::CreateTPConnector, session protocol not available, type=" << type);
        return QV_ERROR_NOT_IMPLEMENTED;
    }
    return maker(type, base.Get(), out);
}

QvResult CTPMgr::CreateBaseConnector(uint32_t type, IConnector*& out, int32_t threadStrategy) {
    BaseConnectorMaker maker = Find(m_baseConnectors, type);
    if (maker == nullptr && type == TP_CONNECTION_TCP_VIA_PROXY) {
        // Until the proxy connector registers, the socket wrapper refuses the type itself.
        maker = &MakeWrappedConnector;
    }
    if (maker == nullptr) {
        QV_LOG(QV_LOG_ERROR, "CTPMgr::CreateBaseConnector, invalid type=" << type);
        return QV_ERROR_INVALID_ARG;
    }
    return maker(type, out, threadStrategy);
}

QvResult CTPMgr::CreateTPAcceptor(uint32_t type, IAcceptor*& out, int32_t threadStrategy,
                                  int32_t lbStrategy) {
    IAcceptor* made = nullptr;
    const QvResult rv = CreateBaseAcceptor(type & 0xFFFF, made, threadStrategy, lbStrategy);
    if (rv != QV_OK) {
        return rv;
    }
    const auto base = CQvRefPtr<IAcceptor>::Adopt(made);
    const uint32_t session = SessionOf(type);
    if (session == 0) {
        QV_LOG(QV_LOG_ERROR, "CTPMgr::CreateTPAcceptor, invalid type=" << type);
        return QV_ERROR_INVALID_ARG;
    }
    const TPAcceptorMaker maker = Find(m_tpAcceptors, session);
    if (maker == nullptr) {
        QV_LOG(QV_LOG_ERROR,
               "CTPMgr::CreateTPAcceptor, session protocol not available, type=" << type);
        return QV_ERROR_NOT_IMPLEMENTED;
    }
    return maker(type, base.Get(), out);
}

QvResult CTPMgr::CreateBaseAcceptor(uint32_t type, IAcceptor*& out, int32_t threadStrategy,
                                    int32_t lbStrategy) {
    const BaseAcceptorMaker maker = Find(m_baseAcceptors, type);
    if (maker == nullptr) {
        QV_LOG(QV_LOG_ERROR, "CTPMgr::CreateBaseAcceptor, invalid type=" << type);
        return QV_ERROR_INVALID_ARG;
    }
    return maker(type, out, threadStrategy, lbStrategy);
}
