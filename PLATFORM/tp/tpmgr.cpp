/*
 * Builds every connector and acceptor the platform hands out from one process-wide manager. A type
 * with any bit set in its upper 16 bits goes through the TP path, which first builds the base
 * object from the lower 16 bits. Any other type goes straight to the base factories, which make
 * TCP, UDP, proxied or fallback objects. CreateConnector and Listen then wrap the result in a
 * thread proxy through HandOutProxy, so the caller holds one reference on the proxy and none on
 * the inner object. The manager lives inside a clean-up holder, created on the first Instance call
 * under the clean-up mutex.
 */
#include "tp/tpmgr.h"

#include <new>

#include "qvbase/cleanbase.h"
#include "qvbase/logwrapper.h"
#include "tp/acceptimp.h"
#include "tp/connectorimp.h"
#include "tp/netthreadmgr.h"

namespace {

constexpr uint32_t kTpOverTcp = TP_CONNECTION_TP_OVER_TCP;
constexpr uint32_t kTpOverUdp = TP_CONNECTION_TP_OVER_UDP;

bool IsTpType(uint32_t type) {
    // Any bit in the upper half marks a TP type: for example, 0x00020001 takes the TP path, which
    // then passes the low half 1 to the base factory.
    return (type & 0xFFFF0000u) != 0;
}

// The session protocol over TCP or UDP: its connectors and acceptors sit here once its sessions
// exist.
bool IsSessionType(uint32_t type) {
    // A type matches when it carries every bit of either mask; extra bits do not prevent the
    // match.
    return (type & kTpOverTcp) == kTpOverTcp || (type & kTpOverUdp) == kTpOverUdp;
}

// Hands `proxy` (null when it could not be made) out with one reference. The caller's reference
// on `inner` is dropped: the proxy took its own.
template <class Interface, class Proxy>
QvResult HandOutProxy(Interface* inner, Proxy* proxy, Interface*& out) {
    // Dropped before the null check, so when the proxy is missing the caller is left with no
    // object and no reference.
    inner->ReleaseReference();
    if (proxy == nullptr) {
        return QV_ERROR_OUT_OF_MEMORY;
    }
    // This becomes the caller's one reference; out is written only on this path.
    proxy->AddReference();
    out = proxy;
    return QV_OK;
}

}  // namespace

class CTPMgrHolder;
static CTPMgrHolder* s_holder = nullptr;  // guarded by CCleanBase::s_mutex

// Joins the clean-up list, which is cleaned from its head: the TP manager goes before the network
// thread manager it is built after.
class CTPMgrHolder : public CCleanBase {
public:
    ~CTPMgrHolder() override {
        // Clears the pointer under the same mutex Instance reads it with, so a later Instance
        // builds a fresh holder.
        CMutexGuardT<CRecursiveMutexWrapper> guard(CCleanBase::s_mutex);
        if (s_holder == this) {
            s_holder = nullptr;
        }
    }
    CTPMgr m_manager;

protected:
    // Also clears the pointer when the holder leaves the clean-up list, so a later Instance builds
    // a new holder.
    void OnCleanDetached_l() override {
        if (s_holder == this) {
            s_holder = nullptr;
        }
    }
};

CTPMgr* CTPMgr::Instance() {
    // Called first so that the network thread manager exists before this holder joins the clean-up
    // list, the order that lets the TP manager be cleaned before it.
    CNetworkThreadManager::Instance();
    CMutexGuardT<CRecursiveMutexWrapper> guard(CCleanBase::s_mutex);
    if (s_holder == nullptr) {
        s_holder = new (std::nothrow) CTPMgrHolder;
    }
    // A failed allocation returns null and leaves s_holder null, so the next call tries again.
    return s_holder != nullptr ? &s_holder->m_manager : nullptr;
}

QvResult CTPMgr::CreateConnector(uint32_t type, IConnector*& out, int32_t threadStrategy) {
    IConnector* inner = nullptr;
    const QvResult rv = IsTpType(type) ? CreateTPConnector(type, inner, threadStrategy)
                                       : CreateBaseConnector(type, inner, threadStrategy);
    if (rv != QV_OK) {
        return rv;
    }
    // The proxy is built around inner and takes its own reference; HandOutProxy then drops the one
    // the factory gave.
    return HandOutProxy(inner,
                        new (std::nothrow) CThreadProxyConnector(type, threadStrategy, inner), out);
}

QvResult CTPMgr::Listen(uint32_t type, IAcceptor*& out, int32_t threadStrategy,
                        int32_t lbStrategy) {
    QV_LOG(QV_LOG_INFO, "CTPMgr::Listen, type=" << type << ", inThreadStrategy=" << threadStrategy
                                                << ", inLBStrategy=" << lbStrategy);
    IAcceptor* inner = nullptr;
    const QvResult rv = IsTpType(type)
                            ? CreateTPAcceptor(type, inner, threadStrategy, lbStrategy)
                            : CreateBaseAcceptor(type, inner, threadStrategy, lbStrategy);
    if (rv != QV_OK) {
        return rv;
    }
    return HandOutProxy(
        inner, new (std::nothrow) CThreadProxyAcceptor(type, threadStrategy, lbStrategy, inner),
        out);
}

QvResult CTPMgr::CreateTPConnector(uint32_t type, IConnector*& out, int32_t threadStrategy) {
    IConnector* base = nullptr;
    // The base object is built first, so a bad low half fails with the base factory's error before
    // any session check.
    const QvResult rv = CreateBaseConnector(type & 0xFFFF, base, threadStrategy);
    if (rv != QV_OK) {
        return rv;
    }
    // Only the success matters here, so the reference is given back at once.
    base->ReleaseReference();
    // Session types end with not-implemented and every other TP type ends with invalid-arg; no
    // path writes out.
    if (IsSessionType(type)) {
        QV_LOG(QV_LOG_ERROR,
               "CTPMgr::CreateTPConnector, session protocol not available, type=" << type);
        return QV_ERROR_NOT_IMPLEMENTED;
    }
    QV_LOG(QV_LOG_ERROR, "CTPMgr::CreateTPConnector, can't create the connector, type=" << type);
    (void)out;
    return QV_ERROR_INVALID_ARG;
}

QvResult CTPMgr::CreateBaseConnector(uint32_t type, IConnector*& out, int32_t) {
    if (type == TP_CONNECTION_TCP_FALLBACK) {
        auto* fallback = new (std::nothrow) CFallbackConnector;
        if (fallback == nullptr) {
            return QV_ERROR_OUT_OF_MEMORY;
        }
        // The reference is taken now, so the failure path below frees the object by releasing it.
        fallback->AddReference();
        const CInetAddress none;
        // The proxied TCP connector is added before the plain one, each with an empty address and
        // a null third argument.
        QvResult rv = fallback->AddConnector(TP_CONNECTION_TCP_VIA_PROXY, none, nullptr);
        if (rv == QV_OK) {
            rv = fallback->AddConnector(TP_CONNECTION_TCP, none, nullptr);
        }
        if (rv != QV_OK) {
            fallback->ReleaseReference();
            return rv;
        }
        out = fallback;
        return QV_OK;
    }
    if (type != TP_CONNECTION_TCP && type != TP_CONNECTION_UDP &&
        type != TP_CONNECTION_TCP_VIA_PROXY) {
        QV_LOG(QV_LOG_ERROR, "CTPMgr::CreateBaseConnector, invalid type=" << type);
        return QV_ERROR_INVALID_ARG;
    }
    auto* wrapper = new (std::nothrow) CConnectorWrapper;
    if (wrapper == nullptr) {
        return QV_ERROR_OUT_OF_MEMORY;
    }
    // Initialize runs before any reference is taken, so a failed wrapper is deleted directly
    // rather than released.
    const QvResult rv = wrapper->Initialize(type);
    if (rv != QV_OK) {
        delete wrapper;
        return rv;
    }
    wrapper->AddReference();
    out = wrapper;
    return QV_OK;
}

QvResult CTPMgr::CreateTPAcceptor(uint32_t type, IAcceptor*& out, int32_t threadStrategy,
                                  int32_t lbStrategy) {
    IAcceptor* base = nullptr;
    const QvResult rv = CreateBaseAcceptor(type & 0xFFFF, base, threadStrategy, lbStrategy);
    if (rv != QV_OK) {
        return rv;
    }
    base->ReleaseReference();
    // Same outcome as the connector path: not-implemented for session types, invalid-arg
    // otherwise, and out is left unwritten.
    if (IsSessionType(type)) {
        QV_LOG(QV_LOG_ERROR,
               "CTPMgr::CreateTPAcceptor, session protocol not available, type=" << type);
        return QV_ERROR_NOT_IMPLEMENTED;
    }
    QV_LOG(QV_LOG_ERROR, "CTPMgr::CreateTPAcceptor, invalid type=" << type);
    (void)out;
    return QV_ERROR_INVALID_ARG;
}

QvResult CTPMgr::CreateBaseAcceptor(uint32_t type, IAcceptor*& out, int32_t, int32_t) {
    IAcceptor* acceptor = nullptr;
    // Only plain TCP and UDP acceptors are made; the proxied and fallback types that
    // CreateBaseConnector accepts are refused here with invalid-arg.
    if (type == TP_CONNECTION_TCP) {
        acceptor = new (std::nothrow) CTcpAcceptor;
    } else if (type == TP_CONNECTION_UDP) {
        acceptor = new (std::nothrow) CUdpAcceptor;
    } else {
        QV_LOG(QV_LOG_ERROR, "CTPMgr::CreateBaseAcceptor, invalid type=" << type);
        return QV_ERROR_INVALID_ARG;
    }
    if (acceptor == nullptr) {
        return QV_ERROR_OUT_OF_MEMORY;
    }
    acceptor->AddReference();
    out = acceptor;
    return QV_OK;
}
