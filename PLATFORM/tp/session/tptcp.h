// The two ends of a session over a stream transport (TCP, or a thread proxy over it).
// Network thread only (see CTPBase).
#pragma once

#include "tp/session/tpends.h"

namespace tpsession {

class CTcpTPClient final : public CTPClientT<CTPBase> {
public:
    CTcpTPClient(ISessionMaker* connector, std::string text, ISessionClock* clock)
        : CTPClientT(TP_CONNECTION_TP_OVER_TCP, connector, std::move(text), clock) {}
};

class CTcpTPServer final : public CTPServerT<CTPBase> {
public:
    CTcpTPServer(ISessionMaker* acceptor, ISessionClock* clock)
        : CTPServerT(TP_CONNECTION_TP_OVER_TCP, acceptor, clock) {}
};

}  // namespace tpsession
