// CTPMgr: the one factory of the platform's connectors and acceptors. A caller names a connection
// type and a thread strategy; the manager builds the socket-level object and wraps it in a thread
// proxy, so that the caller uses it from its own thread. Any thread; no state beyond the
// singleton (built on first use under the clean-up registry's lock, deleted by the clean-up).
// What it hands out carries one reference for the caller.
#pragma once

#include <cstdint>

#include "qvbase/qvresult.h"

class IAcceptor;
class IConnector;

class CTPMgr {
public:
    static CTPMgr* Instance();

    // A thread-proxy connector of `type` (1 TCP, 2 UDP). 0; 10008 unknown type (32 and 33 wait
    // for the proxy connectors); 10004 a TP session type (the session protocol is not built
    // yet); 10007 no memory. `out` is written only on success.
    QvResult CreateConnector(uint32_t type, IConnector*& out, int32_t threadStrategy);
    // A thread-proxy acceptor of `type` (1 TCP, 2 UDP), not listening yet. 0; 10008; 10004 as
    // above; 10007.
    QvResult Listen(uint32_t type, IAcceptor*& out, int32_t threadStrategy, int32_t lbStrategy);

    // The pieces the two above are made of, for callers that do their own thread handling.
    QvResult CreateTPConnector(uint32_t type, IConnector*& out, int32_t threadStrategy);
    QvResult CreateBaseConnector(uint32_t type, IConnector*& out, int32_t threadStrategy);
    QvResult CreateTPAcceptor(uint32_t type, IAcceptor*& out, int32_t threadStrategy,
                              int32_t lbStrategy);
    QvResult CreateBaseAcceptor(uint32_t type, IAcceptor*& out, int32_t threadStrategy,
                                int32_t lbStrategy);

private:
    friend class CTPMgrHolder;
    CTPMgr() = default;
};
