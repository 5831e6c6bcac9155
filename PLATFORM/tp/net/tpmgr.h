// CTPMgr: the one factory of the platform's connectors and acceptors. A caller names a connection
// type and a thread strategy; the manager builds the socket-level object and wraps it in a thread
// proxy, so that the caller uses it from its own thread. Any thread. The kinds it can build sit in
// a table of makers (guarded by its lock): plain TCP and UDP and the TCP fallback are there from
// the start; the proxy connector (type 32) and the session layers (TP over TCP, TP over UDP) add
// themselves when they exist, without the manager knowing their classes. A singleton, built on
// first use under the clean-up registry's lock and deleted by the clean-up. What it hands out
// carries one reference for the caller.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "qvbase/qvresult.h"

class IAcceptor;
class IConnector;

class CTPMgr {
public:
    // Makers of the socket-level objects of one base type (the low 16 bits of a connection type).
    // 0 and `out` with one reference; or a failure code.
    using BaseConnectorMaker = QvResult (*)(uint32_t baseType, IConnector*& out,
                                            int32_t threadStrategy);
    using BaseAcceptorMaker = QvResult (*)(uint32_t baseType, IAcceptor*& out,
                                           int32_t threadStrategy, int32_t lbStrategy);
    // Makers of a session layer's connector or acceptor over a base one (`base` outlives the
    // call; the maker takes its own reference). 0 and `out` with one reference; or a code.
    using TPConnectorMaker = QvResult (*)(uint32_t type, IConnector* base, IConnector*& out);
    using TPAcceptorMaker = QvResult (*)(uint32_t type, IAcceptor* base, IAcceptor*& out);

    static CTPMgr* Instance();

    // A thread-proxy connector of `type`. 0; QV_ERROR_INVALID_ARG unknown type (32 until the proxy
    // connector registers); QV_ERROR_NOT_IMPLEMENTED a session type whose layer has not registered;
    // QV_ERROR_OUT_OF_MEMORY no memory. `out` is written only on success.
    QvResult CreateConnector(uint32_t type, IConnector*& out, int32_t threadStrategy);
    // A thread-proxy acceptor of `type` (1 TCP, 2 UDP, or a registered one), not listening yet.
    // 0; QV_ERROR_INVALID_ARG; QV_ERROR_NOT_IMPLEMENTED as above; QV_ERROR_OUT_OF_MEMORY.
    QvResult Listen(uint32_t type, IAcceptor*& out, int32_t threadStrategy, int32_t lbStrategy);

    // The pieces the two above are made of, for callers that do their own thread handling.
    QvResult CreateTPConnector(uint32_t type, IConnector*& out, int32_t threadStrategy);
    QvResult CreateBaseConnector(uint32_t type, IConnector*& out, int32_t threadStrategy);
    QvResult CreateTPAcceptor(uint32_t type, IAcceptor*& out, int32_t threadStrategy,
                              int32_t lbStrategy);
    QvResult CreateBaseAcceptor(uint32_t type, IAcceptor*& out, int32_t threadStrategy,
                                int32_t lbStrategy);

    // Registration of a maker, any thread. A base type is 1 to 65535; a session is named by its
    // bits (TP_CONNECTION_TP_OVER_TCP, TP_CONNECTION_TP_OVER_UDP). 0 (also for the same maker
    // again); QV_ERROR_FOUND another maker has the kind; QV_ERROR_INVALID_ARG null maker or a kind
    // out of range.
    QvResult RegisterBaseConnector(uint32_t baseType, BaseConnectorMaker maker);
    QvResult RegisterBaseAcceptor(uint32_t baseType, BaseAcceptorMaker maker);
    QvResult RegisterTPConnector(uint32_t session, TPConnectorMaker maker);
    QvResult RegisterTPAcceptor(uint32_t session, TPAcceptorMaker maker);

private:
    friend class CTPMgrHolder;
    CTPMgr();

    // The session whose bits `type` carries, tested in this order: TP over TCP, then TP over
    // UDP; 0 for none.
    static uint32_t SessionOf(uint32_t type);
    template <class Maker>
    static QvResult Register(std::map<uint32_t, Maker>& table, uint32_t key, Maker maker);
    template <class Maker>
    Maker Find(const std::map<uint32_t, Maker>& table, uint32_t key);

    std::mutex m_mutex;  // guards the four tables
    std::map<uint32_t, BaseConnectorMaker> m_baseConnectors;
    std::map<uint32_t, BaseAcceptorMaker> m_baseAcceptors;
    std::map<uint32_t, TPConnectorMaker> m_tpConnectors;
    std::map<uint32_t, TPAcceptorMaker> m_tpAcceptors;
};
