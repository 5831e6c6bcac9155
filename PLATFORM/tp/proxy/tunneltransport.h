// CTunnelTransport: the connection a proxy opened to a target, as its user sees it. It wraps the
// transport to the proxy, reports the real target as peer address, and hands the target's bytes
// that came in with the proxy's grant to the user's sink before any later byte. Used on the
// network thread of the wrapped transport only (the thread of the first call; others are
// refused); holds one reference on it.
#pragma once

#include <string>

#include "qvbase/qvrefptr.h"
#include "qvbase/referencecontrol.h"
#include "tp/net/httputil.h"
#include "tp/core/timerwrapper.h"
#include "tp/net/tpinterface.h"
#include "tp/net/tpowner.h"

class CTunnelTransport : public ITransport,
                         public ITransportSink,
                         public CTimerWrapperSink,
                         public CReferenceControlT<CMutexWrapper> {
public:
    // `early`: bytes of the target already read from `inner`.
    CTunnelTransport(ITransport* inner, const CInetAddress& target, std::string early);
    ~CTunnelTransport() override;

    int32_t AddReference() override { return CReferenceControlT::AddReference(); }
    int32_t ReleaseReference() override { return CReferenceControlT::ReleaseReference(); }

    // The early bytes (those that came with the grant and those read before Open) reach `sink`
    // on a later turn, or before the next bytes read, whichever comes first; an end of the
    // connection before Open follows them.
    QvResult Open(ITransportSink* sink) override;
    ITransportSink* GetSink() override { return m_sink; }
    QvResult SendData(CDataPackage& data) override;
    QvResult SendDataByUDP(CDataPackage& data, void*, int32_t) override { return SendData(data); }
    QvResult SetOption(uint32_t option, void* value) override;
    QvResult GetOption(uint32_t option, void* out) override;
    QvResult Disconnect(QvResult reason) override;

    void OnReceive(CDataPackage& data, ITransport* transport) override;
    void OnSend(ITransport* transport) override;
    void OnDisconnect(QvResult reason, ITransport* transport) override;
    void OnTimer(CTimerWrapper* timer) override;

private:
    void DeliverEarly();
    bool OnOwnerThread(threadcheck::SourceSite where = threadcheck::SourceSite::current()) { return m_owner.Check(where); }

    CQvRefPtr<ITransport> m_inner;
    CInetAddress m_target;
    std::string m_early;               // bytes read before the user's sink had them
    bool m_closedEarly = false;        // the connection ended before the tunnel was opened
    QvResult m_earlyReason = QV_OK;
    ITransportSink* m_sink = nullptr;  // borrowed
    CTimerWrapper m_earlyTimer;
    tp::CFirstUseOwner m_owner;
};
